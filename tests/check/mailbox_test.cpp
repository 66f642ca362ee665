#include "check/mailbox.h"

#include <functional>

#include <gtest/gtest.h>

namespace obx {
namespace {

// A..E, numbered 1..5 upstream, 100..500 octets.
Mailbox Five() {
    return Mailbox::FromListings({"1 100", "2 200", "3 300", "4 400", "5 500"},
                                 {"1 A", "2 B", "3 C", "4 D", "5 E"});
}

// The client's view as "k:number:id" words.
std::string ViewOf(const Mailbox& box) {
    std::string out;
    for (int k = 1; k <= box.Count(); ++k) {
        const MailRecord* r = box.Client(k);
        if (!out.empty()) out += ' ';
        out += std::to_string(k) + ":" + std::to_string(box.UpstreamNumber(k)) + ":" + r->id;
    }
    return out;
}

void HideId(Mailbox& box, const std::string& id, MessageState why = MessageState::Stopped) {
    box.Hide(*box.LastById(id), why);
}

TEST(Mailbox, OperationsKeepTheClientViewAndTotals) {
    const struct {
        const char* name;
        std::function<void(Mailbox&)> ops;
        const char* view;
        const char* stat;
    } cases[] = {
        {"as listed", [](Mailbox&) {}, "1:1:A 2:2:B 3:3:C 4:4:D 5:5:E", "+OK 5 1500"},
        {"one hidden in the middle", [](Mailbox& b) { HideId(b, "C"); },
         "1:1:A 2:2:B 3:4:D 4:5:E", "+OK 4 1200"},
        {"first and last hidden", [](Mailbox& b) { HideId(b, "A"); HideId(b, "E", MessageState::Grey); },
         "1:2:B 2:3:C 3:4:D", "+OK 3 900"},
        {"hidden twice counts once", [](Mailbox& b) { HideId(b, "B"); HideId(b, "B", MessageState::Gone); },
         "1:1:A 2:3:C 3:4:D 4:5:E", "+OK 4 1300"},
        // Another client deleted A: the rest moved up; A keeps its place as gone.
        {"gone upstream after a reconnect",
         [](Mailbox& b) { b.Renumber({{"B", 1}, {"C", 2}, {"D", 3}, {"E", 4}}); },
         "1:0:A 2:1:B 3:2:C 4:3:D 5:4:E", "+OK 5 1500"},
        {"gone upstream, dropped before the login is answered",
         [](Mailbox& b) {
             b.Renumber({{"B", 1}, {"C", 2}, {"D", 3}, {"E", 4}});
             b.DropGone();
         },
         "1:1:B 2:2:C 3:3:D 4:4:E", "+OK 4 1400"},
        // Hidden here (stopped) and gone there (deleted elsewhere), new mail arrived there.
        {"gone on either side, new mail upstream",
         [](Mailbox& b) {
             HideId(b, "B");
             b.Renumber({{"B", 1}, {"C", 2}, {"E", 3}, {"F", 4}});
             b.DropGone();
         },
         "1:2:C 2:3:E", "+OK 2 800"},
        // An id listed twice cannot be told apart: both count as gone.
        {"ambiguous id after a reconnect",
         [](Mailbox& b) { b.Renumber({{"A", 1}, {"B", 2}, {"C", 0}, {"D", 4}, {"E", 5}}); },
         "1:1:A 2:2:B 3:0:C 4:4:D 5:5:E", "+OK 5 1500"},
        {"client deletions and RSET leave the view as it is",
         [](Mailbox& b) {
             EXPECT_TRUE(b.MarkClientDeleted(2));
             EXPECT_TRUE(b.HasDeletes());
             b.ClearClientDeletes();
             EXPECT_FALSE(b.HasDeletes());
         },
         "1:1:A 2:2:B 3:3:C 4:4:D 5:5:E", "+OK 5 1500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mailbox box = Five();
        c.ops(box);
        EXPECT_EQ(ViewOf(box), c.view);
        EXPECT_EQ(box.StatLine(), c.stat);
        EXPECT_EQ(box.UpstreamNumber(0), -1);
        EXPECT_EQ(box.UpstreamNumber(box.Count() + 1), -1);
        EXPECT_EQ(box.Client(box.Count() + 1), nullptr);
    }
}

TEST(Mailbox, RecordsOutliveRenumberingAndHiding) {
    Mailbox box = Five();
    box.ByNumber(4)->header.Headers = "From: d\r\n";
    HideId(box, "B");
    box.Renumber({{"C", 1}, {"D", 2}, {"E", 3}});
    // The header stays with its message, whatever its number now.
    EXPECT_EQ(box.ByNumber(2)->id, "D");
    EXPECT_EQ(box.ByNumber(2)->header.Headers, "From: d\r\n");
    EXPECT_EQ(box.ByNumber(4), nullptr);
    EXPECT_EQ(box.LastById("B")->state, MessageState::Stopped);
    // A gone message cannot be deleted for the client.
    EXPECT_FALSE(box.MarkClientDeleted(1));  // A, gone
    EXPECT_TRUE(box.MarkClientDeleted(2));   // C
    EXPECT_EQ(box.Client(2)->id, "C");
}

TEST(Mailbox, TotalsAreA32BitFigure) {
    Mailbox box = Mailbox::FromListings({"1 2000000000", "2 2000000000", "3 7 extra"},
                                        {"1 A", "2 B", "3 C"});
    EXPECT_EQ(box.Octets(), 0x7fffffff);
    HideId(box, "A");
    // What is hidden leaves the true total, not the capped one.
    EXPECT_EQ(box.Octets(), 2000000007);
    EXPECT_EQ(box.Client(2)->size, "7 extra");
}

TEST(Mailbox, LastByIdTakesTheLaterOfEqualIds) {
    Mailbox box = Mailbox::FromListings({"1 10", "2 20", "3 30"}, {"1 X", "2 Y", "3 X"});
    EXPECT_EQ(box.LastById("X")->number, 3);
    EXPECT_EQ(box.LastById("x"), nullptr);  // letter case counts
}

}  // namespace
}  // namespace obx
