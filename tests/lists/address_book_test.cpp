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

TEST(VCardAddressBook, OfferedSortedWithoutWhatTheListHas) {
    const std::vector<ListEntry> rows{{EntryKind::Address, "b@x.test", {}, false},
                                      {EntryKind::Domain, "c@x.test", {}, false}};
    EXPECT_EQ(OfferAddresses(
                  {"d@x.test", "b@x.test", "A@x.test", "c@x.test", "a@x.test", "d@x.test"}, rows),
              (Addresses{"A@x.test", "a@x.test", "d@x.test", "d@x.test"}));
}

}  // namespace
}  // namespace obx
