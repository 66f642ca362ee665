#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lists/list_entries.h"

namespace obx {

// The address book the white list import and the wizard read. There is no system
// address book to call here: the books are vCard files (".vcf", versions 2.1, 3.0 and
// 4.0), what mail clients and address books export.
class AddressBook {
public:
    virtual ~AddressBook() = default;

    // False when no book can be read at all: the import dialog then warns and closes.
    virtual bool Available() const = 0;
    // The e-mail addresses of the book at path, lower case, in book order, duplicates
    // included, cards without an address contributing none. Throws std::runtime_error
    // when the file cannot be read, is larger than kMaxBookBytes or holds no card.
    virtual std::vector<std::string> LoadWABFromFile(const std::filesystem::path& path) = 0;
    // The mail client's book ("OE WAB"); empty when none is known.
    virtual std::filesystem::path DefaultBook() const = 0;
};

// Far more than any real address book.
inline constexpr uintmax_t kMaxBookBytes = 64u << 20;

// vCard files; the default book is the file named by the default value of
// "Software\Microsoft\WAB\WAB4\Wab File Name" in the user's settings hive.
class VCardAddressBook final : public AddressBook {
public:
    bool Available() const override { return true; }
    std::vector<std::string> LoadWABFromFile(const std::filesystem::path& path) override;
    std::filesystem::path DefaultBook() const override;
};

// The e-mail addresses of vCard text (windows-1251 results; UTF-8 and quoted-printable
// values decoded; a value that decodes to a control character or line break is left
// out). Linear in the text. Throws std::runtime_error when it holds no "BEGIN:VCARD".
std::vector<std::string> ParseVCardAddresses(std::string_view text);

// What the import dialog offers: the book's addresses that pass ValidEmail sorted
// case-insensitively, without those some row already has (exactly); duplicates of the
// book stay.
std::vector<std::string> OfferAddresses(std::vector<std::string> book,
                                        const std::vector<ListEntry>& rows);

}  // namespace obx
