/*
 * Checks how ResetResultGrid and FitGridToWindow lay out the result grid: header texts, column
 * widths and outer size, in normal and maximised windows and from a worker thread. Each test loads
 * a fresh start window with FitGridToWindow as its handler for moves and state changes, so
 * maximising the window is what runs the fit, while the tests call the reset themselves. The
 * helpers read the grid back through the platform functions and compare it with the expected rows
 * and widths.
 */
#include "ui/GridLayout.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>

#include "UiTestSupport.h"
#include "app/Globals.h"
#include "platform/EGrid.h"
#include "platform/StopToken.h"
#include "platform/Text.h"
#include "platform/Unit.h"
#include "ui/MainWindow.h"
#include "ui/Units.h"

using platform::CellValue;
using platform::Gbk;
using platform::Text;

namespace {

// The widths after a reset in a normal window; when maximised, column 5 gets 500 instead of 200.
const std::vector<int> kLayoutWidths = {50, 120, 50, 50, 50, 200, 300};
// The widths before any reset, as the window is loaded.
const std::vector<int> kDesignWidths = {60, 60, 60, 60, 60, 60, 60};

std::vector<int> Widths()
{
    std::vector<int> widths;
    for (int column = 0; column < platform::ColumnCount(ui::高级表格1()); ++column)
        widths.push_back(platform::ColumnWidth(ui::高级表格1(), column));
    return widths;
}

// std::get accepts a Text cell only, so a cell holding another kind of value fails the test
// instead of comparing as text.
std::vector<Text> Row(int row)
{
    std::vector<Text> cells;
    for (int column = 0; column < platform::ColumnCount(ui::高级表格1()); ++column)
        cells.push_back(std::get<Text>(platform::GetCellData(ui::高级表格1(), row, column)));
    return cells;
}

std::vector<Text> Headers()
{
    std::vector<Text> headers;
    for (const char* text : {"序号", "关键字", "排名", "搜索量", "收录量", "网址", "网页标题"})
        headers.push_back(Gbk(text));
    return headers;
}

// Row 0 is the header, so data starts at row 1. InsertRow fills column 0 with the number and the
// loop fills columns 1 to 6: row 3 reads "3", then "r3" six times.
void FillRows(int rows)
{
    platform::EGrid& grid = ui::高级表格1();
    for (int row = 1; row <= rows; ++row) {
        platform::InsertRow(grid, platform::ToText(row), row);
        for (int column = 1; column < 7; ++column)
            platform::SetCellData(grid, row, column, "r" + platform::ToText(row));
    }
}

} // namespace

class GridLayoutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only the first handler is set, as no test here clicks a button or types.
        m_window = ui::LoadStartWindow({&FitGridToWindow, nullptr, nullptr, nullptr, nullptr});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        uitest::Settle();
    }
    void TearDown() override { m_window.reset(); }

    void Maximise()
    {
        // The change of state arrives through events, so the size is worth reading only once the
        // window reports itself maximised.
        m_window->showMaximized();
        ASSERT_TRUE(uitest::PumpUntil([&] { return m_window->isMaximized(); }));
        uitest::Settle();
    }

    // The size the fit gives the grid in a maximised window. A normal window of 820 by 636 would
    // yield 800 by 516, not the 824 by 528 the grid keeps there, so the two cases cannot be
    // confused.
    QSize FittedGridSize() const
    {
        return {platform::OuterWidth(*m_window) - 20, platform::OuterHeight(*m_window) - 120};
    }

    std::unique_ptr<ui::MainWindow> m_window;
};

TEST_F(GridLayoutTest, TheFirstResetWritesTheHeaderRowAndTheColumnLayout)
{
    EXPECT_EQ(Widths(), kDesignWidths); // the load-time fit found the window normal
    ResetResultGrid();
    EXPECT_EQ(platform::RowCount(ui::高级表格1()), 1);
    EXPECT_EQ(Widths(), kLayoutWidths);
    EXPECT_EQ(Row(0), Headers());
    EXPECT_EQ(ui::高级表格1().size(), QSize(824, 528));
}

TEST_F(GridLayoutTest, AResetAfterThirtyFiveRowsLeavesTheHeaderRowAlone)
{
    FillRows(35);
    // An odd width in column 2, so that the reset has to set that column again.
    platform::SetColumnWidth(ui::高级表格1(), 2, 13);
    ResetResultGrid();
    EXPECT_EQ(platform::RowCount(ui::高级表格1()), 1);
    EXPECT_EQ(Row(0), Headers());
    EXPECT_EQ(Widths(), kLayoutWidths);
    // The next collection's first row follows the header row.
    platform::InsertRow(ui::高级表格1(), "1", 1);
    EXPECT_EQ(Row(1), std::vector<Text>({"1", "", "", "", "", "", ""}));
}

