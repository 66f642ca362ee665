/*
 * Tests the header feature extractor. HeaderTokens turns header lines into short "name:value"
 * tokens, and HeaderTokenHashes must yield TokenHash of those same tokens in the same order. Each
 * case lists tokens that must appear and tokens that must not, rather than the full output.
 * Separate tests bound the token list against oversized input, check that MessageKey is stable
 * across unfolding and id spelling, and check the UTC seconds and zone minutes from ParseMailDate.
 */
#include "check/header_tokens.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace obx {
namespace {

// Splits at each '\n' without unfolding, so continuation lines stay as separate lines that start
// with a tab or blank. A trailing '\n' adds a final empty line: "a\n" gives {"a", ""}.
Lines Header(const std::string& text) {
    Lines lines;
    size_t p = 0;
    while (p <= text.size()) {
        const size_t e = text.find('\n', p);
        lines.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos) break;
        p = e + 1;
    }
    return lines;
}

// A case passes when every present token is in the output and no absent token is. Other tokens may
// appear freely.
struct Case {
    const char* name;
    const char* header;
    std::vector<const char*> present;
    std::vector<const char*> absent;
};

// In these cases host names reduce to their last two labels ("mail.home.test" gives "home.test").
// An address yields prefixes such as "203.0.113" and "203.0". Shapes write digit runs as d,
// upper-case runs as A and lower-case runs as a, so "x77" becomes "ad" and "yesterday at noon"
// becomes "a_a_a".
const Case kCases[] = {
    {"received chain: helo, reverse name, networks, hops",
     "Received: from smtp.mailer.example (mx7.other.example [203.0.113.45])\n"
     "\tby mail.home.test (Postfix) with ESMTP id 1; Tue, 14 May 2024 09:30:05 +0200\n"
     "Received: from [10.1.2.3] (helo=pc)\n\tby smtp.mailer.example with SMTP; Tue, 14 May 2024 07:29:00 +0000\n"
     "From: a@mailer.example",
     {"rcv1.by:home.test", "rcv.ip24:203.0.113", "rcv.ip16:203.0", "rcv.helo:mailer.example",
      "rcv.rdns:other.example", "rcv1.helo:!=rdns", "rcv.ip:private", "rcv.helo:bare", "hops:2",
      "rcv1.with:esmtp"},
     {"rcv1.rdns:unknown"}},
    {"helo agreeing with the reverse name; unknown reverse name",
     "Received: from mx.friend.test (mx.friend.test [198.51.100.7]) by in.home.test; Tue, 14 May 2024 09:30:05 +0200\n"
     "Received: from box (unknown [192.0.2.9]) by mx.friend.test; Tue, 14 May 2024 09:29:05 +0200",
     {"rcv1.helo:=rdns", "rcv.rdns:unknown", "rcv.helo:bare", "hops:2"},
     {"rcv1.helo:!=rdns"}},
    {"helo as an address literal, and a reverse name made of the address",
     "Received: from [198.51.100.23] (host-198-51-100-23.dsl.example.net [198.51.100.23]) by in.home.test; Tue, 14 May 2024 09:30:05 +0200",
     {"rcv1.helo:ip-literal", "rcv1.rdns:dynamic"},
     {}},
    {"message-id shape and domain against from",
     "From: \"Shop\" <news@shop.example>\nMessage-ID: <20240514093000.12AB@mail.shop.example>",
     {"mid.shape:d.dA", "mid.dom:shop.example", "mid:=from"},
     {"mid:!=from"}},
    {"message-id of another domain; none at all",
     "From: x@bank.example\nMessage-ID: <abc123@bulk.example>",
     {"mid:!=from", "mid.dom:bulk.example"},
     {"mid:=from"}},
    {"missing headers", "X-Nothing: here",
     {"from:none", "subj:none", "date:none", "mid:none", "ct:none", "mailer:none", "replyto:none",
      "retpath:none", "to.count:none", "hops:0"},
     {}},
    {"date zone and skew against the first received",
     "Received: from a.test (a.test [192.0.2.1]) by b.test; Tue, 14 May 2024 10:00:00 +0000\n"
     "Date: Tue, 14 May 2024 11:40:00 +0200",
     {"date.zone:+0200", "date.skew:minutes"},
     {"date:bad"}},
    {"a date from the future days ahead", 
     "Received: from a.test (a.test [192.0.2.1]) by b.test; Tue, 14 May 2024 10:00:00 +0000\n"
     "Date: Fri, 17 May 2024 10:00:00 -0500",
     {"date.zone:-0500", "date.skew:future-days"},
     {}},
    {"broken dates", "Date: yesterday at noon\nFrom: a@b.test",
     {"date:bad", "date.shape:a_a_a"},
     {"date.skew:none"}},
    {"a date without received lines", "Date: 14 May 2024 10:00 GMT",
     {"date.zone:+0000", "date.skew:unknown"},
     {}},
    {"display name against the address",
     "From: \"paypal@secure.example\" <x77@cheap.example>",
     {"from.name:other-addr", "from.addr:x77@cheap.example", "from.dom:cheap.example", "from.local:ad"},
     {"from.name:none"}},
    {"display name words, decoded and folded",
     "From: =?windows-1251?B?yOLg7SDP5fLw7uI=?= <ivan@mail.test>",
     {"fn:\xE8\xE2\xE0\xED", "fn:\xEF\xE5\xF2\xF0\xEE\xE2", "from.name.words:2"},
     {}},
    {"reply-to and return-path against from",
     "From: Bob <bob@corp.example>\nReply-To: <win@prize.example>\nReturn-Path: <bounce@corp.example>",
     {"replyto:!=from", "replyto.dom:prize.example", "retpath:=from-domain"},
     {"replyto:=from"}},
    {"an empty return path", "From: a@b.test\nReturn-Path: <>\nReply-To: a@b.test",
     {"retpath:empty", "replyto:=from"},
     {}},
    {"encoded subject in koi8-r: words, pairs and the charset",
     "Subject: =?koi8-r?B?98HbIMvSxcTJ1CDPxM/C0sXO?=",
     {"subj.charset:koi8-r", "subj.enc:b", "s:\xe2\xe0\xf8", "s:\xea\xf0\xe5\xe4\xe8\xf2",
      "s2:\xe2\xe0\xf8+\xea\xf0\xe5\xe4\xe8\xf2"},
     {}},
    {"plain subject: case folded, shouting and a serial number",
     "Subject: FREE VIAGRA NOW!!! 88412",
     {"s:free", "s:viagra", "s2:free+viagra", "subj:caps", "subj:bang", "s:#5", "subj:trailing-number"},
     {"s:FREE"}},
    {"subject of 8-bit bytes nobody encoded", "Subject: \xcf\xf0\xe8\xe2\xe5\xf2",
     {"subj:raw-8bit", "s:\xef\xf0\xe8\xe2\xe5\xf2"},
     {}},
    {"utf-8 encoded subject across a folded line",
     "Subject: =?utf-8?q?Re=3A_Meeting?=\n =?utf-8?q?_notes?=",
     {"subj.charset:utf-8", "subj.enc:q", "subj:re", "s:meeting"},
     {}},
    {"content type, charset and boundary shape",
     "Content-Type: multipart/alternative;\n\tboundary=\"----=_NextPart_000_0012_01C4A1B2.3C4D5E60\"\n"
     "Content-Transfer-Encoding: 7bit",
     {"ct:multipart/alternative", "ct.bnd:----=_AaAa_d_d_dAdAdAd.dAdAdAd", "cte:7bit"},
     {}},
    {"text with a charset", "Content-Type: text/plain; charset=\"Windows-1251\"",
     {"ct:text/plain", "ct.charset:windows-1251"},
     {}},
    {"mailer and user agent", "X-Mailer: Microsoft Outlook Express 6.00.2900\nUser-Agent: Mutt/2.2.9",
     {"mailer:microsoft_outlook_express_6.00.2900", "mailer.name:microsoft", "agent:mutt"},
     {"mailer:none"}},
    {"list headers", "List-Id: Debian users <debian-user.lists.debian.org>\nList-Unsubscribe: <mailto:x@y>",
     {"list:yes", "list.id:debian-user.lists.debian.org>", "hdr:list-unsubscribe"},
     {}},
    {"recipients counted; undisclosed; to the sender",
     "From: me@home.test\nTo: me@home.test, b@x.test, \"c@y\" <c@y.test>\nCc: d@z.test",
     {"to.count:3-5", "cc.count:1", "to:=from"},
     {"to:undisclosed"}},
    {"undisclosed recipients", "To: undisclosed-recipients:;",
     {"to:undisclosed", "to.count:0"},
     {}},
};

