#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/claims.h"
#include "platform/clock.h"

namespace obx {

// Claims handed in by the user: files and messages dropped on the shield, and files
// chosen with "Get from file". Plain file work, no window.

// `name` in `folder` unless a file of that name is there: then the next of NthClaimName.
// So claims named in the same clock tick never overwrite each other, nor does any claim
// overwrite a file already in the folder (a move or copy there never replaces either).
std::filesystem::path FreeClaimPath(const std::filesystem::path& folder, const std::string& name);

// What became of files handed in as claims.
struct ClaimIntake {
    std::vector<std::filesystem::path> made;  // the claims written
    // The files not taken, and why (CheckClaimFile; Unreadable also when the copy failed).
    std::vector<std::pair<std::filesystem::path, ClaimFileCheck>> refused;
};

// Dropped files: each that CheckClaimFile takes goes into the claims folder (made when
// missing, one level) under a claim name: moved when deleteSources, else copied. A file
// that cannot be moved or copied is left where it is. A set `stop` ends the work early.
ClaimIntake TakeDroppedFiles(const std::vector<std::filesystem::path>& files,
                             const std::filesystem::path& claimsFolder, OleDate now,
                             char decimalSeparator, bool deleteSources,
                             const std::atomic<bool>* stop = nullptr);

// The hint that tells which files were not taken as claims; empty when all were.
std::string RefusedClaimsHint(const ClaimIntake& intake);

// A dragged message's bytes written as one claim (WriteNewClaim, named KeepDot or
// Digits); nullopt when they do not look like a mail message (LooksLikeMessage) or
// cannot be written.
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

// "Get from file": each file that CheckClaimFile takes is copied into the claims folder
// under its own name (a free one when that is taken), and deleted when asked; files that
// lie in the claims folder already are skipped. A set `stop` ends the work early.
ClaimIntake CopyClaimFiles(const std::vector<std::filesystem::path>& files,
                           const std::filesystem::path& claimsFolder, bool deleteSources,
                           const std::atomic<bool>* stop = nullptr);

}  // namespace obx
