#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace obx {

// How the expression editor colours a rule while it is typed. Positions are character
// positions of the text (windows-1251: one byte a character).
enum class RuleColour { Keep, Red, Green, Blue, Yellow, Olive, Fuchsia, Navy, Teal, Lime, Purple,
                        Maroon, Black };

struct RuleSpan {
    size_t pos = 0;
    size_t len = 0;
    RuleColour colour = RuleColour::Keep;
    bool bold = false;
    bool underline = false;
    bool operator==(const RuleSpan&) const = default;
};

// The text the editor keeps: without line breaks (CR LF) and without "=".
std::string StripForColouring(std::string_view text);

// The spans to apply, in order (a later span wins where two overlap), for stripped text:
// parentheses bold and coloured by depth (1 red ... 10 purple, other depths kept),
// "[" and "]" bold, literals maroon, field names blue bold underlined, and the words of
// the language black bold wherever one begins right after a scanned character.
std::vector<RuleSpan> ColourRule(std::string_view text);

}  // namespace obx
