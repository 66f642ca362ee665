/*
 * Builds the header lines of made-up good mail and spam for the checking tests. Ham(i) and Spam(i)
 * each reseed the one shared generator from the corpus seed and the index before drawing, so a
 * message depends only on those two values and not on what was asked for before. Every random
 * choice goes through Pick, in a fixed order.
 */
#pragma once

#include <random>
#include <string>

#include "platform/text_file.h"

namespace obx::test {

// A small made-up mailbox: good mail from a few correspondents through their providers,
// spam from many throw-away hosts with the marks of bulk software. Ham(i) and Spam(i)
// are the same message each time they are asked for.
class Corpus {
public:
    explicit Corpus(unsigned seed) : seed_(seed) {}

    Lines Ham(int i) {
        // The even offset 2*i keeps ham seeds apart from the odd spam seeds for the same corpus
        // seed; unsigned arithmetic wraps without error for large seeds.
        random_.seed(seed_ * 1000003u + static_cast<unsigned>(i) * 2u);
        static const char* friends[][3] = {{"anna", "post.friend.test", "198.51.100.7"},
                                           {"boris", "mail.work.test", "198.51.100.20"},
                                           {"list", "lists.club.test", "203.0.113.5"},
                                           {"olga", "smtp.uni.test", "192.0.2.44"}};
        // The correspondent is the first draw after seeding, so changing the order of Pick calls
        // changes every later field.
        const auto& f = friends[Pick(4)];
        static const char* subjects[] = {"Re: meeting on tuesday", "minutes of the call", "photos from the trip",
                                         "Re: your question about the report", "club news for may",
                                         "invoice for the repair"};
        // Drops the first label of the provider host, e.g. "post.friend.test" gives "friend.test";
        // with no dot, find gives npos and npos + 1 wraps to 0, keeping the whole name.
        const std::string domain = std::string(f[1]).substr(std::string(f[1]).find('.') + 1);
        // A braced list evaluates its elements left to right, so the Pick draws below happen in a
        // fixed order. The minute digit comes from i % 10, e.g. i = 13 gives "09:33:00".
        return {
            "Received: from " + std::string(f[1]) + " (" + f[1] + " [" + f[2] + "]) by mx.home.test with ESMTPS; Tue, 14 May 2024 09:3" + std::to_string(i % 10) + ":00 +0200",
            "Received: from pc (pc." + domain + " [10.0.0." + std::to_string(1 + Pick(50)) + "]) by " + f[1] + " with ESMTPSA; Tue, 14 May 2024 09:2" + std::to_string(i % 10) + ":50 +0200",
            "From: \"" + std::string(f[0]) + "\" <" + f[0] + "@" + domain + ">",
            "To: me@home.test",
            "Subject: " + std::string(subjects[Pick(6)]),
            "Date: Tue, 14 May 2024 09:2" + std::to_string(i % 10) + ":40 +0200",
            "Message-ID: <" + std::to_string(100000 + i) + "." + std::to_string(Pick(1000)) + "@" + domain + ">",
            "MIME-Version: 1.0",
            "Content-Type: text/plain; charset=utf-8",
            "User-Agent: Thunderbird/115.0",
        };
    }

    Lines Spam(int i) {
        // The odd offset keeps this stream apart from Ham's for the same index.
        random_.seed(seed_ * 1000003u + static_cast<unsigned>(i) * 2u + 1u);
        static const char* subjects[] = {"Cheap meds online now", "You have WON a prize", "Lowest mortgage rates",
                                         "Hot singles near you", "Make money fast from home",
                                         "Your account credit approved"};
        // A throw-away host such as "h4711.bulk3.example", with a fresh number on most calls.
        const std::string host = "h" + std::to_string(Pick(100000)) + ".bulk" + std::to_string(Pick(40)) + ".example";
        const std::string ip = "203.0." + std::to_string(Pick(250)) + "." + std::to_string(Pick(250));
        return {
            "Received: from " + host + " (unknown [" + ip + "]) by mx.home.test with SMTP; Tue, 14 May 2024 09:30:00 +0200",
            "From: \"Best Offers\" <offer" + std::to_string(Pick(9999)) + "@" + host + ">",
            "Reply-To: win@prize" + std::to_string(Pick(5)) + ".example",
            "To: undisclosed-recipients:;",
            "Subject: " + std::string(subjects[Pick(6)]) + " " + std::to_string(10000 + Pick(80000)),
            "Date: Fri, 17 May 2024 02:00:00 -0800",
            "Message-ID: <" + std::to_string(i * 7919 + Pick(100000)) + "@" + std::to_string(Pick(255)) + "." + std::to_string(Pick(255)) + ".0.1>",
            "X-Mailer: Bulk Sender Pro 4." + std::to_string(Pick(9)),
            "Content-Type: text/html; charset=\"iso-8859-1\"",
            "X-Priority: 1",
        };
    }

private:
    // Draws uniformly from 0 to n - 1; n must be at least 1.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    unsigned seed_;
    // Left default-seeded; every Ham and Spam call reseeds it before its first draw.
    std::mt19937 random_;
};

}  // namespace obx::test
