/*
 * Computes colour spans for the rule editor in one left-to-right pass over text that
 * StripForColouring has already cleaned. Parenthesis depth is counted across the scan, and
 * literals and field names are jumped over whole. After each scanned character, the language's
 * words are looked for at the next byte.
 */
#include "analysis/rule_colouring.h"

namespace obx {

// Only CR LF pairs are dropped, and a lone CR or LF stays; every "=" goes, so "a=\r\nb" becomes
// "ab".
std::string StripForColouring(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (text[i] != '=')
            out += text[i];
    }
    return out;
}

std::vector<RuleSpan> ColourRule(std::string_view t) {
    static constexpr RuleColour kDepth[] = {RuleColour::Red,  RuleColour::Green,   RuleColour::Blue,
                                            RuleColour::Yellow, RuleColour::Olive, RuleColour::Fuchsia,
                                            RuleColour::Navy, RuleColour::Teal,    RuleColour::Lime,
                                            RuleColour::Purple};
    static constexpr std::string_view kWords[] = {"eq",   "contain", "isemail", "ispresent",
                                                  "notpresent", "ne", "lowcase", "left",
                                                  "right", "and",    "or",      "not"};
    auto depthColour = [](int depth) {
        // Depths outside 1 to 10 keep the editor's colour, including the zero or negative depth
        // that a stray ")" produces.
        return depth >= 1 && depth <= 10 ? kDepth[depth - 1] : RuleColour::Keep;
    };
    std::vector<RuleSpan> out;
    int depth = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        // An opening parenthesis is coloured after counting and a closing one before, so a pair
        // shares its colour: "(())" gives red, green, green, red.
        if (c == '(') {
            ++depth;
            out.push_back({i, 1, depthColour(depth), true, false});
        } else if (c == ')') {
            out.push_back({i, 1, depthColour(depth), true, false});
            --depth;
        } else if (c == '[' || c == ']') {
            out.push_back({i, 1, RuleColour::Keep, true, false});
        }
        // A literal runs to the next quote, with no escapes. Its span covers both quotes and the
        // scan jumps past it, so brackets inside are not coloured; a quote with no partner is
        // coloured alone.
        if (c == '"') {
            const size_t close = t.find('"', i + 1);
            if (close == std::string_view::npos) {
                out.push_back({i, 1, RuleColour::Maroon, false, false});
            } else {
                out.push_back({i, close - i + 1, RuleColour::Maroon, false, false});
                i = close;
            }
        } else if (c == '[') {
            const size_t close = t.find(']', i + 1);
            if (close != std::string_view::npos) {
                out.push_back({i + 1, close - i - 1, RuleColour::Blue, true, true});
                i = close - 1;  // the "]" is scanned next
            }
        }
        // Words are tried only at i + 1, so a word at offset 0 is never coloured. In `([a] eq
        // "b")` the blank at 4 yields a span for "eq" at 5, length 2.
        for (std::string_view w : kWords) {
            if (t.substr(i + 1, w.size()) == w)
                out.push_back({i + 1, w.size(), RuleColour::Black, true, false});
        }
    }
    return out;
}

}  // namespace obx
