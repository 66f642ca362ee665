#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/text_file.h"

namespace obx {

// The list files of the "OBX" folder: the personal lists, the four rule files and the
// user's own rules.
enum class ListFile { White, Black, Rules, IpBlock, SubjBlock, EmlBlock, MyRules };
inline constexpr size_t kListFileCount = 7;

// The lists every session shares, with the one lock that guards them. Readers take a
// snapshot; whoever changes a list for good goes through Change, which writes the file
// and the copy in memory under the lock, so the two never disagree. Sessions hold the
// lock only while they read or change a list, never across network I/O.
class ListStore {
public:
    // Every list as it stood at one moment. Cheap to take (the lists are shared, never
    // changed in place while a snapshot holds them).
    class Snapshot {
    public:
        const Lines& Of(ListFile which) const { return *lists_[Index(which)]; }
        uint64_t Generation() const { return generation_; }

    private:
        friend class ListStore;
        std::array<std::shared_ptr<const Lines>, kListFileCount> lists_;
        uint64_t generation_ = 0;
    };

    // Lists taken out to be changed, under the lock. A list is copied when first asked
    // for; every list taken is written back when the edit says so.
    class Edit {
    public:
        // The list as the store holds it now (or as this edit changed it so far).
        const Lines& Current(ListFile which) const;
        // A copy to change.
        Lines& operator[](ListFile which);
        // The whole list replaced.
        void Set(ListFile which, Lines lines);

    private:
        friend class ListStore;
        explicit Edit(const ListStore& store) : store_(store) {}
        const ListStore& store_;
        std::array<std::optional<Lines>, kListFileCount> taken_;
        std::array<bool, kListFileCount> whole_{};  // Set: not built on the copy
    };

    // The judge's view under the lock: it reads the lists, moves a hit one place up (in
    // memory only: the new order reaches the disk with the list's next write) and puts
    // back the black list it aged or refreshed.
    class Held {
    public:
        const Lines& Of(ListFile which) const { return *store_.lists_[Index(which)]; }
        uint64_t BlockGeneration() const { return store_.blockGeneration_; }
        uint64_t RulesGeneration() const { return store_.rulesGeneration_; }
        // Line i changes places with line i - 1. Returns the list's new generation (block
        // or rules).
        uint64_t MoveUp(ListFile which, size_t i);
        // As Change does for one list.
        void Put(const std::filesystem::path& obxFolder, ListFile which, Lines lines);

    private:
        friend class ListStore;
        explicit Held(ListStore& store) : store_(store) {}
        ListStore& store_;
    };

    ListStore();
    ListStore(const ListStore&) = delete;
    ListStore& operator=(const ListStore&) = delete;

    Snapshot Read() const;
    Lines Copy(ListFile which) const;
    uint64_t Generation() const;
    // Bumped by every change of a block list, so an indexed copy knows it is stale
    // without comparing every line; the same for the rules list, reordering included.
    uint64_t BlockGeneration() const;
    uint64_t RulesGeneration() const;

    // The one way to change lists for good. edit runs under the lock; when it returns
    // true, every list it took is written whole and atomically to its file in obxFolder,
    // then becomes the copy in memory, and the generations are bumped. A list whose file
    // cannot be written keeps its copy and Change throws (lists written before it stay
    // written, file and copy alike). An empty obxFolder is a store without files (the
    // --judge command, tests): memory only. Returns what edit returned.
    bool Change(const std::filesystem::path& obxFolder, const std::function<bool(Edit&)>& edit);
    // One list replaced whole, as Change does.
    void Replace(const std::filesystem::path& obxFolder, ListFile which, Lines lines);

    // Lists taken as read from their files (set-up, an editor's reload) or, for a store
    // without files, as given: memory only.
    void Adopt(ListFile which, Lines lines);
    // Several lists at once, seen whole by every reader.
    void Adopt(const std::function<void(Edit&)>& edit);
    // The list's file exists but could not be read: its copy is empty, and is never
    // written over the file (Change, Put and WriteBack throw) until a writer sets the list
    // whole (Edit::Set, after reading the file itself) or it is adopted again.
    void MarkUnread(ListFile which);
    // The copy written to its file, as it stands (shutdown writes the rules' new order).
    void WriteBack(const std::filesystem::path& obxFolder, ListFile which) const;

    // The judge's access, under the lock for the whole call.
    template <class F>
    decltype(auto) Hold(F&& f) {
        std::lock_guard lock(mutex_);
        Held held(*this);
        return f(held);
    }

private:
    static constexpr size_t Index(ListFile which) { return static_cast<size_t>(which); }
    // Under the lock: takes lines as the list's copy and bumps the generations.
    void Install(ListFile which, Lines lines);
    void Bump(ListFile which);
    // Throws when the list's copy must not be written over its file.
    void CheckWritable(ListFile which, bool whole) const;

    mutable std::mutex mutex_;
    // Changed in place only while no snapshot shares a list (the judge's moves).
    std::array<std::shared_ptr<Lines>, kListFileCount> lists_;
    uint64_t generation_ = 0;
    uint64_t blockGeneration_ = 0;
    uint64_t rulesGeneration_ = 0;
    std::array<bool, kListFileCount> unread_{};
};

}  // namespace obx
