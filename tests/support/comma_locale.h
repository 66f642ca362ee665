#pragma once

#include <optional>
#include <string>

namespace obx::test {

// A locale whose decimal separator is ",", as the C library knows it.
inline constexpr const char* kCommaLocale = "ru_RU.UTF-8";

// Where the C library finds kCommaLocale: "" when the system has it, else a folder for
// LOCPATH where localedef made it (OBX_TEST_LOCALES, or one under the temp folder).
// nullopt when it cannot be had.
std::optional<std::string> CommaLocalePath();

// While alive, the C library's LC_NUMERIC is kCommaLocale, as Qt makes it from the
// environment; afterwards it is what it was before. Check active() and skip without it.
class CommaNumericScope {
public:
    CommaNumericScope();
    ~CommaNumericScope();
    CommaNumericScope(const CommaNumericScope&) = delete;
    CommaNumericScope& operator=(const CommaNumericScope&) = delete;

    bool active() const { return active_; }

private:
    bool active_ = false;
    std::string saved_;
    std::optional<std::string> savedLocPath_;
};

}  // namespace obx::test
