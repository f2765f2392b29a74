#pragma once

// The spreadsheet application and one of its workbooks, as the export drives them. Implemented
// over LibreOffice Calc (UNO); call from the UI thread.
//
// Every operation returns normally also when the office refuses or fails a request: the failure is
// caught inside and later steps that need a reference that was not obtained do nothing.

#include <memory>

#include "Text.h"

namespace platform {

// The application: a running office instance started for one export, or none.
class ExcelApp
{
public:
    ExcelApp();
    ~ExcelApp();
    ExcelApp(const ExcelApp&) = delete;
    ExcelApp& operator=(const ExcelApp&) = delete;

    struct Instance;

private:
    friend bool CreateExcelApp(ExcelApp&);
    friend bool AddWorkbook(class ExcelWorkbooks&, ExcelApp&);
    friend void QuitExcelApp(ExcelApp&);
    friend void ReleaseExcelApp(ExcelApp&);
    friend bool EndExcelProcess(ExcelApp&);
    friend int ExcelProcessId(const ExcelApp&);
    std::unique_ptr<Instance> m_instance;
};

// A workbook collection, the current worksheet and range, and the range's two corners.
class ExcelWorkbooks
{
public:
    ExcelWorkbooks();
    ~ExcelWorkbooks();
    ExcelWorkbooks(const ExcelWorkbooks&) = delete;
    ExcelWorkbooks& operator=(const ExcelWorkbooks&) = delete;

    struct References;

private:
    friend bool AddWorkbook(ExcelWorkbooks&, ExcelApp&);
    friend void SetSheetIndex(ExcelWorkbooks&, int);
    friend void SetRangeStart(ExcelWorkbooks&, const Text&);
    friend void SetRangeEnd(ExcelWorkbooks&, const Text&);
    friend void SetRangeValue(ExcelWorkbooks&, const Text&);
    friend bool SaveSheetAs(ExcelWorkbooks&, const Text&);
    friend void CloseWorkbooks(ExcelWorkbooks&);
    friend void ReleaseWorkbooks(ExcelWorkbooks&);
    std::unique_ptr<References> m_refs;
};

// Drops any application the object holds (its office ends), then starts an office of its own for
// this object: VANTORIN_SOFFICE (default /usr/lib/libreoffice/program/soffice.bin), headless, on a
// private profile, connected within a bounded wait. False when it cannot be started.
bool CreateExcelApp(ExcelApp& app);

// Drops what the workbook object holds; then, when the application object holds an office, adds a
// new hidden workbook to it and makes its sheet 1 the current worksheet. False, holding nothing,
// when the application object holds none.
bool AddWorkbook(ExcelWorkbooks& workbooks, ExcelApp& app);

// The current worksheet becomes sheet `index` (from 1) of the workbook; none when it has no such sheet.
void SetSheetIndex(ExcelWorkbooks& workbooks, int index);

// The range's first corner, a cell reference such as "a1"; nothing is asked of the office.
void SetRangeStart(ExcelWorkbooks& workbooks, const Text& corner);
// The second corner; with a current worksheet, the current range becomes the rectangle from the
// first corner to this one (none when the two do not name one).
void SetRangeEnd(ExcelWorkbooks& workbooks, const Text& corner);
// Every cell of the current range gets `value` as a text value, exactly ("1" stays text; the
// empty text leaves the cell empty). Values reach the office in blocks, at the latest before the
// workbook is saved; the result is the same as one request per cell.
void SetRangeValue(ExcelWorkbooks& workbooks, const Text& value);

// Stores the current worksheet's workbook under `path` as an Excel 97-2003 workbook (.xls),
// replacing a file there. True when the office stored it and the file is there.
bool SaveSheetAs(ExcelWorkbooks& workbooks, const Text& path);

// Closes every workbook of the office that the workbook object was added to, without saving.
void CloseWorkbooks(ExcelWorkbooks& workbooks);

// Drops every reference the workbook object holds and empties both corners.
void ReleaseWorkbooks(ExcelWorkbooks& workbooks);

// Tells the office to quit.
void QuitExcelApp(ExcelApp& app);

// Drops the connection to the office; the office is told nothing and keeps running until
// EndExcelProcess (or the object's end).
void ReleaseExcelApp(ExcelApp& app);

// Ends the office process that CreateExcelApp started, by its own pid, if it still runs: one that
// was told to quit is given a moment to finish, then it is killed. Its profile folder is removed.
// No other process is touched. True when the process still ran and had to be killed.
bool EndExcelProcess(ExcelApp& app);

// The pid of the office process the object started and has not ended yet, or 0.
int ExcelProcessId(const ExcelApp& app);

// The platform's activate operation, for the workbook object: it has no window of its own here,
// so there is nothing to activate, as activating its hidden window reached nothing either.
void ActivateUnit(ExcelWorkbooks& workbooks);

} // namespace platform
