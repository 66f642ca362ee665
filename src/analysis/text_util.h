#pragma once

#include <string>
#include <string_view>

namespace obx {

// Replaces every occurrence of from, left to right, without rescanning the replacement.
// Returns the number of replacements; an empty pattern replaces nothing.
size_t ReplaceAll(std::string& s, std::string_view from, std::string_view to);

}  // namespace obx
