// Cost of the message model for headers with many distinct field names (a hostile
// server's header): processor time of one load for 12 500 to 200 000 names. The time per
// name should stay flat as the count doubles.
#include <cstdio>
#include <ctime>
#include <string>

#include "analysis/message_header.h"

namespace {

obx::Lines HeaderWithNames(int count) {
    obx::Lines h;
    h.reserve(static_cast<size_t>(count) + 3);
    h.push_back("From: Sender <sender@example.com>");
    h.push_back("Subject: many fields");
    for (int i = 0; i < count; ++i) {
        h.push_back("X-Field-" + std::to_string(i) + ": value " + std::to_string(i));
    }
    return h;
}

}  // namespace

int main() {
    std::printf("%10s %12s %16s\n", "names", "seconds", "microseconds/name");
    for (int count = 12500; count <= 200000; count *= 2) {
        const obx::Lines header = HeaderWithNames(count);
        obx::MessageHeader m;
        const std::clock_t start = std::clock();
        m.LoadFromValue(header);
        const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
        if (m.Values().size() < static_cast<size_t>(count)) {
            std::fprintf(stderr, "lost fields: %zu of %d\n", m.Values().size(), count);
            return 1;
        }
        std::printf("%10d %12.3f %16.3f\n", count, seconds, seconds * 1e6 / count);
    }
    return 0;
}
