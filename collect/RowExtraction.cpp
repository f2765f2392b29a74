#include "RowExtraction.h"

#include "LinkResolver.h"
#include "app/Globals.h"
#include "platform/EGrid.h"
#include "platform/Runtime.h"
#include "platform/UiDispatcher.h"
#include "ui/Units.h"

namespace collect {

// The service writes each row's opening tag and most cells on lines of their own; "\n" and "\s*"
// are the pattern's, so a page with CR LF line ends matches nothing.
const std::string_view RowPatternText =
    R"re(<tr  bgcolor="#[a-zA-Z1-9]{3,6}">\n\s*<td height="34" align="center">(.*?)</td>\n\s*<td height="34" align="left"><a href="(.*?)" target="_blank">(.*?)</a>(.*?)<td height="34" align="center">(.*?)</td>\n\s*<td height="34" align="right">(.*?)</td>\n\s*<td height="34" align="right">(.*?)</td>\n\s*<td height="34" align="left"><a href="(.*?)" target="_blank">(.*?)</a>.*?</td>\n\s*</tr>)re";

namespace {

// (group, grid column) in the order the cells are written; the result link (group 8) is resolved.
constexpr struct
{
    int group;
    int column;
} kCells[] = {{3, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}, {9, 6}};

constexpr int kResultLinkGroup = 8;

} // namespace

const platform::SearchResult& MatchAt(const platform::MatchArray& matches, int index)
{
    if (index < 1)
        platform::RaiseRuntimeError(4, platform::Gbk("数组成员引用下标必须大于等于1"));
    if (static_cast<std::size_t>(index) > matches.size())
        platform::RaiseRuntimeError(1, platform::Gbk("数组成员引用下标超出定义范围"));
    return matches[static_cast<std::size_t>(index - 1)];
}

void ExtractListingRows()
{
    const platform::StopToken stop = platform::CurrentStopToken();
    stop.commit([] { platform::Compile(*RowPattern, platform::Text(RowPatternText), false); });

    auto matches = std::make_unique<platform::MatchArray>(platform::SearchAll(*RowPattern, PageText));
    stop.commit([&] {
        RowMatches = std::move(matches);
        MatchCount = static_cast<int>(RowMatches->size());
    });
    if (MatchCount < 1)
        return;

    platform::EGrid& grid = ui::高级表格1();
    const int passes = MatchCount;
    for (int k = 1; k <= passes; ++k) {
        StoreGlobal(LoopIndex, k);
        const platform::SearchResult& match = MatchAt(*RowMatches, LoopIndex);
        // The row's writes are handed to the UI thread without waiting for each: they run there in
        // order with the worker's other operations and not at all after a stop, and nothing here
        // examines their results. Waiting for each would cost the worker a thread handover per cell.
        const int row = NextRow;
        platform::PostToUi([&grid, row, title = platform::ToText(row)] { platform::InsertRow(grid, title, row); });
        for (const auto& cell : kCells) {
            platform::Text value = platform::GetSubMatchText(match, PageText, cell.group);
            if (cell.group == kResultLinkGroup)
                value = ResolveResultLink(value);
            platform::PostToUi([&grid, row, column = cell.column, value = std::move(value)] {
                platform::SetCellData(grid, row, column, value);
            });
        }
        StoreGlobal(NextRow, NextRow + 1);
    }
}

} // namespace collect
