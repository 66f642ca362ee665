/*
 * Holds the preview grid's rows and their three marks, and turns a finished set of rows into
 * learning, claims, list entries and deletions. Append parses each header of a batch into display
 * cells, and the click handlers and bulk setters change only the del, spam and good flags of
 * rows_. ApplyPreview takes a copy of those rows, teaches the learned judge and groups deleted
 * message numbers by slot. It writes one claim per spam row, then inside ListStore::Change appends
 * new white and black lines to the list copies. PreviewBody and LoadPreviewText build the header
 * viewer's text from a "top" reply.
 */
#include "review/preview_grid.h"

#include <algorithm>
#include <system_error>

#include "analysis/claims.h"
#include "analysis/header_decoder.h"
#include "analysis/message_header.h"
#include "check/learned_judge.h"
#include "lists/list_entries.h"
#include "lists/list_files.h"
#include "platform/cp1251.h"
#include "platform/ole_date.h"
#include "review/review_texts.h"

namespace obx {

namespace fs = std::filesystem;

namespace {

// A row with none of the three marks; the Unchecked... setters touch only such rows.
bool Unmarked(const PreviewRow& r) {
    return !r.del && !r.spam && !r.good;
}

void SetMarks(PreviewRow& r, bool del, bool spam, bool good) {
    r.del = del;
    r.spam = spam;
    r.good = good;
}

}  // namespace

void PreviewGrid::Append(const PreviewBatch& batch, char decimalSeparator) {
    for (const PreviewMessage& message : batch.messages) {
        const NameValueList values = DisplayValues(message.header);
        PreviewRow row;
        row.from = values.Value("from");
        row.subject = values.Value("original-subject");
        row.size = SizeText(message.size, decimalSeparator);
        row.account = batch.account;
        row.fromAddress = values.Value("from-address");
        row.toAddress = values.Value("to-address");
        row.slot = batch.slot;
        row.number = message.number;
        row.id = message.id;
        row.header = message.header;
        rows_.push_back(std::move(row));
    }
}

// Every row for which gone returns true is erased, and the rest keep their order.
void PreviewGrid::DropRows(const std::function<bool(const PreviewRow&)>& gone) {
    std::erase_if(rows_, gone);
}

// An out-of-range row or a text column does nothing.
void PreviewGrid::ClickMark(size_t row, int column) {
    if (row >= rows_.size())
        return;
    PreviewRow& r = rows_[row];
    switch (column) {
        // Spam implies Del, so clearing Del also clears Spam. For example, a row marked del and
        // spam that is clicked here ends with no marks. Good is cleared in both directions.
        case kColDel:
            r.del = !r.del;
            r.good = false;
            if (!r.del)
                r.spam = false;
            break;
        // Del follows Spam both ways, so unmarking spam also unmarks delete.
        case kColSpam:
            r.spam = !r.spam;
            r.good = false;
            r.del = r.spam;
            break;
        // The new value is the clicked row's toggled mark, and it goes to every row with the same
        // fromAddress, with their other marks cleared. Rows whose address is empty all match one
        // another.
        case kColGood: {
            const bool good = !r.good;
            // Copied: the loop changes the row it came from.
            const std::string sender = r.fromAddress;
            for (PreviewRow& other : rows_) {
                if (other.fromAddress == sender)
                    SetMarks(other, false, false, good);
            }
            break;
        }
        default:
            break;
    }
}

// A title click fills only unmarked rows and leaves rows with any mark as they are.
void PreviewGrid::ClickTitle(int column) {
    switch (column) {
        case kColDel:
            UncheckedToDelete();
            break;
        case kColSpam:
            UncheckedAsSpam();
            break;
        case kColGood:
            UncheckedAsGood();
            break;
        default:
            break;
    }
}

void PreviewGrid::AllAsGood() {
    for (auto& r : rows_) SetMarks(r, false, false, true);
}

void PreviewGrid::AllAsSpam() {
    for (auto& r : rows_) SetMarks(r, true, true, false);
}

void PreviewGrid::AllToDelete() {
    for (auto& r : rows_) SetMarks(r, true, false, false);
}

void PreviewGrid::UncheckAll() {
    for (auto& r : rows_) SetMarks(r, false, false, false);
}

void PreviewGrid::UncheckedAsGood() {
    for (auto& r : rows_)
        if (Unmarked(r))
            r.good = true;
}

void PreviewGrid::UncheckedAsSpam() {
    for (auto& r : rows_)
        if (Unmarked(r))
            SetMarks(r, true, true, false);
}

void PreviewGrid::UncheckedToDelete() {
    for (auto& r : rows_)
        if (Unmarked(r))
            r.del = true;
}

// Every row with a header teaches the judge, including unmarked rows, which count as not spam.
PreviewApply ApplyPreview(const std::vector<PreviewRow>& rows, ListStore& lists,
                          const fs::path& obxFolder, const fs::path& claimsFolder, OleDate now,
                          char decimalSeparator) {
    PreviewApply result;
    for (const PreviewRow& r : rows) {
        // What the user deletes here is spam to the learned judge, what is kept is not.
        if (!r.header.empty())
            LearnFromUser(r.header, r.del || r.spam);
        // Numbers are appended per slot in row order, and a slot with no deletions gets no key.
        if (r.del)
            result.deletions[r.slot].push_back(r.number);
        // A claim is recorded only when WriteNewClaim returns one.
        if (r.spam && !claimsFolder.empty()) {
            MessageHeader message;
            message.LoadFromValue(r.header);
            // Named by the moment as a decimal number.
            if (auto claim = WriteNewClaim(claimsFolder, JoinLinesCrLf(message.Header()), now,
                                           decimalSeparator, ClaimStamp::AsNumber))
                result.claims.push_back(std::move(*claim));
        }
    }

    // The files decide what is present, as the editors loaded from them would; files and
    // copies change as one, so the two never drift apart.
    lists.Change(obxFolder, [&](ListStore::Edit& e) {
        // Presence is decided from the files on disk, not from the proxy's copies.
        std::vector<ListEntry> white, black;
        for (const auto& line : ReadListFile(obxFolder, ListFile::White))
            white.push_back(ReadWhiteLine(line));
        for (const auto& line : ReadListFile(obxFolder, ListFile::Black))
            black.push_back(ReadBlackLine(line));
        for (const PreviewRow& r : rows) {
            const std::string& sender = r.fromAddress;
            // The new entry is pushed onto black at once, so a second spam row from the same
            // sender is found present and adds no second line. Black lines carry the time and
            // white lines do not.
            if (r.spam && !IsPresent(black, sender) && ValidEmail(sender)) {
                result.blackAdded.push_back(std::string(kAddressPrefix) + sender + '\t' +
                                            FormatGeneral(now, decimalSeparator));
                black.push_back(ListEntry{EntryKind::Address, sender, now, true});
            }
            if (r.good && !IsPresent(white, sender) && ValidEmail(sender)) {
                result.whiteAdded.push_back(std::string(kAddressPrefix) + sender);
                white.push_back(ListEntry{EntryKind::Address, sender, std::nullopt, false});
            }
        }
        // The copies take exactly the lines that are reported in result.
        Lines& whiteCopy = e[ListFile::White];
        Lines& blackCopy = e[ListFile::Black];
        whiteCopy.insert(whiteCopy.end(), result.whiteAdded.begin(), result.whiteAdded.end());
        blackCopy.insert(blackCopy.end(), result.blackAdded.begin(), result.blackAdded.end());
        return true;
    });
    return result;
}

// For example, {"+OK", "X: y", "", "hi", "..a", "."} gives "hi\r\n.a\r\n.\r\n".
std::string PreviewBody(const std::optional<Lines>& reply) {
    if (!reply || reply->empty() || !reply->front().starts_with("+OK"))
        return {};
    const Lines& lines = *reply;
    size_t from = lines.size();
    // The search starts at 1 so that the status line is never taken as the header's end.
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) {
            from = i + 1;
            break;
        }
    }
    // When the reply has no empty line and does not end in ".", from stays at size and the body is
    // empty.
    if (from == lines.size() && lines.size() > 1 && lines.back() == ".")
        from = lines.size() - 1;  // no empty line: nothing of the body came
    std::string body;
    for (size_t i = from; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        std::string_view line = lines[i];
        // Only the closing line is exempt from removing the stuffed dot.
        if (!last && line.starts_with(".."))
            line.remove_prefix(1);
        body += line;
        body += "\r\n";
    }
    return body;
}

PreviewText LoadPreviewText(const Lines& header, const std::optional<Lines>& reply) {
    MessageHeader message;
    message.LoadFromValue(header);
    const NameValueList& values = message.Values();
    // This flag is taken from the model's own values and decides whether the body is converted.
    const bool koi8 = CharsetIsKoi8r(values);
    // The shown values are converted once, whatever the letter case of the charset.
    const NameValueList shown = Koi8Unconverted(values) ? DisplayValues(header) : values;
    PreviewText text;
    text.from = shown.Value("from");
    text.to = shown.Value("to");
    text.subject = shown.Value("original-subject");
    text.body = PreviewBody(reply);
    // The body is converted on its own, because DisplayValues converts only the header values.
    if (koi8)
        text.body = ConvertString(kCodePageKoi8r, kCodePage1251, text.body);
    return text;
}

}  // namespace obx
