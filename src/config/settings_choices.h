#pragma once

#include <string>
#include <vector>

namespace obx {

// One port of the system's services list with the names of the services on it.
struct ServicePort {
    int port = 0;
    std::vector<std::string> names;
};

// The TCP ports of a services list ("name port/proto aliases # comment" lines), one per
// port in the order the list first names it, with every service name given to it.
std::vector<ServicePort> ReadServices(const std::string& text);
// The same from /etc/services (at most 1 MiB read); empty when it cannot be read.
std::vector<ServicePort> SystemServices();

// "%d: %s": the port and the comma-separated names; empty when the port has no name.
std::string PortDescription(int port, const std::vector<std::string>& names);

// An address as a binding writes it: an IPv6 address in brackets.
std::string BindingAddress(const std::string& address);

// The binding entry the "<< Add" button makes of the two fields: address, ":", the port
// text up to its first ":" (so a port-list entry gives just its number). Empty when
// either is empty.
std::string BindingEntry(const std::string& address, const std::string& port);
// Puts the entry on top of the list unless the list has it already (letter case
// ignored). True when it was added.
bool AddBindingEntry(std::vector<std::string>& list, const std::string& entry);

// Binding <-> its list lines: one line per line of the setting; saved as each line
// followed by CR LF.
std::vector<std::string> BindingLines(const std::string& binding);
std::string JoinBindingLines(const std::vector<std::string>& lines);

}  // namespace obx
