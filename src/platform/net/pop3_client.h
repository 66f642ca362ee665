#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_file.h"

namespace obx {

// A failed upstream step (no connection, refused reply, time-out, TLS verification).
class Pop3Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The last reply of the upstream server.
struct Pop3Reply {
    Lines Text;           // the status line's text after the code
    std::string Code;     // "+OK", "-ERR", or the first word of anything else
    int NumericCode = 0;  // 0: nothing received; 1: "+OK"; 2: "-ERR"; 3: anything else
};

// Blocking POP3 client for one thread (the session's). Port 995 is POP3S; on any other
// port the connection is upgraded with STLS when the server offers it. The server's
// certificate is always verified (system trust store plus the PEM file named by the
// environment variable OBX_EXTRA_CA_FILE, and the host name).
class Pop3Client {
public:
    Pop3Client();
    virtual ~Pop3Client();
    Pop3Client(const Pop3Client&) = delete;
    Pop3Client& operator=(const Pop3Client&) = delete;

    std::string Host;
    int Port = 110;
    std::string Username;
    std::string Password;
    bool UseAPOP = false;  // always off: the login is USER and PASS
    Pop3Reply LastCmdResult;

    // Time-out of every connect, handshake and read (idle time, in milliseconds). A whole
    // command (its write and every read of its answer) may take this time plus one second
    // per kMinRate bytes received, so a server that trickles times out too.
    void SetTimeout(int ms) { timeoutMs_ = ms; }
    int Timeout() const { return timeoutMs_; }

    // Greeting, TLS, USER, PASS. Throws Pop3Error; the connection is closed on failure.
    void Connect();
    // Whether the connection is up (a connection the server has closed reads as down).
    // Between commands only: a reply still unread reads as a server's goodbye.
    bool Connected();
    // Whether the connection has not been closed on this side: after a failed answer,
    // whether the answers to later commands already sent can still come.
    bool Live() const;
    // Writes "QUIT" when connected, without reading the answer, and closes.
    void Disconnect();
    // Writes "QUIT", reads the answer and closes; true when the server answered "+OK"
    // (it has then removed the messages marked for deletion).
    bool Quit();
    // Closes without a word to the server.
    void Close();
    // From any thread: ends a wait on the server at once and fails every later step of
    // this client (shutdown must not wait for a stalled server).
    void Abort();
    // Why the last TLS set-up failed; empty when it did not.
    const std::string& TlsError() const { return tlsError_; }
    bool Encrypted() const;

    // Sends a command and reads its status line, whatever it says. Returns the code.
    std::string SendCmd(std::string_view line);
    // Sends a command and requires "+OK".
    void SendCmdOk(std::string_view line);
    void Dele(int msg);
    // Sum of the sizes of the LIST answer; -1 on any failure.
    int RetrieveMailBoxSize();
    // The lines of the whole-mailbox UIDL and LIST answers, without the final ".".
    Lines UidlListing();
    Lines ListListing();
    // TOP n 0: the header lines, empty lines dropped. At most kMaxHeader bytes are kept
    // (each line counted with its CR LF, the last one cut to fit); what lies beyond is
    // not read, the connection is closed instead and *cut is set.
    Lines RetrieveHeader(int msg, bool* cut = nullptr);
    // Whether the server takes commands before the answers to earlier ones (RFC 2449
    // PIPELINING). Asked with CAPA once per connection, when first wanted; the answer
    // before STLS does not count (it came unprotected, and may change with TLS).
    bool Pipelining();
    // Sends "TOP n 0" for each number in one write, reading nothing; ReadHeader reads
    // the answers, in the order sent.
    void SendTops(const std::vector<int>& msgs);
    // Sends the command lines in one write, reading nothing.
    void SendCommands(const std::vector<std::string>& lines);
    // The status line of an answer to a command already sent, whatever it says; the
    // answer has its own time, counted from now.
    std::string ReadStatusLine();
    // The answer to a TOP already sent, as RetrieveHeader returns it. A refusal throws
    // and leaves the connection live; any other failure closes it.
    Lines ReadHeader(bool* cut = nullptr);
    // The same header as one block, each line followed by CR LF: a string per message
    // rather than one per line.
    std::string ReadHeaderBlock(bool* cut = nullptr);

    void WriteLine(std::string_view line);
    // CR LF ended lines in one write.
    void WriteBytes(std::string bytes);
    // One line (LF ended, a preceding CR removed), at most kMaxLine bytes.
    std::string ReadLine();
    // Lines up to the "." line (not included), as received (still dot-stuffed). Lines that
    // would take more than maxBytes of memory are an error.
    Lines ReadDataLines(size_t maxBytes = kMaxListing);
    // Relays the data of a multi-line answer as wire bytes, each line CR LF ended, the
    // final ".\r\n" included, in chunks of any size; sink is called for each chunk.
    void RelayData(const std::function<void(std::string_view)>& sink);

    static constexpr size_t kMaxLine = 1 << 20;
    static constexpr size_t kMaxHeader = 1 << 20;
    static constexpr size_t kMaxListing = 64 << 20;
    static constexpr size_t kMinRate = 8 * 1024;  // bytes per second

protected:
    // Replaces LastCmdResult from a status line; true for "+OK".
    bool ParseStatus(const std::string& line);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string tlsError_;
    int timeoutMs_ = 60000;
    std::chrono::steady_clock::time_point commandStart_ = std::chrono::steady_clock::now();
    size_t commandBytes_ = 0;  // received since the command began
    enum class Capability { Unknown, Yes, No };
    Capability pipelining_ = Capability::Unknown;  // of the current connection

    void BeginCommand();
    // How long the next read may wait; throws when the command's time is up.
    int ReadWait();
    void ReadMore();
    // One line of at most max bytes; a longer one gives its first max bytes, whole false.
    // The line lies in the receive buffer: valid until the next read.
    std::string_view ReadLineBounded(size_t max, bool& whole);
    // The lines of a TOP answer as ReadHeader keeps them, each handed to add.
    void ReadHeaderLines(bool* cut, const std::function<void(std::string_view)>& add);
    void StartTls();
    // Reads the data lines of a CAPA answer; whether they name PIPELINING and STLS.
    void ReadCapabilities(bool& pipelining, bool& stls);
    void CheckOk(const char* what);
};

}  // namespace obx
