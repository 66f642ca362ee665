#include "analysis/text_util.h"

namespace obx {

size_t ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    if (from.empty()) return 0;
    size_t p = s.find(from);
    if (p == std::string::npos) return 0;
    std::string out;
    out.reserve(s.size());
    size_t start = 0, count = 0;
    while (p != std::string::npos) {
        out.append(s, start, p - start);
        out.append(to);
        ++count;
        start = p + from.size();
        p = s.find(from, start);
    }
    out.append(s, start, std::string::npos);
    s = std::move(out);
    return count;
}

}  // namespace obx
