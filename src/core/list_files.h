#pragma once

#include <filesystem>

#include "lists/list_store.h"
#include "platform/clock.h"

namespace obx {

// Reads the six list files of the "OBX" folder into the store (a missing file is an empty
// list) and drops the rule-file lines whose date has come. The files are not rewritten.
void LoadListFiles(const std::filesystem::path& obxFolder, ListStore& lists, OleDate now);

}  // namespace obx
