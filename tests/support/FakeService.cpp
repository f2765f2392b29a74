/*
 * Runs an HTTP server on a thread of its own and answers GET requests with replies the test sets.
 * Test and server threads share those replies and the list of received targets under m_mutex. One
 * condition variable serves both directions: a recorded request wakes waitForRequest(), and
 * release() wakes a held reply.
 */
#include "FakeService.h"

namespace testsupport {

FakeService::FakeService()
{
    // Without it a kept-alive connection stalls some 40 ms a request.
    m_server.set_tcp_nodelay(true);
    m_server.Get(".*",
                 [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService()
{
    // A handler still held by stallOn() would keep the server thread from ending, and the join
    // below would hang.
    release();
    m_server.stop();
    m_thread.join();
}

std::string FakeService::host() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

void FakeService::setBody(const std::string& target, std::string body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bodies[target] = std::move(body);
}

void FakeService::setFallback(std::function<std::string(const std::string&)> reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fallback = std::move(reply);
}

void FakeService::stallOn(const std::string& target)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stalled = target;
    m_released = false;
}

void FakeService::release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
}

bool FakeService::waitForRequest(const std::string& target, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Targets are never dropped, so a request that came before this call counts too; false means
    // the limit ran out.
    return m_changed.wait_for(lock, limit, [&] {
        for (const auto& seen : m_targets) {
            if (seen == target)
                return true;
        }
        return false;
    });
}

std::vector<std::string> FakeService::targets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_targets;
}

void FakeService::handle(const httplib::Request& request, httplib::Response& response)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::string target = request.target;
    m_targets.push_back(target);
    m_changed.notify_all();
    // The wait gives up the mutex, so other requests are still answered, and a body set meanwhile
    // is the one sent.
    if (target == m_stalled)
        m_changed.wait(lock, [this] { return m_released; });
    const auto it = m_bodies.find(target);
    if (it != m_bodies.end()) {
        response.set_content(it->second, "text/html");
    } else if (m_fallback) {
        // Runs with the mutex held: a fallback that calls back into this service would deadlock.
        response.set_content(m_fallback(target), "text/html");
    } else {
        response.status = 404;
    }
}

} // namespace testsupport
