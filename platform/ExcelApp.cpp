#include "ExcelApp.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <QFileInfo>

#include "OfficeProcess.h"
#include "UnoSupport.h"

namespace platform {

namespace {

using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

// Start-up to a live connection takes about a second; a slow disk may take several. The window
// waits for it, so the wait is bounded.
constexpr std::chrono::seconds kStartLimit{20};
// An office told to quit is gone within a few hundredths of a second; one still there after this
// is taken to hang and is killed.
constexpr std::chrono::seconds kQuitGrace{5};
// The sheet size of LibreOffice 7.4 without its "jumbo sheets" option.
constexpr int kMaxColumns = 1024;
constexpr int kMaxRows = 1048576;
// Cells per setDataArray request: large enough that a whole export is a handful of requests,
// small enough that no single message grows without bound.
constexpr std::size_t kBlockCells = 65536;
// Values held back at most before they are handed over, which bounds the memory they take.
constexpr std::size_t kPendingCells = 4 * kBlockCells;

std::string SofficePath()
{
    const char* path = std::getenv("VANTORIN_SOFFICE");
    return path && *path ? path : VANTORIN_LIBREOFFICE_PROGRAM_DIR "/soffice.bin";
}

struct Cell
{
    int column; // from 0
    int row;    // from 0
};

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An A1-style reference of one cell, letters in either case, "$" allowed: "a1", "G36", "$B$12".
std::optional<Cell> ParseCell(const Text& reference)
{
    std::size_t i = 0;
    const std::size_t n = reference.size();
    if (i < n && reference[i] == '$')
        ++i;
    int column = 0;
    int letters = 0;
    for (; i < n && IsAsciiLetter(reference[i]); ++i) {
        if (++letters > 3)
            return std::nullopt;
        column = column * 26 + ((reference[i] | 0x20) - 'a' + 1);
    }
    if (letters == 0)
        return std::nullopt;
    if (i < n && reference[i] == '$')
        ++i;
    if (i == n || reference[i] == '0')
        return std::nullopt;
    long row = 0;
    int digits = 0;
    for (; i < n && reference[i] >= '0' && reference[i] <= '9'; ++i) {
        if (++digits > 7)
            return std::nullopt;
        row = row * 10 + (reference[i] - '0');
    }
    if (i != n || digits == 0 || column > kMaxColumns || row > kMaxRows)
        return std::nullopt;
    return Cell{column - 1, static_cast<int>(row) - 1};
}

struct Rect
{
    int column0 = 0;
    int row0 = 0;
    int column1 = -1;
    int row1 = -1;

    int width() const { return column1 - column0 + 1; }
    int height() const { return row1 - row0 + 1; }
    std::size_t cells() const { return static_cast<std::size_t>(width()) * static_cast<std::size_t>(height()); }
};

Sequence<Sequence<Any>> FilledArray(int width, int height, const OUString& value)
{
    Sequence<Any> row(width);
    std::fill(row.getArray(), row.getArray() + width, Any(value));
    Sequence<Sequence<Any>> rows(height);
    std::fill(rows.getArray(), rows.getArray() + height, row);
    return rows;
}

void SetDataArray(const Reference<css::sheet::XSpreadsheet>& sheet, const Rect& rect,
                  const Sequence<Sequence<Any>>& data)
{
    Reference<css::sheet::XCellRangeData> range(
        sheet->getCellRangeByPosition(rect.column0, rect.row0, rect.column1, rect.row1), UNO_QUERY_THROW);
    range->setDataArray(data);
}

} // namespace

struct ExcelApp::Instance
{
    OfficeProcess process;
    std::unique_ptr<office::OfficeBridge> bridge; // none once released
    Reference<css::frame::XDesktop2> desktop;
    bool quitRequested = false;
};

struct ExcelWorkbooks::References
{
    Reference<css::frame::XDesktop2> desktop; // the application, and through it its workbooks
    Reference<css::sheet::XSpreadsheetDocument> document;
    Reference<css::container::XIndexAccess> sheets;
    Reference<css::sheet::XSpreadsheet> sheet; // the current worksheet

    // The current range: a rectangle of a worksheet, or a range that the office resolved by name.
    Reference<css::sheet::XSpreadsheet> rangeSheet;
    Rect rect;
    Reference<css::table::XCellRange> namedRange;

