#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/net/pop3_client.h"

namespace obx::test {

// The private Dovecot that the peer test's script started (dovecot.py) passes itself in
// the environment: its plain port and its mail folder.
inline int DovecotPort() {
    const char* v = std::getenv("OBX_DOVECOT_PORT");
    return v ? std::atoi(v) : 0;
}
inline std::filesystem::path DovecotMail() {
    const char* v = std::getenv("OBX_DOVECOT_MAIL");
    return v ? std::filesystem::path(v) : std::filesystem::path();
}

// How many messages the user has on the server, asked directly (not through the proxy).
inline int DovecotCount(const std::string& user, const std::string& pass = "secret") {
    Pop3Client c;
    c.Host = "127.0.0.1";
    c.Port = DovecotPort();
    c.Username = user;
    c.Password = pass;
    c.Connect();
    const int n = static_cast<int>(c.ListListing().size());
    c.Disconnect();
    return n;
}

}  // namespace obx::test
