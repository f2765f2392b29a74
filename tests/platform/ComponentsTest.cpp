/*
 * Drives the platform widgets through free functions such as SetCellData and SetPanelText, then
 * checks both the stored bytes and what Qt shows or paints. Tests call Settle() between a change
 * and a look at the laid-out or painted result, and PumpUntil() keeps the UI thread serving a
 * worker's calls. WhenModal() has to be armed before the call that opens a dialog, because that
 * call returns only once the dialog is answered. Grid row 0 and column 0 are the view's headers,
 * so with one fixed row grid cell (1, 3) is model cell (0, 2).
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QDesktopServices>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "platform/Button.h"
#include "platform/CommonDlg.h"
#include "platform/EGrid.h"
#include "platform/EditBox.h"
#include "platform/HyperLinker.h"
#include "platform/MessageBox.h"
#include "platform/StatusBar.h"
#include "platform/StopToken.h"
#include "platform/Text.h"
#include "platform/Unit.h"
#include "ui/UiTestSupport.h"

using platform::CellValue;
using platform::EGrid;
using platform::Gbk;
using platform::Text;

namespace {

// The answer for a cell outside the grid: a bool, which differs from the empty Text that an empty
// cell inside it gives.
const CellValue kOutside{false};

// Everything about a grid that an operation could change.
struct GridSnapshot
{
    // Row by row, the title column included; equal cell lists alone do not prove equal shapes,
    // which the widths and heights settle.
    std::vector<Text> cells;
    std::vector<int> widths;
    std::vector<int> heights;
    int fixedRows;
    bool operator==(const GridSnapshot& other) const
    {
        return cells == other.cells && widths == other.widths && heights == other.heights &&
               fixedRows == other.fixedRows;
    }
};

// Reads the grid through the same public calls the tests use. std::get<Text> throws if a cell
// inside the counted range answers with the outside value, so a wrong row or column count cannot
// pass unnoticed.
GridSnapshot Snapshot(const EGrid& grid)
{
    GridSnapshot snapshot{{}, {}, {}, grid.fixedRowCount()};
    for (int row = 0; row < platform::RowCount(grid); ++row) {
        snapshot.heights.push_back(platform::RowHeight(grid, row));
        for (int column = 0; column < platform::ColumnCount(grid); ++column)
            snapshot.cells.push_back(std::get<Text>(platform::GetCellData(grid, row, column)));
    }
    for (int column = 0; column < platform::ColumnCount(grid); ++column)
        snapshot.widths.push_back(platform::ColumnWidth(grid, column));
    return snapshot;
}

// Column 0 of every row, the header row first: a fresh grid with two added rows gives "", "1",
// "2".
std::vector<Text> Titles(const EGrid& grid)
{
    std::vector<Text> titles;
    for (int row = 0; row < platform::RowCount(grid); ++row)
        titles.push_back(std::get<Text>(platform::GetCellData(grid, row, 0)));
    return titles;
}

// Types `name` into the dialog's file name box and presses its Save or Open button.
void Choose(QFileDialog& chooser, const QString& name)
{
    // The name Qt gives the line edit in its own, non-native dialog. The ASSERT below leaves only
    // this helper, not the test that called it.
    auto* typed = chooser.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(typed, nullptr);
    typed->setText(name);
    // QFileDialog declares accept() protected while QDialog has it public; the call is virtual, so
    // the file dialog's own checks still run.
    static_cast<QDialog&>(chooser).accept();
}

// A grid of the design with data rows titled 1 to `rows`.
void AddRows(EGrid& grid, int rows)
{
    // On a grid that holds only its header, position i equals the row count at that moment, so the
    // row titled i ends up as grid row i.
    for (int i = 1; i <= rows; ++i)
        platform::InsertRow(grid, platform::ToText(i), i);
}

} // namespace

TEST(EGrid, StartsAsOneEmptyHeaderRowOfSevenDefaultColumns)
{
    EGrid grid(1, 7);
    EXPECT_EQ(platform::RowCount(grid), 1);
    EXPECT_EQ(platform::ColumnCount(grid), 7);
    EXPECT_EQ(grid.fixedRowCount(), 1);
    EXPECT_EQ(platform::RowHeight(grid, 0), 24);
    // An untouched cell answers with an empty Text, not with the outside value.
    for (int column = 0; column < 7; ++column) {
        EXPECT_EQ(platform::ColumnWidth(grid, column), 60) << column;
        EXPECT_EQ(platform::GetCellData(grid, 0, column), CellValue(Text())) << column;
    }
}

TEST(EGrid, RefusesEveryIndexOutsideTheGridAndChangesNothing)
{
    EGrid grid(1, 7);
    AddRows(grid, 2);
    platform::SetCellData(grid, 0, 3, "header");
    platform::SetCellData(grid, 2, 6, "cell");
    // The header and the last cell are filled first, so that a refused call which wrote to a
    // neighbouring or clamped index would show in the comparison.
    const GridSnapshot before = Snapshot(grid);
    // The grid has rows 0 to 2 and columns 0 to 6, so 3 and 7 are the first indexes past the end
    // and -1 the one before the start. The width of -1 is the one case with a valid column and a
    // bad value.
    const struct
    {
        const char* call;
        std::function<bool()> op;
    } refused[] = {
        {"DeleteRow(-1)", [&] { return platform::DeleteRow(grid, -1); }},
        {"DeleteRow(3)", [&] { return platform::DeleteRow(grid, 3); }},
        {"SetColumnWidth(-1, 10)", [&] { return platform::SetColumnWidth(grid, -1, 10); }},
        {"SetColumnWidth(7, 10)", [&] { return platform::SetColumnWidth(grid, 7, 10); }},
        {"SetColumnWidth(2, -1)", [&] { return platform::SetColumnWidth(grid, 2, -1); }},
        {"SetCellData(-1, 0)", [&] { return platform::SetCellData(grid, -1, 0, "x"); }},
        {"SetCellData(3, 0)", [&] { return platform::SetCellData(grid, 3, 0, "x"); }},
        {"SetCellData(0, -1)", [&] { return platform::SetCellData(grid, 0, -1, "x"); }},
        {"SetCellData(0, 7)", [&] { return platform::SetCellData(grid, 0, 7, "x"); }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.call);
        EXPECT_FALSE(c.op());
        // Compared after each call, so the trace names the very call that changed something.
        EXPECT_TRUE(Snapshot(grid) == before);
    }
    for (const auto& [row, column] : {std::pair{-1, 0}, {3, 0}, {0, -1}, {0, 7}, {-1, -1}}) {
        EXPECT_EQ(platform::GetCellData(grid, row, column), kOutside) << row << "," << column;
    }
    // -1 cannot be mistaken for a real size, since SetColumnWidth refuses negative widths and 0 is
    // a valid one.
    EXPECT_EQ(platform::ColumnWidth(grid, -1), -1);
    EXPECT_EQ(platform::ColumnWidth(grid, 7), -1);
    EXPECT_EQ(platform::RowHeight(grid, 3), -1);
}

TEST(EGrid, ColumnWidthsAreTakenExactlyAndColumnZeroIsTheTitleColumnsWidth)
{
    EGrid grid(1, 7);
    grid.resize(700, 300);
    grid.show();
    // 0 and 1 are narrower than a header section usually allows, and 2000 is wider than the 700
    // pixel window: none of them may be clamped.
    for (const auto& [column, width] : {std::pair{0, 50}, {1, 0}, {5, 2000}, {6, 1}}) {
        EXPECT_TRUE(platform::SetColumnWidth(grid, column, width));
        EXPECT_EQ(platform::ColumnWidth(grid, column), width) << column;
    }
    uitest::Settle();
    // The view lays the title column out at that width, and the cells start right after it.
    EXPECT_EQ(grid.verticalHeader()->width(), 50);
    // A title column of width 0 has to vanish from the layout, not fall back to some minimum
    // width.
    EXPECT_TRUE(platform::SetColumnWidth(grid, 0, 0));
    uitest::Settle();
    EXPECT_EQ(grid.verticalHeader()->width(), 0);
}

TEST(EGrid, InsertRowPlacesTheRowWhereItsPositionSays)
{
    // Before each insertion the grid holds row 0 and the rows titled 1 and 2. Only positions 1 and
    // 2 lie between the fixed-row count and the row count, so only they insert; every other value
    // appends.
    const struct
    {
        std::optional<int> position;
        std::vector<Text> titles;
    } cases[] = {
        {std::nullopt, {"", "1", "2", "new"}}, // appended
        {1, {"", "new", "1", "2"}},            // the first data row
        {2, {"", "1", "new", "2"}},            // the last row moves down
        {0, {"", "1", "2", "new"}},            // below the fixed-row count
        {-4, {"", "1", "2", "new"}},
        {3, {"", "1", "2", "new"}}, // the row count itself
        {90, {"", "1", "2", "new"}},
    };
    for (const auto& c : cases) {
        // -99 marks the case without a position in the trace; no case uses it as a real one.
        SCOPED_TRACE(c.position ? *c.position : -99);
        EGrid grid(1, 7);
        AddRows(grid, 2);
        EXPECT_TRUE(platform::InsertRow(grid, "new", c.position));
        EXPECT_EQ(Titles(grid), c.titles);
        // Finds the new row by its title, so that the checks below follow it to wherever this case
        // put it.
        int added = 0;
        while (Titles(grid)[static_cast<std::size_t>(added)] != "new")
            ++added;
        for (int column = 1; column < 7; ++column)
            EXPECT_EQ(platform::GetCellData(grid, added, column), CellValue(Text()));
        // The new row takes the default height, which the untouched header row still has.
        EXPECT_EQ(platform::RowHeight(grid, added), platform::RowHeight(grid, 0));
    }
}

TEST(EGrid, CellsKeepTheirBytesAndShowThemAsTheyAre)
{
    EGrid grid(1, 7);
    AddRows(grid, 1);
    // Gbk turns the UTF-8 literal into the GBK bytes a Text holds; the tags, the entity and the
    // trailing space must survive storing and showing.
    const Text markup = Gbk("关键字 &amp; <b>粗</b> ");
    const Text broken = "ab\x81"; // a lead byte without its second byte
    // One cell of each kind: the corner, a column header, a row title and two ordinary cells, one
    // of which holds bytes that are not valid GBK.
    const struct
    {
        int row, column;
        Text value;
    } cells[] = {{0, 0, Gbk("序号")}, {0, 3, markup}, {1, 0, "17"}, {1, 5, broken}, {1, 6, markup}};
    for (const auto& c : cells)
        EXPECT_TRUE(platform::SetCellData(grid, c.row, c.column, c.value));
    for (const auto& c : cells)
        EXPECT_EQ(platform::GetCellData(grid, c.row, c.column), CellValue(c.value)) << c.row << "," << c.column;

    // Row 0 is the view's header, column 0 its row titles; texts are shown as they are, tags too.
    const QAbstractItemModel& model = *grid.model();
    // The model leaves out the grid's first row and column: header 2 is grid cell (0, 3), row
    // title 0 is (1, 0), and model cell (0, 4) is (1, 5).
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), platform::ToQString(markup));
    EXPECT_EQ(model.headerData(0, Qt::Vertical).toString(), QStringLiteral("17"));
    EXPECT_EQ(model.data(model.index(0, 4)).toString(), platform::ToQString(broken));
    // Compared with a literal instead of ToQString(markup), so the conversion is tested here as
    // well.
    EXPECT_EQ(model.data(model.index(0, 5)).toString(), QStringLiteral("关键字 &amp; <b>粗</b> "));
}

TEST(EGrid, CellZeroZeroIsDrawnInTheCorner)
{
    EGrid grid(1, 7);
    grid.resize(500, 200);
    grid.show();
    // QTableView offers no accessor for its corner button. It is a direct child of the view, and
    // limiting the search to those keeps out buttons nested deeper.
    auto* corner = grid.findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(corner, nullptr);
    uitest::Settle();
    const QImage empty = corner->grab().toImage();
    platform::SetCellData(grid, 0, 0, Gbk("序号"));
    uitest::Settle();
    // Only a difference from the empty corner is asked for, because the exact pixels depend on the
    // font.
    EXPECT_NE(corner->grab().toImage(), empty);
}

TEST(EGrid, GridLinesAreLightGreyAndTheFocusedCellIsOutlinedInBlack)
{
    EGrid grid(1, 7);
    AddRows(grid, 3);
    grid.resize(600, 200);
    grid.show();
    uitest::Settle();
    const QImage plain = grid.viewport()->grab().toImage();
    // The view draws each cell's line along its right edge.
    const int lineX = grid.columnViewportPosition(0) + grid.columnWidth(0) - 1;
    // Ten pixels into a row 24 high, well away from the horizontal lines, so only the vertical
    // line can give this colour.
    EXPECT_EQ(plain.pixelColor(lineX, grid.rowViewportPosition(1) + 10), QColor(192, 192, 192));

    grid.setFocus();
    grid.setCurrentIndex(grid.model()->index(1, 1));
    // setCurrentIndex also selects the cell, and the highlight would paint over the white centre
    // that is checked below. Clearing the selection leaves the current cell, and with it the
    // outline, in place.
    grid.selectionModel()->clearSelection();
    uitest::Settle();
    const QImage focused = grid.viewport()->grab().toImage();
    const QRect cell = grid.visualRect(grid.model()->index(1, 1));
    // The middle of the top edge belongs to the outline and the centre to the cell's background:
    // the focus draws a frame, not a fill.
    EXPECT_EQ(focused.pixelColor(cell.left() + cell.width() / 2, cell.top()), QColor(0, 0, 0));
    EXPECT_EQ(focused.pixelColor(cell.center()), QColor(255, 255, 255));
}

TEST(EGrid, DeleteRowMovesTheRowsBelowUp)
{
    EGrid grid(1, 7);
    AddRows(grid, 4);
    platform::SetCellData(grid, 3, 2, "third");
    // Rows 3 and 4 become 2 and 3, so the text written to (3, 2) is found at (2, 2) afterwards,
    // and the next deletion, at row 3, takes the last row.
    EXPECT_TRUE(platform::DeleteRow(grid, 2));
    EXPECT_EQ(Titles(grid), (std::vector<Text>{"", "1", "3", "4"}));
    EXPECT_EQ(platform::GetCellData(grid, 2, 2), CellValue(Text("third")));
    EXPECT_TRUE(platform::DeleteRow(grid, 3));
    EXPECT_EQ(Titles(grid), (std::vector<Text>{"", "1", "3"}));
}

// What the view shows of the grid: its data rows' titles (the vertical header) and their cells.
std::vector<QString> ViewRows(const EGrid& grid)
{
    // Each row becomes its title and cells joined by '|', the same form GridRows builds from the
    // grid's own data, so the two lists can be compared directly.
    std::vector<QString> rows;
    const QAbstractItemModel& model = *grid.model();
    for (int row = 0; row < model.rowCount(); ++row) {
        QString line = model.headerData(row, Qt::Vertical, Qt::DisplayRole).toString();
        for (int column = 0; column < model.columnCount(); ++column)
            line += QLatin1Char('|') + model.data(model.index(row, column), Qt::DisplayRole).toString();
        rows.push_back(line);
    }
    return rows;
}

// The grid's own account of its data rows, in the form ViewRows gives. It starts at row 1 because
// the header row is no row of the model, so the two match only while the grid has one fixed row.
std::vector<QString> GridRows(const EGrid& grid)
{
    std::vector<QString> rows;
    for (int row = 1; row < platform::RowCount(grid); ++row) {
        QString line = platform::ToQString(std::get<Text>(platform::GetCellData(grid, row, 0)));
        for (int column = 1; column < platform::ColumnCount(grid); ++column)
            line += QLatin1Char('|') + platform::ToQString(std::get<Text>(platform::GetCellData(grid, row, column)));
        rows.push_back(line);
    }
    return rows;
}

TEST(EGrid, RemovalsInARunReachTheViewAsOneAndLeaveItShowingTheGrid)
{
    EGrid grid(1, 7);
    grid.resize(600, 400);
    grid.show();
    // Qt's tester follows the model's signals and aborts on an inconsistency, such as a row count
    // that does not fit an announced removal. It is attached before the rows are added, so the
    // insertions are checked too.
    QAbstractItemModelTester checker(grid.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    AddRows(grid, 30);
    for (int row = 1; row <= 30; ++row)
        platform::SetCellData(grid, row, 3, "c" + platform::ToText(row));
    // The ranges are in model rows, each one less than the grid row.
    std::vector<std::pair<int, int>> announced;
    QObject::connect(grid.model(), &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int first, int last) { announced.emplace_back(first, last); });
    uitest::Settle();

    // From the end, then from row 1 on, then one elsewhere, then from the end again: four runs.
    for (int row = 30; row >= 26; --row)
        EXPECT_TRUE(platform::DeleteRow(grid, row));
    // The rows move up after each removal, so row 1 three times takes the titles 1, 2 and 3.
    // Titles 4 to 25 remain as rows 1 to 22.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(platform::DeleteRow(grid, 1));
    EXPECT_TRUE(platform::DeleteRow(grid, 10));  // the row titled 13
    EXPECT_TRUE(platform::DeleteRow(grid, 21));  // titled 25, the last
    EXPECT_TRUE(platform::DeleteRow(grid, 20));  // titled 24
    EXPECT_FALSE(platform::DeleteRow(grid, 20)); // outside the grid now

    // The grid answers for its rows at once, before the view has heard of the last run.
    std::vector<Text> titles{""};
    // Titles 4 to 23 without 13 are 19 rows, which with the header make a row count of 20.
    for (int title = 4; title <= 23; ++title)
        if (title != 13)
            titles.push_back(platform::ToText(title));
    EXPECT_EQ(Titles(grid), titles);
    // Up to row 9 a title is its row plus 3; from row 10 on it is the row plus 4, because 13 is
    // gone.
    EXPECT_EQ(platform::GetCellData(grid, 9, 3), CellValue(Text("c12")));
    EXPECT_EQ(platform::GetCellData(grid, 10, 3), CellValue(Text("c14")));
    EXPECT_EQ(platform::GetCellData(grid, 19, 3), CellValue(Text("c23")));
    EXPECT_EQ(platform::RowHeight(grid, 19), EGrid::kDefaultRowHeight);
    EXPECT_EQ(platform::RowHeight(grid, 20), -1);

    uitest::Settle();
    // Each range uses the numbering from the start of its run: grid rows 30 down to 26 are model
    // rows 25 to 29, and grid rows 21 and 20, removed in that order, are 19 to 20. Eleven removals
    // thus reach the view as four.
    EXPECT_EQ(announced, (std::vector<std::pair<int, int>>{{25, 29}, {0, 2}, {9, 9}, {19, 20}}));
    EXPECT_EQ(ViewRows(grid), GridRows(grid));
    EXPECT_EQ(grid.verticalHeader()->count(), 19);

    // Any other change first tells the view of the run before it.
    announced.clear();
    // Grid row 19 is model row 18. The removal is still pending when SetCellData is called, and
    // there is no Settle() in between, so the announcement has to come from SetCellData itself.
    EXPECT_TRUE(platform::DeleteRow(grid, 19));
    platform::SetCellData(grid, 1, 2, "after");
    EXPECT_EQ(announced, (std::vector<std::pair<int, int>>{{18, 18}}));
    EXPECT_TRUE(platform::DeleteRow(grid, 1));
    // An insertion also announces the pending run first; otherwise the view would apply the new
    // row to rows that are already gone.
    platform::InsertRow(grid, "new");
    EXPECT_EQ(announced, (std::vector<std::pair<int, int>>{{18, 18}, {0, 0}}));
    EXPECT_EQ(ViewRows(grid), GridRows(grid));
    EXPECT_EQ(Titles(grid).back(), Text("new"));
    EXPECT_EQ(platform::GetCellData(grid, 1, 2), CellValue(Text(""))); // "after" stood in the removed row
}

TEST(EGrid, DeletingTheFixedRowLowersTheFixedRowCountUntilTheNextReset)
{
    EGrid grid(1, 7);
    grid.show();
    AddRows(grid, 1);
    platform::SetCellData(grid, 0, 1, "head");
    // A width other than the default, to show below that removing the header row leaves the column
    // sizes alone.
    platform::SetColumnWidth(grid, 3, 90);

    EXPECT_TRUE(platform::DeleteRow(grid, 0));
    EXPECT_EQ(grid.fixedRowCount(), 0);
    EXPECT_EQ(Titles(grid), (std::vector<Text>{"1"}));
    // With no fixed row there is nothing for the horizontal header to show.
    EXPECT_TRUE(grid.horizontalHeader()->isHidden());
    EXPECT_EQ(platform::ColumnWidth(grid, 3), 90);
    // With no fixed row, position 0 is a place like any other.
    platform::InsertRow(grid, "2", 0);
    EXPECT_EQ(Titles(grid), (std::vector<Text>{"2", "1"}));

    // The reset keeps the two rows but makes the first of them the header again, so the model is
    // left with one row; the titles "2" and "1" are emptied like any other cell.
    platform::ResetGrid(grid);
    EXPECT_EQ(grid.fixedRowCount(), 1);
    EXPECT_EQ(platform::RowCount(grid), 2);
    EXPECT_FALSE(grid.horizontalHeader()->isHidden());
    EXPECT_EQ(Titles(grid), (std::vector<Text>{"", ""}));
    EXPECT_EQ(grid.model()->rowCount(), 1);
}

TEST(EGrid, ResetGridEmptiesEveryCellAndRestoresTheDesignSizes)
{
    EGrid grid(1, 7);
    AddRows(grid, 3);
    for (int column = 0; column < 7; ++column) {
        platform::SetCellData(grid, 0, column, "h");
        platform::SetCellData(grid, 2, column, "c");
        // Widths 10 to 16, all different from the default 60, so a column that the reset skips is
        // noticed.
        platform::SetColumnWidth(grid, column, 10 + column);
    }
    // Section 1 of the vertical header is grid row 2.
    grid.verticalHeader()->resizeSection(1, 40); // the user dragged row 2 higher
    platform::ResetGrid(grid);
    // A reset empties the rows but does not remove them: the header and the three added rows are
    // still there.
    EXPECT_EQ(platform::RowCount(grid), 4);
    EXPECT_EQ(platform::ColumnCount(grid), 7);
    EXPECT_EQ(grid.fixedRowCount(), 1);
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(platform::RowHeight(grid, row), 24) << row;
        for (int column = 0; column < 7; ++column)
            EXPECT_EQ(platform::GetCellData(grid, row, column), CellValue(Text())) << row << "," << column;
    }
    for (int column = 0; column < 7; ++column)
        EXPECT_EQ(platform::ColumnWidth(grid, column), 60) << column;
}

TEST(EGrid, EditingACellInPlaceStoresItsText)
{
    EGrid grid(1, 7);
    AddRows(grid, 1);
    grid.show();
    // A widget receives keyboard focus only in an active window, and the editor is looked up
    // through the focus below.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&grid));
    grid.setFocus();
    const QModelIndex cell = grid.model()->index(0, 2); // grid cell (1, 3)
    grid.setCurrentIndex(cell);
    grid.edit(cell);
    // edit() puts its editor into the cell and gives it the focus, which is the simplest way to
    // reach it from outside.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("排名 12"));
    QTest::keyClick(editor, Qt::Key_Return);
    uitest::Settle(); // the delegate commits from the event loop
    // The typed text is stored as GBK bytes, as SetCellData would have stored it.
    EXPECT_EQ(platform::GetCellData(grid, 1, 3), CellValue(Gbk("排名 12")));
}

TEST(EGrid, HoldsSixtyFiveThousandFiveHundredAndThirtySevenRows)
{
    EGrid grid(1, 7);
    grid.resize(800, 500);
    grid.show();
    // One more than 65536, so the last row index is 65536, which no longer fits into 16 bits and
    // would wrap round to 0.
    constexpr int kRows = 65537;
    for (int row = 1; row < kRows; ++row) {
        platform::InsertRow(grid, platform::ToText(row), row);
        platform::SetCellData(grid, row, 6, "t" + platform::ToText(row));
    }
    // Makes the view lay out and paint the last rows too, not only store them.
    grid.scrollToBottom();
    uitest::Settle();
    EXPECT_EQ(platform::RowCount(grid), kRows);
    EXPECT_EQ(platform::GetCellData(grid, kRows - 1, 0), CellValue(Text("65536")));
    EXPECT_EQ(platform::GetCellData(grid, kRows - 1, 6), CellValue(Text("t65536")));
    EXPECT_EQ(platform::GetCellData(grid, 40000, 0), CellValue(Text("40000")));
    EXPECT_EQ(platform::GetCellData(grid, kRows, 0), kOutside);
    // Going from the end upwards, the removals touch each other and form one run, so the view is
    // not told of each row separately.
    for (int row = kRows - 1; row >= 1; --row)
        platform::DeleteRow(grid, row);
    EXPECT_EQ(platform::RowCount(grid), 1);
}

TEST(EGrid, AWorkersOperationsRunOnTheUiThreadInOrderAndAStoppedOneIsRefused)
{
    EGrid grid(1, 7);
    grid.show();
    platform::StopSource collection;
    // Atomic because the UI thread polls it while the worker runs; rowsSeen is a plain int, as it
    // is read only after the join.
    std::atomic<bool> done{false};
    int rowsSeen = 0;
    std::thread worker([&] {
        // Ties the stop token to this thread for the length of the scope, which is how the grid
        // calls below learn that the worker has been stopped.
        platform::CurrentStopTokenScope scope(collection.token());
        for (int row = 1; row <= 100; ++row) {
            platform::InsertRow(grid, platform::ToText(row), row);
            platform::SetCellData(grid, row, 1, "k" + platform::ToText(row));
        }
        rowsSeen = platform::RowCount(grid);
        done = true;
    });
    // The worker's calls are carried out on this thread, so it has to keep its event loop running.
    // Joining at once would leave the worker waiting for the row count while this thread waits for
    // the worker.
    ASSERT_TRUE(uitest::PumpUntil([&] { return done.load(); }));
    worker.join();
    // The header and 100 inserted rows: the count is read only after all the insertions before it
    // have been carried out.
    EXPECT_EQ(rowsSeen, 101);
    EXPECT_EQ(platform::GetCellData(grid, 100, 0), CellValue(Text("100")));
    EXPECT_EQ(platform::GetCellData(grid, 57, 1), CellValue(Text("k57")));

    collection.requestStop();
    bool refused = false;
    std::thread stopped([&] {
        // The stop was requested before this thread began, so its first call is already too late.
        platform::CurrentStopTokenScope scope(collection.token());
        try {
            platform::InsertRow(grid, "late");
        } catch (const platform::ThreadStopped&) {
            refused = true;
        }
    });
    // Joined without pumping events, unlike the first worker. This works because the stopped call
    // throws on the worker's own thread and never waits for the UI thread.
    stopped.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(platform::RowCount(grid), 101);
}

// A worker that calls a component's member itself, not through the dispatcher, ends the program at
// once, naming the member: the call would race with the UI thread's own use of the widget.
TEST(ComponentsDeathTest, AMemberCalledFromAWorkerEndsTheProgramNamingIt)
{
    struct Case
    {
        // Has to appear in the message the program ends with, where it is matched as part of a
        // regular expression.
        const char* member;
        std::function<void(EGrid&, platform::StatusBar&, platform::HyperLinker&)> call;
    };
    // Reads are listed beside writes, since a read from another thread races just as well.
    const std::vector<Case> cases = {
        {"EGrid::insertGridRow", [](EGrid& grid, auto&, auto&) { grid.insertGridRow("1", std::nullopt); }},
        {"EGrid::setCellText", [](EGrid& grid, auto&, auto&) { grid.setCellText(0, 1, "x"); }},
        {"EGrid::cellData", [](EGrid& grid, auto&, auto&) { grid.cellData(0, 0); }},
        {"EGrid::gridRowCount", [](EGrid& grid, auto&, auto&) { grid.gridRowCount(); }},
        {"EGrid::resetGrid", [](EGrid& grid, auto&, auto&) { grid.resetGrid(); }},
        {"StatusBar::setPanelText", [](auto&, platform::StatusBar& bar, auto&) { bar.setPanelText(1, "x"); }},
        {"StatusBar::panelText", [](auto&, platform::StatusBar& bar, auto&) { bar.panelText(1); }},
        {"HyperLinker::visited", [](auto&, auto&, platform::HyperLinker& link) { link.visited(); }},
    };
    QWidget window;
    EGrid grid(1, 7, &window);
    platform::StatusBar bar({280, 450}, &window);
    platform::HyperLinker link("www.example.org", &window);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        // EXPECT_DEATH runs the statement in a child process, so the grid, bar and link here
        // survive every case and can be used for the next one.
        EXPECT_DEATH(std::thread([&] { c.call(grid, bar, link); }).join(),
                     std::string(c.member) + ".* must run on the UI thread");
    }
    // Through the dispatcher the same calls are what a worker is meant to make.
    std::thread worker([&] {
        platform::InsertRow(grid, "1");
        platform::SetPanelText(bar, 1, "x");
    });
    // The text is handed over without the worker waiting for it: it shows once the UI thread runs.
    EXPECT_TRUE(uitest::PumpUntil([&] { return platform::RowCount(grid) == 2 && bar.panelText(1) == "x"; }));
    // The condition above holds only after both calls have been carried out, so the worker has
    // nothing left to wait for.
    worker.join();
}

TEST(StatusBar, DocksAtTheBottomAcrossTheFullWidthWithPanelsOfFixedWidths)
{
    QWidget owner;
    owner.resize(820, 636);
    platform::StatusBar bar({280, 450}, &owner);
    owner.show();
    for (const QSize& size : {QSize(820, 636), QSize(1280, 900), QSize(500, 300)}) {
        owner.resize(size);
        // The bar follows each resize of its owner at once, without a Settle(): 20 pixels high and
        // flush with the lower edge, so at 820 by 636 it begins at y 616.
        EXPECT_EQ(bar.geometry(), QRect(0, size.height() - 20, size.width(), 20)) << size.width();
        EXPECT_EQ(bar.panelRect(0), QRect(0, 0, 280, 20));
        EXPECT_EQ(bar.panelRect(1), QRect(280, 0, 450, 20)); // ends at 730 whatever the width
    }
    // A panel that does not exist has an empty rectangle.
    EXPECT_TRUE(bar.panelRect(2).isEmpty());
}

TEST(StatusBar, OnlyPanelsZeroAndOneTakeATextAndKeepItsBytes)
{
    QWidget owner;
    platform::StatusBar bar({280, 450}, &owner);
    const Text progress = Gbk("正在采集<b>http://a.example/</b>");
    platform::SetPanelText(bar, 0, "zero");
    platform::SetPanelText(bar, 1, progress);
    // One index below the range, the first above it and one further on. Writing to them is ignored
    // without an error, and reading them gives an empty text.
    for (const int panel : {-1, 2, 7}) {
        platform::SetPanelText(bar, panel, "other");
        EXPECT_EQ(platform::PanelText(bar, panel), Text());
    }
    // Read only after the refused writes, to show that none of them landed in a real panel.
    EXPECT_EQ(platform::PanelText(bar, 0), "zero");
    EXPECT_EQ(platform::PanelText(bar, 1), progress);
}

TEST(StatusBar, AWorkersTextsShowInOrderWithoutItWaitingAndAStoppedWorkersQueuedOnesNever)
{
    QWidget owner;
    platform::StatusBar bar({280, 450}, &owner);
    platform::StopSource collection;
    // Set once the last text has been handed over, not once it is shown.
    std::atomic<bool> done{false};
    std::vector<Text> seen; // the worker's awaited reads, each after nine posted texts
    std::thread worker([&] {
        platform::CurrentStopTokenScope scope(collection.token());
        for (int i = 1; i <= 200; ++i) {
            // Odd numbers go to panel 1 and even ones to panel 0, so each panel always holds one
            // of the last two texts.
            platform::SetPanelText(bar, i % 2, "t" + platform::ToText(i));
            // At i = 9 the read gives "t9,t8". A read waits for the UI thread, so it proves that
            // the texts posted before it have been applied, and in order. 200 / 9 makes 22 reads,
            // the last at i = 198.
            if (i % 9 == 0)
                seen.push_back(platform::PanelText(bar, i % 2) + "," + platform::PanelText(bar, 1 - i % 2));
        }
        done = true;
    });
    ASSERT_TRUE(uitest::PumpUntil([&] { return done.load(); }));
    worker.join();
    uitest::Settle(); // the texts posted after the worker's last read
    ASSERT_EQ(seen.size(), 22u);
    for (std::size_t k = 0; k < seen.size(); ++k) {
        // Element k was read at i = 9(k + 1): element 0 at 9 and element 21 at 198.
        const int i = 9 * static_cast<int>(k + 1);
        EXPECT_EQ(seen[k], "t" + platform::ToText(i) + ",t" + platform::ToText(i - 1));
    }
    // 200 is even and 199 odd, so these are the last texts of the two panels.
    EXPECT_EQ(platform::PanelText(bar, 0), "t200");
    EXPECT_EQ(platform::PanelText(bar, 1), "t199");

    // The UI thread is busy elsewhere: the worker's texts queue up and the worker goes on. A stop
    // then refuses those still queued, and every later one.
    std::atomic<bool> queued{false};
    // Plain, since it is read only after the join; queued is atomic because this thread watches it
    // while the worker runs.
    bool refusedLater = false;
    std::thread late([&] {
        platform::CurrentStopTokenScope scope(collection.token());
        try {
            platform::SetPanelText(bar, 1, "queued");
            platform::SetPanelText(bar, 0, "queued too");
            // Reached only if both calls returned while the UI thread was not processing events,
            // which is what shows that posting a text does not wait.
            queued = true;
        } catch (const platform::ThreadStopped&) {
        }
        // Holds the worker back until the stop, so that the third text is certainly sent after it.
        while (!collection.stopRequested())
            std::this_thread::yield();
        try {
            platform::SetPanelText(bar, 1, "after the stop");
        } catch (const platform::ThreadStopped&) {
            refusedLater = true;
        }
    });
    // This loop only yields and processes no events on purpose: the two texts must still be queued
    // when the stop comes. The limit of two seconds keeps a worker that does block from hanging
    // the test here.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!queued && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    // Recorded before the stop, since a worker blocked in its first call could be released by it
    // and blur the result.
    const bool wentOn = queued;
    collection.requestStop();
    late.join();
    EXPECT_TRUE(wentOn);
    EXPECT_TRUE(refusedLater);
    // Gives any text still in the queue its chance to show; the panels must nevertheless keep the
    // last texts from before the stop.
    uitest::Settle();
    EXPECT_EQ(platform::PanelText(bar, 0), "t200");
    EXPECT_EQ(platform::PanelText(bar, 1), "t199");
}

TEST(StatusBar, APanelsTextStopsAtItsFrame)
{
    QWidget owner;
    owner.resize(820, 100);
    platform::StatusBar bar({280, 450}, &owner);
    owner.show();
    uitest::Settle();
    // The reference picture, taken with the same size and layout but without a text.
    const QImage empty = bar.grab().toImage();
    // Far wider than the 280 pixels of panel 0, so it would run into panel 1 if it were not cut
    // off.
    platform::SetPanelText(bar, 0, Gbk("当前您没有登录127.0.0.1:33917，最多可查10页数据，一段长得放不下的文字"));
    uitest::Settle();
    const QImage written = bar.grab().toImage();
    // Panel 0's frame (its last column) and everything right of it stay as they were.
    EXPECT_NE(written, empty);
    // Panel 0 covers the columns 0 to 279; the copy starts at 279 and so takes in its frame.
    EXPECT_EQ(written.copy(279, 0, written.width() - 279, 20), empty.copy(279, 0, empty.width() - 279, 20));
}

TEST(EditBox, AnnouncesEachTypedCharacterBeforeTheBoxReceivesIt)
{
    QWidget window;
    platform::EditBox box(&window);
    window.show();
    box.setFocus();
    std::vector<std::pair<int, QString>> announced; // the code and the box's text at that moment
    // Reading the text inside the handler shows the order: the character announced must not be in
    // the box yet.
    QObject::connect(&box, &platform::EditBox::charTyped, [&](int code) { announced.emplace_back(code, box.text()); });

    QTest::keyClick(&box, Qt::Key_A);
    QTest::keyClick(&box, Qt::Key_Return);
    // There is no key code for a Chinese character, so the event carries it as its text.
    QTest::sendKeyEvent(QTest::Click, &box, Qt::Key_unknown, QStringLiteral("中"), Qt::NoModifier);
    // Moves the caret in front of the character just typed so that Delete removes it. Neither key
    // types a character, so neither may be announced.
    QTest::keyClick(&box, Qt::Key_Left);
    QTest::keyClick(&box, Qt::Key_Delete);
    // Text composed with an input method arrives in this event instead of a key press, and has to
    // be announced all the same.
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("文"));
    QApplication::sendEvent(&box, &composed);

    // Return is announced as 13 and adds nothing to the text. A Chinese character makes two
    // announcements, one for each GBK byte, and the box shows the same text at both because it
    // receives the character only afterwards.
    const std::vector<std::pair<int, QString>> expected = {
        {'a', QString()},
        {13, QStringLiteral("a")},
        {0xD6, QStringLiteral("a")}, // 中 in GBK, byte by byte
        {0xD0, QStringLiteral("a")},
        {0xCE, QStringLiteral("a")}, // 文, after Delete took 中 away without an announcement
        {0xC4, QStringLiteral("a")},
    };
    EXPECT_EQ(announced, expected);
    EXPECT_EQ(box.text(), QStringLiteral("a文"));
}

TEST(EditBox, ReachedByTabItSelectsNothingAndGetsBackTheSelectionItHad)
{
    QWidget window;
    platform::EditBox box(&window);
    QLineEdit other(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    platform::SetContent(box, "www.example.com");
    platform::SetUnitFocus(box);
    // A caret in the middle, so that both a select-all and a jump to either end would be noticed.
    box.setCursorPosition(3);
    other.setFocus(Qt::TabFocusReason);
    // A QLineEdit normally selects its whole text when Tab brings the focus to it; this box has to
    // come back as it was left.
    box.setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(box.hasSelectedText());
    EXPECT_EQ(box.cursorPosition(), 3);

    // A negative length selects backwards: from 11 over seven characters to 4, where the caret
    // then stands.
    box.setSelection(11, -7); // "example", the caret before it
    other.setFocus(Qt::TabFocusReason);
    // Coming back with Shift+Tab must behave like Tab.
    box.setFocus(Qt::BacktabFocusReason);
    EXPECT_EQ(box.selectedText(), QStringLiteral("example"));
    EXPECT_EQ(box.cursorPosition(), 4);

    // A text set while the box is away replaces what it had selected.
    other.setFocus(Qt::TabFocusReason);
    // The remembered selection, 4 to 11, belonged to the old text and lies beyond the end of this
    // one, so it must not be restored.
    platform::SetContent(box, Gbk("中文"));
    box.setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(box.hasSelectedText());
    EXPECT_EQ(platform::Content(box), Gbk("中文"));
}

TEST(EditBox, TakesATextOfAnyLength)
{
    QWidget window;
    platform::EditBox box(&window);
    // 70008 characters, more than QLineEdit's default limit of 32767 and more than 16 bits can
    // count.
    const Text address = "www." + Text(70000, 'a') + ".com";
    platform::SetContent(box, address);
    EXPECT_EQ(platform::Content(box), address);
}

TEST(Button, ACaptionWiderThanTheButtonWrapsOntoASecondLine)
{
    QWidget window;
    platform::Button narrow(QStringLiteral("开始采集"), &window);
    // Both buttons have the same caption and height and differ only in width, so a difference in
    // the ink's height comes from wrapping.
    narrow.setGeometry(0, 0, 44, 44);
    platform::Button wide(QStringLiteral("开始采集"), &window);
    wide.setGeometry(0, 50, 104, 44);
    window.show();
    uitest::Settle();
    // How high the caption's ink stands, the button's frame left out.
    const auto inkHeight = [](QWidget& button) {
        const QImage drawn = button.grab().toImage();
        int top = -1;
        int bottom = -1;
        // Leaves out four pixels on every side, as the frame's dark lines would otherwise count as
        // ink.
        for (int y = 4; y < drawn.height() - 4; ++y) {
            for (int x = 4; x < drawn.width() - 4; ++x) {
                // Darker than middle grey counts as ink. The first such row is kept as top, and
                // bottom moves on to the latest.
                if (qGray(drawn.pixel(x, y)) < 128) {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
        }
        return top < 0 ? 0 : bottom - top + 1;
    };
    const int oneLine = inkHeight(wide);
    EXPECT_GT(oneLine, 0);
    // Two lines must stand at least half as high again as one: with a single line of 12 pixels,
    // more than 18. The margin allows for fonts of different heights.
    EXPECT_GT(inkHeight(narrow), oneLine * 3 / 2);
}

TEST(HyperLinker, ShowsItsAddressAndOpensItOnThePressInTheVisitedColourAfter)
{
    QWidget window;
    platform::HyperLinker link(Gbk("www.example.org"), &window);
    window.show();
    EXPECT_EQ(link.text(), QStringLiteral("www.example.org"));
    // Plain text, so that an address containing tags would be shown literally.
    EXPECT_EQ(link.textFormat(), Qt::PlainText);
    EXPECT_EQ(link.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);

    // The colour the text is drawn in: that of the most saturated pixel.
    const auto colour = [&] {
        // Smoothed edges mix the text colour with the background and are paler, so the highest
        // saturation finds a pixel of the full colour.
        const QImage drawn = link.grab().toImage();
        QColor strongest = drawn.pixelColor(0, 0);
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                if (pixel.hsvSaturation() > strongest.hsvSaturation())
                    strongest = pixel;
            }
        }
        return strongest;
    };
    const auto hover = [&](bool in) {
        if (in) {
            // The event is sent directly, so the result does not depend on where the real mouse
            // pointer stands.
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(&link, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(&link, &leave);
        }
    };
    EXPECT_EQ(colour(), QColor(0, 0, 255));
    hover(true);
    EXPECT_EQ(colour(), QColor(51, 153, 255));
    hover(false);
    EXPECT_EQ(colour(), QColor(0, 0, 255));

    uitest::UrlCatcher browser;
    // Sends http addresses to the catcher's open slot instead of the desktop's browser.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    QTest::mousePress(&link, Qt::RightButton);
    EXPECT_TRUE(browser.urls.empty());
    // A press without a release: the address has to open on the way down.
    QTest::mousePress(&link, Qt::LeftButton);
    // Removed before the ASSERT below, which could leave the test and destroy the catcher while
    // the handler still pointed to it.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    ASSERT_EQ(browser.urls.size(), 1u);
    EXPECT_EQ(browser.urls[0], QUrl(QStringLiteral("http://www.example.org")));
    EXPECT_EQ(colour(), QColor(128, 0, 0));
    hover(true);
    // The hover colour takes precedence over the visited one, which returns when the pointer
    // leaves.
    EXPECT_EQ(colour(), QColor(51, 153, 255));
    hover(false);
    EXPECT_EQ(colour(), QColor(128, 0, 0));
}

TEST(HyperLinker, AnAddressThatCannotBeOpenedKeepsItsColour)
{
    QWidget window;
    platform::HyperLinker link(Gbk("www.example.org"), &window);
    platform::HyperLinker empty(Text(), &window);
    window.show();
    uitest::UrlCatcher browser;
    // A handler without the named slot makes the open fail, and no real browser is ever asked.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "noSuchSlot");
    QTest::mousePress(&link, Qt::LeftButton);
    // The handler works again for the second link, so an empty list at the end shows that the
    // empty address was not passed on, rather than that passing it failed.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    QTest::mousePress(&empty, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    EXPECT_FALSE(link.visited());
    // Read from the palette, so no painting is needed: the link still has its unvisited blue.
    EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_TRUE(browser.urls.empty());
}

TEST(MessageBox, FlagsChooseTheButtonsAndTheIconAndTheAnswerIsThePressedButton)
{
    const struct
    {
        // A number for the buttons and one for the icon, combined with |, numbered as in the
        // Windows MessageBox call: 4 | 32 is Yes and No with a question mark. The answers follow
        // it too: 1 is OK, 2 Cancel, 6 Yes and 7 No. A box with OK alone answers 1 to Esc as well.
        int flags;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon;
        QMessageBox::StandardButton press; // NoButton: Esc
        int answer;
    } cases[] = {
        {0, QMessageBox::Ok, QMessageBox::NoIcon, QMessageBox::Ok, 1},
        {0, QMessageBox::Ok, QMessageBox::NoIcon, QMessageBox::NoButton, 1},
        {1 | 16, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Critical, QMessageBox::NoButton, 2},
        {4 | 32, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question, QMessageBox::No, 7},
        {3 | 48, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Warning, QMessageBox::Yes, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // Copied out while the box is open, because it no longer exists once ShowMessageBox has
        // returned.
        QString title, text;
        Qt::TextFormat format = Qt::AutoText;
        Qt::WindowModality modality = Qt::NonModal;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Armed before the box is opened. Returning false says that the modal window is not the
        // one expected, and true that it has been answered.
        uitest::WhenModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box)
                return false;
            title = box->windowTitle();
            text = box->text();
            format = box->textFormat();
            modality = box->windowModality();
            buttons = box->standardButtons();
            icon = box->icon();
            if (c.press == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(c.press)->click();
            return true;
        });
        // Blocks until the callback above has pressed a button or Esc. The title and the text are
        // given as GBK, and the <b> must appear literally.
        EXPECT_EQ(platform::ShowMessageBox(Gbk("请填写网址 <b>"), c.flags, Gbk("提示")), c.answer);
        EXPECT_EQ(title, QStringLiteral("提示"));
        EXPECT_EQ(text, QStringLiteral("请填写网址 <b>"));
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(modality, Qt::ApplicationModal);
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(icon, c.icon);
    }
}

// Each test gets an empty folder and a dialog set up for saving. A test passes open() a function
// that plays the user, and that function has to leave the file dialog accepted or rejected, since
// OpenCommonDialog returns only after that.
class CommonDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // A confirmed dialog changes the process's current folder, so the folder from before is
        // kept and put back by TearDown.
        m_startFolder = QDir::currentPath();
        m_dialog.mode = platform::CommonDlg::Mode::Save;
        m_dialog.filter = Gbk("EXCEL文件|*.XLS");
        m_dialog.defaultExtension = ".xls";
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time it is removed.
    void TearDown() override { QDir::setCurrent(m_startFolder); }

    QString path(const QString& name) const { return m_folder.path() + QLatin1Char('/') + name; }

    // Answers the file dialog with `answer`, then gives what OpenCommonDialog returned.
    bool open(const std::function<void(QFileDialog&)>& answer)
    {
        // Armed first, because OpenCommonDialog blocks. A modal window of another type is left
        // alone.
        uitest::WhenModal([&](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            if (!chooser)
                return false;
            answer(*chooser);
            return true;
        });
        return platform::OpenCommonDialog(m_dialog);
    }

    QTemporaryDir m_folder;
    QString m_startFolder;
    platform::CommonDlg m_dialog;
};

TEST_F(CommonDlgTest, SavingShowsTheFilterAddsTheDefaultExtensionAndGivesTheFullPath)
{
    QStringList filters;
    QString suffix;
    bool saving = false;
    bool native = true;
    const bool confirmed = open([&](QFileDialog& chooser) {
        filters = chooser.nameFilters();
        suffix = chooser.defaultSuffix();
        saving = chooser.acceptMode() == QFileDialog::AcceptSave;
        native = !chooser.testOption(QFileDialog::DontUseNativeDialog);
        // The name chosen next has no folder, so the full path in the result comes from this
        // directory.
        chooser.setDirectory(m_folder.path());
        Choose(chooser, QStringLiteral("结果"));
    });
    EXPECT_TRUE(confirmed);
    // The part before the '|' becomes the description and the pattern goes into brackets, which is
    // the form Qt expects.
    EXPECT_EQ(filters, QStringList{QStringLiteral("EXCEL文件 (*.XLS)")});
    // Qt wants the suffix without its dot, so ".xls" is handed over as "xls".
    EXPECT_EQ(suffix, QStringLiteral("xls"));
    EXPECT_TRUE(saving);
    // Has to be Qt's own dialog; Choose() also depends on it to find the file name box.
    EXPECT_FALSE(native);
    EXPECT_EQ(m_dialog.fileName, platform::FromQString(path(QStringLiteral("结果.xls"))));
    // The current folder follows the confirmed choice. Compared in canonical form, because the
    // temporary folder may be reached through a symbolic link.
    EXPECT_EQ(QDir::currentPath(), QDir(m_folder.path()).canonicalPath());
}

TEST_F(CommonDlgTest, ProposesTheLastPathAndACancelChangesNothing)
{
    m_dialog.fileName = platform::FromQString(path(QStringLiteral("上次.xls")));
    QString proposed;
    const bool confirmed = open([&](QFileDialog& chooser) {
        // value(0) gives an empty string when nothing is proposed, so the test fails at the
        // comparison instead of reading past the list.
        proposed = chooser.selectedFiles().value(0);
        chooser.reject();
    });
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(proposed, path(QStringLiteral("上次.xls")));
    // A cancel leaves both the stored path and the current folder as they were.
    EXPECT_EQ(m_dialog.fileName, platform::FromQString(path(QStringLiteral("上次.xls"))));
    EXPECT_EQ(QDir::currentPath(), m_startFolder);
}

TEST_F(CommonDlgTest, AnExistingFileIsTakenOnlyOnceTheUserAgrees)
{
    QFile existing(path(QStringLiteral("old.xls")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    int questions = 0;
    bool openAfterNo = false;
    const auto answerQuestion = [&](QMessageBox::StandardButton answer) {
        // The answer is captured by value because the callback runs after answerQuestion has
        // returned; questions outlives it and is captured by reference.
        uitest::WhenModal([&questions, answer](QWidget* modal) {
            auto* question = qobject_cast<QMessageBox*>(modal);
            // Waits for a message box that really offers this button, so the file dialog itself is
            // not taken for the question.
            if (!question || !question->button(answer))
                return false;
            ++questions;
            question->button(answer)->click();
            return true;
        });
    };
    const bool confirmed = open([&](QFileDialog& chooser) {
        // Armed before Choose, whose accept() opens the overwrite question and comes back only
        // when that is answered.
        answerQuestion(QMessageBox::No);
        Choose(chooser, path(QStringLiteral("old.xls")));
        // After No the file dialog must still be open, so that the user can pick another name.
        openAfterNo = chooser.isVisible();
        answerQuestion(QMessageBox::Yes);
        Choose(chooser, path(QStringLiteral("old.xls")));
    });
    EXPECT_TRUE(confirmed);
    // The agreement is asked for anew on the second attempt, since the first was declined.
    EXPECT_EQ(questions, 2);
    EXPECT_TRUE(openAfterNo);
    EXPECT_EQ(m_dialog.fileName, platform::FromQString(path(QStringLiteral("old.xls"))));
}

TEST_F(CommonDlgTest, APathThatCannotBeUsedAsGivenIsRefusedAndTheDialogStays)
{
    ASSERT_TRUE(QDir(m_folder.path()).mkdir(QStringLiteral("한국")));
    // Each path has one fault only: the first folder exists, so its refusal comes from the name,
    // and the second name fits into GBK, so its refusal comes from the folder not being there.
    const QString unusable[] = {
        path(QStringLiteral("한국/x.xls")),    // a folder whose name GBK cannot hold
        path(QStringLiteral("missing/x.xls")), // a folder that does not exist
    };
    for (const QString& choice : unusable) {
        SCOPED_TRACE(choice.toStdString());
        QString refusal;
        bool stayed = false;
        const bool confirmed = open([&](QFileDialog& chooser) {
            // Answers the message that the refusal opens on top of the file dialog and keeps its
            // text, which must not be empty.
            uitest::WhenModal([&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (!box)
                    return false;
                refusal = box->text();
                box->accept();
                return true;
            });
            Choose(chooser, choice);
            stayed = chooser.isVisible();
            // The refused dialog is still open and has to be closed here, or OpenCommonDialog
            // would not return.
            chooser.reject();
        });
        EXPECT_FALSE(confirmed);
        EXPECT_FALSE(refusal.isEmpty());
        EXPECT_TRUE(stayed);
    }
}

TEST_F(CommonDlgTest, OpeningTakesAnExistingFile)
{
    QFile existing(path(QStringLiteral("in.xls")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    m_dialog.mode = platform::CommonDlg::Mode::Open;
    // Starts with a value other than the expected one, so the check fails if the callback never
    // runs.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    const bool confirmed = open([&](QFileDialog& chooser) {
        mode = chooser.fileMode();
        Choose(chooser, path(QStringLiteral("in.xls")));
    });
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(mode, QFileDialog::ExistingFile);
    // The dialog gives back the path in GBK, just as when saving.
    EXPECT_EQ(m_dialog.fileName, platform::FromQString(path(QStringLiteral("in.xls"))));
}

TEST(Unit, TheDisabledStateIsTheComponentsOwnAndSizesKeepThePosition)
{
    QWidget window;
    QPushButton button(&window);
    button.setGeometry(10, 20, 30, 40);
    platform::SetUnitWidth(button, 55);
    platform::SetUnitHeight(button, 0);
    // Setting one measure leaves the position and the other measure alone, and a height of 0 is
    // accepted as it is.
    EXPECT_EQ(button.geometry(), QRect(10, 20, 55, 0));

    platform::SetUnitDisabled(button, true);
    EXPECT_TRUE(platform::IsUnitDisabled(button));
    EXPECT_FALSE(button.isEnabled());
    // With its window disabled the button counts as disabled for Qt whatever its own state, so
    // isEnabled() would say false here. IsUnitDisabled has to report only what was set on the
    // button itself.
    window.setEnabled(false);
    platform::SetUnitDisabled(button, false);
    EXPECT_FALSE(platform::IsUnitDisabled(button));
}

TEST(Unit, AMinimisedWindowReadsAsMinimisedAndTheOuterSizeHoldsTheFrame)
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    // The frame belongs to the window system, and its size is reliable only once the window is on
    // the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(platform::GetWindowState(window), platform::WindowState::Normal);
    EXPECT_EQ(platform::OuterWidth(window), window.frameGeometry().width());
    EXPECT_EQ(platform::OuterHeight(window), window.frameGeometry().height());
    // Not an exact size, as the frame may have no width at all on some platforms.
    EXPECT_GE(platform::OuterWidth(window), 300);
    window.showMaximized();
    EXPECT_EQ(platform::GetWindowState(window), platform::WindowState::Maximised);
    window.showMinimized(); // to be restored maximised
    // The window is now both maximised and minimised in Qt's state flags, and minimised has to
    // win.
    EXPECT_EQ(platform::GetWindowState(window), platform::WindowState::Minimised);
}
