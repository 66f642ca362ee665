#pragma once

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace obx {

// The running copy's door for a second start ("obx --show settings"): a local socket
// beside the single-instance lock, open to this user alone. One short line in, one out.
class InstanceChannel {
public:
    // The running copy: serves requests on the UI thread; handler returns the reply.
    InstanceChannel(const std::string& folder, std::function<std::string(const std::string&)> handler);
    ~InstanceChannel();
    bool Listening() const;

    // A second copy: sends the request and waits (at most 3 s) for the reply. nullopt-like
    // empty string with ok false when no copy answers.
    static bool Ask(const std::string& folder, const std::string& request, std::string& reply);

private:
    std::unique_ptr<QLocalServer> server_;
    std::function<std::string(const std::string&)> handler_;
};

}  // namespace obx
