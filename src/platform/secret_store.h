#pragma once

#include <optional>
#include <string>

namespace obx {

// A place for passwords outside the settings file (the desktop's secret store). Any
// thread may call; every call comes back within a few seconds.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The secret of that name; "" when there is none; nullopt when the store did not answer.
    virtual std::optional<std::string> Read(const std::string& name) = 0;
    // False when the store did not take it.
    virtual bool Write(const std::string& name, const std::string& value) = 0;
};

}  // namespace obx
