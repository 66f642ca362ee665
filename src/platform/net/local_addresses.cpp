/*
 * Lists this machine's interface addresses as text: IPv4 first, then IPv6 without link-local ones,
 * each address once. getifaddrs gives one entry per interface and address, so the same address can
 * show up more than once, and the merge at the end drops repeats.
 */
#include "platform/net/local_addresses.h"

#include <algorithm>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace obx {

std::vector<std::string> LocalIpAddresses() {
    std::vector<std::string> v4, v6;
    ifaddrs* list = nullptr;
    // A failure gives an empty list.
    if (::getifaddrs(&list) != 0)
        return {};
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // Some interfaces have no address and are skipped.
        if (!i->ifa_addr)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            if (::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text))
                v4.emplace_back(text);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr))
                continue;
            if (::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text))
                v6.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    std::vector<std::string> out;
    // The IPv4 list goes in before the IPv6 one, and the first occurrence of each address decides
    // its place.
    for (const auto* group : {&v4, &v6}) {
        for (const auto& a : *group) {
            if (std::find(out.begin(), out.end(), a) == out.end())
                out.push_back(a);
        }
    }
    return out;
}

}  // namespace obx
