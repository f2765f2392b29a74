#include "platform/Fetch.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/StopToken.h"
#include "support/RawHttpServer.h"

using namespace std::chrono_literals;
using platform::FetchOutcome;
using testsupport::RawHttpServer;

namespace {

const char kUserAgentLine[] = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n";

// The process's cookie store: a fresh file that holds one persistent cookie for "localhost", set
// up before the first read of the process makes the internet handle. No proxy stands between the
// tests and their servers.
class FetchEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        char folder[] = "/tmp/vantorin-fetch-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        s_folder = folder;
        s_file = s_folder + "/store/cookies.txt";
        std::filesystem::create_directory(s_folder + "/store");
        std::ofstream(s_file) << "# Netscape HTTP Cookie File\n"
                              << "localhost\tFALSE\t/\tFALSE\t4102444800\tseeded\tfrom-file\n";
        setenv("VANTORIN_COOKIE_FILE", s_file.c_str(), 1);
        for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(proxy);
    }
    void TearDown() override { std::filesystem::remove_all(s_folder); }

    static std::string s_folder;
    static std::string s_file;
};
std::string FetchEnvironment::s_folder;
std::string FetchEnvironment::s_file;
[[maybe_unused]] const auto* const g_cookieStore = ::testing::AddGlobalTestEnvironment(new FetchEnvironment);

RawHttpServer::Reply Ok(const std::string& body)
{
    return {RawHttpServer::Response(200, body), false};
}

std::string HeaderValue(const std::string& request, const std::string& name)
{
    const std::size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return std::string();
    const std::size_t from = at + name.size() + 4;
    return request.substr(from, request.find("\r\n", from) - from);
}

// A port on 127.0.0.1 that nobody listens on.
int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace

TEST(FetchUrl, SendsExactlyTheRequestLineAndTheTwoHeadersAndReturnsTheBodyAsReceived)
{
    const std::string body("<html>\0\xD6\xD0\r\n</html>", 18);
    RawHttpServer server([&](const std::string&) { return Ok(body); });
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const struct
    {
        std::string address, target;
    } cases[] = {
        {"http://" + host + "/baidu/abc/1/2/", "/baidu/abc/1/2/"},
        {"http://" + host + "/?ctl=user_status#login", "/?ctl=user_status"},
        {"http://" + host + "/tool/?url=a%26b%23c", "/tool/?url=a%26b%23c"},
        {"http://" + host, "/"},
        {"http://" + host + "/baidu/\xD6\xD0.com/1/1/", "/baidu/\xD6\xD0.com/1/1/"}, // GBK bytes go as they are
        {"http://" + host + "/a/../b/./c", "/a/../b/./c"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].address);
        const platform::FetchResult result = platform::Fetch(cases[i].address);
        EXPECT_EQ(result.outcome, FetchOutcome::Complete);
        EXPECT_EQ(result.body, body);
        ASSERT_TRUE(server.waitForRequests(i + 1));
        EXPECT_EQ(server.requests()[i], "GET " + cases[i].target + " HTTP/1.0\r\nHost: " + host + "\r\n" +
                                            kUserAgentLine + "Accept: */*\r\n\r\n");
    }
}

TEST(FetchUrl, GivesNothingAndSendsNothingForAnAddressItCannotSendAsItStands)
{
    RawHttpServer server([](const std::string&) { return Ok("body"); });
    const std::string base = server.url("/page");
    const std::string cases[] = {
        "",
        "#fragment",
        "no scheme or host",
        "127.0.0.1:" + std::to_string(server.port()) + "/page",
        "ftp://127.0.0.1:" + std::to_string(server.port()) + "/page",
        "http://",
        "http://127.0.0.1:99999/page",
        base + "\r\nX-Injected: 1",      // would start a header of its own
        base + " HTTP/1.1\r\n\r\nGET /", // would start a second request
        base + "\nX",
        base + std::string("\0tail", 5),
        base + "\t",
        base + "\x1F",
        base + "\x7F",
        server.url("/site with blanks/1/1/"),
    };
    for (const auto& address : cases) {
        SCOPED_TRACE(address);
        const platform::FetchResult result = platform::Fetch(address);
        EXPECT_EQ(result.outcome, FetchOutcome::NotSent);
        EXPECT_TRUE(result.body.empty());
        EXPECT_TRUE(platform::FetchUrl(address).empty());
    }
    EXPECT_FALSE(server.waitForRequests(1, 100ms));
}

