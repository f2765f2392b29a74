/*
 * These tests run Fetch and FetchUrl against small HTTP servers started in the test process, and
 * judge them by the raw request bytes the servers record, the outcome and body that come back, and
 * the cookie file on disk. A global environment prepares the process-wide cookie file and clears
 * the proxy variables before the first test; the later fixture gives each test a folder and a
 * CookieStore of its own. Handlers run while the test thread waits, so a test calls
 * waitForRequests before it indexes the recorded requests. Stops are delivered through a token
 * that a scope object makes current for the reading thread.
 */
#include "platform/Fetch.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/StopToken.h"
#include "support/Durations.h"
#include "support/RawHttpServer.h"
#include "support/SilentResolver.h"

using namespace std::chrono_literals;
using platform::FetchOutcome;

namespace platform {
// Outcomes by name in failure messages.
void PrintTo(FetchOutcome outcome, std::ostream* out)
{
    // The enum's integer value is the index, so the names have to stay in the order of the
    // enumerators, counted from 0. An enumerator added without a name here would read past the
    // array.
    static const char* const kNames[] = {"Complete", "NotSent", "Failed", "Stopped"};
    *out << kNames[static_cast<int>(outcome)];
}
} // namespace platform
using testsupport::Milliseconds;
using testsupport::RawHttpServer;

namespace {

// Holds its own line end, so that the exact-bytes tests can join it between the Host and Accept
// lines.
const char kUserAgentLine[] = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n";

// The process's cookie store: a fresh file that holds one persistent cookie for "localhost", set
// up before the first read of the process makes the internet handle. No proxy stands between the
// tests and their servers.
class FetchEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/vantorin-fetch-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        s_folder = folder;
        s_file = s_folder + "/store/cookies.txt";
        std::filesystem::create_directory(s_folder + "/store");
        // The tab-separated fields are domain, whether subdomains match, path, whether it needs
        // https, expiry, name and value. The expiry 4102444800 is 1 January 2100, so the cookie
        // counts as persistent in every run before then. The stream is a temporary: the file is
        // closed and complete before its path is published below.
        std::ofstream(s_file) << "# Netscape HTTP Cookie File\n"
                              << "localhost\tFALSE\t/\tFALSE\t4102444800\tseeded\tfrom-file\n";
        setenv("VANTORIN_COOKIE_FILE", s_file.c_str(), 1);
        // A proxy inherited from the developer's shell would receive the requests meant for the
        // local servers.
        for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(proxy);
    }
    void TearDown() override { std::filesystem::remove_all(s_folder); }

    // Static, so that a test can reach the path without holding the environment object, which
    // GoogleTest owns.
    static std::string s_folder;
    static std::string s_file;
};
std::string FetchEnvironment::s_folder;
std::string FetchEnvironment::s_file;
// The variable exists to make the registration run during static initialization, before any test
// starts. GoogleTest takes ownership of the object and deletes it, so nothing here may.
[[maybe_unused]] const auto* const g_cookieStore = ::testing::AddGlobalTestEnvironment(new FetchEnvironment);

RawHttpServer::Reply Ok(const std::string& body)
{
    // The second member is the stall flag: with false the server does not hold the connection open
    // once the text is sent.
    return {RawHttpServer::Response(200, body), false};
}

std::string HeaderValue(const std::string& request, const std::string& name)
{
    // The leading line break ties the match to the start of a line, so a name inside the request
    // line or inside another value is not found. The match is case-sensitive, and a missing header
    // gives the same empty string as an empty one.
    const std::size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return std::string();
    // The 4 covers the two bytes of the line break before the name and the two of ": " after it.
    // For "Cookie" the value starts 10 bytes past the match.
    const std::size_t from = at + name.size() + 4;
    return request.substr(from, request.find("\r\n", from) - from);
}

// The longest a stop may take to end a read: far above what one takes (well under a millisecond),
// far below what a read that missed its stop takes (until the server or the resolver gives up).
constexpr auto kPromptly = 500ms;

