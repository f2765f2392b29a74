// Reads N pages of 30 KB from a server on 127.0.0.1 with FetchUrl and with a bare libcurl loop (a
// new easy handle per page and nothing else), rounds of each in turn, and prints the time a page
// of both and their ratio. Goal: FetchUrl within 1.10 times the bare loop.
// Usage: fetch_bench [pages per round, default 500]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "BenchServices.h"
#include "platform/Fetch.h"
#include "support/RawHttpServer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 11;

extern "C" std::size_t Append(char* data, std::size_t size, std::size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

std::string BareRead(const std::string& url)
{
    std::string body;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return body;
}

// Microseconds a page over `pages` reads; exits when a read comes back short.
double MicrosecondsPerPage(int pages, std::size_t size, const std::function<std::string(int)>& read)
{
    const auto started = Clock::now();
    for (int i = 0; i < pages; ++i) {
        if (read(i).size() != size) {
            std::fprintf(stderr, "a read came back short\n");
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - started).count() / pages;
}

} // namespace

int main(int argc, char** argv)
{
    const int pages = argc > 1 ? std::atoi(argv[1]) : 500;
    setenv("VANTORIN_COOKIE_FILE", "/dev/null", 1);
    setenv("no_proxy", "127.0.0.1", 1);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    const std::string body(30 << 10, 'x');
    const std::string reply = testsupport::RawHttpServer::Response(200, body);
    testsupport::RawHttpServer server([&](const std::string&) { return testsupport::RawHttpServer::Reply{reply}; });
    const auto url = [&](int i) { return server.url("/baidu/site.com/1/" + std::to_string(i) + "/"); };
    const std::function<std::string(int)> fetch = [&](int i) { return platform::FetchUrl(url(i)); };
    const std::function<std::string(int)> bare = [&](int i) { return BareRead(url(i)); };

    MicrosecondsPerPage(50, body.size(), fetch); // warm up: the internet handle, the caches
    MicrosecondsPerPage(50, body.size(), bare);
    // The two loops take turns, so that a change in the machine's load meets both alike.
    std::vector<double> fetchTimes, bareTimes, ratios;
    for (int round = 0; round < kRounds; ++round) {
        const bool fetchFirst = round % 2 == 0;
        const double first = MicrosecondsPerPage(pages, body.size(), fetchFirst ? fetch : bare);
        const double second = MicrosecondsPerPage(pages, body.size(), fetchFirst ? bare : fetch);
        fetchTimes.push_back(fetchFirst ? first : second);
        bareTimes.push_back(fetchFirst ? second : first);
        ratios.push_back(fetchTimes.back() / bareTimes.back());
    }
    std::printf("%d pages of 30 KB a round, medians of %d rounds\n", pages, kRounds);
    std::printf("FetchUrl:          %6.1f us a page\n", bench::SpreadOf(fetchTimes).median);
    std::printf("bare libcurl loop: %6.1f us a page\n", bench::SpreadOf(bareTimes).median);
    std::printf("fetch ratio: %.3f (goal 1.10)\n", bench::SpreadOf(ratios).median);
    curl_global_cleanup();
    return 0;
}
