#include "clients/wizard_lists.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace obx {
namespace {

using V = std::vector<std::string>;

TEST(WizardLists, MovesBetweenFromAndWhiteList) {
    const struct {
        const char* label;
        V from, white;
        bool toWhite;
        std::vector<size_t> chosen;
        V wantFrom, wantWhite;
    } cases[] = {
        {"select moves", {"a@x.test", "b@x.test"}, {}, true, {1}, {"a@x.test"}, {"b@x.test"}},
        // Another case of a WhiteList entry: not added, and From keeps it (not an exact match).
        {"case differs", {"A@x.test"}, {"a@x.test"}, true, {0}, {"A@x.test"}, {"a@x.test"}},
        {"exact twin leaves From", {"a@x.test", "a@x.test"}, {"a@x.test"}, true, {0},
         {"a@x.test"}, {"a@x.test"}},
        {"delete all moves back", {"c@x.test"}, {"ADDR: a@x.test", "c@x.test"}, false, {0, 1},
         {"c@x.test", "ADDR: a@x.test"}, {}},
        {"select all", {"a@x.test", "b@x.test"}, {"ADDR: z@x.test"}, true, {0, 1}, {},
         {"ADDR: z@x.test", "a@x.test", "b@x.test"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WizardLists w{c.from, c.white};
        c.toWhite ? w.AddToWhite(c.chosen) : w.DeleteFromWhite(c.chosen);
        EXPECT_EQ(w.from, c.wantFrom);
        EXPECT_EQ(w.white, c.wantWhite);
    }
}

TEST(WizardLists, BookCandidatesSortedDuplicatesOnce) {
    EXPECT_EQ(BookCandidates({"b@x.test", "A@x.test", "a@x.test", "b@x.test", "c@x.test"}),
              (V{"A@x.test", "a@x.test", "b@x.test", "c@x.test"}));
}

TEST(WizardLists, AppendAddsNewAddressesToTheWhiteList) {
    test::TempEnv env;
    test::WriteFile(env.root() / "whitelist.dat", "ADDR: old@x.test\r\nHOST: y.test\r\n");
    ListStore lists;
    const V white{"ADDR: old@x.test", "HOST: y.test", "new@x.test", "OLD@x.test", "not an address"};
    EXPECT_EQ(AppendToWhiteList(env.root(), lists, white), 1);
    const std::string want = "ADDR: old@x.test\r\nHOST: y.test\r\nADDR: new@x.test\r\n";
    EXPECT_EQ(test::ReadFile(env.root() / "whitelist.dat"), want);
    EXPECT_EQ(lists.Copy(ListFile::White).size(), 3u);
    // A second Append finds nothing new and leaves the file alone.
    EXPECT_EQ(AppendToWhiteList(env.root(), lists, white), 0);
    EXPECT_EQ(test::ReadFile(env.root() / "whitelist.dat"), want);
}

}  // namespace
}  // namespace obx
