/*
 * Gives each test a throwaway folder with the XDG variables pointed into it, plus small file
 * helpers. The constructor makes the folder and its data, config and run subfolders before setting
 * the variables; the destructor removes the whole tree.
 */
#include "support/temp_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace obx::test {

TempEnv::TempEnv() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "obx-test-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in tmpl itself, so tmpl then holds the real folder path.
    if (!::mkdtemp(tmpl.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = tmpl;
    std::filesystem::create_directories(dataHome());
    std::filesystem::create_directories(configHome());
    std::filesystem::create_directories(root_ / "run");
    ::setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
}

TempEnv::~TempEnv() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    // When the file could not be opened, nothing is copied and the result is empty.
    s << f.rdbuf();
    return s.str();
}

std::filesystem::path TestData() {
    const char* d = std::getenv("OBX_TEST_DATA");
    return d ? std::filesystem::path(d) : std::filesystem::path("tests/data");
}

unsigned ModeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Keeps only the permission bits: a st_mode of 0100644 gives 0644.
    return st.st_mode & 0777;
}

}  // namespace obx::test
