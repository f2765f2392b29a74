/*
 * Serves a fake listing for one collection, then turns what both services recorded into one
 * ordered address list that can be replayed and timed. The constructor fills the services,
 * useForCollecting must run before the collection starts, and the request lists are read after it.
 * The spread helpers sum up the figures of several runs.
 */
#include "BenchServices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/ListingPages.h"

namespace bench {

ListingServices::ListingServices(int rows)
{
    rank.setBody("/?ctl=user_status", "<html>welcome</html>");
    // Rounds up: 45 rows give 3 pages, the last with 5 rows. Page 4 starts at row 61, so its
    // negative count is raised to 0 and it is served without rows.
    const int pages = (rows + kRowsPerPage - 1) / kRowsPerPage;
    for (int page = 1; page <= pages + 1; ++page) {
        const int first = (page - 1) * kRowsPerPage + 1;
        const int onPage = std::max(0, std::min(kRowsPerPage, rows - first + 1));
        rank.setBody("/baidu/" + std::string(kSite) + "/1/" + std::to_string(page) + "/",
                     testsupport::ListingPage(onPage, first));
    }
    link.setFallback([](const std::string& target) {
        return "<br />301 Moved<br />http://resolved.example/" + target.substr(target.size() - 8) + "<br />";
    });
}

void ListingServices::useForCollecting() const
{
    // Replaces the hosts of an earlier run; a binary spawned afterwards inherits them.
    setenv("VANTORIN_RANK_HOST", rank.host().c_str(), 1);
    setenv("VANTORIN_LINK_HOST", link.host().c_str(), 1);
}

std::vector<std::string> ListingServices::requests() const
{
    return addresses(rank.host(), link.host());
}

std::vector<std::string> ListingServices::requestsTo(const ListingServices& other) const
{
    return addresses(other.rank.host(), other.link.host());
}

std::vector<std::string> ListingServices::addresses(const std::string& rankHost, const std::string& linkHost) const
{
    // In the order the collection made them: the user-status page, then each listing page
    // followed by the link requests of its rows. Each service records its own requests in order.
    const auto rankTargets = rank.targets();
    const auto linkTargets = link.targets();
    std::vector<std::string> urls;
    std::size_t links = 0;
    for (std::size_t i = 0; i < rankTargets.size(); ++i) {
        urls.push_back("http://" + rankHost + rankTargets[i]);
        // Index 0 is the status page, which has no links. With 45 rows the pages then take 20, 20,
        // 5 and 0 links.
        const std::size_t rows = i == 0 ? 0 : std::min<std::size_t>(kRowsPerPage, linkTargets.size() - links);
        for (std::size_t k = 0; k < rows; ++k)
            urls.push_back("http://" + linkHost + linkTargets[links++]);
    }
    // Links beyond those the recorded pages account for are kept at the end, so no request is
    // lost.
    for (; links < linkTargets.size(); ++links)
        urls.push_back("http://" + linkHost + linkTargets[links]);
    return urls;
}

double Replay(const std::vector<std::string>& urls, void (*read)(const std::string&))
{
    double seconds = 0;
    std::thread replay([&] {
        const auto begin = std::chrono::steady_clock::now();
        for (const auto& url : urls)
            read(url);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    });
    // The join makes the thread's write to seconds visible before it is returned.
    replay.join();
    return seconds;
}

// Needs at least one value. The copy is sorted, so the caller's order stays; four values give the
// mean of the second and third.
Spread SpreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

Spread PrintSpread(const char* label, const std::vector<double>& values, const char* unit, double scale, int decimals)
{
    const Spread spread = SpreadOf(values);
    // The scale affects only the printed figures; the returned spread keeps the original unit.
    std::printf("%s%.*f%s median (%.*f-%.*f)\n", label, decimals, spread.median * scale, unit, decimals,
                spread.min * scale, decimals, spread.max * scale);
    return spread;
}

} // namespace bench