// A port on 127.0.0.1 that nobody listens on.
int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves the port at 0, which asks the kernel to pick a free one in bind; getsockname
    // then reads back which one it chose. The socket never listens, so a connection to that port
    // is refused.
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
    // The length is given because the text holds a NUL, at which a plain C string would end: 6
    // bytes of tag, the NUL, 2 high bytes, a line break of 2 and 7 bytes of tag make 18.
    const std::string body("<html>\0\xD6\xD0\r\n</html>", 18);
    RawHttpServer server([&](const std::string&) { return Ok(body); });
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    // Each address is paired with the target that must appear in its request line. Escapes stay
    // escaped, dot segments are not folded, and a missing path becomes "/".
    const struct
    {
        std::string address, target;
    } cases[] = {
        {"http://" + host + "/baidu/abc/1/2/", "/baidu/abc/1/2/"},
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
        // The reads run one after another, so request i belongs to case i. This is an assertion
        // because the next line indexes the list.
        ASSERT_TRUE(server.waitForRequests(i + 1));
        // Comparing the whole request also proves that no further header is sent, which a search
        // for single headers could not show.
        EXPECT_EQ(server.requests()[i], "GET " + cases[i].target + " HTTP/1.0\r\nHost: " + host + "\r\n" +
                                            kUserAgentLine + "Accept: */*\r\n\r\n");
    }
}

