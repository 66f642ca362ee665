#pragma once

#include <filesystem>
#include <string>

namespace obx {

// Appends bytes to a file that already exists, never creating it. False when the file
// is missing or the write fails.
bool AppendToExistingFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace obx
