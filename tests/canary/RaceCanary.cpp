// A deliberate race between a collection worker and the UI thread, run under ThreadSanitizer with
// the project's own suppressions and options: the run must report it. Were the suppressions or
// the options to hide it, they would hide the project's real races as well.
//
//   race_canary grid    a worker inserts grid rows behind the dispatcher's back while the UI
//                       thread paints the grid (the UI thread's stack passes through Qt's paint
//                       and event handling)
//   race_canary global  a worker writes a program global that the UI thread reads in a timer
//
// Exits with 0 when the race went unreported; ThreadSanitizer ends it with its own code first.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <QApplication>
#include <QTimer>

#include "app/Globals.h"
#include "platform/EGrid.h"
#include "platform/GridModel.h"
#include "platform/Threads.h"

namespace {

constexpr auto kRaceTime = std::chrono::milliseconds(500);

platform::EGrid* g_grid = nullptr;
std::atomic<bool> g_over{false};

// Bypasses the dispatcher on purpose: InsertRow would hand the insert to the UI thread, which
// paints the grid from the same rows meanwhile.
void InsertRowsDirectly()
{
    auto* model = static_cast<platform::GridModel*>(g_grid->model());
    for (int i = 0; i < 2000 && !g_over.load(); ++i)
        model->insertGridRow(model->gridRows(), std::to_string(i));
}

// Bypasses StoreGlobal and the one-collection rule on purpose.
void WriteAGlobalDirectly()
{
    // Not in a tight loop: a write the worker made millions of events ago is one whose stack
    // ThreadSanitizer may no longer restore.
    for (int i = 0; !g_over.load(); ++i) {
        PageNumber = i;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool grid = argc == 2 && std::strcmp(argv[1], "grid") == 0;
    const bool global = argc == 2 && std::strcmp(argv[1], "global") == 0;
    if (!grid && !global) {
        std::fprintf(stderr, "usage: race_canary grid|global\n");
        return 2;
    }
    QApplication app(argc, argv);

    platform::EGrid view(3, 7);
    view.show();
    g_grid = &view;

    std::size_t seen = 0;
    QTimer ui;
    QObject::connect(&ui, &QTimer::timeout, [&] {
        if (grid)
            view.viewport()->repaint();
        else
            seen += static_cast<std::size_t>(PageNumber);
    });
    ui.start(1);

    int worker = 0;
    platform::StartThread(grid ? &InsertRowsDirectly : &WriteAGlobalDirectly, worker);
    QTimer::singleShot(kRaceTime, [] { g_over.store(true); });
    // The worker's last step waits for the UI thread, which runs until the worker has ended.
    QTimer end;
    QObject::connect(&end, &QTimer::timeout, [&] {
        if (g_over.load() && !platform::IsThreadActive(worker))
            QCoreApplication::quit();
    });
    end.start(5);
    QApplication::exec();
    platform::JoinThread(worker);

    std::printf("race_canary %s: no race was reported (%zu)\n", argv[1], seen);
    return 0;
}