TEST(FetchUrl, GivesNothingAndSendsNothingForAnAddressItCannotSendAsItStands)
{
    RawHttpServer server([](const std::string&) { return Ok("body"); });
    const std::string base = server.url("/page");
    // The cases fall into groups: empty or fragment-only text, a fragment after a good address, a
    // missing or unsupported scheme, a missing host, a port above 65535, and control bytes or
    // blanks that would break the request line. Each must be refused before a connection is made,
    // not repaired and sent.
    const std::string cases[] = {
        "",
        "#fragment",
        server.url("/?ctl=user_status#login"), // every address differing after "#" would read the same
        base + "#",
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
    // One server stands behind the whole loop, so a single wait at the end catches a request from
    // any case, including one that arrives a little late.
    EXPECT_FALSE(server.waitForRequests(1, 100ms));
}

TEST(FetchUrl, FollowsRedirectsToTheFinalBodyAndStopsAtALoop)
{
    // The return type is spelled out because the braced replies give the compiler nothing to
    // deduce it from. The handler may use server inside its own initializer, since it runs only
    // once a request arrives, after construction.
    RawHttpServer server([&](const std::string& request) -> RawHttpServer::Reply {
        const std::string target = RawHttpServer::TargetOf(request);
        // The two hops cover both forms of Location: this one is a bare path, resolved against the
        // current address, and the next is a full address.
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
    // HeaderValue gives an empty string for a missing header, so this shows that a followed
    // redirect does not reveal the page it came from.
    EXPECT_EQ(HeaderValue(requests[2], "Referer"), "");

    const platform::FetchResult loop = platform::Fetch(server.url("/loop"));
    EXPECT_EQ(loop.outcome, FetchOutcome::Failed);
    EXPECT_EQ(server.requests().size(), 3u + 21u); // the first request and 20 redirects

    // Only http and https are followed; a redirect elsewhere is the last reply.
    const platform::FetchResult elsewhere = platform::Fetch(server.url("/to-ftp"));
    // The 302 reply itself counts as the result: its transfer ended normally, so the outcome is
    // Complete and the body is the redirect's own text.
    EXPECT_EQ(elsewhere.outcome, FetchOutcome::Complete);
    EXPECT_EQ(elsewhere.body, "elsewhere");
    // The "again" text of the looping replies is not handed out when the redirect limit ends the
    // read.
    EXPECT_TRUE(loop.body.empty());
}

TEST(FetchUrl, ReturnsTheBodyOfAnErrorStatusWhole)
{
    const std::string body = "<br />301 Moved<br />http://target.example/<br />";
    // The outcome describes the transfer and not the HTTP status, so a 404 that arrives whole is
    // Complete. The body mentions a redirect, but without a Location header it is plain data.
    RawHttpServer server([&](const std::string&) { return RawHttpServer::Reply{RawHttpServer::Response(404, body)}; });
    const platform::FetchResult result = platform::Fetch(server.url("/missing"));
    EXPECT_EQ(result.outcome, FetchOutcome::Complete);
    EXPECT_EQ(result.body, body);
}

TEST(FetchUrl, ReadsABodyOfSeveralMegabytesToItsEnd)
{
    std::string body(8 << 20, '\0');
    // The fixed seed gives the same 8,388,608 bytes in each run, so a failure can be repeated.
    // Random bytes also include NULs and line breaks, and would show a lost or swapped block that
    // a uniform filling would hide.
    std::mt19937 random(7);
    for (char& c : body)
        c = static_cast<char>(random());
    RawHttpServer server([&](const std::string&) { return Ok(body); });
    const platform::ByteArray read = platform::FetchUrl(server.url("/big"));
    EXPECT_EQ(read.size(), body.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(read == body);
}

TEST(FetchUrl, KeepsTheBytesReadBeforeTheServerClosed)
{
    const std::string part(40000, 'x');
    RawHttpServer server([&](const std::string&) {
        // The header announces 100000 bytes, but the server closes after 40000. The outcome must
        // be Failed while the 40000 bytes are still returned, so a caller has to check the outcome
        // before taking a body as whole.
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
    // Two places to stall: before any reply byte, and in the middle of a body, with 5 of 1000
    // announced bytes sent. A stop has to wake the read in both.
    RawHttpServer server([](const std::string& request) {
        if (RawHttpServer::TargetOf(request) == "/headers-only")
            return RawHttpServer::Reply{"HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nfirst", true};
        return RawHttpServer::Reply{"", true};
    });
    for (const char* target : {"/silent", "/headers-only"}) {
        SCOPED_TRACE(target);
        // The server is shared by both rounds, so the wait below counts from what was there before
        // this round.
        const std::size_t before = server.requests().size();
        platform::StopSource stop;
        // The reader takes the end time itself, so the time this thread needs to wake up is not
        // charged to the stop.
        std::promise<std::chrono::steady_clock::time_point> ended;
        std::atomic<bool> threw{false};
        // The token is copied into the thread, and the scope makes it the one that reads on this
        // thread obey. FetchUrl takes no token argument, so without the scope the stop would not
        // reach it.
        std::thread reader([&, token = stop.token()] {
            platform::CurrentStopTokenScope scope(token);
            try {
                platform::FetchUrl(server.url(target));
            } catch (const platform::ThreadStopped&) {
                threw = true;
            }
            ended.set_value(std::chrono::steady_clock::now());
        });
        ASSERT_TRUE(server.waitForRequests(before + 1)); // the read now waits for bytes that never come
        const auto stoppedAt = std::chrono::steady_clock::now();
        stop.requestStop();
        auto endedAt = ended.get_future();
        ASSERT_EQ(endedAt.wait_for(10s), std::future_status::ready);
        const double endedMs = Milliseconds(endedAt.get() - stoppedAt);
        // The + 1 skips the slash, which gives property names such as stop_to_end_ms_silent.
        RecordProperty(std::string("stop_to_end_ms_") + (target + 1), std::to_string(endedMs));
        EXPECT_LT(endedMs, Milliseconds(kPromptly));
        reader.join();
        EXPECT_TRUE(threw);
    }
}

TEST(FetchUrl, AThreadWhoseStopWasRequestedMakesNoRequest)
{
    RawHttpServer server([](const std::string&) { return Ok("body"); });
    platform::StopSource stop;
    stop.requestStop();
    // The scope covers the test's own thread until the test returns, so both calls below see the
    // stop. They report it differently: FetchUrl throws, while Fetch returns the outcome Stopped.
    platform::CurrentStopTokenScope scope(stop.token());
    EXPECT_THROW(platform::FetchUrl(server.url("/")), platform::ThreadStopped);
    EXPECT_EQ(platform::Fetch(server.url("/")).outcome, FetchOutcome::Stopped);
    EXPECT_FALSE(server.waitForRequests(1, 100ms));
}

TEST(FetchUrl, TwoReadsAtOnceShareTheInternetHandle)
{
    // This server holds one read open for the whole test. If reads had to take turns on what they
    // share, the four readers below would wait behind it and not finish.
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
                // Each page names its own target, so a body delivered to the wrong reader is not
                // counted. Four threads with ten reads each must reach 40.
                if (platform::FetchUrl(serving.url(target)) == "page " + target)
                    ++right;
            }
        });
    }
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(right.load(), 40);
    // The stop may come only after the held request has arrived; an earlier one would end the read
    // before it was sent and leave the stalled case untested.
    ASSERT_TRUE(stalling.waitForRequests(1));
    stop.requestStop();
    stalled.join();
}

TEST(FetchUrl, SendsTheStoredCookiesForTheHostAndStoresTheOnesARepliesSets)
{
    const std::string& file = FetchEnvironment::s_file;
    RawHttpServer server([](const std::string& request) {
        // One reply sets a cookie without an expiry and one with a date. Both must be sent back
        // later, but only the dated one may reach the file.
        if (RawHttpServer::TargetOf(request) == "/login")
            return RawHttpServer::Reply{RawHttpServer::Response(200, "welcome",
                                                                "Set-Cookie: session=abc; Path=/\r\n"
                                                                "Set-Cookie: user=42; Expires=Wed, 01 Jan 2098 "
                                                                "00:00:00 GMT; Path=/\r\n")};
        return Ok("page");
    });
    // The seeded cookie belongs to "localhost", so the address has to use that name. The port
    // plays no part in matching cookies.
    const std::string localhost = "http://localhost:" + std::to_string(server.port());

    platform::FetchUrl(localhost + "/first");
    platform::FetchUrl(localhost + "/login");
    platform::FetchUrl(localhost + "/after");
    platform::FetchUrl(server.url("/other-host"));
    ASSERT_TRUE(server.waitForRequests(4));
    const auto requests = server.requests();
    // An exact match, so it relies on no other test having stored a cookie for localhost in the
    // process's store. Tests that set cookies otherwise use a store of their own.
    EXPECT_EQ(HeaderValue(requests[0], "Cookie"), "seeded=from-file");
    const std::string after = HeaderValue(requests[2], "Cookie");
    // From here on several cookies are sent, and they are looked up one by one so that their order
    // does not matter.
    EXPECT_NE(after.find("seeded=from-file"), std::string::npos) << after;
    EXPECT_NE(after.find("user=42"), std::string::npos) << after;
    EXPECT_NE(after.find("session=abc"), std::string::npos) << after;
    EXPECT_EQ(HeaderValue(requests[3], "Cookie"), ""); // 127.0.0.1 is another host

    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file type bits. Cookies can stand for a login, so the rewritten file must
    // be readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::stringstream stored;
    stored << std::ifstream(file).rdbuf();
    EXPECT_NE(stored.str().find("\tseeded\tfrom-file"), std::string::npos) << stored.str();
    EXPECT_NE(stored.str().find("\tuser\t42"), std::string::npos) << stored.str();
    EXPECT_EQ(stored.str().find("session"), std::string::npos) << "a session cookie ends with the process";
}

TEST(FetchUrl, AStopEndsANameLookupThatNeverAnswersAtOnce)
{
    // The reader's state outlives the test should the read never end, so that it can be left.
    struct Reader
    {
        platform::StopSource stop;
        std::promise<std::chrono::steady_clock::time_point> ended;
        std::atomic<bool> threw{false};
    };
    // The thread's lambda holds a copy of this pointer and no reference into the test's frame, so
    // after a detach it still has valid memory to write to.
    const auto reader = std::make_shared<Reader>();
    // The count is taken before the thread starts; read later, it might already include this
    // lookup, and the wait below would then expect one that never begins.
    const int lookups = testsupport::SilentLookupsBegun();
    std::thread thread([reader] {
        platform::CurrentStopTokenScope scope(reader->stop.token());
        try {
            platform::FetchUrl(std::string("http://rank.") + testsupport::kSilentDomain + "/?ctl=user_status");
        } catch (const platform::ThreadStopped&) {
            reader->threw = true;
        }
        reader->ended.set_value(std::chrono::steady_clock::now());
    });
    ASSERT_TRUE(testsupport::WaitForSilentLookups(lookups + 1));
    const auto stoppedAt = std::chrono::steady_clock::now();
    reader->stop.requestStop();
    auto endedAt = reader->ended.get_future();
    if (endedAt.wait_for(10s) != std::future_status::ready) {
        // Destroying a joinable std::thread terminates the process. Detaching first lets this test
        // fail by itself while the others go on.
        thread.detach();
        FAIL() << "the read still waits for the name lookup 10 s after its stop";
    }
    thread.join();
    const double endedMs = Milliseconds(endedAt.get() - stoppedAt);
    RecordProperty("stop_to_end_ms", std::to_string(endedMs));
    EXPECT_LT(endedMs, Milliseconds(kPromptly));
    EXPECT_TRUE(reader->threw);
}

TEST(FetchUrl, ThroughAProxySendsTheSameBytesWithTheWholeAddressAsTarget)
{
    RawHttpServer proxy([](const std::string&) { return Ok("through the proxy"); });
    RawHttpServer direct([](const std::string&) { return Ok("direct"); });
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    // The environment belongs to the whole process, so both variables are removed again before the
    // first assertion; a failing one would otherwise leave the proxy in force for later tests.
    setenv("http_proxy", proxyUrl.c_str(), 1);
    setenv("no_proxy", "localhost, .exempt.test", 1);
    const std::string site = "rank.test:8080";
    // The high bytes and the escape %41 must reach the proxy unchanged; decoding the escape to "A"
    // would alter the target.
    const std::string target = "/baidu/\xD6\xD0\xCE\xC4.com/1/1/?ctl=user_status&a=%41";
    const platform::FetchResult viaProxy = platform::Fetch("http://" + site + target);
    // localhost is exempt: the request goes to the server itself, with the path alone.
    const platform::FetchResult exempt =
        platform::Fetch("http://localhost:" + std::to_string(direct.port()) + "/baidu/\xD6\xD0.com/1/1/");
    unsetenv("http_proxy");
    unsetenv("no_proxy");

    EXPECT_EQ(viaProxy.outcome, FetchOutcome::Complete);
    EXPECT_EQ(viaProxy.body, "through the proxy");
    ASSERT_TRUE(proxy.waitForRequests(1));
    // Through a proxy the request line carries the whole address, while Host still names the site
    // and not the proxy.
    EXPECT_EQ(proxy.requests()[0],
              "GET http://" + site + target + " HTTP/1.0\r\nHost: " + site + "\r\n" + kUserAgentLine + "Accept: */*\r\n\r\n");
    EXPECT_EQ(exempt.body, "direct");
    ASSERT_TRUE(direct.waitForRequests(1));
    EXPECT_EQ(RawHttpServer::TargetOf(direct.requests()[0]), "/baidu/\xD6\xD0.com/1/1/");
    // Still one request, so the exempt read did not pass through the proxy.
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(FetchUrl, EndsABodyThatNeverEndsAtItsBoundWithTheBytesUpToIt)
{
    const std::string block(64 << 10, 'e');
    RawHttpServer server([&](const std::string&) {
        RawHttpServer::Reply reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
        reply.more = [&](const RawHttpServer::Sender& send) {
            // A chunk's size is written in hexadecimal: 10000 is 65536, the length of block. The
            // two have to change together, or the framing breaks.
            const std::string chunk = "10000\r\n" + block + "\r\n";
            // The loop ends when send reports failure, which happens once the client has hung up
            // at its bound.
            while (send(chunk)) {
            }
        };
        return reply;
    });
    platform::CookieStore store("");
    platform::FetchLimits limits;
    // The bound is 3,145,733 bytes: 48 whole chunks of 65536 and 5 bytes of the next. Cutting at a
    // chunk border, or keeping the chunk that crosses the bound, would give another size.
    limits.maxBody = (3 << 20) + 5; // not a whole number of chunks
    const platform::FetchResult result = platform::Fetch(server.url("/endless"), store, limits);
    EXPECT_EQ(result.outcome, FetchOutcome::Failed);
    EXPECT_EQ(result.body.size(), limits.maxBody);
    // The body holds nothing but the filling, so no chunk header has slipped into the data.
    EXPECT_EQ(result.body.find_first_not_of('e'), std::string::npos);
}

TEST(FetchUrl, AReadFailsOnlyAfterTheStallTimeWithoutAByte)
{
    // A byte every 1.5 s, less than one a second, is a live transfer; 2.5 s of silence is not.
    constexpr auto kGap = 1500ms;
    RawHttpServer server([&](const std::string& request) {
        RawHttpServer::Reply reply{"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n"};
        if (RawHttpServer::TargetOf(request) == "/silent") {
            reply.stall = true;
            return reply;
        }
        reply.more = [kGap](const RawHttpServer::Sender& send) {
            // Iterating a std::string gives four bytes; the bare literal would add its terminating
            // NUL, one more than Content-Length announces.
            for (const char byte : std::string("slow")) {
                std::this_thread::sleep_for(kGap);
                if (!send(std::string(1, byte)))
                    return;
            }
        };
        return reply;
    });
    platform::CookieStore store("");
    platform::FetchLimits limits;
    // The slow body takes about 6 s in all, well past this limit, but no gap exceeds 1.5 s. It
    // therefore passes only if the clock restarts with each byte received.
    limits.stall = 2500ms;
    const platform::FetchResult slow = platform::Fetch(server.url("/slow"), store, limits);
    EXPECT_EQ(slow.outcome, FetchOutcome::Complete);
    EXPECT_EQ(slow.body, "slow");

    const auto started = std::chrono::steady_clock::now();
    const platform::FetchResult silent = platform::Fetch(server.url("/silent"), store, limits);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(silent.outcome, FetchOutcome::Failed);
    EXPECT_TRUE(silent.body.empty());
    // The lower bound shows that the read did not give up early; the upper one leaves 10 s of
    // slack for a busy machine.
    EXPECT_GE(Milliseconds(took), Milliseconds(limits.stall));
    EXPECT_LT(Milliseconds(took), Milliseconds(limits.stall + 10s)) << "the read outlasted its stall time";
}

namespace {

std::string FileText(const std::string& path)
{
    std::stringstream text;
    // A file that is missing, unreadable or empty gives an empty string, so a comparison with
    // expected text fails instead of throwing.
    text << std::ifstream(path).rdbuf();
    return text.str();
}

constexpr const char kFileHead[] = "# Netscape HTTP Cookie File\n";

// A cookie line for localhost, persistent until 2100 unless `expiry` says otherwise.
std::string LocalCookie(const std::string& name, const std::string& value, const std::string& expiry = "4102444800")
{
    // The same seven tab-separated fields as in the process's store. An expiry of "0" marks a
    // session cookie.
    return "localhost\tFALSE\t/\tFALSE\t" + expiry + "\t" + name + "\t" + value + "\n";
}

// A folder of its own for each test's store, and a server on localhost whose replies set the
// cookies that the test names for each target.
class CookieStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Serves "page <target>", with a Set-Cookie line for each of m_sets[target].
    std::unique_ptr<RawHttpServer> Serve()
    {
        // The handler keeps a pointer to the fixture. The tests hold the server in a local
        // variable, which is gone before the fixture's members are destroyed.
        return std::make_unique<RawHttpServer>([this](const std::string& request) {
            const std::string target = RawHttpServer::TargetOf(request);
            std::string headers;
            // Handlers and Sets may run on different threads. The lock is needed even for this
            // lookup, because operator[] inserts an empty list for a target that was not set up.
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const std::string& cookie : m_sets[target])
                headers += "Set-Cookie: " + cookie + "\r\n";
            return RawHttpServer::Reply{RawHttpServer::Response(200, "page " + target, headers)};
        });
    }
    static std::string At(const RawHttpServer& server, const std::string& target)
    {
        return "http://localhost:" + std::to_string(server.port()) + target;
    }
    void Sets(const std::string& target, std::vector<std::string> cookies)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sets[target] = std::move(cookies);
    }
    std::string Write(const std::string& name, const std::string& content) const
    {
        // The name may contain a subfolder, which must exist already. The stream closes at the end
        // of its statement, so the content is on file when the path is returned.
        const std::string path = m_folder + "/" + name;
        std::ofstream(path) << content;
        return path;
    }

    QTemporaryDir m_dir;
    // Initialized from m_dir, so it has to stay declared after it. The folder and its content are
    // removed when m_dir is destroyed.
    const std::string m_folder = m_dir.path().toStdString();
    std::mutex m_mutex;
    std::map<std::string, std::vector<std::string>> m_sets;
};

} // namespace

