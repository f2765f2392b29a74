// The grid reset of a new start on a full grid: ResetResultGrid run on a worker thread, as the
// collection runs it, while the UI thread runs its event loop, over the window's grid holding
// 1,024 to 65,536 data rows of seven cells like a collection's. The time runs from the call to
// the moment the UI thread has run every operation of the reset and told the view of them. Prints
// each size's median and range and its time a row (the same at every size when it is linear).
// Goal: 65,536 rows in 50 ms or less.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include "BenchServices.h"
#include "app/Globals.h"
#include "platform/EGrid.h"
#include "ui/GridLayout.h"
#include "ui/MainWindow.h"
#include "ui/Units.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rows as a collection leaves them: keyword, rank, volume, indexed count, resolved address, title.
void Fill(int rows)
{
    platform::EGrid& grid = ui::高级表格1();
    const platform::Text keyword = platform::Gbk("测试关键字");
    const platform::Text title = platform::Gbk("网页标题，第");
    for (int row = 1; row <= rows; ++row) {
        const platform::Text number = platform::ToText(row);
        platform::InsertRow(grid, number, row);
        const platform::Text cells[] = {
            keyword + number, "1", "100", "2000", "http://resolved.example/" + number + ".html", title + number};
        for (int column = 1; column < 7; ++column)
            platform::SetCellData(grid, row, column, cells[column - 1]);
    }
    // The filled grid laid out and painted, as it stands when the user starts anew.
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

double TimedReset()
{
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::thread worker([&] {
        ResetResultGrid();
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents(); // what the reset left for the event loop: the view's notice
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    worker.join();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    InitGlobals();
    auto window = ui::LoadStartWindow({&FitGridToWindow, nullptr, nullptr, nullptr, nullptr});
    window->show();
    QCoreApplication::processEvents();

    constexpr int kRuns = 5;
    std::printf("platform %s, %d runs a size\n", qPrintable(QGuiApplication::platformName()), kRuns);
    double largest = 0;
    bool whole = true;
    for (const int rows : {1024, 4096, 16384, 65536}) {
        std::vector<double> times;
        for (int run = 0; run < kRuns; ++run) {
            Fill(rows);
            times.push_back(TimedReset());
            whole = whole && platform::RowCount(ui::高级表格1()) == 1;
        }
        const bench::Spread spread = bench::SpreadOf(times);
        std::printf("%6d rows: %8.2f ms median (%.2f-%.2f), %.3f us a row\n", rows, spread.median * 1e3,
                    spread.min * 1e3, spread.max * 1e3, spread.median * 1e6 / rows);
        largest = spread.median;
    }
    if (!whole)
        std::printf("a reset left data rows behind\n");
    std::printf("grid-reset seconds: %.4f (65,536 rows, goal <= 0.050)\n", largest);
    window.reset();
    ReleaseGlobals();
    return whole ? 0 : 1;
}
