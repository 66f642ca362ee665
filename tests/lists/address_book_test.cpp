#include "lists/address_book.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace obx {
namespace {

using Addresses = std::vector<std::string>;

TEST(VCardAddressBook, EveryVersionWithDuplicatesAndCardsWithoutAddress) {
    const struct {
        const char* file;
        Addresses addresses;
    } cases[] = {
        // 2.1: several addresses per card, quoted-printable names folded by soft breaks
        // (a soft-broken line that reads like a property is part of the value), a card
        // with no address, a quoted-printable address, a duplicate in another case.
        {"book21.vcf",
         {"ivan@example.ru", "ivan.home@mail.example", "ivan@example.ru", "qp@example.net"}},
        // 3.0 with a byte-order mark: grouped properties, a folded address.
        {"book30.vcf", {"petr@example.org", "petr.work@corp.example.com", "petr@example.org"}},
        // 4.0 with LF line ends: quoted parameters, a group card with its own address
        // (its members are not its addresses), an empty address.
        {"book40.vcf", {"anna@work.example", "anna@home.example", "team@lists.example"}},
    };
    VCardAddressBook book;
    EXPECT_TRUE(book.Available());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(book.LoadWABFromFile(test::TestData() / "vcards" / c.file), c.addresses);
    }
}

TEST(VCardAddressBook, NamesAndAddressesInUtf8AreReadAsWindows1251) {
    const std::string card =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xD0\x90\r\n"
        "EMAIL;CHARSET=UTF-8:\xD0\x90\xD0\xB1@\xD1\x80\xD1\x84.example\r\nEND:VCARD\r\n";
    // Upper-case Cyrillic lower-cased as the code page does it.
    EXPECT_EQ(ParseVCardAddresses(card), Addresses{"\xE0\xE1@\xF0\xF4.example"});
}

TEST(VCardAddressBook, AFileThatIsNoBookIsAnError) {
    test::TempEnv env;
    VCardAddressBook book;
    test::WriteFile(env.root() / "notes.txt", "EMAIL:x@y.example\r\n");
    EXPECT_THROW(book.LoadWABFromFile(env.root() / "notes.txt"), std::runtime_error);
    EXPECT_THROW(book.LoadWABFromFile(env.root() / "missing.vcf"), std::runtime_error);
    EXPECT_THROW(book.LoadWABFromFile(""), std::runtime_error);
    // A book without addresses is no error.
    test::WriteFile(env.root() / "empty.vcf", "BEGIN:VCARD\r\nFN:x\r\nEND:VCARD\r\n");
    EXPECT_TRUE(book.LoadWABFromFile(env.root() / "empty.vcf").empty());
}

TEST(VCardAddressBook, OnlyValuesTheListWouldTakeAreOffered) {
    const struct {
        const char* name;
        std::string property;
        Addresses offered;
    } cases[] = {
        {"a good address", "EMAIL:Friend@Good.test", {"friend@good.test"}},
        {"a line break decoded from quoted-printable",
         "EMAIL;ENCODING=QUOTED-PRINTABLE:friend@good.test=0D=0AADDR: .", {}},
        {"a line break from an escape", "EMAIL:friend@good.test\\nHOST: .", {}},
        {"a NUL decoded", "EMAIL;ENCODING=QUOTED-PRINTABLE:friend@good.test=00", {}},
        {"a TAB decoded", "EMAIL;ENCODING=QUOTED-PRINTABLE:a=09b@good.test", {}},
        {"an escape byte in base64", "EMAIL;ENCODING=b:G2FAZ29vZC50ZXN0", {}},
        {"an at sign alone", "EMAIL:@", {}},
        {"a full stop alone", "EMAIL:.", {}},
        {"no domain", "EMAIL:friend@", {}},
        {"blanks inside", "EMAIL:friend @good.test", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\n" + c.property + "\r\nEND:VCARD\r\n";
        EXPECT_EQ(OfferAddresses(ParseVCardAddresses(card), {}), c.offered);
    }
}

TEST(VCardAddressBook, APropertyFoldedOverManyLinesIsReadInOnePass) {
    // 1 MB in 76-byte lines, each shape once; read in one pass, so this ends at once.
    const std::string chunk(72, 'a');
    const struct {
        const char* name;
        std::string first;
        std::string fold;  // each following line
        size_t addresses;
    } cases[] = {
        {"an address folded by blanks", "EMAIL:x", " " + chunk, 1},
        {"soft breaks of quoted-printable", "EMAIL;ENCODING=QUOTED-PRINTABLE:x=", chunk + "=", 1},
        {"no colon, lines ending like soft breaks", "X-NOTE;A=B", " " + chunk + "=", 0},
        {"an open quote before any colon", "X-NOTE;A=\"B", " " + chunk + ":=", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string card = "BEGIN:VCARD\r\n" + c.first + "\r\n";
        while (card.size() < (1u << 20)) card += c.fold + "\r\n";
        card += "END:VCARD\r\n";
        EXPECT_EQ(ParseVCardAddresses(card).size(), c.addresses);
    }
}

TEST(VCardAddressBook, ABookTooLargeOrNotAFileIsAnError) {
    test::TempEnv env;
    VCardAddressBook book;
    const auto huge = env.root() / "huge.vcf";
    test::WriteFile(huge, "BEGIN:VCARD\r\nEMAIL:a@b.test\r\n");
    std::filesystem::resize_file(huge, kMaxBookBytes + 1);  // sparse
    EXPECT_THROW(book.LoadWABFromFile(huge), std::runtime_error);
    std::filesystem::create_directories(env.root() / "folder.vcf");
    EXPECT_THROW(book.LoadWABFromFile(env.root() / "folder.vcf"), std::runtime_error);
}

TEST(VCardAddressBook, OfferedSortedWithoutWhatTheListHas) {
    const std::vector<ListEntry> rows{{EntryKind::Address, "b@x.test", {}, false},
                                      {EntryKind::Domain, "c@x.test", {}, false}};
    EXPECT_EQ(OfferAddresses(
                  {"d@x.test", "b@x.test", "A@x.test", "c@x.test", "a@x.test", "d@x.test"}, rows),
              (Addresses{"A@x.test", "a@x.test", "d@x.test", "d@x.test"}));
}

}  // namespace
}  // namespace obx
