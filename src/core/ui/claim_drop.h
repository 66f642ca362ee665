#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace obx {

// Claims handed in by the user: files and messages dropped on the shield, and files
// chosen with "Get from file". Plain file work, no window.

// The claim name for a moment: the date number in general format without its ","
// and "." (a dropped file), or without its "," only (a dragged message), then ".eml".
std::string ClaimName(OleDate now, char decimalSeparator, bool keepDot);

// `name` in `folder` unless a file of that name is there: then the stem with "-1",
// "-2", ... So claims named in the same clock tick never overwrite each other, nor
// does any claim overwrite a file already in the folder.
std::filesystem::path FreeClaimPath(const std::filesystem::path& folder, const std::string& name);

// Dropped files: each moved into the claims folder (made when missing, one level) under
// a claim name. Returns the claims made; a file that cannot be moved is left where it is.
std::vector<std::filesystem::path> MoveDroppedFiles(const std::vector<std::filesystem::path>& files,
                                                    const std::filesystem::path& claimsFolder,
                                                    OleDate now, char decimalSeparator);

// A dragged message's bytes written as one claim; nullopt when it cannot be written.
std::optional<std::filesystem::path> WriteDroppedMessage(const std::string& bytes,
                                                         const std::filesystem::path& claimsFolder,
                                                         OleDate now, char decimalSeparator,
                                                         bool keepDot);

// The number of items a "FileGroupDescriptor" announces (its first four bytes, little
// endian); nullopt when it is shorter than that.
std::optional<uint32_t> DescriptorItemCount(const std::string& descriptor);

// A group of messages dragged out of a mail client: each item the descriptor announces
// (no more than its 332-byte entries hold) written as one claim from `contents(i)`; an
// item with no contents is skipped. Returns the claims made, in item order.
std::vector<std::filesystem::path> WriteDroppedGroup(
    const std::string& descriptor,
    const std::function<std::optional<std::string>(uint32_t item)>& contents,
    const std::filesystem::path& claimsFolder, OleDate now, char decimalSeparator);

// "Get from file": each file copied into the claims folder under its own name (a free
// one when that is taken), and deleted when asked; files that lie in the claims folder
// already are skipped. Returns the claims made.
std::vector<std::filesystem::path> CopyClaimFiles(const std::vector<std::filesystem::path>& files,
                                                  const std::filesystem::path& claimsFolder,
                                                  bool deleteSources);

}  // namespace obx