TEST(FetchUrl, FollowsRedirectsToTheFinalBodyAndStopsAtALoop)
{
    RawHttpServer server([&](const std::string& request) -> RawHttpServer::Reply {
        const std::string target = RawHttpServer::TargetOf(request);
        if (target == "/start")
            return {RawHttpServer::Response(302, "moved", "Location: /middle\r\n"), false};
        if (target == "/middle")
            return {RawHttpServer::Response(301, "moved", "Location: " + server.url("/final") + "\r\n"), false};
        if (target == "/loop")
            return {RawHttpServer::Response(302, "again", "Location: /loop\r\n"), false};
        if (target == "/to-ftp")
            return {RawHttpServer::Response(302, "elsewhere", "Location: ftp://127.0.0.1/file\r\n"), false};
        return Ok("final body");
    });

    EXPECT_EQ(platform::FetchUrl(server.url("/start")), "final body");
    ASSERT_TRUE(server.waitForRequests(3));
    const auto requests = server.requests();
    EXPECT_EQ(RawHttpServer::TargetOf(requests[1]), "/middle");
    EXPECT_EQ(RawHttpServer::TargetOf(requests[2]), "/final");
    EXPECT_EQ(HeaderValue(requests[2], "Referer"), "");

    const platform::FetchResult loop = platform::Fetch(server.url("/loop"));
    EXPECT_EQ(loop.outcome, FetchOutcome::Failed);
    EXPECT_EQ(server.requests().size(), 3u + 21u); // the first request and 20 redirects

    // Only http and https are followed; a redirect elsewhere is the last reply.
    const platform::FetchResult elsewhere = platform::Fetch(server.url("/to-ftp"));
    EXPECT_EQ(elsewhere.outcome, FetchOutcome::Complete);
    EXPECT_EQ(elsewhere.body, "elsewhere");
    EXPECT_TRUE(loop.body.empty());
}

TEST(FetchUrl, ReturnsTheBodyOfAnErrorStatusWhole)
{
    const std::string body = "<br />301 Moved<br />http://target.example/<br />";
    RawHttpServer server([&](const std::string&) { return RawHttpServer::Reply{RawHttpServer::Response(404, body)}; });
    const platform::FetchResult result = platform::Fetch(server.url("/missing"));
    EXPECT_EQ(result.outcome, FetchOutcome::Complete);
    EXPECT_EQ(result.body, body);
}

TEST(FetchUrl, ReadsABodyOfSeveralMegabytesToItsEnd)
{
    std::string body(8 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : body)
        c = static_cast<char>(random());
    RawHttpServer server([&](const std::string&) { return Ok(body); });
    const platform::ByteArray read = platform::FetchUrl(server.url("/big"));
    EXPECT_EQ(read.size(), body.size());
    EXPECT_TRUE(read == body);
}

