/*
 * Tests the parsing and formatting of single list lines and the checks they rely on: address and
 * domain validity, allowed characters, white and black line reading and writing, and the duplicate
 * test. Each test feeds literal values and compares them with expected entries or strings.
 */
#include "lists/list_entries.h"

#include <gtest/gtest.h>

#include "platform/ole_date.h"

namespace obx {
namespace {

// Leaves stamp and hasTab at their defaults, which is what ReadWhiteLine must produce for the
// comparisons below to hold.
ListEntry Entry(EntryKind kind, std::string value) {
    ListEntry e;
    e.kind = kind;
    e.value = std::move(value);
    return e;
}

TEST(ValidEmailTest, Table) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"a@bc.de", true},   {"a@b.cd", false},      {"a@bcd.e", false}, {"a@b.cde", true},
        {"a+b@bc.de", false}, {"@bc.de", false},     {"a@bc@d.ef", false}, {"a@.abcd", true},
        {"plain", false},    {"A-Z_0.9@Ex-1.COM", true}, {"a@bcdef", false}, {"\xE0@bc.de", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ValidEmail(c.text), c.valid);
    }
}

TEST(ValidEmailTest, DomainsAndAllowedCharacters) {
    EXPECT_TRUE(ValidDomain("example.com"));
    EXPECT_FALSE(ValidDomain("a.bc"));
    EXPECT_FALSE(ValidDomain("localhost"));
    // An empty string passes CheckAllowed, while a blank or an @ fails it.
    EXPECT_TRUE(CheckAllowed(""));
    EXPECT_TRUE(CheckAllowed("a-b.c_D9"));
    EXPECT_FALSE(CheckAllowed("a b"));
    EXPECT_FALSE(CheckAllowed("a@b"));
}

TEST(ListLinesTest, WhiteList) {
    EXPECT_EQ(ReadWhiteLine("ADDR: a@b.example"), Entry(EntryKind::Address, "a@b.example"));
    EXPECT_EQ(ReadWhiteLine("HOST: example.com"), Entry(EntryKind::Domain, "example.com"));
    EXPECT_EQ(ReadWhiteLine("ADDR: "), Entry(EntryKind::Address, ""));
    // An unknown kind reads as an address and is written back as one.
    const ListEntry odd = ReadWhiteLine("XXXX: odd@example.com");
    EXPECT_EQ(odd, Entry(EntryKind::Address, "odd@example.com"));
    EXPECT_EQ(WriteWhiteLine(odd), "ADDR: odd@example.com");
    EXPECT_EQ(WriteWhiteLine(Entry(EntryKind::Domain, "example.com")), "HOST: example.com");
    // LineKind gives no kind for an unknown prefix, and only ReadWhiteLine falls back to an
    // address.
    EXPECT_FALSE(LineKind("XXXX: x").has_value());
    EXPECT_EQ(LineKind("HOST: x"), EntryKind::Domain);
}

TEST(ListLinesTest, BlackListStampsWithEitherSeparator) {
    // The stamp is written with whichever separator is passed, and a whole stamp has no decimal
    // part. Reading accepts either separator.
    const OleDate stamp = 39523.6041666667;
    EXPECT_EQ(WriteBlackLine(EntryKind::Address, "a@b.example", stamp, ','),
              "ADDR: a@b.example\t39523,6041666667");
    EXPECT_EQ(WriteBlackLine(EntryKind::Domain, "spam.example", 39523, '.'),
              "HOST: spam.example\t39523");
    for (const char* line : {"ADDR: a@b.example\t39523,6041666667", "ADDR: a@b.example\t39523.6041666667"}) {
        SCOPED_TRACE(line);
        const ListEntry e = ReadBlackLine(line);
        EXPECT_EQ(e.kind, EntryKind::Address);
        EXPECT_EQ(e.value, "a@b.example");
        EXPECT_TRUE(e.hasTab);
        ASSERT_TRUE(e.stamp.has_value());
        EXPECT_DOUBLE_EQ(*e.stamp, stamp);
    }
    // Without a TAB there is no stamp and hasTab is false. With a TAB followed by text that is no
    // number, stamp stays empty.
    const ListEntry noTab = ReadBlackLine("HOST: hand.example");
    EXPECT_EQ(noTab.value, "hand.example");
    EXPECT_FALSE(noTab.hasTab);
    EXPECT_FALSE(noTab.stamp.has_value());
    EXPECT_FALSE(ReadBlackLine("ADDR: x@y.example\tnot a date").stamp.has_value());
    // Without the colon and blank after the kind, the value reads as empty.
    EXPECT_EQ(ReadBlackLine("ADDR\tx").value, "");
}

// IsPresent compares values exactly, letter case included, and ignores the kind.
TEST(ListLinesTest, DuplicatesIgnoreTheKind) {
    const std::vector<ListEntry> entries = {Entry(EntryKind::Address, "example.com"),
                                            Entry(EntryKind::Domain, "other.example")};
    EXPECT_TRUE(IsPresent(entries, "example.com"));
    EXPECT_TRUE(IsPresent(entries, "other.example"));
    EXPECT_FALSE(IsPresent(entries, "Example.com"));
}

}  // namespace
}  // namespace obx