TEST_F(GridLayoutTest, AResetInAMaximisedWindowWidensTheGridAndItsLastTwoColumns)
{
    Maximise();
    FillRows(3);
    // Maximising has already fitted the grid. Column 5 and the grid's width are spoilt here so
    // that the checks below see the work of the reset and not what that earlier fit left.
    platform::SetColumnWidth(ui::高级表格1(), 5, 77);
    platform::SetUnitWidth(ui::高级表格1(), 100);
    ResetResultGrid();
    EXPECT_EQ(Widths(), (std::vector<int>{50, 120, 50, 50, 50, 500, 300}));
    EXPECT_EQ(ui::高级表格1().size(), FittedGridSize());
    EXPECT_EQ(ui::高级表格1().pos(), QPoint(8, 56));
    EXPECT_EQ(platform::RowCount(ui::高级表格1()), 1);
}

TEST_F(GridLayoutTest, MaximisingBeforeAnyCollectionChangesOnlyTheGridsSizeAndLastTwoColumns)
{
    Maximise();
    // Columns 0 to 4 keep their 60, since only the fit has run. The header row is still blank for
    // the same reason: its texts come with a reset.
    EXPECT_EQ(Widths(), (std::vector<int>{60, 60, 60, 60, 60, 500, 300}));
    EXPECT_EQ(ui::高级表格1().size(), FittedGridSize());
    EXPECT_EQ(ui::高级表格1().pos(), QPoint(8, 56));
    EXPECT_EQ(Row(0), std::vector<Text>(7));
    EXPECT_EQ(QSize(platform::OuterWidth(*m_window), platform::OuterHeight(*m_window)),
              QGuiApplication::primaryScreen()->availableGeometry().size());
}

TEST_F(GridLayoutTest, LeavingTheMaximisedStateOrMovingANormalWindowChangesNothing)
{
    ResetResultGrid();
    Maximise();
    const QSize fitted = ui::高级表格1().size();
    const std::vector<int> widths = Widths();
    // Makes sure the size compared below is the fitted one; otherwise "unchanged" would prove
    // nothing.
    ASSERT_EQ(fitted, FittedGridSize());

    m_window->showMinimized(); // minimising a maximised window
    ASSERT_TRUE(uitest::PumpUntil([&] { return m_window->isMinimized(); }));
    uitest::Settle();
    EXPECT_EQ(ui::高级表格1().size(), fitted);
    EXPECT_EQ(Widths(), widths);

    m_window->showNormal(); // restoring
    // Both flags must be gone, because a window minimised from the maximised state could also come
    // back maximised.
    ASSERT_TRUE(uitest::PumpUntil([&] { return !m_window->isMinimized() && !m_window->isMaximized(); }));
    uitest::Settle();
    EXPECT_EQ(ui::高级表格1().size(), fitted);
    EXPECT_EQ(Widths(), widths);

    m_window->move(m_window->pos() + QPoint(15, 15)); // moving a normal window
    uitest::Settle();
    EXPECT_EQ(ui::高级表格1().size(), fitted);
    EXPECT_EQ(Widths(), widths);

    // The next reset in the normal window narrows column 5 again; the grid keeps its size.
    ResetResultGrid();
    EXPECT_EQ(Widths(), kLayoutWidths);
    EXPECT_EQ(ui::高级表格1().size(), fitted);
}

TEST_F(GridLayoutTest, AWorkersResetRunsWholeAndAStoppedOneChangesNothing)
{
    FillRows(35);
    platform::StopSource collection;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        platform::CurrentStopTokenScope scope(collection.token());
        ResetResultGrid();
        done = true;
    });
    // Events are handled until the worker is done, so a reset that needs the UI thread can finish;
    // joining first would block that thread.
    ASSERT_TRUE(uitest::PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(platform::RowCount(ui::高级表格1()), 1);
    EXPECT_EQ(Row(0), Headers());
    EXPECT_EQ(Widths(), kLayoutWidths);

    FillRows(5);
    // Stopped before the second worker starts, so its reset meets the request from the outset. The
    // five new rows and the header make the 6 rows expected below.
    collection.requestStop();
    LoopIndex = 0;
    bool refused = false;
    std::thread stopped([&] {
        platform::CurrentStopTokenScope scope(collection.token());
        try {
            // The exception has to be caught on this thread, as one that left the thread's
            // function would end the program. `refused` needs no atomic: it is read only after the
            // join.
            ResetResultGrid();
        } catch (const platform::ThreadStopped&) {
            refused = true;
        }
    });
    stopped.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(platform::RowCount(ui::高级表格1()), 6);
    EXPECT_EQ(Row(3), std::vector<Text>({"3", "r3", "r3", "r3", "r3", "r3", "r3"}));
    // Still the 0 set before the worker ran, so the refused reset did not leave a loop count
    // behind.
    EXPECT_EQ(LoopIndex, 0);
}
