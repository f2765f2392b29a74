// A collection of 5,000 rows (250 pages of 20) from fake services on 127.0.0.1. Prints the
// collection's wall time against the sum of its requests' round trips (the same requests made
// again one after another with the page read alone), and the longest stall of the UI thread's
// event loop while the rows arrive. Goals: ratio <= 1.10, longest stall < 16 ms.

#include "app/Globals.h"
#include "collect/CollectControl.h"
#include "platform/EditBox.h"
#include "platform/EGrid.h"
#include "platform/Fetch.h"
#include "platform/Threads.h"
#include "support/FakeService.h"
#include "ui/GridLayout.h"
#include "ui/MainWindow.h"
#include "ui/Units.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPages = 250;
constexpr int kRowsPerPage = 20;

std::string Row(int number)
{
    const std::string n = std::to_string(number);
    return "<tr  bgcolor=\"#F5F5F5\">\n  <td height=\"34\" align=\"center\">" + n +
           "</td>\n  <td height=\"34\" align=\"left\"><a href=\"http://www.baidu.com/s?wd=k" + n +
           "\" target=\"_blank\">keyword " + n + "</a></td>\n  <td height=\"34\" align=\"center\">" + n +
           "</td>\n  <td height=\"34\" align=\"right\">1200</td>\n  <td height=\"34\" align=\"right\">34000</td>\n"
           "  <td height=\"34\" align=\"left\"><a href=\"http://www.baidu.com/link?url=r" +
           n + "\" target=\"_blank\">a page title " + n + "</a></td>\n</tr>\n";
}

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
        std::string html = "<html><table>\n";
        for (int i = 0; page <= kPages && i < kRowsPerPage; ++i)
            html += Row((page - 1) * kRowsPerPage + i + 1);
        rank.setBody("/baidu/bench.com/1/" + std::to_string(page) + "/", html + "</table></html>\n");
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
    Clock::time_point stallEnd = lastTick;
    QTimer heartbeat;
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        if (now - lastTick > longestStall) {
            longestStall = now - lastTick;
            stallEnd = now;
        }
        lastTick = now;
    });

    platform::SetContent(ui::编辑框1(), "bench.com");
    const auto start = Clock::now();
    StartCollecting();
    lastTick = Clock::now();
    heartbeat.start();
    while (platform::IsThreadActive(WorkerThread))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const auto wall = Clock::now() - start;
    heartbeat.stop();
    platform::JoinThread(WorkerThread);
    const int rows = platform::RowCount(ui::高级表格1()) - 1;

    // The same requests again, one after another, with nothing but the page read.
    std::vector<std::string> urls;
    for (const auto& target : rank.targets())
        urls.push_back("http://" + rank.host() + target);
    for (const auto& target : link.targets())
        urls.push_back("http://" + link.host() + target);
    Clock::duration roundTrips{};
    std::thread replay([&] {
        const auto begin = Clock::now();
        for (const auto& url : urls)
            platform::FetchUrl(url);
        roundTrips = Clock::now() - begin;
    });
    replay.join();

    using ms = std::chrono::duration<double, std::milli>;
    std::printf("rows collected:        %d (of %d)\n", rows, kPages * kRowsPerPage);
    std::printf("requests:              %zu\n", urls.size());
    std::printf("collection wall time:  %.1f ms\n", ms(wall).count());
    std::printf("sum of round trips:    %.1f ms\n", ms(roundTrips).count());
    std::printf("ratio:                 %.3f (goal <= 1.10)\n", ms(wall).count() / ms(roundTrips).count());
    std::printf("longest UI stall:      %.2f ms (goal < 16 ms), ending %.1f ms into the collection\n",
                ms(longestStall).count(), ms(stallEnd - start).count());

    platform::EndAllThreads();
    window.reset();
    ReleaseGlobals();
    return rows == kPages * kRowsPerPage ? 0 : 1;
}
