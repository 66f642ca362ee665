#pragma once

#include <string>
#include <vector>

namespace obx {

// The machine's own addresses as its interfaces report them, numeric: IPv4 first, then
// IPv6 (link-local ones left out: they cannot be bound without a scope). No duplicates.
std::vector<std::string> LocalIpAddresses();

}  // namespace obx