TEST(HeaderTokens, EachFeature) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The joined token list is added as a trace, so a failure shows every token that was
        // produced.
        const auto tokens = HeaderTokens(Header(c.header));
        std::string all;
        for (const auto& t : tokens) all += t + "  ";
        SCOPED_TRACE(all);
        for (const char* p : c.present) {
            EXPECT_NE(std::find(tokens.begin(), tokens.end(), p), tokens.end()) << "missing " << p;
        }
        for (const char* a : c.absent) {
            EXPECT_EQ(std::find(tokens.begin(), tokens.end(), a), tokens.end()) << "unexpected " << a;
        }
    }
}

// The header has 3000 subject words with only 50 distinct, a 5000-byte value, 600 extra fields and
// a display name with a TAB and a control byte. The output must stay within kMaxHeaderTokens, hold
// no duplicates, keep each token to 64 bytes and contain no blank or control byte.
TEST(HeaderTokens, TokensAreUniqueBoundedAndBlankFree) {
    std::string header = "Subject:";
    for (int i = 0; i < 3000; ++i) header += " w" + std::to_string(i % 50);
    header += "\nX-Long: " + std::string(5000, 'x') + "\n";
    for (int i = 0; i < 600; ++i) header += "X-H" + std::to_string(i) + ": v\n";
    header += "From: \"a\tb\x01\" <a@b.test>";
    const auto tokens = HeaderTokens(Header(header));
    EXPECT_LE(tokens.size(), kMaxHeaderTokens);
    std::vector<std::string> sorted = tokens;
    std::sort(sorted.begin(), sorted.end());
    // After sorting, any duplicate token would sit next to its twin, so adjacent_find finding
    // nothing proves every token is unique.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (const auto& t : tokens) {
        SCOPED_TRACE(t);
        EXPECT_LE(t.size(), 64u);
        EXPECT_EQ(t.find_first_of(std::string(" \t\r\n\x01", 5)), std::string::npos);
    }
}

