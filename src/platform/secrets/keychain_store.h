#pragma once

#include <memory>

#include "platform/secret_store.h"

namespace obx {

// The Secret Service of the desktop session (D-Bus), under the service name "OBX".
// Its calls run on one thread shared by all stores, so any thread may ask; an answer that takes
// longer than `waitMs` counts as no answer. Needs a QCoreApplication.
class KeychainStore final : public SecretStore {
public:
    explicit KeychainStore(int waitMs = 5000);
    ~KeychainStore() override;

    std::optional<std::string> Read(const std::string& name) override;
    bool Write(const std::string& name, const std::string& value) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace obx
