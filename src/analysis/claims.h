#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/answer_queue.h"
#include "analysis/message_header.h"
#include "analysis/service_request.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/smtp_client.h"
#include "platform/text_file.h"

namespace obx {

inline constexpr const char* kClaimsPath = "/cgi-bin/spamer.cgi";

// An RFC 822 date ("Tue, 14 May 2024 09:30:00 +0200") as a local date-time.
std::optional<OleDate> Rfc822DateToLocal(std::string_view text);

// The claim's form body: for each line of the message's Values "PARAM" key "=" the
// encoded line without key "=", "&"; then "email=" and "&rand=".
std::string ClaimBody(const Lines& values, const std::string& email, OleDate now,
                      char decimalSeparator,
                      const std::function<std::string(const std::string&)>& httpTran);

// Only a message's header is ever read of a claim, and at most this much of it.
inline constexpr size_t kClaimHeaderLimit = MessageHeader::kMaxHeaderBytes;

// Whether text starts like a mail message: its header (up to the first empty line, at
// most kClaimHeaderLimit bytes) has a From, Received, Message-ID or Subject field.
bool LooksLikeMessage(std::string_view text);

// Whether the file at path may become a claim. Anything else is refused, never copied
// nor moved nor read past kClaimHeaderLimit.
enum class ClaimFileCheck {
    Ok,
    NotAFile,      // a symbolic link, folder, pipe or device, or gone
    Unreadable,
    NotAMessage,   // no header field of a mail message
};
ClaimFileCheck CheckClaimFile(const std::filesystem::path& path);

// How a claim file's name writes the moment it was made (its date number in general
// format): a dropped file's without "," and ".", a dragged message's without "," only,
// the preview's as the number stands.
enum class ClaimStamp { Digits, KeepDot, AsNumber };
// "<moment>.eml".
std::string ClaimName(OleDate now, char decimalSeparator, ClaimStamp stamp);
// The names claims of one moment take in turn: name itself (n = 0), then its stem with
// "-1", "-2", ... before the extension.
std::string NthClaimName(const std::string& name, int n);

// bytes as a new claim in folder under the first free name of the moment: written whole
// under a temporary name, then renamed without ever replacing a file. nullopt when it
// cannot be written (then nothing is left behind).
std::optional<std::filesystem::path> WriteNewClaim(const std::filesystem::path& folder,
                                                   const std::string& bytes, OleDate now,
                                                   char decimalSeparator, ClaimStamp stamp);

// The claims folder of SpamFolder (a separator appended when missing); empty when unset.
std::filesystem::path ClaimsFolder(const Settings& sets);

// What the claims need from the message model and the personal lists.
struct ClaimHooks {
    // The Values lines of the parsed header of a claim file (no lines when unreadable).
    std::function<Lines(const std::filesystem::path&)> loadValues;
    std::function<std::string(const std::string&)> httpTran;
    // Adds an address entry dated today to the personal black list, file and memory,
    // unless an entry with exactly that address exists.
    std::function<void(const std::string&)> addToBlackList;
    // The pause before the claims event.
    std::function<void(int ms)> sleep;
    // A claim is the user's word that the message is spam: the learned judge hears it.
    std::function<void(const std::filesystem::path&)> learnSpam;
};

// Adds an address entry dated today to "OBX/blacklist.dat" unless an entry with exactly
// that value exists; the file is written sorted, as the black list editor writes it, and
// the proxy's copy in lists takes the same lines. True when an entry was added. An empty
// address (a claim without From) or one with a control character is never added, and a
// list file that cannot be read is left as it is.
bool AddClaimToBlackList(ListStore& lists, const std::filesystem::path& dataRoot,
                         const std::string& address);

// The hooks on the message model, the black list and the clock of the running program.
ClaimHooks DefaultClaimHooks(ListStore& lists, std::function<std::filesystem::path()> dataRoot);

// Captions of the monitor's labels (a language file may change them).
struct ClaimTexts {
    std::string sending = "Sending %d claim from %d to server";
    std::string sent = "Sended %d message(s) as claim(s)";
    std::string tooLarge = "Claim not sent: the service's answer is larger than %d KiB";
};

// The claims monitor's run: claims to the service, then the queued answers by SMTP.
// The caller owns the timer (stopped during a run, back to 60 000 ms after it).
class ClaimsMonitor {
public:
    ClaimsMonitor(ServiceEnv env, ClaimHooks hooks, HttpClient& http, SmtpClient& smtp);

    struct RunResult {
        int total = 0;
        int accepted = 0;
        AnswerRun answers;
    };
    RunResult Run();
    ClaimTexts& Texts() { return texts_; }
    // Each run takes its texts from the language in force (tests set their own instead).
    void TranslateTexts(bool on) { translate_ = on; }

    // Bound of one post when HTTPTimeOut is 0: the run holds the main thread, and a
    // service that never answers must not hold it (and the shutdown) forever.
    static constexpr int kDefaultAttemptBoundMs = 20000;

private:
    // True when the service took the claim; false after three attempts (or shutdown).
    bool PostClaim(const HttpOptions& http, const Lines& values);

    ServiceEnv env_;
    ClaimHooks hooks_;
    HttpClient& http_;
    SmtpClient& smtp_;
    ClaimTexts texts_;
    bool translate_ = false;
};

}  // namespace obx