// The judge looks tokens up by hash without making their text: the hashes must be those
// of the text tokens, one for one and in order, also where tokens are cut, cleaned of
// blanks and control bytes, or repeated past the bound.
TEST(HeaderTokens, HashesAreThoseOfTheTextTokens) {
    std::string hostile = "Subject:";
    for (int i = 0; i < 3000; ++i) hostile += " w" + std::to_string(i % 50);
    hostile += "\nX-Long: " + std::string(5000, 'x') + "\n";
    for (int i = 0; i < 600; ++i) hostile += "X-H" + std::to_string(i) + ": v\n";
    hostile += "From: \"a\tb\x01\" <a@b.test>";
    std::vector<std::string> headers{hostile};
    for (const auto& c : kCases) headers.push_back(c.header);
    // The oversized header plus every case header, so cut, cleaned and repeated tokens are all
    // covered.
    for (const auto& h : headers) {
        SCOPED_TRACE(h.substr(0, 80));
        uint64_t textKey = 0, hashKey = 0;
        // Both functions also write a key through their second argument, and the two keys must be
        // equal.
        const auto tokens = HeaderTokens(Header(h), &textKey);
        const auto hashes = HeaderTokenHashes(Header(h), &hashKey);
        std::vector<uint64_t> expected;
        for (const auto& t : tokens) expected.push_back(TokenHash(t));
        EXPECT_EQ(hashes, expected);
        EXPECT_EQ(hashKey, textKey);
    }
}

