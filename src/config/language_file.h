#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/label_texts.h"

namespace obx {

// One line of a language file that does something, with the state in force on it.
struct LangLine {
    enum class Type { Window, Step, Entry };
    Type type = Type::Entry;
    std::string name;     // window, child stepped into, or component
    std::string text;     // window caption or entry text ("<br>" already made "\r")
    std::string kind;     // "*" in force ("LABEL", "MENU", ...)
    std::string property; // "!" in force ("caption", "items")
};

// The lines of a language file (windows-1251 bytes) in order: TABs removed, empty lines
// and comments dropped, kind and property carried along. A window header without "=" is
// a window of no name: nothing applies until the next header.
std::vector<LangLine> ParseLanguageFile(const std::string& bytes);

// The entries directly under each window header, by window and component: what the
// code's own label texts are looked up in.
LabelTextMap LabelTextsOf(const std::vector<LangLine>& lines);

// Where languages live: the shipped files ("langs" beside the program, read-only when
// installed) and the user's choice, "default.lng" in the user's data folder.
struct LanguageFolders {
    std::filesystem::path shipped;  // the "langs" folder
    std::filesystem::path user;     // the folder of the user's "default.lng"
};
LanguageFolders LanguageFoldersFor(const std::filesystem::path& obxDataFolder);

// The language file in force: the user's "default.lng"; without one, the shipped
// "russian.lng" when the locale (LC_ALL, LC_MESSAGES, LANG) is Russian, else the
// shipped "default.lng". Empty when none exists. The environment's name: LANGUAGE (its
// first entry), else LC_ALL, LC_MESSAGES, LANG.
std::filesystem::path LanguageInForce(const LanguageFolders& folders, const std::string& localeName);
std::string LocaleNameFromEnvironment();

// The languages to choose from: every "*.lng" of the shipped folder except
// "default.lng", without the extension.
std::vector<std::string> EnumLangs(const LanguageFolders& folders);

// Makes the named language the user's: copied beside "default.lng" and renamed over it,
// so a copy that fails leaves the language in force as it was. False (and why) then.
bool SwitchLanguage(const LanguageFolders& folders, const std::string& name, std::string& why);

// Reads the file in force (at most 1 MiB) and puts its label texts in force; returns its
// lines for the windows (empty when there is none).
std::vector<LangLine> LoadLanguage(const LanguageFolders& folders, const std::string& localeName);

}  // namespace obx