TEST_F(CookieStoreTest, MergesARepliesCookiesAndKeepsEveryOtherLineAsItWas)
{
    // These lines must survive byte for byte: a comment, a blank line, a session line, another
    // host's line with a different line end, and an HttpOnly line, which starts with "#" but is a
    // cookie and not a comment.
    const std::string kept = std::string(kFileHead) + "# exported by a browser\n\n" +
                             LocalCookie("login", "from-the-browser", "0") + // a session line
                             ".other.example\tTRUE\t/\tFALSE\t4102444800\tother\tkeep\r\n" +
                             "#HttpOnly_localhost\tFALSE\t/\tFALSE\t4102444800\thidden\th1\n";
    const std::string path = Write("cookies.txt", kept + LocalCookie("seeded", "old") + LocalCookie("gone", "soon"));
    // Starts wider than 0600, so that the check further down shows the store narrowing the mode.
    chmod(path.c_str(), 0644);
    const auto server = Serve();
    // One cookie for each kind of change: a new value for a stored name, a new name, a date in the
    // past that deletes, and one without a date that stays out of the file.
    Sets("/set", {"seeded=new; Expires=Wed, 01 Jan 2098 00:00:00 GMT; Path=/",
                  "added=1; Expires=Wed, 01 Jan 2098 00:00:00 GMT; Path=/",
                  "gone=; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/", "temp=2; Path=/"});
    platform::CookieStore store(path);

    const platform::FetchResult set = platform::Fetch(At(*server, "/set"), store);
    EXPECT_EQ(set.outcome, FetchOutcome::Complete);
    // 4039372800 is 1 January 2098 in seconds, the date the reply gave. The kept lines come first
    // and unchanged, the old "seeded" value is replaced, and "gone" has no line left.
    EXPECT_EQ(FileText(path), kept + LocalCookie("seeded", "new", "4039372800") + LocalCookie("added", "1", "4039372800"));
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    platform::Fetch(At(*server, "/after"), store);
    ASSERT_TRUE(server->waitForRequests(2));
    const std::string sentFirst = HeaderValue(server->requests()[0], "Cookie");
    // The first request leaves before its reply is read, so it still carries the old value and the
    // cookie about to be deleted.
    for (const char* cookie : {"login=from-the-browser", "seeded=old", "gone=soon", "hidden=h1"})
        EXPECT_NE(sentFirst.find(cookie), std::string::npos) << cookie << " in " << sentFirst;
    const std::string sentAfter = HeaderValue(server->requests()[1], "Cookie");
    // "temp" is sent although the file does not hold it: the store object itself keeps a reply's
    // session cookies between reads.
    for (const char* cookie : {"login=from-the-browser", "seeded=new", "added=1", "hidden=h1", "temp=2"})
        EXPECT_NE(sentAfter.find(cookie), std::string::npos) << cookie << " in " << sentAfter;
    EXPECT_EQ(sentAfter.find("gone"), std::string::npos) << sentAfter;
    EXPECT_EQ(sentAfter.find("other"), std::string::npos) << sentAfter;
    EXPECT_EQ(FileText(path).find("temp"), std::string::npos) << "a session cookie of a reply ends with the run";
}

