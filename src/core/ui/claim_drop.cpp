/*
 * Turns files and dragged message bytes handed in by the user into claim files in the claims
 * folder. Files are checked by CheckClaimFile and given a free name by FreeClaimPath. They are
 * then moved or copied, and each outcome is gathered in a ClaimIntake. Dragged bytes, one message
 * or a group, go through WriteDroppedMessage. An optional stop flag is checked before each file
 * and passed into copies.
 */
#include "core/ui/claim_drop.h"

#include <algorithm>
#include <system_error>

#include "platform/cp1251.h"
#include "platform/ole_date.h"
#include "platform/text_file.h"
#include "platform/paths.h"

namespace obx {
namespace fs = std::filesystem;
namespace {

bool EnsureFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return true;
    // Success is judged by is_directory afterwards, so a folder made in between by someone else
    // counts too.
    fs::create_directory(folder, ec);  // one level: its parent must exist
    return fs::is_directory(folder, ec);
}

bool SameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // equivalent only matches existing paths; comparing weakly canonical forms also covers paths
    // that do not exist.
    if (fs::equivalent(a, b, ec))
        return true;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

}  // namespace

fs::path FreeClaimPath(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    for (int n = 0;; ++n) {
        fs::path path = folder / NthClaimName(name, n);
        // symlink_status makes a dangling link count as taken. Names are tried from
        // NthClaimName(name, 0) upward until one is free.
        if (!fs::exists(fs::symlink_status(path, ec)))
            return path;
    }
}

namespace {

bool Stopped(const std::atomic<bool>* stop) {
    // A null flag never stops the work.
    return stop && stop->load();
}

// Copies a checked file to target; a failed copy counts as a file that could not be read.
bool CopyChecked(const fs::path& file, const fs::path& target, const std::atomic<bool>* stop,
                 ClaimIntake& intake) {
    const RegularFileError e = CopyRegularFile(file, target, stop);
    if (e == RegularFileError::None)
        return true;
    // A copy ended by the stop flag is not counted as a refusal.
    if (e != RegularFileError::Stopped) {
        intake.refused.emplace_back(file, e == RegularFileError::NotRegular
                                              ? ClaimFileCheck::NotAFile
                                              : ClaimFileCheck::Unreadable);
    }
    return false;
}

}  // namespace

ClaimIntake TakeDroppedFiles(const std::vector<fs::path>& files, const fs::path& claimsFolder,
                             OleDate now, char decimalSeparator, bool deleteSources,
                             const std::atomic<bool>* stop) {
    ClaimIntake intake;
    for (const fs::path& file : files) {
        if (Stopped(stop))
            break;
        // Only a mail message, only a regular file: a link would take its target along.
        if (const ClaimFileCheck check = CheckClaimFile(file); check != ClaimFileCheck::Ok) {
            intake.refused.emplace_back(file, check);
            continue;
        }
        // A claims folder that cannot be made ends the whole drop, not just this file.
        if (!EnsureFolder(claimsFolder))
            break;
        const fs::path target =
            FreeClaimPath(claimsFolder, ClaimName(now, decimalSeparator, ClaimStamp::Digits));
        std::error_code ec;
        if (deleteSources && !RenameNoReplace(file, target)) {
            intake.made.push_back(target);
            continue;
        }
        // Kept, or another file system: copy (then remove the original when asked).
        if (!CopyChecked(file, target, stop, intake))
            continue;
        intake.made.push_back(target);
        // The original is removed only after a successful copy; a failed removal is ignored.
        if (deleteSources)
            fs::remove(file, ec);
    }
    return intake;
}

std::string RefusedClaimsHint(const ClaimIntake& intake) {
    if (intake.refused.empty())
        return {};
    // Only the first refusal is named and the rest are counted: three refusals end with " (and 2
    // more)".
    const auto& [file, why] = intake.refused.front();
    std::string text = why == ClaimFileCheck::NotAMessage ? "Not a mail message"
                       : why == ClaimFileCheck::NotAFile  ? "Not a file"
                                                          : "Cannot read";
    text += ", not taken as a claim: " + PathText(file.filename());
    if (intake.refused.size() > 1)
        text += " (and " + std::to_string(intake.refused.size() - 1) + " more)";
    return text;
}

std::optional<fs::path> WriteDroppedMessage(const std::string& bytes, const fs::path& claimsFolder,
                                            OleDate now, char decimalSeparator, bool keepDot) {
    // The folder is created only for bytes that look like a message.
    if (!LooksLikeMessage(bytes) || !EnsureFolder(claimsFolder))
        return std::nullopt;
    return WriteNewClaim(claimsFolder, bytes, now, decimalSeparator,
                         keepDot ? ClaimStamp::KeepDot : ClaimStamp::Digits);
}

std::optional<uint32_t> DescriptorItemCount(const std::string& descriptor) {
    if (descriptor.size() < 4)
        return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(descriptor.data());
    // Little endian: bytes 03 00 00 00 give 3.
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

std::vector<fs::path> WriteDroppedGroup(
    const std::string& descriptor,
    const std::function<std::optional<std::string>(uint32_t item)>& contents,
    const fs::path& claimsFolder, OleDate now, char decimalSeparator) {
    constexpr size_t kEntry = 332;  // one FILEDESCRIPTOR
    std::vector<fs::path> made;
    const auto announced = DescriptorItemCount(descriptor);
    if (!announced)
        return made;
    // A count the descriptor's own entries do not back is not believed.
    const uint32_t count = static_cast<uint32_t>(
        std::min<size_t>(*announced, (descriptor.size() - 4) / kEntry));
    for (uint32_t i = 0; i < count; ++i) {
        const std::optional<std::string> bytes = contents(i);
        // An item whose contents could not be had is skipped; the next item is still tried.
        if (!bytes)
            continue;
        // Claims of one drag share a moment; WriteNewClaim tells them apart, so no pause
        // between items holds up the window.
        if (auto claim = WriteDroppedMessage(*bytes, claimsFolder, now, decimalSeparator, true))
            made.push_back(std::move(*claim));
    }
    return made;
}

ClaimIntake CopyClaimFiles(const std::vector<fs::path>& files, const fs::path& claimsFolder,
                           bool deleteSources, const std::atomic<bool>* stop) {
    ClaimIntake intake;
    for (const fs::path& file : files) {
        if (Stopped(stop))
            break;
        std::error_code ec;
        // A file that already lies in the claims folder is skipped silently, not counted as
        // refused.
        if (SameFolder(file.parent_path(), claimsFolder))
            continue;
        if (const ClaimFileCheck check = CheckClaimFile(file); check != ClaimFileCheck::Ok) {
            intake.refused.emplace_back(file, check);
            continue;
        }
        if (!EnsureFolder(claimsFolder))
            break;
        // The file keeps its own name unless that name is already taken in the folder.
        const fs::path target = FreeClaimPath(claimsFolder, file.filename().string());
        if (!CopyChecked(file, target, stop, intake))
            continue;
        intake.made.push_back(target);
        if (deleteSources)
            fs::remove(file, ec);
    }
    return intake;
}

}  // namespace obx
