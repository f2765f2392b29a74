#pragma once

// A bare HTTP server on 127.0.0.1 (an ephemeral port) over plain sockets, for tests of the page
// read itself. It keeps every request's bytes exactly as they arrived and answers with bytes the
// test writes, so a reply may be cut off, stall, or carry any status and header. It serves one
// connection at a time on its own thread; a stalled connection is held open without a thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class RawHttpServer
{
public:
    // Sends bytes on a reply's connection; false once the client has gone or the server ends.
    using Sender = std::function<bool(const std::string& bytes)>;
    struct Reply
    {
        std::string bytes;  // sent as they stand; the connection is closed after them
        bool stall = false; // after the bytes, the connection stays open and silent
        // After the bytes, on the server's thread, before the connection closes or stalls: sends
        // more, as slowly or as long as it likes.
        std::function<void(const Sender& send)> more = nullptr;
    };
    // Called on the server's thread with the request's bytes up to its blank line.
    using Responder = std::function<Reply(const std::string& request)>;

    explicit RawHttpServer(Responder responder);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" + target.
    std::string url(const std::string& target) const;

    std::vector<std::string> requests() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // Closes the connections held open by stalled replies.
    void releaseStalled();

    // A whole reply: status line, Content-Length, `headers` (each ending in CRLF), the body.
    static std::string Response(int status, const std::string& body, const std::string& headers = "");
    // The request target: the second word of the request line.
    static std::string TargetOf(const std::string& request);

private:
    void serve();
    bool waitReady(int fd, short events) const;
    bool readRequest(int fd, std::string& request) const;
    bool sendAll(int fd, const std::string& bytes) const;

    Responder m_responder;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_requests;
    std::vector<int> m_stalled;
    std::thread m_thread;
};

} // namespace testsupport
