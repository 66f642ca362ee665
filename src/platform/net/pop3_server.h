#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_file.h"

namespace obx {

// One client connection of the POP3 server, served on its own thread. The events below
// run on that thread; everything here is for that thread only.
class Pop3Connection {
public:
    virtual ~Pop3Connection() = default;

    std::string userName;  // as sent with USER
    std::string password;  // as sent with PASS
    bool loggedIn = false;
    // Why a failed login failed, for the client: "-ERR " and this instead of "-ERR Login
    // failed" when set.
    std::string loginError;
    // The session record attached on connect (owned by the connection, released with it).
    std::shared_ptr<void> session;

    // Writes one line followed by CR LF.
    virtual void WriteLine(std::string_view line) = 0;
    // Writes bytes as they are (already CR LF ended and dot-stuffed): for relayed bodies.
    virtual void WriteRaw(std::string_view bytes) = 0;
    // Writes every line, a line that is exactly "." as "..", then the final ".".
    virtual void SendList(const Lines& lines) = 0;
    // Ends the connection once pending output is written; the connection's thread then
    // raises the disconnect event and ends.
    virtual void Close() = 0;
    virtual std::string PeerAddress() const = 0;
    // True once the connection is closing (Close, QUIT, a lost client, Deactivate):
    // long waits on this thread check it to end early.
    virtual bool Closed() const = 0;
    // True once the client has hung up or the connection is closing. Looks without
    // reading, so a command the client already sent stays for the command loop.
    virtual bool PeerGone() = 0;
};

// What the proxy does with each step of a client's conversation. The server answers
// USER, PASS ("+OK Login OK" / "-ERR Login failed" after OnCheckUser), NOOP, QUIT,
// "please login first", syntax errors and unknown commands by itself.
class Pop3ServerEvents {
public:
    virtual ~Pop3ServerEvents() = default;

    virtual void OnConnect(Pop3Connection&) {}
    virtual void OnDisconnect(Pop3Connection&) {}
    // PASS arrived: log in and set loggedIn on success. The default refuses.
    virtual void OnCheckUser(Pop3Connection&) {}

    // After login only; each writes its own answer. msg is -1 when the argument is
    // missing or not a number. An exception ends the connection, except in OnDele,
    // where it is answered "-ERR Invalid Message Number".
    virtual void OnStat(Pop3Connection& c);
    virtual void OnList(Pop3Connection& c, int msg);
    virtual void OnUidl(Pop3Connection& c, int msg);
    virtual void OnRetr(Pop3Connection& c, int msg);
    virtual void OnTop(Pop3Connection& c, int msg, int lines);
    virtual void OnDele(Pop3Connection& c, int msg);
    virtual void OnRset(Pop3Connection& c);
    // Raised only when logged in; the server then answers and closes. False: the
    // upstream server did not carry out the session's deletions ("-ERR").
    virtual bool OnQuit(Pop3Connection&) { return true; }
    // The server stops (any thread but the connections'): end whatever the connections'
    // threads wait on outside their client connections.
    virtual void OnServerStopping() {}
};

struct Pop3Binding {
    std::string address;  // empty = every local address
    int port = 110;
};

// The proxy's listening side: every binding, listen queue 1000, one thread per client.
class Pop3Server {
public:
    explicit Pop3Server(Pop3ServerEvents& events);
    ~Pop3Server();
    Pop3Server(const Pop3Server&) = delete;
    Pop3Server& operator=(const Pop3Server&) = delete;

    void SetBindings(std::vector<Pop3Binding> bindings);
    // Listens on every binding (port 110 on all addresses when there is none). False,
    // with nothing listening, when any binding fails.
    bool Activate();
    // Listens on every binding that can be had; the others are left out. One line per
    // binding that failed: "address:port: why". Active() when at least one listens.
    std::vector<std::string> ActivateEach();
    // Stops listening and closes every client connection; returns when their threads ended.
    void Deactivate();
    bool Active() const;
    // Ports actually bound (useful with port 0 in tests).
    std::vector<int> BoundPorts() const;
    // A client that sends nothing for this long is disconnected (default 10 minutes); a
    // client that takes nothing of a reply for this long too. Set before Activate.
    void SetIdleTimeout(std::chrono::milliseconds timeout);
    // The same for a client that has not logged in (default 60 s, or OBX_LOGIN_IDLE_MS):
    // idle connections must not hold the server's places for long.
    void SetLoginIdleTimeout(std::chrono::milliseconds timeout);
    // Clients served at once (default 100, or OBX_MAX_CLIENTS); one more is answered
    // "-ERR" and closed, so idle connections cannot use up the process's descriptors.
    void SetMaxClients(size_t count);
    // Client connections being served right now.
    size_t ConnectionCount() const;

private:
    // The bindings set, or every address on port 110 when none is.
    std::vector<Pop3Binding> ListenBindings() const;
    bool Start(const std::vector<int>& fds, const std::vector<int>& ports);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace obx
