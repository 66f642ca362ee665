#include "lists/list_store.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lists/list_files.h"
#include "support/temp_env.h"

namespace obx {
namespace {

namespace fs = std::filesystem;

class ListStoreTest : public ::testing::Test {
protected:
    fs::path Obx() const { return env.root() / "OBX"; }
    void SetUp() override { fs::create_directories(Obx()); }

    test::TempEnv env;
    ListStore store;
};

TEST_F(ListStoreTest, AChangeIsInTheFileAndInEverySnapshotTakenAfter) {
    store.Adopt(ListFile::Black, Lines{"ADDR: old@x.test\t45000"});
    const ListStore::Snapshot before = store.Read();
    const bool changed = store.Change(Obx(), [](ListStore::Edit& e) {
        e[ListFile::Black].push_back("ADDR: new@x.test\t45001");
        e.Set(ListFile::White, Lines{"ADDR: pal@x.test"});
        return true;
    });
    ASSERT_TRUE(changed);
    const Lines black{"ADDR: old@x.test\t45000", "ADDR: new@x.test\t45001"};
    const ListStore::Snapshot after = store.Read();
    EXPECT_EQ(after.Of(ListFile::Black), black);
    EXPECT_EQ(after.Of(ListFile::White), Lines{"ADDR: pal@x.test"});
    EXPECT_EQ(test::ReadFile(Obx() / "blacklist.dat"), JoinLinesCrLf(black));
    EXPECT_EQ(test::ReadFile(Obx() / "whitelist.dat"), "ADDR: pal@x.test\r\n");
    EXPECT_GT(after.Generation(), before.Generation());
    // The snapshot taken before keeps what it saw; lists the edit did not take, no file.
    EXPECT_EQ(before.Of(ListFile::Black), Lines{"ADDR: old@x.test\t45000"});
    EXPECT_TRUE(before.Of(ListFile::White).empty());
    EXPECT_FALSE(fs::exists(Obx() / "rules.dat"));

    // An edit that declines changes nothing, not even the generation.
    EXPECT_FALSE(store.Change(Obx(), [](ListStore::Edit& e) {
        e[ListFile::Black].clear();
        return false;
    }));
    EXPECT_EQ(store.Copy(ListFile::Black), black);
    EXPECT_EQ(store.Generation(), after.Generation());
}

TEST_F(ListStoreTest, AFileThatCannotBeWrittenLeavesFileAndCopyAsTheyWere) {
    store.Adopt(ListFile::White, Lines{"ADDR: a@x.test"});
    store.Adopt(ListFile::Black, Lines{"ADDR: b@x.test\t45000"});
    // A folder where the black list file should be: the rename over it fails.
    fs::create_directories(Obx() / "blacklist.dat" / "inside");
    const uint64_t generation = store.Generation();
    EXPECT_THROW(store.Replace(Obx(), ListFile::Black, Lines{"ADDR: c@x.test\t45001"}),
                 std::runtime_error);
    EXPECT_EQ(store.Copy(ListFile::Black), Lines{"ADDR: b@x.test\t45000"});
    EXPECT_EQ(store.Generation(), generation);
    EXPECT_TRUE(fs::is_directory(Obx() / "blacklist.dat" / "inside"));

    // Two lists, the second failing: the first is written, file and copy alike; the
    // second keeps its copy.
    EXPECT_THROW(store.Change(Obx(),
                              [](ListStore::Edit& e) {
                                  e[ListFile::White].push_back("ADDR: new@x.test");
                                  e[ListFile::Black].push_back("ADDR: new@x.test\t45001");
                                  return true;
                              }),
                 std::runtime_error);
    EXPECT_EQ(store.Copy(ListFile::White), (Lines{"ADDR: a@x.test", "ADDR: new@x.test"}));
    EXPECT_EQ(test::ReadFile(Obx() / "whitelist.dat"), "ADDR: a@x.test\r\nADDR: new@x.test\r\n");
    EXPECT_EQ(store.Copy(ListFile::Black), Lines{"ADDR: b@x.test\t45000"});

    // The judge's write of the black list goes the same way.
    EXPECT_THROW(store.Hold([&](ListStore::Held& h) { h.Put(Obx(), ListFile::Black, {}); }),
                 std::runtime_error);
    EXPECT_EQ(store.Copy(ListFile::Black), Lines{"ADDR: b@x.test\t45000"});
}

// A file that is there but cannot be read loads as an empty list, and that empty copy
// never replaces it: not by a change built on the copy, the judge's write or shutdown's.
TEST_F(ListStoreTest, AListFileThatCouldNotBeReadIsNeverWrittenOverFromItsCopy) {
    fs::create_directories(env.root() / "elsewhere");
    fs::create_directory_symlink(env.root() / "elsewhere", Obx() / "rules.dat");
    test::WriteFile(Obx() / "whitelist.dat", "ADDR: a@x.test\r\n");
    LoadListFiles(Obx(), store, 45000);
    EXPECT_TRUE(store.Copy(ListFile::Rules).empty());
    EXPECT_EQ(store.Copy(ListFile::White), Lines{"ADDR: a@x.test"});

    EXPECT_THROW(store.WriteBack(Obx(), ListFile::Rules), std::runtime_error);
    EXPECT_THROW(store.Change(Obx(),
                              [](ListStore::Edit& e) {
                                  e[ListFile::White].push_back("ADDR: b@x.test");
                                  e[ListFile::Rules].push_back("R1=x\t2\t0");
                                  return true;
                              }),
                 std::runtime_error);
    // Nothing of that change was written, the readable list neither.
    EXPECT_EQ(test::ReadFile(Obx() / "whitelist.dat"), "ADDR: a@x.test\r\n");
    EXPECT_EQ(store.Copy(ListFile::White), Lines{"ADDR: a@x.test"});
    EXPECT_TRUE(fs::is_symlink(Obx() / "rules.dat"));
    // A memory-only store (no folder) may change it; a writer that sets it whole, too.
    store.Replace({}, ListFile::Rules, Lines{"R1=x\t2\t0"});
    EXPECT_THROW(store.WriteBack(Obx(), ListFile::Rules), std::runtime_error);
    fs::remove(Obx() / "rules.dat");
    store.Replace(Obx(), ListFile::Rules, Lines{"R2=y\t2\t0"});
    EXPECT_EQ(test::ReadFile(Obx() / "rules.dat"), "R2=y\t2\t0\r\n");
    store.WriteBack(Obx(), ListFile::Rules);
}

TEST_F(ListStoreTest, EachChangeBumpsTheGenerationsOfWhatItChanged) {
    struct Case {
        const char* name;
        ListFile which;
        bool block, rules;
    };
    const Case cases[] = {
        {"white", ListFile::White, false, false},      {"black", ListFile::Black, false, false},
        {"rules", ListFile::Rules, false, true},       {"ip", ListFile::IpBlock, true, false},
        {"subject", ListFile::SubjBlock, true, false}, {"email", ListFile::EmlBlock, true, false},
        {"mine", ListFile::MyRules, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bumps = [&](const std::function<void()>& change) {
            const uint64_t all = store.Generation(), block = store.BlockGeneration(),
                           rules = store.RulesGeneration();
            change();
            EXPECT_GT(store.Generation(), all);
            EXPECT_EQ(store.BlockGeneration() > block, c.block);
            EXPECT_EQ(store.RulesGeneration() > rules, c.rules);
        };
        bumps([&] { store.Replace(Obx(), c.which, Lines{"a=1\t1", "b=2\t2"}); });
        EXPECT_EQ(test::ReadFile(ListFilePath(Obx(), c.which)), "a=1\t1\r\nb=2\t2\r\n");
        bumps([&] { store.Adopt(c.which, Lines{"a=1\t1", "b=2\t2"}); });
        // A hit moving up: in memory only, the file keeps its order.
        bumps([&] { store.Hold([&](ListStore::Held& h) { h.MoveUp(c.which, 1); }); });
        EXPECT_EQ(store.Copy(c.which), (Lines{"b=2\t2", "a=1\t1"}));
        EXPECT_EQ(test::ReadFile(ListFilePath(Obx(), c.which)), "a=1\t1\r\nb=2\t2\r\n");
    }
}

// Writers change two lists as one (the same count of lines in both) and move lines
// around; readers on other threads never see the two lists disagree, nor a snapshot
// change under them.
TEST_F(ListStoreTest, AConcurrentReaderNeverSeesHalfAChange) {
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    const auto reader = [&] {
        while (!done.load()) {
            const ListStore::Snapshot s = store.Read();
            const Lines white = s.Of(ListFile::White);
            if (s.Of(ListFile::Black).size() != white.size() ||
                s.Of(ListFile::Rules).size() != white.size())
                ++bad;
            std::this_thread::yield();
            if (s.Of(ListFile::White) != white)
                ++bad;
        }
    };
    std::thread r1(reader), r2(reader);
    for (int n = 0; n < 400; ++n) {
        store.Change({}, [&](ListStore::Edit& e) {
            for (ListFile which : {ListFile::White, ListFile::Black, ListFile::Rules})
                e[which].push_back(std::to_string(n));
            return true;
        });
        store.Hold([&](ListStore::Held& h) {
            h.MoveUp(ListFile::White, static_cast<size_t>(n));
            h.MoveUp(ListFile::Rules, static_cast<size_t>(n));
        });
    }
    done = true;
    r1.join();
    r2.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(store.Copy(ListFile::White).size(), 400u);
}

}  // namespace
}  // namespace obx
