#pragma once

#include <string>

#include "platform/text_file.h"

namespace obx {

// The header of one upstream message while the session checks and previews it.
struct THeaderRecord {
    Lines Headers;        // raw header lines as received
    std::string Subject;  // "!!!" marks a message not found on the white list
};

}  // namespace obx
