#pragma once

#include <string>
#include <vector>

#include "platform/net/pop3_server.h"

namespace obx {

// The listening addresses of the setting Binding: one "address:port" per line (CR, LF
// or CR LF). A line is split at its first ":"; a line without one is all port and no
// address (every local address). Empty lines and lines whose port is not a whole
// number are skipped. "[address]:port" holds an IPv6 address.
std::vector<Pop3Binding> ParseBinding(const std::string& binding);

}  // namespace obx
