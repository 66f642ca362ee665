#pragma once

#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace obx::test {

// A fresh folder for one test, removed at the end. Points XDG_DATA_HOME and
// XDG_CONFIG_HOME (and XDG_RUNTIME_DIR) inside it so nothing touches the real home.
class TempEnv {
public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path dataHome() const { return root_ / "data"; }      // with XDG_DATA_HOME
    std::filesystem::path configHome() const { return root_ / "config"; }  // with XDG_CONFIG_HOME

private:
    std::filesystem::path root_;
};

// Writes bytes to a file, creating its folders.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// The file's bytes; empty when it is missing.
std::string ReadFile(const std::filesystem::path& path);
// Folder of the checked-in test data (tests/data).
std::filesystem::path TestData();

// Sets the umask for one test and puts the old one back.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

// The permission bits of a file or folder (a failed test when it cannot be read).
unsigned ModeOf(const std::filesystem::path& path);

}  // namespace obx::test
