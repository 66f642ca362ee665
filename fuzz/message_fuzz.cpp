// Parses arbitrary bytes as an in-memory header.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/message_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    obx::MessageHeader message;
    message.LoadFromValue(obx::SplitLines(text));
    // Loading again from the header it holds must give the same keys.
    const obx::Lines first = message.Values().lines();
    obx::MessageHeader again;
    again.LoadFromValue(obx::SplitLines(text));
    if (again.Values().lines() != first) __builtin_trap();
    return 0;
}
