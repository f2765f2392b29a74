// The real binary under a real X server: a collection of 5,000 rows typed in and started with
// Enter, as a user would, against fake services on 127.0.0.1, its wall time against a replay of
// the same requests, in the same order, one after another with the page read alone. A replay runs
// just before and just after each collection and the collection is held against their mean, so
// that both see the machine as it was. A first collection, not counted, gives the requests to
// replay. Run by bench/xvfb_bench.sh, which starts Xvfb and sets DISPLAY; needs xdotool.
//
// The collection's end is what the user sees: the start button drawn enabled again. The button's
// pixels are read from the X server every 2 ms; its enabled look is taken before the start.
// The start is the moment the Enter key has been sent. Every run starts a fresh binary on fresh
// service ports. Goal: wall / replay <= 1.15.
//
// Usage: binary_collect_bench <path of vantorin> [runs, default 5]

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>

#include "BenchServices.h"
#include "platform/Fetch.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRows = 5000;
// The start button's place in the window's client area.
constexpr int kButtonX = 280, kButtonY = 16, kButtonWidth = 104, kButtonHeight = 32;

// Runs a command line through the shell and gives its standard output.
std::string Run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

pid_t Spawn(const std::string& binary)
{
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    if (posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    return pid;
}

QImage Button(WId window)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(window, kButtonX, kButtonY, kButtonWidth, kButtonHeight)
        .toImage();
}

void ReplayRead(const std::string& url)
{
    platform::FetchUrl(url);
}

// One collection in a fresh binary; its wall time in seconds, or a negative value on failure.
double CollectInBinary(const std::string& binary, const bench::ListingServices& services, const QString& cookies)
{
    services.useForCollecting();
    setenv("VANTORIN_COOKIE_FILE", cookies.toLocal8Bit().constData(), 1);
    const pid_t app = Spawn(binary);
    if (app <= 0)
        return -1;
    double wall = -1;
    const std::string window = Run("xdotool search --sync --limit 1 --name '^Vantorin by ' 2>/dev/null");
    if (!window.empty()) {
        const WId id = std::stoul(window);
        std::this_thread::sleep_for(std::chrono::milliseconds(700)); // shown and painted
        Run("xdotool windowfocus --sync " + window +
            " 2>/dev/null; xdotool key ctrl+a BackSpace; xdotool type --delay 5 " + bench::kSite);
        const QImage enabled = Button(id);
        Run("xdotool key Return");
        const auto start = Clock::now();
        bool seenDisabled = false;
        while (Clock::now() - start < std::chrono::seconds(60)) {
            const QImage now = Button(id);
            const auto at = Clock::now();
            if (!seenDisabled) {
                seenDisabled = now != enabled;
            } else if (now == enabled) {
                wall = std::chrono::duration<double>(at - start).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        Run("xdotool windowfocus --sync " + window + " 2>/dev/null; xdotool key Escape");
    }
    for (int i = 0; i < 100 && waitpid(app, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(app, nullptr, WNOHANG) == 0) {
        kill(app, SIGKILL);
        waitpid(app, nullptr, 0);
    }
    return wall;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage: DISPLAY=... binary_collect_bench <path of vantorin> [runs]\n");
        return 2;
    }
    const std::string binary = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QGuiApplication app(argc, argv);
    QTemporaryDir work;

    const std::size_t expected = 1 + (kRows / bench::kRowsPerPage + 1) + kRows;
    const QString cookies = work.filePath(QStringLiteral("cookies.txt"));
    const bench::ListingServices first(kRows);
    if (CollectInBinary(binary, first, cookies) < 0 || first.requests().size() != expected) {
        std::printf("the first collection did not finish (%zu of %zu requests)\n", first.requests().size(), expected);
        std::printf("binary ratio: none (goal 1.15)\n");
        return 1;
    }
    const auto replayOnce = [&first] {
        const bench::ListingServices replayed(kRows);
        return bench::Replay(first.requestsTo(replayed), &ReplayRead);
    };

    std::vector<double> ratios, walls, replays;
    bool complete = true;
    for (int run = 0; run < runs; ++run) {
        const double before = replayOnce();
        const bench::ListingServices services(kRows);
        const double wall = CollectInBinary(binary, services, cookies);
        const double after = replayOnce();
        if (wall < 0 || services.requestsTo(first) != first.requests()) {
            std::printf("run %d: the collection did not finish or asked otherwise (%zu of %zu requests)\n", run + 1,
                        services.requests().size(), expected);
            std::fflush(stdout);
            complete = false;
            continue;
        }
        const double baseline = (before + after) / 2;
        std::printf("run %d: %zu requests, binary %.3f s, replays %.3f and %.3f s: ratio %.3f\n", run + 1,
                    services.requests().size(), wall, before, after, wall / baseline);
        std::fflush(stdout);
        walls.push_back(wall);
        replays.push_back(baseline);
        ratios.push_back(wall / baseline);
    }
    if (ratios.empty()) {
        std::printf("binary ratio: none (goal 1.15)\n");
        return 1;
    }
    bench::PrintSpread("binary wall time:   ", walls, " s");
    bench::PrintSpread("replay (mean of 2): ", replays, " s");
    const bench::Spread ratio = bench::PrintSpread("binary / replay:    ", ratios);
    std::printf("binary ratio: %.3f (goal 1.15)\n", ratio.median);
    return complete ? 0 : 1;
}
