#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lists/list_store.h"
#include "platform/clock.h"
#include "platform/text_file.h"
#include "platform/window_port.h"

namespace obx {

// One message row of the preview grid: the three marks and the cells, plus what the
// window needs to act on it (its session's slot on the preview board).
struct PreviewRow {
    bool del = false;
    bool spam = false;
    bool good = false;
    std::string from;     // the whole From field
    std::string subject;  // original-subject
    std::string size;     // SizeText
    std::string account;  // the session's mailbox login
    std::string fromAddress;
    std::string toAddress;
    uint64_t slot = 0;
    int number = 0;  // on the server
    std::string id;
    Lines header;  // raw header lines
};

// The grid's columns: the three marks, then the texts.
enum PreviewColumn { kColDel = 0, kColSpam = 1, kColGood = 2, kColFrom = 3 };

// The preview grid without the widget: rows, marks and the rules that keep them
// consistent ("Spam" implies "Del"; "Good" excludes both).
class PreviewGrid {
public:
    // A session's messages, each parsed for its cells, appended in the batch's order.
    void Append(const PreviewBatch& batch, char decimalSeparator);

    const std::vector<PreviewRow>& Rows() const { return rows_; }
    size_t Size() const { return rows_.size(); }
    bool Empty() const { return rows_.empty(); }
    void Clear() { rows_.clear(); }
    // Drops the rows whose session no longer waits.
    void DropRows(const std::function<bool(const PreviewRow&)>& gone);

    // Left button released on a mark cell of a message row (columns 0 to 2).
    void ClickMark(size_t row, int column);
    // Left button released on the title of column 0, 1 or 2.
    void ClickTitle(int column);

    void AllAsGood();
    void AllAsSpam();
    void AllToDelete();
    void UncheckAll();
    void UncheckedAsGood();
    void UncheckedAsSpam();
    void UncheckedToDelete();

private:
    std::vector<PreviewRow> rows_;
};

// What "Apply" did to the lists and the claims folder, and which messages each waiting
// session is to delete.
struct PreviewApply {
    Lines whiteAdded;
    Lines blackAdded;
    std::vector<std::filesystem::path> claims;
    std::map<uint64_t, std::vector<int>> deletions;  // slot -> message numbers, row order
};

// "Apply" without the sessions: list entries for the senders marked good or spam that
// pass ValidEmail and are not yet on the list (the files, as their editors load them,
// decide), one claim file per spam mark, and the deletions to hand to the sessions. The
// proxy's copies take the new lines and both files are written, under the lists' lock.
// An empty claims folder writes no claims.
PreviewApply ApplyPreview(const std::vector<PreviewRow>& rows, ListStore& lists,
                          const std::filesystem::path& obxFolder,
                          const std::filesystem::path& claimsFolder, OleDate now,
                          char decimalSeparator);

// The header viewer's text from the reply to "top n 15" (status line first): the lines
// after the first empty one, the closing "." included and dot-stuffing undone. An error
// reply or no reply gives nothing; a reply without an empty line gives just its ".".
std::string PreviewBody(const std::optional<Lines>& reply);

// What the header viewer shows.
struct PreviewText {
    std::string from, to, subject, body;
};
// With the body text of the reply; KOI8-R body and subject converted when "charset" or
// " charset" names it (any letter case).
PreviewText LoadPreviewText(const Lines& header, const std::optional<Lines>& reply);

}  // namespace obx
