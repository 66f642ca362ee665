#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace obx {

// Value kinds as the registry numbers them.
enum RegType : uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegMultiSz = 7,
};

// One typed value: the bytes as stored (a string without its terminating zero, a
// 32-bit number as four little-endian bytes).
struct RegValue {
    uint32_t type = kRegNone;
    std::string data;

    static RegValue String(std::string text);
    static RegValue Dword(uint32_t value);
    static RegValue Binary(std::string bytes);
};

// A value read as the wrong kind: "Invalid data type for 'Name'".
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The current user's hive. Key paths are written below HKEY_CURRENT_USER with
// backslashes ("Software\Ombrix\OBX"; a leading backslash is allowed); key and value
// names ignore letter case. Changes stay in memory until Flush.
class Registry {
public:
    virtual ~Registry() = default;

    virtual bool KeyExists(const std::string& key) const = 0;
    virtual void CreateKey(const std::string& key) = 0;
    virtual void DeleteKey(const std::string& key) = 0;
    virtual std::vector<std::string> SubKeys(const std::string& key) const = 0;
    virtual std::vector<std::string> ValueNames(const std::string& key) const = 0;

    virtual std::optional<RegValue> GetValue(const std::string& key,
                                             const std::string& name) const = 0;
    // Creates the key when needed.
    virtual void SetValue(const std::string& key, const std::string& name,
                          const RegValue& value) = 0;
    virtual void DeleteValue(const std::string& key, const std::string& name) = 0;

    // Writes pending changes; throws std::runtime_error when that fails.
    virtual void Flush() = 0;

    // Typed reads: nullopt when the value is missing, RegistryError when it has another kind.
    std::optional<std::string> ReadString(const std::string& key, const std::string& name) const;
    std::optional<int32_t> ReadInteger(const std::string& key, const std::string& name) const;
    std::optional<bool> ReadBool(const std::string& key, const std::string& name) const;
    // Exactly eight bytes: the little-endian bytes of the double.
    std::optional<OleDate> ReadDateTime(const std::string& key, const std::string& name) const;

    void WriteString(const std::string& key, const std::string& name, const std::string& text);
    void WriteInteger(const std::string& key, const std::string& name, int32_t value);
    void WriteBool(const std::string& key, const std::string& name, bool value);
    void WriteDateTime(const std::string& key, const std::string& name, OleDate value);
};

// The hive kept as one REGEDIT4 text file. Opening loads the file (a missing file is an
// empty hive; one that exists but cannot be read throws std::runtime_error) and holds a process-wide lock until the object
// goes away, so that two load-change-write cycles never interleave: open one at a
// time per thread. Flush writes the file atomically with mode 0600.
class FileRegistry final : public Registry {
public:
    explicit FileRegistry(std::filesystem::path file);
    ~FileRegistry() override;
    FileRegistry(const FileRegistry&) = delete;
    FileRegistry& operator=(const FileRegistry&) = delete;

    bool KeyExists(const std::string& key) const override;
    void CreateKey(const std::string& key) override;
    void DeleteKey(const std::string& key) override;
    std::vector<std::string> SubKeys(const std::string& key) const override;
    std::vector<std::string> ValueNames(const std::string& key) const override;
    std::optional<RegValue> GetValue(const std::string& key,
                                     const std::string& name) const override;
    void SetValue(const std::string& key, const std::string& name, const RegValue& value) override;
    void DeleteValue(const std::string& key, const std::string& name) override;
    void Flush() override;

    // The file's text for a hive (exposed for tests and for reading a person's edits).
    std::string Serialize() const;
    void Parse(const std::string& text);

private:
    struct Key {
        std::string path;  // as first written, without the root
        std::vector<std::pair<std::string, RegValue>> values;
    };
    Key* Find(const std::string& key);
    const Key* Find(const std::string& key) const;
    Key& Ensure(const std::string& key);

    std::filesystem::path file_;
    std::map<std::string, Key> keys_;  // by lower-case path
    bool dirty_ = false;
    struct Lock;
    std::unique_ptr<Lock> lock_;
};

// The user hive: ConfigFolder()/registry.reg.
std::filesystem::path UserHiveFile();
std::unique_ptr<Registry> OpenUserRegistry();

}  // namespace obx
