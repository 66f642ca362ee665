/*
 * Builds the choices behind the binding settings: the TCP ports named in a services list, the text
 * shown for a port, and the entries of the binding list, with their conversion to and from the
 * stored Binding string.
 */
#include "config/settings_choices.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/cp1251.h"
#include "platform/text_file.h"

namespace obx {

std::vector<ServicePort> ReadServices(const std::string& text) {
    std::vector<ServicePort> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Everything from "#" on is a comment and is dropped before the words are read.
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string name, portProto;
        // Only the first two words count and aliases after them are ignored, so a port's names
        // come from the first word of each of its lines.
        if (!(words >> name >> portProto))
            continue;
        const size_t slash = portProto.find('/');
        // The protocol must be exactly "tcp": "110/udp" and a bare "110" are skipped.
        if (slash == std::string::npos || portProto.substr(slash + 1) != "tcp")
            continue;
        const std::string digits = portProto.substr(0, slash);
        // At most five digits keeps stoi from throwing or overflowing; the range check then drops
        // 0 and values such as 70000.
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const int port = std::stoi(digits);
        if (port < 1 || port > 65535)
            continue;
        auto it = std::find_if(out.begin(), out.end(), [port](const ServicePort& p) { return p.port == port; });
        if (it == out.end()) {
            out.push_back(ServicePort{port, {}});
            it = out.end() - 1;
        }
        // Example: "pop3 110/tcp" followed by "pop-3 110/tcp" gives one entry, 110 with pop3 and
        // pop-3; a repeated name is not added twice.
        if (std::find(it->names.begin(), it->names.end(), name) == it->names.end())
            it->names.push_back(name);
    }
    return out;
}

std::vector<ServicePort> SystemServices() {
    std::ifstream f("/etc/services", std::ios::binary);
    if (!f)
        return {};
    std::string text(1 << 20, '\0');
    f.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(f.gcount()));
    return ReadServices(text);
}

std::string PortDescription(int port, const std::vector<std::string>& names) {
    if (names.empty())
        return {};
    std::string joined;
    // Example: port 110 with pop3 and pop-3 gives "110: pop3,pop-3".
    for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
    return std::to_string(port) + ": " + joined;
}

std::string BindingAddress(const std::string& address) {
    // The find is checked first, so front() is never reached on an empty address. "::1" becomes
    // "[::1]", and "[::1]" stays as it is.
    if (address.find(':') != std::string::npos && address.front() != '[')
        return "[" + address + "]";
    return address;
}

std::string BindingEntry(const std::string& address, const std::string& port) {
    if (address.empty() || port.empty())
        return {};
    // With "110: pop3" as the port text the number is "110", so ("::1", "110: pop3") gives
    // "[::1]:110".
    const std::string number = port.substr(0, port.find(':'));
    return BindingAddress(address) + ":" + number;
}

bool AddBindingEntry(std::vector<std::string>& list, const std::string& entry) {
    const std::string key = AnsiLowerCase(entry);
    for (const auto& e : list) {
        if (AnsiLowerCase(e) == key)
            return false;
    }
    // New entries go to the top, so the list shows the most recently added first.
    list.insert(list.begin(), entry);
    return true;
}

std::vector<std::string> BindingLines(const std::string& binding) {
    std::vector<std::string> out = SplitLines(binding);
    return out;
}

std::string JoinBindingLines(const std::vector<std::string>& lines) {
    std::string out;
    // Every line gets CR LF, the last one too: "a", "b" gives "a\r\nb\r\n".
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

}  // namespace obx
