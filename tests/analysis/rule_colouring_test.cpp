/*
 * Tests ColourRule, which turns rule text into spans giving position, length, colour, boldness and
 * underline, and StripForColouring, which prepares text for it. Paint folds all spans into one
 * Look per character, so each case checks only the final appearance of one character. Parentheses
 * take a colour by nesting depth and are bold. Field keys are blue, bold and underlined. Keywords
 * are black and bold. Literals are maroon.
 */
#include "analysis/rule_colouring.h"

#include <gtest/gtest.h>

namespace obx {
namespace {

using C = RuleColour;

// The colour and boldness a character ends with (later spans win).
struct Look {
    // Keep means no span gave this character a colour.
    C colour = C::Keep;
    bool bold = false;
    bool underline = false;
    bool operator==(const Look&) const = default;
};
// Spans are applied in the order ColourRule returns them. A later colour replaces an earlier one
// unless it is Keep, while bold and underline only accumulate, so a character stays bold once any
// span made it bold.
std::vector<Look> Paint(const std::string& text) {
    std::vector<Look> look(text.size());
    for (const RuleSpan& s : ColourRule(text)) {
        // Clamped to the text length so a span reaching past the end cannot write outside the
        // vector.
        for (size_t i = s.pos; i < s.pos + s.len && i < text.size(); ++i) {
            if (s.colour != C::Keep)
                look[i].colour = s.colour;
            look[i].bold = look[i].bold || s.bold;
            look[i].underline = look[i].underline || s.underline;
        }
    }
    return look;
}

TEST(RuleColouring, Rules) {
    // Eleven opening parentheses followed by eleven closing ones. Index 9 is depth ten, and index
    // 10 (depth eleven) and its partner at 11 lie past the colour range, so they keep their colour
    // but are still bold.
    const std::string eleven = std::string(11, '(') + std::string(11, ')');
    const struct {
        const char* label;
        std::string text;
        size_t at;
        Look want;
    } cases[] = {
        {"outer paren red", "([a] eq \"x\")", 0, {C::Red, true}},
        {"closing paren red", "([a] eq \"x\")", 11, {C::Red, true}},
        {"second depth green", "(([a] eq \"x\"))", 1, {C::Green, true}},
        {"tenth depth purple", eleven, 9, {C::Purple, true}},
        {"eleventh depth keeps its colour", eleven, 10, {C::Keep, true}},
        {"closing eleventh keeps too", eleven, 11, {C::Keep, true}},
        {"bracket bold", "([a] eq \"x\")", 1, {C::Keep, true}},
        {"key blue underlined", "([subject] eq \"x\")", 3, {C::Blue, true, true}},
        {"keyword black bold", "([a] eq \"x\")", 5, {C::Black, true}},
        {"literal maroon", "([a] eq \"x\")", 9, {C::Maroon, false}},
        {"closing quote maroon", "([a] eq \"x\")", 10, {C::Maroon, false}},
        {"no keyword inside a literal", "([a] eq \"and\")", 9, {C::Maroon, false}},
        {"no keyword inside a key", "([order] eq \"x\")", 3, {C::Blue, true, true}},
        {"keyword inside a word", "for", 1, {C::Black, true}},
        {"keyword at the very start", "not([a] eq \"x\")", 0, {C::Keep, false}},
        {"unmatched quote alone maroon", "(\"abc eq", 1, {C::Maroon, false}},
        {"after an unmatched quote scanned as usual", "(\"abc eq", 6, {C::Black, true}},
        {"after an unmatched quote not maroon", "(\"abc eq", 2, {C::Keep, false}},
        {"bracket without close ends", "([abc", 2, {C::Keep, false}},
    };
    // Each case checks one character; the bounds check turns a too-short result into a clean
    // failure instead of an out-of-range read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto look = Paint(c.text);
        ASSERT_LT(c.at, look.size());
        EXPECT_EQ(look[c.at], c.want);
    }
}

TEST(RuleColouring, EqualsAndLineBreaksRemoved) {
    // Every '=' and line break is dropped, even inside a literal, so "x=y" becomes "xy" and the
    // two lines join.
    EXPECT_EQ(StripForColouring("([a] eq= \"x=y\")\r\n(b)"), "([a] eq \"xy\")(b)");
}

}  // namespace
}  // namespace obx
