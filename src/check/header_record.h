#pragma once

#include <string>

#include "platform/text_file.h"

namespace obx {

// The header of one upstream message while the session checks and previews it.
struct HeaderRecord {
    // The raw header lines as received, each followed by CR LF: one block rather than a
    // string per line, since a first login holds the headers of a whole mailbox at once.
    std::string Headers;
    std::string Subject;  // "!!!" marks a message not found on the white list

    void SetLines(const Lines& lines) {
        size_t size = 0;
        for (const std::string& line : lines) size += line.size() + 2;
        std::string block;
        block.reserve(size);
        for (const std::string& line : lines) {
            block += line;
            block += "\r\n";
        }
        Headers = std::move(block);
    }
    // The lines again (a line may hold a lone CR: only CR LF ends one).
    Lines HeaderLines() const { return SplitCrLfLines(Headers); }
};

}  // namespace obx