// With a Message-ID the key ignores letter case and surrounding blanks; without one it comes from
// the header fields, so a different From gives a different key.
TEST(HeaderTokens, MessageKeyByIdElseByHeader) {
    const Lines a = Header("Message-ID: <X1@Host.test>\nSubject: one");
    const Lines b = Header("Message-ID:  <x1@host.test> \nSubject: two");
    EXPECT_EQ(MessageKey(a), MessageKey(b));
    const Lines c = Header("Subject: one\nFrom: a@b.test");
    const Lines d = Header("Subject: one\nFrom: a@c.test");
    EXPECT_NE(MessageKey(c), MessageKey(d));
    EXPECT_EQ(MessageKey(c), MessageKey(Header("Subject: one\nFrom: a@b.test")));
    EXPECT_NE(MessageKey(a), MessageKey(c));

    // Without an id: the same message as the server sends it, as a stopped header keeps
    // it and as a claim carries it (unfolded, tabs made blanks, derived lines after it).
    const Lines top = Header("Received: from a.test\n\tby b.test; Tue, 14 May 2024 09:30:00 +0200\n"
                             "From: x@a.test\nSubject: one\nContent-Type: text/plain;\n\tcharset=utf-8");
    // The same header as stored: folded lines joined, tabs made blanks, extra spacing, and added
    // lines at the end. It must give the same key as the folded original, while a different
    // Subject must not.
    const Lines claimed = Header("Received: from a.test  by b.test; Tue, 14 May 2024 09:30:00 +0200\n"
                                 "From: x@a.test\nSubject:   one\nContent-Type: text/plain;  charset=utf-8\n"
                                 "charset: utf-8\nX-Mozilla-Status: 0001");
    EXPECT_EQ(MessageKey(top), MessageKey(claimed));
    EXPECT_NE(MessageKey(top), MessageKey(Header("Received: from a.test by b.test; Tue, 14 May 2024 09:30:00 +0200\n"
                                                 "From: x@a.test\nSubject: two\nContent-Type: text/plain; charset=utf-8")));
    // A header with none of those fields still has a key of its own.
    EXPECT_NE(MessageKey(Header("X-A: 1")), MessageKey(Header("X-A: 2")));
}

// ParseMailDate gives seconds since the Unix epoch in UTC and the zone offset in minutes. The
// first four cases are one instant: "09:30 +0200", "07:30 GMT" and "02:30 EST" with a two-digit
// year, plus "-0130" as -90.
TEST(HeaderTokens, MailDates) {
    const struct {
        const char* text;
        bool ok;
        int64_t utc;
        int zone;
    } cases[] = {
        {"Tue, 14 May 2024 09:30:00 +0200", true, 1715671800, 120},
        {"14 May 2024 07:30 GMT", true, 1715671800, 0},
        {"Tue, 14 May 24 02:30:00 EST", true, 1715671800, -300},
        {"Mon, 1 Jan 2001 00:00:00 -0130", true, 978312600, -90},
        {"Tue, 32 May 2024 09:30:00 +0200", false, 0, 0},
        {"Tue, 14 Foo 2024 09:30:00 +0200", false, 0, 0},
        {"Tue, 14 May 2024 25:30:00 +0200", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t utc = 0;
        int zone = 0;
        // On failure only the result is checked, since utc and zone may be left at any value.
        ASSERT_EQ(ParseMailDate(c.text, utc, zone), c.ok);
        if (c.ok) {
            EXPECT_EQ(utc, c.utc);
            EXPECT_EQ(zone, c.zone);
        }
    }
}

}  // namespace
}  // namespace obx
