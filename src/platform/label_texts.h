#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace obx {

// A text that the code formats (a progress hint, a log entry, a warning): the caption of
// a hidden label of a window, so that a language file translates it with the windows.
struct LabelTemplate {
    const char* window;     // the window's component name ("MF", "UR", ...)
    const char* component;  // the label's name ("FRMess", "LGet", ...)
    const char* builtIn;    // the program's own text (English, windows-1251)
};

// Every such text of the program, in one table.
const std::vector<LabelTemplate>& LabelTemplates();

// The text in force: the language file's, else the built-in one of the table (else
// `component` itself, so a name missing from the table shows up). Any thread.
std::string LabelText(const std::string& window, const std::string& component);

// The language file's texts by window and component; an empty map restores the
// built-in ones.
using LabelTextMap = std::map<std::pair<std::string, std::string>, std::string>;
void SetLabelTexts(LabelTextMap texts);

}  // namespace obx
