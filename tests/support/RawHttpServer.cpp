/*
 * Takes connections one at a time on a single thread: each request head is read and recorded, the
 * responder is asked for a reply, and its bytes are sent before the next accept. All waiting on
 * sockets goes through waitReady, which also watches the wake pipe, so one byte written there by
 * the destructor ends whichever of these waits the thread is in. m_mutex guards the recorded
 * requests and the stalled connections, which callers share with the server's thread.
 */
#include "RawHttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The list is emptied as well, so a second call closes nothing: a closed number may already belong
// to another descriptor.
void CloseAll(std::vector<int>& fds)
{
    for (const int fd : fds)
        close(fd);
    fds.clear();
}

} // namespace

RawHttpServer::RawHttpServer(Responder responder)
    : m_responder(std::move(responder))
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, the address asks for port 0, for which the system picks a free one; getsockname then
    // reads the chosen port back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 64) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("RawHttpServer: cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    // Started last, since serve() polls the listener and the wake pipe straight away.
    m_thread = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer()
{
    const char byte = 0;
    (void)!write(m_wake[1], &byte, 1);
    // Joined before anything is closed: until then the thread may poll these descriptors or add a
    // stalled connection.
    m_thread.join();
    releaseStalled();
    close(m_listener);
    close(m_wake[0]);
    close(m_wake[1]);
}

std::string RawHttpServer::url(const std::string& target) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + target;
}

std::vector<std::string> RawHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool RawHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count runs from the server's start, not from this call, so requests already recorded
    // satisfy it at once.
    return m_changed.wait_for(lock, limit, [&] { return m_requests.size() >= count; });
}

void RawHttpServer::releaseStalled()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseAll(m_stalled);
}

std::string RawHttpServer::Response(int status, const std::string& body, const std::string& headers)
{
    return "HTTP/1.0 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           headers + "\r\n" + body;
}

std::string RawHttpServer::TargetOf(const std::string& request)
{
    const std::size_t from = request.find(' ');
    const std::size_t to = request.find(' ', from + 1);
    // For "GET /a HTTP/1.0" the blanks are at 3 and 6, which gives the 2 characters from 4, "/a".
    // With fewer than two blanks the result is empty.
    return from == std::string::npos || to == std::string::npos ? std::string()
                                                                : request.substr(from + 1, to - from - 1);
}

// Waits until `fd` is ready for `events`; false when the server is ending. The wake pipe stays
// readable once written, so every wait sees the end.
bool RawHttpServer::waitReady(int fd, short events) const
{
    for (;;) {
        pollfd waits[2] = {{fd, events, 0}, {m_wake[0], POLLIN, 0}};
        // An error or hang-up on `fd` counts as ready too; the recv or send that follows reports
        // it.
        if (poll(waits, 2, -1) >= 0)
            return waits[1].revents == 0;
        if (errno != EINTR)
            return false;
    }
}

// Reads up to the blank line that ends the request head; false when the server is ending or the
// client went away first.
bool RawHttpServer::readRequest(int fd, std::string& request) const
{
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!waitReady(fd, POLLIN))
            return false;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Sends all of `bytes`; false when the server is ending or the client went away first.
bool RawHttpServer::sendAll(int fd, const std::string& bytes) const
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (!waitReady(fd, POLLOUT))
            return false;
        // MSG_DONTWAIT keeps a full socket buffer from blocking here, where the wake pipe is not
        // watched; EAGAIN leads back to the poll. MSG_NOSIGNAL makes a vanished client an error
        // return instead of a SIGPIPE.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void RawHttpServer::serve()
{
    for (;;) {
        if (!waitReady(m_listener, POLLIN))
            return;
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::string request;
        if (!readRequest(fd, request)) {
            close(fd);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
        }
        m_changed.notify_all();
        // Called without the lock, so a responder may itself call requests(), which already holds
        // this request.
        const Reply reply = m_responder(request);
        if (!sendAll(fd, reply.bytes)) {
            close(fd);
            continue;
        }
        if (reply.more)
            reply.more([this, fd](const std::string& bytes) { return sendAll(fd, bytes); });
        if (reply.stall) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // From here the list owns the descriptor, and releaseStalled() closes it.
            m_stalled.push_back(fd);
        } else {
            close(fd);
        }
    }
}

} // namespace testsupport
