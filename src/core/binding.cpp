/*
 * Turns the Binding setting into listening endpoints, one Pop3Binding per usable line, taken
 * either from the bracketed IPv6 form or by splitting at the first colon.
 */
#include "core/binding.h"

#include "platform/ole_date.h"
#include "platform/text_file.h"

namespace obx {

std::vector<Pop3Binding> ParseBinding(const std::string& binding) {
    std::vector<Pop3Binding> out;
    for (const auto& line : SplitLines(binding)) {
        if (line.empty())
            continue;
        // "[address]:port": an IPv6 address, whose own colons do not split.
        if (line.front() == '[') {
            // For "[::1]:110" close is 4, so the address is "::1" and the port text is "110"; a
            // line opening with "[" but holding no "]:" is dropped whole.
            const size_t close = line.find("]:");
            if (close == std::string::npos)
                continue;
            if (auto p = ParseInt(line.substr(close + 2)))
                out.push_back(Pop3Binding{line.substr(1, close - 1), *p});
            continue;
        }
        const size_t colon = line.find(':');
        const std::string address =
            colon == std::string::npos ? std::string() : line.substr(0, colon);
        const std::string port = colon == std::string::npos ? line : line.substr(colon + 1);
        if (auto p = ParseInt(port)) {
            out.push_back(Pop3Binding{address, *p});
        }
    }
    return out;
}

}  // namespace obx
