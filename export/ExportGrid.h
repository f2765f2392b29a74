#pragma once

// The export of the result grid to a workbook file (.xls) through the spreadsheet application.
// Runs on the UI thread, inside the export button's click handler, to its end.

namespace platform {
class CommonDlg;
class EGrid;
class ExcelApp;
class ExcelWorkbooks;
} // namespace platform

namespace exporting {

enum class ExportResult
{
    // The dialog was cancelled: nothing was written and nothing is reported.
    NotRun,
    // The workbook was stored and the file is there.
    Saved,
    // The file was not stored: the application could not be started (none is installed, or it
    // died, hung or gave up at start) or did not store it, or the grid holds more than an .xls
    // workbook keeps (more than 65,536 rows, or a cell of more than 32,767 characters), which the
    // application would cut off without a word, so nothing was written at all.
    Failed,
};

// The click of 按钮_导出. While a collection runs it does nothing at all: the grid must not change
// under an export, and the start button must stay disabled under the running worker. Otherwise the
// start button is disabled for the export, panel 1 tells a stored or a failed export (after a
// cancelled dialog it keeps its text), and the start button is enabled again.
void ExportClicked();

// Asks for the file in the save dialog (proposing the last export's path), then has the
// application write every grid cell as a text value at the same place of sheet 1 of a new workbook,
// store it there, quit, and ends the application's process if it still runs.
ExportResult ExportGridToWorkbook(platform::EGrid& grid, platform::ExcelApp& app, platform::ExcelWorkbooks& workbook,
                                  platform::CommonDlg& dialog);

} // namespace exporting