TEST(FetchUrl, KeepsTheBytesReadBeforeTheServerClosed)
{
    const std::string part(40000, 'x');
    RawHttpServer server([&](const std::string&) {
        return RawHttpServer::Reply{"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + part, false};
    });
    const platform::FetchResult result = platform::Fetch(server.url("/cut"));
    EXPECT_EQ(result.outcome, FetchOutcome::Failed);
    EXPECT_EQ(result.body, part);
}

TEST(FetchUrl, GivesNothingForARefusedConnection)
{
    const platform::FetchResult result = platform::Fetch("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
    EXPECT_EQ(result.outcome, FetchOutcome::Failed);
    EXPECT_TRUE(result.body.empty());
}

TEST(FetchUrl, AStopEndsAStalledReadAtOnce)
{
    RawHttpServer server([](const std::string& request) {
        if (RawHttpServer::TargetOf(request) == "/headers-only")
            return RawHttpServer::Reply{"HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nfirst", true};
        return RawHttpServer::Reply{"", true};
    });
    for (const char* target : {"/silent", "/headers-only"}) {
        SCOPED_TRACE(target);
        const std::size_t before = server.requests().size();
        platform::StopSource stop;
        std::promise<std::chrono::steady_clock::time_point> ended;
        std::atomic<bool> threw{false};
        std::thread reader([&, token = stop.token()] {
            platform::CurrentStopTokenScope scope(token);
            try {
                platform::FetchUrl(server.url(target));
            } catch (const platform::ThreadStopped&) {
                threw = true;
            }
            ended.set_value(std::chrono::steady_clock::now());
        });
        ASSERT_TRUE(server.waitForRequests(before + 1));
        std::this_thread::sleep_for(50ms); // the read is waiting for bytes by now
        const auto stoppedAt = std::chrono::steady_clock::now();
        stop.requestStop();
        auto endedAt = ended.get_future();
        ASSERT_EQ(endedAt.wait_for(2s), std::future_status::ready);
        EXPECT_LT(endedAt.get() - stoppedAt, 50ms);
        reader.join();
        EXPECT_TRUE(threw);
    }
}

TEST(FetchUrl, AThreadWhoseStopWasRequestedMakesNoRequest)
{
    RawHttpServer server([](const std::string&) { return Ok("body"); });
    platform::StopSource stop;
    stop.requestStop();
    platform::CurrentStopTokenScope scope(stop.token());
    EXPECT_THROW(platform::FetchUrl(server.url("/")), platform::ThreadStopped);
    EXPECT_EQ(platform::Fetch(server.url("/")).outcome, FetchOutcome::Stopped);
    EXPECT_FALSE(server.waitForRequests(1, 100ms));
}

TEST(FetchUrl, TwoReadsAtOnceShareTheInternetHandle)
{
    RawHttpServer stalling([](const std::string&) { return RawHttpServer::Reply{"", true}; });
    RawHttpServer serving([](const std::string& request) { return Ok("page " + RawHttpServer::TargetOf(request)); });
    platform::StopSource stop;
    std::thread stalled([&, token = stop.token()] {
        platform::CurrentStopTokenScope scope(token);
        EXPECT_THROW(platform::FetchUrl(stalling.url("/held")), platform::ThreadStopped);
    });
    std::vector<std::thread> readers;
    std::atomic<int> right{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const std::string target = "/" + std::to_string(t) + "/" + std::to_string(i);
                if (platform::FetchUrl(serving.url(target)) == "page " + target)
                    ++right;
            }
        });
    }
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(right.load(), 40);
    ASSERT_TRUE(stalling.waitForRequests(1));
    stop.requestStop();
    stalled.join();
}

TEST(FetchUrl, SendsTheStoredCookiesForTheHostAndStoresTheOnesARepliesSets)
{
    const std::string& file = FetchEnvironment::s_file;
    RawHttpServer server([](const std::string& request) {
        if (RawHttpServer::TargetOf(request) == "/login")
            return RawHttpServer::Reply{RawHttpServer::Response(200, "welcome",
                                                                "Set-Cookie: session=abc; Path=/\r\n"
                                                                "Set-Cookie: user=42; Expires=Wed, 01 Jan 2098 "
                                                                "00:00:00 GMT; Path=/\r\n")};
        return Ok("page");
    });
    const std::string localhost = "http://localhost:" + std::to_string(server.port());

    platform::FetchUrl(localhost + "/first");
    platform::FetchUrl(localhost + "/login");
    platform::FetchUrl(localhost + "/after");
    platform::FetchUrl(server.url("/other-host"));
    ASSERT_TRUE(server.waitForRequests(4));
    const auto requests = server.requests();
    EXPECT_EQ(HeaderValue(requests[0], "Cookie"), "seeded=from-file");
    const std::string after = HeaderValue(requests[2], "Cookie");
    EXPECT_NE(after.find("seeded=from-file"), std::string::npos) << after;
    EXPECT_NE(after.find("user=42"), std::string::npos) << after;
    EXPECT_NE(after.find("session=abc"), std::string::npos) << after;
    EXPECT_EQ(HeaderValue(requests[3], "Cookie"), ""); // 127.0.0.1 is another host

    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::stringstream stored;
    stored << std::ifstream(file).rdbuf();
    EXPECT_NE(stored.str().find("\tseeded\tfrom-file"), std::string::npos) << stored.str();
    EXPECT_NE(stored.str().find("\tuser\t42"), std::string::npos) << stored.str();
    EXPECT_EQ(stored.str().find("session"), std::string::npos) << "a session cookie ends with the process";
}
