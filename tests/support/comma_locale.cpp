/*
 * Gives tests a numeric locale whose decimal point is a comma. CommaLocalePath first tries the
 * system's locales with LOCPATH cleared. Otherwise it builds the locale with localedef into a
 * per-user folder and checks that it loads from there, restoring LOCPATH in each case.
 * CommaNumericScope switches LC_NUMERIC to that locale for its lifetime and puts back both
 * LC_NUMERIC and LOCPATH when destroyed.
 */
#include "support/comma_locale.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace obx::test {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void RestoreEnv(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

// Whether LC_NUMERIC can be set to the comma locale now; leaves LC_NUMERIC as it was.
bool CommaLocaleLoads() {
    // The query result is copied into a string first, because the next setlocale call may
    // overwrite the buffer it points to.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const bool ok = std::setlocale(LC_NUMERIC, kCommaLocale) != nullptr &&
                    std::localeconv()->decimal_point[0] == ',';
    std::setlocale(LC_NUMERIC, saved.c_str());
    return ok;
}

fs::path LocaleFolder() {
    if (auto d = Env("OBX_TEST_LOCALES"); d && !d->empty()) {
        return *d;
    }
    // Without OBX_TEST_LOCALES, the folder is per user, named by uid, under the temp directory.
    return fs::temp_directory_path() / ("obx-test-locales-" + std::to_string(::getuid()));
}

// Runs localedef into a private folder and moves the result into place in one rename,
// so tests running at once never see half a locale.
bool MakeLocale(const fs::path& folder) {
    std::error_code ec;
    const fs::path target = folder / kCommaLocale;
    // A locale already built there is reused.
    if (fs::exists(target / "LC_NUMERIC", ec)) {
        return true;
    }
    fs::create_directories(folder, ec);
    std::string tmpl = (folder / ".make-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        return false;
    }
    const fs::path made = fs::path(tmpl) / kCommaLocale;
    const std::string cmd = "localedef -i ru_RU -f UTF-8 '" + made.string() + "' >/dev/null 2>&1";
    // localedef's exit code is ignored; success is judged by whether LC_NUMERIC came out.
    [[maybe_unused]] const int rc = std::system(cmd.c_str());
    if (fs::exists(made / "LC_NUMERIC", ec)) {
        fs::rename(made, target, ec);  // losing the race to another test is fine
    }
    fs::remove_all(tmpl, ec);
    return fs::exists(target / "LC_NUMERIC", ec);
}

}  // namespace

std::optional<std::string> CommaLocalePath() {
    const auto oldPath = Env("LOCPATH");
    ::unsetenv("LOCPATH");
    if (CommaLocaleLoads()) {
        RestoreEnv("LOCPATH", oldPath);
        // An empty string means the system already has the locale and no LOCPATH is needed.
        return std::string();
    }
    const fs::path folder = LocaleFolder();
    bool ok = MakeLocale(folder);
    if (ok) {
        ::setenv("LOCPATH", folder.c_str(), 1);
        ok = CommaLocaleLoads();
    }
    RestoreEnv("LOCPATH", oldPath);
    return ok ? std::optional<std::string>(folder.string()) : std::nullopt;
}

CommaNumericScope::CommaNumericScope()
    : saved_(std::setlocale(LC_NUMERIC, nullptr)), savedLocPath_(Env("LOCPATH")) {
    const auto path = CommaLocalePath();
    // When no locale can be found, LC_NUMERIC is left unchanged; the destructor restores the saved
    // values either way.
    if (!path) {
        return;
    }
    if (!path->empty()) {
        ::setenv("LOCPATH", path->c_str(), 1);
    }
    active_ = std::setlocale(LC_NUMERIC, kCommaLocale) != nullptr;
}

CommaNumericScope::~CommaNumericScope() {
    std::setlocale(LC_NUMERIC, saved_.c_str());
    RestoreEnv("LOCPATH", savedLocPath_);
}

}  // namespace obx::test
