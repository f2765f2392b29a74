// A collection of 5,000 rows (250 pages of 20) from fake services on 127.0.0.1. Prints the
// collection's wall time against the sum of its requests' round trips (the same requests made
// again one after another with the page read alone), and the longest stall of the UI thread's
// event loop while the rows arrive. Goals: ratio <= 1.10, longest stall < 16 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "app/Globals.h"
#include "collect/CollectControl.h"
#include "platform/EGrid.h"
#include "platform/EditBox.h"
#include "platform/Fetch.h"
#include "platform/Threads.h"
#include "support/FakeService.h"
#include "support/ListingPages.h"
#include "ui/GridLayout.h"
#include "ui/MainWindow.h"
#include "ui/Units.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPages = 250;
constexpr int kRowsPerPage = 20;

void Ignore() {}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    testsupport::FakeService rank;
    testsupport::FakeService link;
    rank.setBody("/?ctl=user_status", "<html>welcome</html>");
    for (int page = 1; page <= kPages + 1; ++page) {
        const int rows = page <= kPages ? kRowsPerPage : 0;
        rank.setBody("/baidu/bench.com/1/" + std::to_string(page) + "/",
                     testsupport::ListingPage(rows, (page - 1) * kRowsPerPage + 1));
    }
    link.setFallback([](const std::string& target) {
        return "<br />301 Moved<br />http://resolved.example/" + target.substr(target.size() - 8) + "<br />";
    });
    setenv("VANTORIN_RANK_HOST", rank.host().c_str(), 1);
    setenv("VANTORIN_LINK_HOST", link.host().c_str(), 1);
    setenv("VANTORIN_COOKIE_FILE", "/dev/null", 1);

    InitGlobals();
    auto window = ui::LoadStartWindow({&FitGridToWindow, &StartCollecting, &StopCollecting, &Ignore, &UrlBoxCharTyped});

    // The UI thread's heartbeat: the longest gap between two ticks is the longest stall.
    Clock::duration longestStall{};
    Clock::time_point lastTick = Clock::now();
    QTimer heartbeat;
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
    });

    // Each figure is the median of a few runs: a single pass over loopback varies by a third.
    constexpr int kRuns = 5;
    std::vector<double> walls;
    std::vector<double> replays;
    using ms = std::chrono::duration<double, std::milli>;
    int rows = 0;
    std::size_t requests = 0;
    for (int run = 0; run < kRuns; ++run) {
        const std::size_t rankSeen = rank.targets().size();
        const std::size_t linkSeen = link.targets().size();
        platform::SetContent(ui::编辑框1(), "bench.com");
        const auto start = Clock::now();
        StartCollecting();
        lastTick = Clock::now();
        heartbeat.start();
        while (platform::IsThreadActive(WorkerThread))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        walls.push_back(ms(Clock::now() - start).count());
        heartbeat.stop();
        platform::JoinThread(WorkerThread);
        rows = platform::RowCount(ui::高级表格1()) - 1;

        // The same requests again, one after another, with nothing but the page read.
        std::vector<std::string> urls;
        const auto rankTargets = rank.targets();
        const auto linkTargets = link.targets();
        for (std::size_t i = rankSeen; i < rankTargets.size(); ++i)
            urls.push_back("http://" + rank.host() + rankTargets[i]);
        for (std::size_t i = linkSeen; i < linkTargets.size(); ++i)
            urls.push_back("http://" + link.host() + linkTargets[i]);
        requests = urls.size();
        std::thread replay([&] {
            const auto begin = Clock::now();
            for (const auto& url : urls)
                platform::FetchUrl(url);
            replays.push_back(ms(Clock::now() - begin).count());
        });
        replay.join();
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double wall = median(walls);
    const double roundTrips = median(replays);

    std::printf("rows collected:        %d (of %d), %d runs\n", rows, kPages * kRowsPerPage, kRuns);
    std::printf("requests:              %zu a run\n", requests);
    std::printf("collection wall time:  %.1f ms (median)\n", wall);
    std::printf("sum of round trips:    %.1f ms (median)\n", roundTrips);
    std::printf("ratio:                 %.3f (goal <= 1.10)\n", wall / roundTrips);
    std::printf("longest UI stall:      %.2f ms over all runs (goal < 16 ms)\n", ms(longestStall).count());

    platform::EndAllThreads();
    window.reset();
    ReleaseGlobals();
    return rows == kPages * kRowsPerPage ? 0 : 1;
}