TEST_F(CookieStoreTest, SendsWhatTheStoreHoldsAtEachReadAndKeepsLinesAddedMeanwhile)
{
    const std::string path = Write("cookies.txt", kFileHead + LocalCookie("a", "1"));
    const auto server = Serve();
    // Without a Path the cookie takes the folder of the request's target, which is "/" for "/set";
    // that is the path expected in the file.
    Sets("/set", {"d=4; Expires=Wed, 01 Jan 2098 00:00:00 GMT"});
    platform::CookieStore store(path);

    platform::Fetch(At(*server, "/1"), store);
    // The same store object is used throughout, so the changes made from here on are noticed only
    // if each read looks at the file again.
    std::ofstream(path, std::ios::app) << LocalCookie("b", "2"); // written in place, as an editor may
    platform::Fetch(At(*server, "/2"), store);
    const std::string replaced = path + ".new"; // put in place whole, as a browser does
    std::ofstream(replaced) << kFileHead << LocalCookie("c", "3");
    ASSERT_EQ(rename(replaced.c_str(), path.c_str()), 0);
    platform::Fetch(At(*server, "/3"), store);
    platform::Fetch(At(*server, "/set"), store);

    ASSERT_TRUE(server->waitForRequests(4));
    const auto requests = server->requests();
    EXPECT_EQ(HeaderValue(requests[0], "Cookie"), "a=1");
    EXPECT_EQ(HeaderValue(requests[1], "Cookie"), "b=2; a=1");
    // "a" and "b" are absent from the replaced file and must no longer be sent, so the store may
    // not add old file content to the new.
    EXPECT_EQ(HeaderValue(requests[2], "Cookie"), "c=3");
    // The new cookie is merged into the file as it now stands. Writing back an earlier copy would
    // lose "c" and revive "a" and "b".
    EXPECT_EQ(FileText(path), kFileHead + LocalCookie("c", "3") + LocalCookie("d", "4", "4039372800"));
}

