/*
 * Keeps the program's built-in texts in one static table and a language file's overrides in a map
 * guarded by a mutex. LabelText tries the map, then the table, then falls back to the component
 * name. SetLabelTexts swaps the whole map, so a reader sees either the old texts or the new ones,
 * never a mix.
 */
#include "platform/label_texts.h"

#include <mutex>

namespace obx {
namespace {

// Guards g_texts only; the table is never changed after it is built.
std::mutex g_mutex;
LabelTextMap g_texts;

}  // namespace

const std::vector<LabelTemplate>& LabelTemplates() {
    // A function-local static is built once on first call, with thread-safe initialization
    // guaranteed by the language, and lives to the end of the program. An entry is keyed by window
    // and component together, so TER and TRB may each have an LNotSaved. Lookup scans in order and
    // takes the first match, so a repeated pair further down would never be used.
    static const std::vector<LabelTemplate> table = {
        // The main window: the proxy, the check and the log.
        {"MF", "CantBind", "Ombrix could not bind a designated port."},
        // The buttons of every message box.
        {"MessageBox", "Yes", "&Yes"},
        {"MessageBox", "No", "&No"},
        {"MessageBox", "OK", "OK"},
        {"MF", "LFirstRun", "Do you want to set up e-mail accounts for Ombrix now?"},
        {"MF", "Connecting", "Connecting to server "},
        {"MF", "GetList", "Getting list of messages from server"},
        {"MF", "CantConnect", "Can`t connect to server "},
        {"MF", "Redir", "Redirect datastream to client"},
        {"MF", "Trace", "Check message %d from %d (New: %d)\nStopped as spam: %d"},
        {"MF", "FRMess", "From: %s, Subject: %s %s"},
        {"MF", "LRuleBlock", ", rules \xB9"},
        {"MF", "LPersList", ", personal blacklist"},
        {"MF", "LGet", "Get %d messages from %s"},
        {"MF", "LDel", "Locked %d messages as spam from %s"},
        {"MF", "LUnchecked", "Message %s from %s passed unchecked: %s"},
        {"MF", "LUnusable", "%d messages from %s passed unchecked: unusable unique ids"},
        {"MF", "LTakeOver", "State files of %s taken over by %s"},
        {"MF", "SureDelete", "Are your want to delete this files?"},
        // The rules update.
        {"UR", "LApplyHttp", "Apply HTTP settings..."},
        {"UR", "LBusy", "Server is busy or failed"},
        {"UR", "LReceived", "Received %d new rule(s)"},
        {"UR", "LNoNew", "No new rules"},
        {"UR", "LCheck", "Check server for new rules"},
        {"UR", "LNoService", "No rules service is set (OBX_SERVICE_URL): nothing to update from."},
        {"UR", "LSure", "Are your sure?"},
        {"UR", "LTime", "Time"},
        {"UR", "LInformation", "Information"},
        // The update check: the language part of its request, the web site and the
        // download address (none of our own: the links stay off).
        {"CA", "UpdateLanguage", "english"},
        {"CA", "site", ""},
        {"CA", "soft", ""},
        // The claims monitor.
        {"CM", "LSending", "Sending %d claim from %d to server"},
        {"CM", "LSent", "Sended %d message(s) as claim(s)"},
        // The mail-client windows: the accounts, the wizard, the personal rules. "%1" and
        // "%2" are filled in order.
        {"TACFG", "LImap", "IMAP: not routable"},
        {"TACFG", "LThroughObx", "through OBX"},
        {"TACFG", "LDirect", "direct"},
        {"TWZ", "LFromFileTitle", "Addresses from a file"},
        {"TWZ", "LNoBook", "The file holds no address book."},
        {"TWZ", "LNotWritten", "The white list could not be written."},
        {"TWZ", "LAdded", "%1 address(es) added to the personal white list."},
        {"TER", "LSyntax", "Syntax error at character %1: %2"},
        {"TER", "LNotSaved", "The rule is not saved: syntax error at character %1: %2"},
        {"TER", "LCheckTitle", "Check the filter against a message"},
        {"TER", "LCantRead", "The message file cannot be read (or is larger than 4 MB)."},
        {"TER", "LAbsent", "(absent)"},
        {"TER", "LMatches", "The rule matches this message: it would be stopped."},
        {"TER", "LNoMatch", "The rule does not match this message."},
        {"TER", "LNoCaption", "The rule needs a caption."},
        {"TER", "LLongCaption", "The caption is longer than 100 characters."},
        {"TER", "LBadCaption", "A caption may not contain \"=\" or control characters."},
        {"TER", "LSameCaption", "Another rule has this caption."},
        {"TRB", "LNotSaved", "The personal rules could not be saved."},
        // The about box: how far the learned judge is.
        {"AB", "LJudgeOff", "off"},
        {"AB", "LJudgeLearning", "%d spam, %d good of %d each needed"},
        {"AB", "LJudgeReady", "ready (%d spam, %d good)"},
        // Learning from mail folders.
        {"LRN", "LPickFolder", "Choose a mail folder (maildir or message files)"},
        {"LRN", "LPickFiles", "Choose mbox or message files"},
        {"LRN", "LCount", "%d messages read, %d learned"},
        {"LRN", "LDone", "Done: %d messages read, %d learned"},
        {"LRN", "LStopped", "Stopped: %d messages read, %d learned"},
        {"LRN", "LNoJudge", "The learned judge is off (LearnJudge): there is nothing to teach."},
    };
    // The returned reference stays valid for the program's life.
    return table;
}

std::string LabelText(const std::string& window, const std::string& component) {
    {
        // The lock covers only the map lookup; the table scan below needs none. A copy is
        // returned, so the text survives a later SetLabelTexts.
        std::lock_guard lock(g_mutex);
        auto it = g_texts.find({window, component});
        if (it != g_texts.end())
            return it->second;
    }
    // A linear scan comparing std::string with the table's C strings; an entry with an empty
    // built-in text is still a match and is returned empty.
    for (const LabelTemplate& t : LabelTemplates()) {
        if (window == t.window && component == t.component)
            return t.builtIn;
    }
    // For example, LabelText("MF", "Nope") with no override and no table entry returns "Nope".
    return component;
}

void SetLabelTexts(LabelTextMap texts) {
    std::lock_guard lock(g_mutex);
    // The map is taken by value and moved in under the lock, so a caller passing a temporary pays
    // no copy.
    g_texts = std::move(texts);
}

}  // namespace obx
