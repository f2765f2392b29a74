#include "ExportGrid.h"

#include <variant>

#include <QString>

#include "app/Globals.h"
#include "platform/Button.h"
#include "platform/CommonDlg.h"
#include "platform/EGrid.h"
#include "platform/ExcelApp.h"
#include "platform/Runtime.h"
#include "platform/StatusBar.h"
#include "platform/Text.h"
#include "platform/Threads.h"
#include "platform/Unit.h"
#include "ui/Units.h"

namespace exporting {

namespace {

using platform::Text;

// What an .xls (BIFF8) worksheet keeps: LibreOffice stores a larger table without complaint, cut
// to these.
constexpr int kMaxXlsRows = 65536;
constexpr int kMaxXlsCellCharacters = 32767;

bool FitsXlsFormat(const platform::EGrid& grid)
{
    const int rows = platform::RowCount(grid);
    if (rows > kMaxXlsRows)
        return false;
    const int columns = platform::ColumnCount(grid);
    // The export runs on the UI thread: the texts are read where the grid keeps them, not copied,
    // as this look at every cell comes before the office is even started.
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const Text* text = grid.cellText(row, column);
            // A GBK character takes one or two bytes: a text of no more bytes than the limit fits.
            if (text && text->size() > static_cast<std::size_t>(kMaxXlsCellCharacters) &&
                platform::ToQString(*text).size() > kMaxXlsCellCharacters)
                return false;
        }
    }
    return true;
}

} // namespace

void ExportClicked()
{
    if (platform::IsThreadActive(WorkerThread))
        return;
    platform::SetUnitDisabled(ui::按钮_开始采集(), true);
    const ExportResult result =
        ExportGridToWorkbook(ui::高级表格1(), ui::Excel程序1(), ui::Excel工作簿1(), ui::通用对话框1());
    if (result == ExportResult::Saved)
        platform::SetPanelText(ui::状态条1(), 1, platform::Gbk("导出结果到excel成功"));
    else if (result == ExportResult::Failed)
        platform::SetPanelText(ui::状态条1(), 1, platform::Gbk("导出结果到excel失败"));
    platform::SetUnitDisabled(ui::按钮_开始采集(), false);
}

ExportResult ExportGridToWorkbook(platform::EGrid& grid, platform::ExcelApp& app, platform::ExcelWorkbooks& workbook,
                                  platform::CommonDlg& dialog)
{
    dialog.mode = platform::CommonDlg::Mode::Save;
    dialog.filter = platform::Gbk("EXCEL文件|*.XLS");
    dialog.defaultExtension = ".xls";
    if (!platform::OpenCommonDialog(dialog))
        return ExportResult::NotRun;
    const Text path = dialog.fileName;

    if (!FitsXlsFormat(grid))
        return ExportResult::Failed;
    if (!platform::CreateExcelApp(app))
        return ExportResult::Failed;
    platform::AddWorkbook(workbook, app);
    platform::SetSheetIndex(workbook, 1);
    platform::ActivateUnit(workbook);

    const int rows = platform::RowCount(grid);
    for (int row = 1; row <= rows; ++row) {
        const int columns = platform::ColumnCount(grid);
        for (int column = 1; column <= columns; ++column) {
            const Text reference = platform::CharFromCode(96 + column) + platform::ToText(row);
            platform::SetRangeStart(workbook, reference);
            platform::SetRangeEnd(workbook, reference);
            const platform::CellValue value = platform::GetCellData(grid, row - 1, column - 1);
            const Text* text = std::get_if<Text>(&value);
            if (!text)
                platform::RaiseRuntimeError(5, platform::Gbk("数据或数组类型不匹配"));
            platform::SetRangeValue(workbook, *text);
        }
    }

    const bool saved = platform::SaveSheetAs(workbook, path);
    platform::CloseWorkbooks(workbook);
    platform::ReleaseWorkbooks(workbook);
    platform::QuitExcelApp(app);
    platform::ReleaseExcelApp(app);
    platform::EndExcelProcess(app); // only if the instance this export started still runs
    return saved ? ExportResult::Saved : ExportResult::Failed;
}

} // namespace exporting
