#pragma once

#include <cstdint>
#include <string>

namespace obx {

// Every setting and persistent counter, one field per value of the settings key, named
// as the value. Strings are windows-1251 bytes. Date-times are OLE dates.
struct Settings {
    std::string Username;
    std::string Email;
    std::string Organization;
    std::string ShieldFile;
    int32_t ShieldX = 0;
    int32_t ShieldY = 0;
    bool ShowShield = false;
    bool PROXYUse = false;
    std::string PROXYServer;
    int32_t PROXYPort = 0;
    bool PROXYAuth = false;
    std::string PROXYUser;
    std::string PROXYPass;
    std::string SMTPServer;
    int32_t SMTPPort = 0;
    bool SMTPAuth = false;
    bool SMTPAuthAsPOP = false;
    std::string SMTPUser;
    std::string SMTPPass;
    std::string LogSeparator;
    std::string Binding;
    bool UpdateBeforeEveryTime = false;
    int32_t UpdatePeriod = 0;
    int32_t FilterLevel = 0;
    bool AnswerToSender = false;
    std::string AnswerBody;
    bool AsShield = false;
    int32_t Get = 0;
    int32_t Del = 0;
    int32_t Claims = 0;
    std::string SpamFolder;
    bool ClaimToBlackList = false;
    bool ShowHints = false;
    std::string ServerLastUpdate;
    double LocalLastUpdate = 0;
    std::string AppDataFolder;
    bool XPStyleHints = false;
    std::string LOGVIEW;
    int32_t TGets = 0;
    int32_t TDels = 0;
    int32_t DeleteAfter = 0;
    std::string SecCode;
    double LastCheckUpdate = 0;
    bool BeConfigured = false;
    bool NoErrors = false;
    int32_t HTTPTimeOut = 0;
    bool PreviewMessages = false;
    // The product's web page named in the signature of answers to senders; empty: none.
    std::string SoftPage;
    // The judge that learns from the user's verdicts; it stops mail whose spam
    // probability, in thousandths, reaches LearnThreshold.
    bool LearnJudge = false;
    int32_t LearnThreshold = 0;
};

}  // namespace obx