    Text start;
    Text end;

    // Values written but not yet handed to the office, all of one worksheet, by (row, column); a
    // later value of a cell replaces the earlier one, as it would have in the office.
    Reference<css::sheet::XSpreadsheet> pendingSheet;
    std::map<std::pair<int, int>, OUString> pending;

    void dropRange()
    {
        rangeSheet.clear();
        namedRange.clear();
        rect = Rect{};
    }

    void flush();
    void writeBlock(const Rect& rect, const std::vector<const OUString*>& values);
};

void ExcelWorkbooks::References::flush()
{
    if (pending.empty())
        return;
    const std::map<std::pair<int, int>, OUString> cells = std::move(pending);
    pending.clear();

    // Runs of neighbouring cells in one row; then rows of one run each with the same columns, one
    // below the other, make one block. What the program writes, whole rows of the grid, becomes
    // one block, and no cell outside the written ones is touched.
    struct Run
    {
        int row;
        int column0;
        int column1;
        std::vector<const OUString*> values;
    };
    std::vector<Run> runs;
    for (const auto& [position, value] : cells) {
        if (!runs.empty() && runs.back().row == position.first && runs.back().column1 + 1 == position.second) {
            runs.back().column1 = position.second;
            runs.back().values.push_back(&value);
        } else {
            runs.push_back(Run{position.first, position.second, position.second, {&value}});
        }
    }
    const auto aloneInRow = [&](std::size_t k) {
        return (k == 0 || runs[k - 1].row != runs[k].row) && (k + 1 == runs.size() || runs[k + 1].row != runs[k].row);
    };
    try {
        std::size_t i = 0;
        while (i < runs.size()) {
            std::size_t j = i + 1;
            const std::size_t width = static_cast<std::size_t>(runs[i].column1 - runs[i].column0 + 1);
            if (aloneInRow(i)) {
                while (j < runs.size() && aloneInRow(j) && runs[j].row == runs[j - 1].row + 1 &&
                       runs[j].column0 == runs[i].column0 && runs[j].column1 == runs[i].column1 &&
                       (j - i + 1) * width <= kBlockCells)
                    ++j;
            }
            std::vector<const OUString*> values;
            values.reserve((j - i) * width);
            for (std::size_t k = i; k < j; ++k)
                values.insert(values.end(), runs[k].values.begin(), runs[k].values.end());
            writeBlock(Rect{runs[i].column0, runs[i].row, runs[i].column1, runs[j - 1].row}, values);
            i = j;
        }
    } catch (const css::lang::DisposedException&) { // the office is gone: nothing more can be written
    }
    pendingSheet.clear();
}

void ExcelWorkbooks::References::writeBlock(const Rect& block, const std::vector<const OUString*>& values)
{
    Sequence<Sequence<Any>> data(block.height());
    std::size_t next = 0;
    for (Sequence<Any>& row : data) {
        row.realloc(block.width());
        for (Any& cell : row)
            cell <<= *values[next++];
    }
    try {
        SetDataArray(pendingSheet, block, data);
        return;
    } catch (const css::lang::DisposedException&) {
        throw;
    } catch (const css::uno::Exception&) {
    }
    // The block was refused as a whole: each cell on its own, as separate requests would have been.
    for (int r = 0; r < block.height(); ++r) {
        for (int c = 0; c < block.width(); ++c) {
            try {
                const Rect cell{block.column0 + c, block.row0 + r, block.column0 + c, block.row0 + r};
                SetDataArray(pendingSheet, cell,
                             FilledArray(1, 1, *values[static_cast<std::size_t>(r * block.width() + c)]));
            } catch (const css::lang::DisposedException&) {
                throw;
            } catch (const css::uno::Exception&) {
            }
        }
    }
}

ExcelApp::ExcelApp() = default;
ExcelApp::~ExcelApp() = default;

ExcelWorkbooks::ExcelWorkbooks()
    : m_refs(std::make_unique<References>())
{}

ExcelWorkbooks::~ExcelWorkbooks() = default;

bool CreateExcelApp(ExcelApp& app)
{
    app.m_instance.reset();
    if (!office::LocalContext().is())
        return false;
    auto instance = std::make_unique<ExcelApp::Instance>();
    ExcelApp::Instance& started = *instance;
    const bool running = started.process.start(SofficePath(), kStartLimit, [&started] {
        started.bridge = office::OfficeBridge::Connect(started.process.pipeName());
        return started.bridge != nullptr;
    });
    if (!running)
        return false;
    try {
        started.desktop = css::frame::Desktop::create(started.bridge->context());
    } catch (const css::uno::Exception&) {
        return false;
    }
    app.m_instance = std::move(instance);
    return true;
}

bool AddWorkbook(ExcelWorkbooks& workbooks, ExcelApp& app)
{
    ExcelWorkbooks::References& refs = *workbooks.m_refs;
    refs.flush();
    Text start = std::move(refs.start);
    Text end = std::move(refs.end);
    refs = ExcelWorkbooks::References{};
    refs.start = std::move(start);
    refs.end = std::move(end);
    if (!app.m_instance || !app.m_instance->desktop.is())
        return false;
    refs.desktop = app.m_instance->desktop;
    try {
        Sequence<css::beans::PropertyValue> arguments(1);
        arguments[0].Name = "Hidden";
        arguments[0].Value <<= true;
        refs.document.set(refs.desktop->loadComponentFromURL("private:factory/scalc", "_blank", 0, arguments),
                          UNO_QUERY_THROW);
        refs.sheets.set(refs.document->getSheets(), UNO_QUERY_THROW);
        refs.sheet.set(refs.sheets->getByIndex(0), UNO_QUERY_THROW);
    } catch (const css::uno::Exception&) {
    }
    try {
        // Values reach the sheet in blocks; a block write would also fit each row's height to its
        // texts, which one write per cell does not do, so that the file would differ. Nobody
        // undoes anything in a hidden workbook.
        Reference<css::beans::XPropertySet> settings(refs.document, UNO_QUERY_THROW);
        settings->setPropertyValue("IsAdjustHeightEnabled", Any(false));
        settings->setPropertyValue("IsUndoEnabled", Any(false));
    } catch (const css::uno::Exception&) {
    }
    return true;
}

void SetSheetIndex(ExcelWorkbooks& workbooks, int index)
{
    ExcelWorkbooks::References& refs = *workbooks.m_refs;
    refs.sheet.clear();
    if (!refs.sheets.is())
        return;
    try {
        refs.sheet.set(refs.sheets->getByIndex(index - 1), UNO_QUERY);
    } catch (const css::uno::Exception&) {
    }
}

void SetRangeStart(ExcelWorkbooks& workbooks, const Text& corner)
{
    workbooks.m_refs->start = corner;
}

void SetRangeEnd(ExcelWorkbooks& workbooks, const Text& corner)
{
    ExcelWorkbooks::References& refs = *workbooks.m_refs;
    refs.end = corner;
    if (!refs.sheet.is())
        return;
    refs.dropRange();
    const std::optional<Cell> first = ParseCell(refs.start);
    const std::optional<Cell> second = ParseCell(refs.end);
    if (first && second) {
        refs.rangeSheet = refs.sheet;
        refs.rect = Rect{std::min(first->column, second->column), std::min(first->row, second->row),
                         std::max(first->column, second->column), std::max(first->row, second->row)};
        return;
    }
    // Anything else (a named range, a column, a cell beyond the sheet) is for the office to resolve.
    try {
        refs.namedRange = refs.sheet->getCellRangeByName(office::ToOUString(refs.start + ":" + refs.end));
    } catch (const css::uno::Exception&) {
    }
}

void SetRangeValue(ExcelWorkbooks& workbooks, const Text& value)
{
    ExcelWorkbooks::References& refs = *workbooks.m_refs;
    const OUString text = office::ToOUString(value);
    if (refs.namedRange.is()) {
        refs.flush(); // keeps the order of writes
        try {
            Reference<css::sheet::XCellRangeData> range(refs.namedRange, UNO_QUERY_THROW);
            const Sequence<Sequence<Any>> current = range->getDataArray();
            if (current.hasElements())
                range->setDataArray(FilledArray(current[0].getLength(), current.getLength(), text));
        } catch (const css::uno::Exception&) {
        }
        return;
    }
    if (!refs.rangeSheet.is())
        return;
    if (refs.pendingSheet.get() != refs.rangeSheet.get())
        refs.flush();
    if (refs.rect.cells() > kBlockCells) {
        refs.flush();
        const int rowsPerBlock = std::max(1, static_cast<int>(kBlockCells) / refs.rect.width());
        try {
            for (int row = refs.rect.row0; row <= refs.rect.row1; row += rowsPerBlock) {
                const Rect block{refs.rect.column0, row, refs.rect.column1,
                                 std::min(refs.rect.row1, row + rowsPerBlock - 1)};
                SetDataArray(refs.rangeSheet, block, FilledArray(block.width(), block.height(), text));
            }
        } catch (const css::uno::Exception&) {
        }
        return;
    }
    refs.pendingSheet = refs.rangeSheet;
    for (int row = refs.rect.row0; row <= refs.rect.row1; ++row) {
        for (int column = refs.rect.column0; column <= refs.rect.column1; ++column)
            refs.pending[{row, column}] = text;
    }
    if (refs.pending.size() >= kPendingCells)
        refs.flush();
}

bool SaveSheetAs(ExcelWorkbooks& workbooks, const Text& path)
{
    ExcelWorkbooks::References& refs = *workbooks.m_refs;
    if (!refs.sheet.is() || !refs.document.is())
        return false;
    refs.flush();
    try {
        Sequence<css::beans::PropertyValue> arguments(2);
        arguments[0].Name = "FilterName";
        arguments[0].Value <<= OUString("MS Excel 97");
        arguments[1].Name = "Overwrite";
        arguments[1].Value <<= true;
        // storeToURL, not storeAsURL: the document does not move to the file, so no lock file is
        // left beside it while it stays open.
        Reference<css::frame::XStorable>(refs.document, UNO_QUERY_THROW)->storeToURL(office::FileUrl(path), arguments);
    } catch (const css::uno::Exception&) {
        return false;
    }
    return QFileInfo(ToQString(path)).isFile();
}

void CloseWorkbooks(ExcelWorkbooks& workbooks)
{
    ExcelWorkbooks::References& refs = *workbooks.m_refs;
    // A workbook closed unsaved loses its values; those not yet handed over go with it.
    refs.pending.clear();
    refs.pendingSheet.clear();
    if (!refs.desktop.is())
        return;
    try {
        std::vector<Reference<css::util::XCloseable>> documents;
        const Reference<css::container::XEnumeration> all = refs.desktop->getComponents()->createEnumeration();
        while (all->hasMoreElements()) {
            Reference<css::util::XCloseable> document(all->nextElement(), UNO_QUERY);
            if (document.is())
                documents.push_back(document);
        }
        for (const Reference<css::util::XCloseable>& document : documents) {
            try {
                document->close(true);
            } catch (const css::lang::DisposedException&) {
                throw;
            } catch (const css::uno::Exception&) {
            }
        }
    } catch (const css::uno::Exception&) {
    }
}

void ReleaseWorkbooks(ExcelWorkbooks& workbooks)
{
    ExcelWorkbooks::References& refs = *workbooks.m_refs;
    refs.flush();
    refs = ExcelWorkbooks::References{};
}

void QuitExcelApp(ExcelApp& app)
{
    if (!app.m_instance || !app.m_instance->desktop.is())
        return;
    app.m_instance->quitRequested = true;
    try {
        app.m_instance->desktop->terminate();
    } catch (const css::uno::Exception&) { // the office may drop the connection as it goes
    }
}

void ReleaseExcelApp(ExcelApp& app)
{
    if (!app.m_instance)
        return;
    app.m_instance->desktop.clear();
    app.m_instance->bridge.reset();
}

bool EndExcelProcess(ExcelApp& app)
{
    if (!app.m_instance)
        return false;
    OfficeProcess& process = app.m_instance->process;
    bool killed = false;
    if (process.isRunning() && !(app.m_instance->quitRequested && process.waitForExit(kQuitGrace)))
        killed = process.kill();
    app.m_instance.reset();
    return killed;
}

int ExcelProcessId(const ExcelApp& app)
{
    return app.m_instance ? app.m_instance->process.pid() : 0;
}

void ActivateUnit(ExcelWorkbooks&) {}

} // namespace platform
