#pragma once

// A fake web service on 127.0.0.1 (an ephemeral port): canned bodies per request target (path
// with query, as sent), the targets received in order, and replies held back to test stopping.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace testsupport {

class FakeService
{
public:
    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // "127.0.0.1:<port>", the form the host settings take.
    std::string host() const;

    void setBody(const std::string& target, std::string body);
    // Answers every target without a canned body (an empty 404 otherwise).
    void setFallback(std::function<std::string(const std::string& target)> reply);
    // Holds the reply to `target` back until release() (or the service's end).
    void stallOn(const std::string& target);
    void release();

    bool waitForRequest(const std::string& target, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    std::vector<std::string> targets() const;

private:
    void handle(const httplib::Request& request, httplib::Response& response);

    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, std::string> m_bodies;
    std::function<std::string(const std::string&)> m_fallback;
    std::vector<std::string> m_targets;
    std::string m_stalled;
    bool m_released = false;
};

} // namespace testsupport