TEST_F(CookieStoreTest, WritesThroughASymbolicLinkToItsTarget)
{
    std::filesystem::create_directory(m_folder + "/profile");
    const std::string target = Write("profile/cookies.txt", kFileHead + LocalCookie("a", "1"));
    const std::string link = m_folder + "/cookies.txt";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const auto server = Serve();
    Sets("/set", {"b=2; Expires=Wed, 01 Jan 2098 00:00:00 GMT"});
    platform::CookieStore store(link);

    EXPECT_EQ(platform::Fetch(At(*server, "/set"), store).outcome, FetchOutcome::Complete);
    struct stat info;
    // lstat looks at the link itself, where stat would follow it. A store that renamed a new file
    // over this path would turn the link into a regular file and leave the target stale.
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(FileText(target), kFileHead + LocalCookie("a", "1") + LocalCookie("b", "2", "4039372800"));
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(CookieStoreTest, AStoreThatCannotBeReadOrWrittenIsLeftAsItIsAndThePageIsStillRead)
{
    const auto server = Serve();
    // The value alone is 4000 bytes, far over the 100-byte limit used below, while the original
    // file has 67 bytes and fits.
    Sets("/set", {"fresh=" + std::string(4000, 'v') + "; Expires=Wed, 01 Jan 2098 00:00:00 GMT"});
    const std::string original = kFileHead + LocalCookie("a", "1");
    const std::string fullDisk = Write("full-disk.txt", original);
    const std::string folder = m_folder + "/a-folder";
    std::filesystem::create_directory(folder);
    const std::string fifo = m_folder + "/a-fifo";
    // Opening a FIFO for reading normally blocks until a writer appears, so a store that opened it
    // that way would hang the read of the page.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct
    {
        const char* what;
        std::string path;
        bool diskFull;
    } cases[] = {
        {"a full disk", fullDisk, true},
        {"a folder in the store's place", folder, false},
        {"a FIFO in the store's place, which no one writes", fifo, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store for each case, so that the cookie seen in the second request cannot come
        // from an earlier case.
        platform::CookieStore store(c.path);
        const std::size_t before = server->requests().size();
        platform::FetchResult set;
        {
            // Files may grow no further than 100 bytes meanwhile; a write past it fails as on a
            // full disk, and is not answered with SIGXFSZ.
            rlimit saved{};
            getrlimit(RLIMIT_FSIZE, &saved);
            // The default action of SIGXFSZ ends the process; with the signal ignored, the write
            // returns an error that the store can handle.
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = saved;
            // Only the soft limit is lowered. The hard limit stays, so the process may raise the
            // soft one back without special rights.
            small.rlim_cur = 100;
            if (c.diskFull)
                setrlimit(RLIMIT_FSIZE, &small);
            set = platform::Fetch(At(*server, "/set"), store);
            // The limit holds for every thread of the process, so it is lifted right after the one
            // read, before an assertion could have to write a report.
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, oldHandler);
        }
        EXPECT_EQ(set.outcome, FetchOutcome::Complete);
        EXPECT_EQ(set.body, "page /set");
        // The run keeps the cookie all the same.
        platform::Fetch(At(*server, "/next"), store);
        ASSERT_TRUE(server->waitForRequests(before + 2));
        // Request before + 1 is the one for "/next". It carries the cookie although the file could
        // not take it, which shows that the store kept it in memory.
        EXPECT_NE(HeaderValue(server->requests()[before + 1], "Cookie").find("fresh=vvv"), std::string::npos);
    }
    EXPECT_EQ(FileText(fullDisk), original);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Checked as well as the folder's type, because a temporary file might have been left inside
    // it.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    // The three entries are the ones made above: the file, the folder and the FIFO.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder), {}), 3) << "no temporary file is left";
}

TEST_F(CookieStoreTest, TwoReadsAtOnceLoseNeitherOnesCookies)
{
    const std::string path = Write("cookies.txt", kFileHead + LocalCookie("a", "1"));
    const auto server = Serve();
    constexpr int kReads = 20;
    for (const char* reader : {"x", "y"}) {
        for (int i = 0; i < kReads; ++i) {
            const std::string name = reader + std::to_string(i);
            // The replies are set up before any thread starts. Each target sets one cookie named
            // after itself, x0 to x19 and y0 to y19, so a missing name points to the read that
            // lost it.
            Sets("/" + name, {name + "=set; Expires=Wed, 01 Jan 2098 00:00:00 GMT"});
        }
    }
    // Both threads share this store. Reading the file, merging and writing must happen as one
    // step; otherwise two readers could start from the same text, and the later write would drop
    // the other's cookie.
    platform::CookieStore store(path);
    std::vector<std::thread> readers;
    for (const char* reader : {"x", "y"}) {
        readers.emplace_back([&, reader] {
            for (int i = 0; i < kReads; ++i)
                platform::Fetch(At(*server, "/" + (reader + std::to_string(i))), store);
        });
    }
    for (auto& reader : readers)
        reader.join();
    const std::string stored = FileText(path);
    // Position 0 means that the heading and the older cookie still open the file after 40
    // rewrites.
    EXPECT_EQ(stored.find(kFileHead + LocalCookie("a", "1")), 0u);
    for (const char* reader : {"x", "y"}) {
        // The search is for the whole line, with the tabs around the name, so "x1" cannot be
        // satisfied by the line of "x10".
        for (int i = 0; i < kReads; ++i)
            EXPECT_NE(stored.find(LocalCookie(reader + std::to_string(i), "set", "4039372800")), std::string::npos)
                << reader << i;
    }
}
