#include "GridLayout.h"

#include "Units.h"
#include "app/Globals.h"
#include "platform/EGrid.h"
#include "platform/UiDispatcher.h"
#include "platform/Unit.h"

namespace {

struct ColumnLayout
{
    int width;
    const char* header;
};

const ColumnLayout kColumns[] = {
    {50, "序号"}, {120, "关键字"}, {50, "排名"}, {50, "搜索量"}, {50, "收录量"}, {200, "网址"}, {300, "网页标题"},
};

} // namespace

void ResetResultGrid()
{
    platform::EGrid& grid = ui::高级表格1();
    // No change below is waited for (no result is examined): each is handed to the UI thread and
    // runs there in order with the others and with the worker's later operations; the row count
    // read waits for the reset before it. The last row goes first, so that each removal moves no
    // row below it; the grid lets its view hear of the run of removals at once.
    platform::PostToUi([&grid] { platform::ResetGrid(grid); });
    const int rows = platform::RowCount(grid);
    for (int pass = 1; pass <= rows - 1; ++pass) {
        StoreGlobal(LoopIndex, pass);
        platform::PostToUi([&grid, row = rows - pass] { platform::DeleteRow(grid, row); });
    }
    int column = 0;
    for (const ColumnLayout& layout : kColumns)
        platform::PostToUi(
            [&grid, column = column++, width = layout.width] { platform::SetColumnWidth(grid, column, width); });
    column = 0;
    for (const ColumnLayout& layout : kColumns)
        platform::PostToUi([&grid, column = column++, header = platform::Gbk(layout.header)] {
            platform::SetCellData(grid, 0, column, header);
        });
    FitGridToWindow();
}

void FitGridToWindow()
{
    const ui::MainWindow& window = ui::启动窗口();
    if (platform::GetWindowState(window) != platform::WindowState::Maximised)
        return;
    platform::EGrid& grid = ui::高级表格1();
    platform::SetUnitWidth(grid, platform::OuterWidth(window) - 20);
    platform::SetUnitHeight(grid, platform::OuterHeight(window) - 120);
    platform::SetColumnWidth(grid, 5, 500);
    platform::SetColumnWidth(grid, 6, 300);
}
