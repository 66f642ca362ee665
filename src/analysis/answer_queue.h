#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "platform/event_kind.h"
#include "platform/smtp_client.h"

namespace obx {

// The queue folder: "OBX/tosend" under the data root.
std::filesystem::path AnswerQueueFolder(const std::filesystem::path& dataRoot);

// The lines of one answer to the sender of a stopped message. The signature names the
// product's web page (the setting SoftPage) only when one is set.
std::vector<std::string> AnswerLines(const Settings& sets, const std::string& senderAddress,
                                     const std::string& userAddress);

// Queues one answer: senderAddress is the stopped message's "from-address", userAddress
// its "to-address". Any thread. The file appears under its final ".mes" name only once
// it is complete, and never replaces another answer. The path written, or nullopt when
// the queue cannot be written.
std::optional<std::filesystem::path> SendMess(const std::filesystem::path& dataRoot,
                                              const Settings& sets, const std::string& senderAddress,
                                              const std::string& userAddress);

// The address of a From/To field value ("Name <a@b>" or "a@b"); nullopt when it holds
// blanks, control characters or angle brackets, which would change the SMTP commands.
std::optional<std::string> EnvelopeAddress(const std::string& field);

struct AnswerRun {
    int sent = 0;
    int failed = 0;
    int setAside = 0;  // unreadable, renamed to ".bad"
};

// Sends every queued answer by SMTP and removes it, whatever the outcome; events
// "Message for blocked user sent" (8) or "SMTP error" (5). A ".mes" that cannot be read
// is renamed aside to a free ".bad" name (never replacing a file), with an event (5).
AnswerRun SendQueuedAnswers(const std::filesystem::path& dataRoot, const Settings& sets,
                            SmtpClient& smtp,
                            const std::function<void(EventKind, const std::string&)>& addLog);

}  // namespace obx
