/*
 * Each list sits behind a shared_ptr, so Read hands out a snapshot by copying pointers under the
 * mutex, and every lasting change builds a new list and swaps it in through Install. Change runs
 * the caller's edit on an Edit that copies lists only when asked for. It checks every taken list
 * against the unread marks before writing any file, then writes each file and installs its copy in
 * enum order. Held gives the judge in-place access under the same lock. Bump keeps the overall,
 * rules and block generations in step with each install or move.
 */
#include "lists/list_store.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "lists/list_files.h"

namespace obx {

ListStore::ListStore() {
    // Each list starts as an empty Lines, so Of, Copy and Read never dereference a null pointer
    // before the files are loaded.
    for (auto& list : lists_) list = std::make_shared<Lines>();
}

const Lines& ListStore::Edit::Current(ListFile which) const {
    const auto& taken = taken_[Index(which)];
    // Without a copy of its own, the edit reads the store's list directly and copies nothing.
    return taken ? *taken : *store_.lists_[Index(which)];
}

Lines& ListStore::Edit::operator[](ListFile which) {
    auto& taken = taken_[Index(which)];
    // Only the first access copies; that copy is what Change later writes and installs, so calling
    // operator[] alone counts the list as changed even if it is left as it was.
    if (!taken)
        taken = *store_.lists_[Index(which)];
    return *taken;
}

void ListStore::Edit::Set(ListFile which, Lines lines) {
    taken_[Index(which)] = std::move(lines);
    // Set never copies the store's list, and the whole_ mark lets CheckWritable pass it even over
    // a file marked unread.
    whole_[Index(which)] = true;
}

uint64_t ListStore::Held::MoveUp(ListFile which, size_t i) {
    auto& list = store_.lists_[Index(which)];
    // Out-of-range i, including 0, changes nothing and bumps nothing but still returns the current
    // generation. Example: lines a, b, c with i = 2 become a, c, b.
    if (i > 0 && i < list->size()) {
        // A use_count of one means only the store holds the list, so the swap is done in place
        // without copying.
        if (list.use_count() > 1)
            list = std::make_shared<Lines>(*list);  // a snapshot keeps the old order
        std::swap((*list)[i], (*list)[i - 1]);
        store_.Bump(which);
    }
    // Every list but Rules returns the block generation; for White, Black and MyRules a move does
    // not bump it.
    return which == ListFile::Rules ? store_.rulesGeneration_ : store_.blockGeneration_;
}

void ListStore::Held::Put(const std::filesystem::path& obxFolder, ListFile which, Lines lines) {
    // Put does not lock; it relies on Hold holding the mutex. An empty folder skips the check and
    // the write, so only memory changes. The file is written before Install, so a failed write
    // throws with the copy left as it was.
    if (!obxFolder.empty()) {
        store_.CheckWritable(which, false);
        WriteListFile(obxFolder, which, lines);
        store_.unread_[Index(which)] = false;
    }
    store_.Install(which, std::move(lines));
}

ListStore::Snapshot ListStore::Read() const {
    Snapshot s;
    std::lock_guard lock(mutex_);
    // Only pointers are copied, so a snapshot costs one reference-count increment per list
    // whatever the list sizes.
    for (size_t i = 0; i < kListFileCount; ++i) s.lists_[i] = lists_[i];
    s.generation_ = generation_;
    return s;
}

Lines ListStore::Copy(ListFile which) const {
    std::lock_guard lock(mutex_);
    return *lists_[Index(which)];
}

uint64_t ListStore::Generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

uint64_t ListStore::BlockGeneration() const {
    std::lock_guard lock(mutex_);
    return blockGeneration_;
}

uint64_t ListStore::RulesGeneration() const {
    std::lock_guard lock(mutex_);
    return rulesGeneration_;
}

bool ListStore::Change(const std::filesystem::path& obxFolder,
                       const std::function<bool(Edit&)>& edit) {
    // The lock covers the caller's edit and every file write, so no reader sees a list between its
    // write and its install.
    std::lock_guard lock(mutex_);
    Edit e(*this);
    if (!edit(e))
        return false;
    // All taken lists are checked before any file is written, so one unread list stops the whole
    // change with nothing written.
    for (size_t i = 0; i < kListFileCount; ++i) {
        if (e.taken_[i] && !obxFolder.empty())
            CheckWritable(static_cast<ListFile>(i), e.whole_[i]);
    }
    // If a write throws here, the lists before it are already written and installed and the rest
    // stay as they were.
    for (size_t i = 0; i < kListFileCount; ++i) {
        auto& taken = e.taken_[i];
        if (!taken)
            continue;
        const auto which = static_cast<ListFile>(i);
        // The file first: if it cannot be written, the copy stays as the file is.
        if (!obxFolder.empty()) {
            WriteListFile(obxFolder, which, *taken);
            unread_[i] = false;
        }
        Install(which, std::move(*taken));
    }
    return true;
}

void ListStore::Replace(const std::filesystem::path& obxFolder, ListFile which, Lines lines) {
    // The edit always returns true, so Replace writes and installs the list, or throws as Change
    // does.
    Change(obxFolder, [&](Edit& e) {
        e.Set(which, std::move(lines));
        return true;
    });
}

void ListStore::Adopt(ListFile which, Lines lines) {
    std::lock_guard lock(mutex_);
    // No file is written, so the unread mark is cleared on the caller's word that these lines are
    // the list's content.
    unread_[Index(which)] = false;
    Install(which, std::move(lines));
}

void ListStore::Adopt(const std::function<void(Edit&)>& edit) {
    std::lock_guard lock(mutex_);
    Edit e(*this);
    // The edit's result is not checked and no file is written; every list it took is installed
    // under one lock, so readers see them together.
    edit(e);
    for (size_t i = 0; i < kListFileCount; ++i) {
        if (e.taken_[i]) {
            unread_[i] = false;
            Install(static_cast<ListFile>(i), std::move(*e.taken_[i]));
        }
    }
}

void ListStore::WriteBack(const std::filesystem::path& obxFolder, ListFile which) const {
    std::lock_guard lock(mutex_);
    // The copy is written without installing or bumping anything, and never while the list is
    // marked unread.
    CheckWritable(which, false);
    WriteListFile(obxFolder, which, *lists_[Index(which)]);
}

void ListStore::MarkUnread(ListFile which) {
    std::lock_guard lock(mutex_);
    unread_[Index(which)] = true;
}

void ListStore::CheckWritable(ListFile which, bool whole) const {
    // An unread list is refused only when it was not set whole, since a whole list carries the
    // writer's own complete content.
    if (unread_[Index(which)] && !whole)
        throw std::runtime_error(std::string(ListFileName(which)) +
                                 " could not be read: not written over");
}

void ListStore::Install(ListFile which, Lines lines) {
    // A new list of its own: snapshots keep the one they hold.
    lists_[Index(which)] = std::make_shared<Lines>(std::move(lines));
    // The snapshot's old list stays alive through its shared_ptr while the store points at the new
    // one.
    Bump(which);
}

void ListStore::Bump(ListFile which) {
    ++generation_;
    // Every change bumps generation_; Rules also bumps rulesGeneration_, the three block files
    // bump blockGeneration_, and White, Black and MyRules bump only the overall one.
    switch (which) {
        case ListFile::Rules:
            ++rulesGeneration_;
            break;
        case ListFile::IpBlock:
        case ListFile::SubjBlock:
        case ListFile::EmlBlock:
            ++blockGeneration_;
            break;
        case ListFile::White:
        case ListFile::Black:
        case ListFile::MyRules:
            break;
    }
}

}  // namespace obx
