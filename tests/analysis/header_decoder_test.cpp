/*
 * Tests the header decoding helpers. Decoder replaces encoded words by charset, one table row
 * after another, and repeats while a decoded payload forms a new word. DecodeBase64 and
 * DecodeQuotedPrintable decode payloads, and ConvertString maps bytes between the KOI8-R and
 * windows-1251 code pages. RusUnicode, SMSSubject and HTTPTran are checked on their own, with
 * small inputs.
 */
#include "analysis/header_decoder.h"

#include <gtest/gtest.h>

#include <set>

namespace obx {
namespace {

// "Привет" in windows-1251.
const std::string kPrivet = "\xCF\xF0\xE8\xE2\xE5\xF2";

struct DecoderCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(DecoderTest, EncodedWordTable) {
    // koi8-r and windows-1251 payloads end up as windows-1251 bytes. iso-8859-1 and unknown labels
    // go through the KOI8-R table only when quoted-printable or unknown. utf-8 is converted, with
    // '?' for characters windows-1251 lacks.
    const DecoderCase cases[] = {
        {"koi8-r base64", "=?koi8-r?b?8NLJ18XU?=", kPrivet},
        {"prefix in upper case", "=?KOI8-R?B?8NLJ18XU?=", kPrivet},
        {"same word twice, both replaced", "=?koi8-r?b?8NLJ18XU?= and =?KOI8-r?B?8NLJ18XU?=",
         kPrivet + " and " + kPrivet},
        {"win-1251 base64", "=?win-1251?b?z/Do4uXy?=", kPrivet},
        {"windows-1251 base64", "Re: =?windows-1251?B?z/Do4uXy?=!", "Re: " + kPrivet + "!"},
        {"windows-1251 quoted-printable", "=?windows-1251?Q?=CF=F0=E8=E2=E5=F2?=", kPrivet},
        {"koi8-r quoted-printable starting with =", "=?koi8-r?q?=F0=D2=C9=D7=C5=D4?=", kPrivet},
        {"iso-8859-1 quoted-printable goes through the KOI8-R table", "=?iso-8859-1?q?caf=E9?=",
         "caf\xC8"},
        {"iso-8859-1 base64 stays as bytes", "=?iso-8859-1?b?Y2Fm6Q==?=", "caf\xE9"},
        {"unknown base64 goes through the KOI8-R table", "=?unknown?b?8NLJ18XU?=", kPrivet},
        {"utf-8 base64 decoded as UTF-8", "=?utf-8?B?0J/RgNC40LLQtdGC?=", kPrivet},
        {"utf-8 quoted-printable", "=?UTF-8?Q?=D0=9F=D1=80_ok?=", "\xCF\xF0_ok"},
        {"utf-8 characters windows-1251 lacks", "=?utf-8?b?4oKsIOaXpQ==?=", "\x88 ?"},
        {"quoted-printable: bad hex gives a blank", "=?windows-1251?q?a=ZZb?=", "a b"},
        {"quoted-printable: = near the end ends the payload", "=?windows-1251?q?ab=4?=", "ab"},
        {"blanks between words kept", "=?koi8-r?b?8NLJ18XU?= =?koi8-r?b?8NLJ18XU?=",
         kPrivet + " " + kPrivet},
        {"unlisted charsets stay encoded", "=?us-ascii?q?hi?= =?koi8-u?b?0NLJ?= =?windows-1252?q?x?=",
         "=?us-ascii?q?hi?= =?koi8-u?b?0NLJ?= =?windows-1252?q?x?="},
        {"prefix without a closing ?=", "a ?= b =?koi8-r?b?8NLJ18XU", "a ?= b =?koi8-r?b?8NLJ18XU"},
        {"no encoded word", "plain text", "plain text"},
        // Rows go one after the other: the KOI8-R word is decoded first wherever it stands.
        {"rows, not left to right", "=?windows-1251?q?=E0?==?koi8-r?b?wQ==?=", "\xE0\xE0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decoder(c.input), c.expected);
    }
}

TEST(DecoderTest, EndsWhenPayloadDecodesToAnotherWord) {
    // The payload is "=?koi8-r?b?=?koi8-r?b?": the new word runs to the last "?=" and its
    // payload "x" decodes to nothing.
    EXPECT_EQ(Decoder("=?koi8-r?b?PT9rb2k4LXI/Yj89P2tvaTgtcj9iPw==?=x?="), "");
    // Each pass writes every byte of the previous word as "=XX" inside a new windows-1251
    // quoted-printable word, five layers deep, and all of them must unwind to "x".
    std::string nested = "=?windows-1251?q?x?=";
    for (int i = 0; i < 5; ++i) {
        std::string qp;
        for (unsigned char c : nested) {
            static const char* hex = "0123456789ABCDEF";
            qp += '=';
            qp += hex[c >> 4];
            qp += hex[c & 15];
        }
        nested = "=?windows-1251?q?" + qp + "?=";
    }
    EXPECT_EQ(Decoder(nested), "x");
}

TEST(DecoderTest, PayloadDecodings) {
    EXPECT_EQ(DecodeBase64("QUJD"), "ABC");
    // Line breaks inside base64 are skipped, and "=" padding ends the data.
    EXPECT_EQ(DecodeBase64("QU\r\nJD"), "ABC");
    EXPECT_EQ(DecodeBase64("QQ=="), "A");
    // '_' is left as it is in this decoder, and hex digits may be in either case.
    EXPECT_EQ(DecodeQuotedPrintable("a_b=20c"), "a_b c");
    EXPECT_EQ(DecodeQuotedPrintable("=e0=E0"), "\xE0\xE0");
}

TEST(ConvertStringTest, RoundTripsEveryHighByte) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    // All 256 bytes in order. The lower 128 must come back unchanged, and the high half must map
    // one to one, so the reverse table restores every byte.
    const std::string win = ConvertString(kCodePageKoi8r, kCodePage1251, all);
    EXPECT_EQ(ConvertString(kCodePage1251, kCodePageKoi8r, win), all);
    EXPECT_EQ(win.substr(0, 128), all.substr(0, 128));
    // A permutation of the high bytes.
    std::set<char> seen(win.begin(), win.end());
    EXPECT_EQ(seen.size(), 256u);
}

TEST(ConvertStringTest, KnownBytes) {
    // "Привет, Ёж" in KOI8-R.
    const std::string koi = "\xF0\xD2\xC9\xD7\xC5\xD4, \xB3\xD6";
    EXPECT_EQ(ConvertString(kCodePageKoi8r, kCodePage1251, koi), kPrivet.substr(0, 0) +
                                                                      "\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xE6");
    EXPECT_EQ(ConvertString(kCodePageKoi8r, kCodePage1251, "\x80\x9A\xA3\xBF"), "\x94\xBF\xB8\xBC");
    // Converting to the same code page leaves each byte as it was.
    EXPECT_EQ(ConvertString(kCodePage1251, kCodePage1251, "\x80"), "\x80");
    EXPECT_EQ(ConvertString(kCodePageKoi8r, kCodePageKoi8r, "\xC1"), "\xC1");
}

TEST(RusUnicodeTest, References) {
    const DecoderCase cases[] = {
        {"Cyrillic block", "&#1087;&#1088;", "\xEF\xF0"},
        {"ASCII", "x&#65;y", "xAy"},
        {"blanks inside", "&# 10 87;", "\xEF"},
        {"outside the block: modulo 256", "&#321;", "A"},
        {"named entity loses its &", "a&amp;b", "aamp;b"},
        {"no number", "&#abc;", "#abc;"},
        {"no semicolon", "a&#65", "a#65"},
        {"empty", "&#;", "#;"},
        {"several ampersands before one ;", "&&#65;", "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RusUnicode(c.input), c.expected);
    }
}

TEST(SMSSubjectTest, FoldsLookAlikes) {
    // Lower-cased first, then each letter with a digit look-alike is folded: each 'l' becomes '1'.
    EXPECT_EQ(SMSSubject("Hello"), "he11o");
    // "ПРИВЕТ": lower-cased first, then folded; п has no look-alike.
    EXPECT_EQ(SMSSubject("\xCF\xD0\xC8\xC2\xC5\xD2"), "\xEFpubet");
    EXPECT_EQ(SMSSubject("\xA8\xE7\xFD\xF9"), "e33w");
}

TEST(HTTPTranTest, PercentEncodes) {
    EXPECT_EQ(HTTPTran("aZ9"), "aZ9");
    EXPECT_EQ(HTTPTran(" "), "%20");
    EXPECT_EQ(HTTPTran("\xE0"), "%E0");
    // Only ASCII letters and digits pass through; '-' is encoded as well.
    EXPECT_EQ(HTTPTran("a-b"), "a%2Db");
}

}  // namespace
}  // namespace obx
