#include "core/ui/claim_drop.h"

#include <algorithm>
#include <system_error>

#include "platform/ole_date.h"
#include "platform/text_file.h"

namespace obx {
namespace fs = std::filesystem;
namespace {

bool EnsureFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return true;
    fs::create_directory(folder, ec);  // one level: its parent must exist
    return fs::is_directory(folder, ec);
}

bool SameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec))
        return true;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

}  // namespace

std::string ClaimName(OleDate now, char decimalSeparator, bool keepDot) {
    std::string name;
    for (char c : FormatGeneral(now, decimalSeparator)) {
        if (c == ',' || (c == '.' && !keepDot))
            continue;
        name += c;
    }
    return name + ".eml";
}

fs::path FreeClaimPath(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    fs::path path = folder / name;
    if (!fs::exists(fs::symlink_status(path, ec)))
        return path;
    const fs::path p(name);
    const std::string stem = p.stem().string();
    const std::string ext = p.extension().string();
    for (int n = 1;; ++n) {
        path = folder / (stem + "-" + std::to_string(n) + ext);
        if (!fs::exists(fs::symlink_status(path, ec)))
            return path;
    }
}

std::vector<fs::path> MoveDroppedFiles(const std::vector<fs::path>& files,
                                       const fs::path& claimsFolder, OleDate now,
                                       char decimalSeparator) {
    std::vector<fs::path> made;
    for (const fs::path& file : files) {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec) || !EnsureFolder(claimsFolder))
            continue;
        const fs::path target =
            FreeClaimPath(claimsFolder, ClaimName(now, decimalSeparator, false));
        fs::rename(file, target, ec);
        if (ec) {
            // Another file system: copy, then remove the original.
            ec.clear();
            if (!fs::copy_file(file, target, fs::copy_options::none, ec) || ec)
                continue;
            fs::remove(file, ec);
        }
        made.push_back(target);
    }
    return made;
}

std::optional<fs::path> WriteDroppedMessage(const std::string& bytes, const fs::path& claimsFolder,
                                            OleDate now, char decimalSeparator, bool keepDot) {
    if (!EnsureFolder(claimsFolder))
        return std::nullopt;
    const fs::path target = FreeClaimPath(claimsFolder, ClaimName(now, decimalSeparator, keepDot));
    try {
        WriteFileAtomic(target, bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return target;
}

std::optional<uint32_t> DescriptorItemCount(const std::string& descriptor) {
    if (descriptor.size() < 4)
        return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(descriptor.data());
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
        if (!bytes)
            continue;
        // Claims of one drag share a moment; FreeClaimPath tells them apart, so no pause
        // between items holds up the window.
        if (auto claim = WriteDroppedMessage(*bytes, claimsFolder, now, decimalSeparator, true))
            made.push_back(std::move(*claim));
    }
    return made;
}

std::vector<fs::path> CopyClaimFiles(const std::vector<fs::path>& files,
                                     const fs::path& claimsFolder, bool deleteSources) {
    std::vector<fs::path> made;
    for (const fs::path& file : files) {
        std::error_code ec;
        if (SameFolder(file.parent_path(), claimsFolder) || !fs::is_regular_file(file, ec))
            continue;
        if (!EnsureFolder(claimsFolder))
            break;
        const fs::path target = FreeClaimPath(claimsFolder, file.filename().string());
        if (!fs::copy_file(file, target, fs::copy_options::none, ec) || ec)
            continue;
        made.push_back(target);
        if (deleteSources)
            fs::remove(file, ec);
    }
    return made;
}

}  // namespace obx
