#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lists/list_store.h"

namespace obx {

// The wizard's address page without its window: the candidates (`From`) and the white
// list as shown (`WhiteList`), and what its buttons and drops do to them.
struct WizardLists {
    std::vector<std::string> from;
    std::vector<std::string> white;

    // Whether a value is in the list, without regard to letter case.
    static bool Present(const std::vector<std::string>& list, const std::string& value);
    // "Select" / a drop on WhiteList: the chosen From items join WhiteList unless Present
    // there; then DeleteFromSource.
    void AddToWhite(const std::vector<size_t>& chosenFrom);
    // "Delete" / a drop on From: the chosen WhiteList items go back to From unless Present
    // there, and leave WhiteList.
    void DeleteFromWhite(const std::vector<size_t>& chosenWhite);
    // For every WhiteList item, the last From item exactly equal to it leaves From.
    void DeleteFromSource();
};

// The book's addresses as From lists them: sorted without regard to case, a value equal
// byte for byte to the one before it dropped.
std::vector<std::string> BookCandidates(std::vector<std::string> book);

// "Append": the WhiteList items that are not lines of the white list yet (the lines it
// was filled with carry their kind prefix) and are valid addresses become address
// entries of the personal white list (file and live copy). Returns how many were added.
int AppendToWhiteList(const std::filesystem::path& obxFolder, ListStore& lists,
                      const std::vector<std::string>& white);

}  // namespace obx
