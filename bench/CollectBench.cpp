// Collections from fake services on 127.0.0.1 through the real window, on this process's Qt
// platform (offscreen unless QT_QPA_PLATFORM says otherwise).
//
//   collect_bench          5,000 rows, 7 runs: each collection's wall time against the time its
//                          own page reads took inside it (every read the worker made, timed where
//                          the program calls the page read), and against a replay of the same
//                          requests one after another. Goal: wall / own reads <= 1.10.
//   collect_bench --stall  20,000 rows, 3 runs: the longest stall of the UI thread while rows
//                          arrive, as the larger of a 1 ms timer's longest gap and the longest
//                          wait of an event posted every millisecond from another thread.
//                          Goal: < 16 ms (run it under Xvfb: bench/xvfb_bench.sh). It also
//                          prints how much of the timer's longest gap the UI thread spent
//                          running: on a machine busier than its cores, the rest is time the
//                          thread waited for a core.
//
// Runs after the first reset the grid of the run before, as a new start on a full grid does.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "BenchServices.h"
#include "app/Globals.h"
#include "collect/CollectControl.h"
#include "platform/EGrid.h"
#include "platform/EditBox.h"
#include "platform/Fetch.h"
#include "platform/Threads.h"
#include "support/ThreadTime.h"
#include "ui/GridLayout.h"
#include "ui/MainWindow.h"
#include "ui/Units.h"

using Clock = std::chrono::steady_clock;

// The program's page read, wrapped at link time (--wrap, bench/CMakeLists.txt): every call the
// collection makes is timed; the replay calls the real one directly.
#define REAL_FETCH_URL __real__ZN8platform8FetchUrlERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE
#define WRAP_FETCH_URL __wrap__ZN8platform8FetchUrlERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE

namespace {
std::atomic<long long> g_readNanoseconds{0};
std::atomic<long> g_reads{0};
} // namespace

extern "C" platform::ByteArray REAL_FETCH_URL(const platform::Text& address);
extern "C" platform::ByteArray WRAP_FETCH_URL(const platform::Text& address)
{
    const auto begin = Clock::now();
    platform::ByteArray body = REAL_FETCH_URL(address);
    g_readNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begin).count();
    ++g_reads;
    return body;
}

namespace {

void Ignore() {}

double ThreadSeconds()
{
    return std::chrono::duration<double>(testsupport::ThreadTimeNow()).count();
}

void ReplayRead(const std::string& url)
{
    REAL_FETCH_URL(url);
}

struct Collection
{
    double wall = 0;  // seconds, from the start to the worker's end
    double reads = 0; // seconds inside the collection's own page reads
    long requests = 0;
    double stall = 0;     // seconds, the UI thread's longest stall
    double stallBusy = 0; // seconds the UI thread ran within the timer's longest gap
    int rows = 0;
};

// One collection started as the start button starts it; the UI thread runs its event loop
// meanwhile, as the program's does.
Collection Collect()
{
    g_readNanoseconds = 0;
    g_reads = 0;
    Clock::duration longestGap{};
    double longestGapBusy = 0;
    double lastBusy = ThreadSeconds();
    std::atomic<long long> longestWait{0};
    std::atomic<bool> watching{true};
    QObject receiver;

    platform::SetContent(ui::编辑框1(), bench::kSite);
    QEventLoop loop;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    Clock::time_point lastTick;
    Clock::time_point end;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double busy = ThreadSeconds();
        if (now - lastTick > longestGap) {
            longestGap = now - lastTick;
            longestGapBusy = busy - lastBusy;
        }
        lastTick = now;
        lastBusy = busy;
        if (!platform::IsThreadActive(WorkerThread)) {
            end = now;
            loop.quit();
        }
    });
    std::thread watchdog([&] {
        while (watching) {
            const auto sent = Clock::now();
            QMetaObject::invokeMethod(
                &receiver,
                [&longestWait, sent] {
                    const long long waited =
                        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - sent).count();
                    long long seen = longestWait;
                    while (waited > seen && !longestWait.compare_exchange_weak(seen, waited)) {
                    }
                },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    const auto start = Clock::now();
    StartCollecting();
    lastTick = Clock::now();
    lastBusy = ThreadSeconds();
    heartbeat.start();
    loop.exec();
    heartbeat.stop();
    watching = false;
    watchdog.join();
    QCoreApplication::processEvents(); // the watchdog's last events
    platform::JoinThread(WorkerThread);

    Collection result;
    result.wall = std::chrono::duration<double>(end - start).count();
    result.reads = static_cast<double>(g_readNanoseconds.load()) / 1e9;
    result.requests = g_reads;
    result.stallBusy = longestGapBusy;
    result.stall = std::max(std::chrono::duration<double>(longestGap).count(), static_cast<double>(longestWait) / 1e9);
    result.rows = platform::RowCount(ui::高级表格1()) - 1;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const bool stallMode = argc > 1 && std::strcmp(argv[1], "--stall") == 0;
    const int rows = stallMode ? 20000 : 5000;
    const int runs = stallMode ? 3 : 7;

    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    setenv("VANTORIN_COOKIE_FILE", "/dev/null", 1);

    InitGlobals();
    auto window = ui::LoadStartWindow({&FitGridToWindow, &StartCollecting, &StopCollecting, &Ignore, &UrlBoxCharTyped});
    window->show();
    QCoreApplication::processEvents();

    std::printf("platform %s, %d rows a collection, %d runs\n", qPrintable(QGuiApplication::platformName()), rows,
                runs);
    std::vector<double> ownRatios, replayRatios, stalls, busyStalls, walls;
    bool allRows = true;
    for (int run = 0; run < runs; ++run) {
        const bench::ListingServices services(rows);
        services.useForCollecting();
        const Collection c = Collect();
        allRows = allRows && c.rows == rows;
        const bench::ListingServices replayed(rows);
        const double replay = bench::Replay(services.requestsTo(replayed), &ReplayRead);
        std::printf("run %d: %d rows, %ld reads, wall %.3f s, own reads %.3f s, replay %.3f s: "
                    "wall/own %.3f, wall/replay %.3f, longest UI stall %.1f ms (%.1f ms of it running)\n",
                    run + 1, c.rows, c.requests, c.wall, c.reads, replay, c.wall / c.reads, c.wall / replay,
                    c.stall * 1e3, c.stallBusy * 1e3);
        walls.push_back(c.wall);
        ownRatios.push_back(c.wall / c.reads);
        replayRatios.push_back(c.wall / replay);
        stalls.push_back(c.stall);
        busyStalls.push_back(c.stallBusy);
    }
    bench::PrintSpread("wall time:                ", walls, " s");
    const bench::Spread own = bench::PrintSpread("wall / own reads:         ", ownRatios);
    bench::PrintSpread("wall / replay:            ", replayRatios);
    const bench::Spread stall = bench::PrintSpread("longest UI stall:         ", stalls, " ms", 1e3, 1);
    bench::PrintSpread("  of it running:          ", busyStalls, " ms", 1e3, 1);
    if (!allRows)
        std::printf("a collection did not collect all %d rows\n", rows);
    if (stallMode)
        std::printf("ui-stall seconds: %.4f (goal < 0.016, the longest of all runs)\n", stall.max);
    else
        std::printf("collect ratio: %.3f (goal 1.10)\n", own.median);

    platform::EndAllThreads();
    window.reset();
    ReleaseGlobals();
    return allRows ? 0 : 1;
}
