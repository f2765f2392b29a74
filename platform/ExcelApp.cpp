#include "ExcelApp.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "OfficeLayer.h"
#include "OfficeProcess.h"
#include "UserFolders.h"

namespace platform {

namespace {

using office::Outcome;
using office::Utf16;

// Start-up to a live connection takes about a second; a slow disk may take several. The window
// does not answer meanwhile, so the wait is bounded: an office that hangs is ended then.
constexpr std::chrono::seconds kStartLimit{10};
// An office told to quit is gone within a few hundredths of a second; one still there after this
// is taken to hang and is killed.
constexpr std::chrono::seconds kQuitGrace{5};
// The sheet size of LibreOffice 7.4 without its "jumbo sheets" option.
constexpr int kMaxColumns = 1024;
constexpr int kMaxRows = 1048576;
// Cells per write request: large enough that a whole export is a handful of requests, small
// enough that no single message grows without bound. Values written in order go over a block's
// worth at a time, while later ones are written.
constexpr std::size_t kBlockCells = 65536;
// Values written out of order held back at most before they are handed over, which bounds the
// memory they take.
constexpr std::size_t kPendingCells = 8 * kBlockCells;

std::string SofficePath()
{
    const char* path = std::getenv("VANTORIN_SOFFICE");
    return path && *path ? path : VANTORIN_LIBREOFFICE_PROGRAM_DIR "/soffice.bin";
}

// The office's profile, kept between exports in the user's cache folder: an office on a profile
// that is set up starts faster. Empty when the user has no cache folder.
std::string KeptProfileFolder()
{
    const std::string cache = UserFolder("XDG_CACHE_HOME", "/.cache");
    return cache.empty() ? cache : cache + "/vantorin/office-profile";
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

office::Block BlockOf(const Rect& rect)
{
    return office::Block{rect.column0, rect.row0, rect.column1, rect.row1};
}

Utf16 ToUtf16(const Text& text)
{
    const QString wide = ToQString(text);
    return Utf16(reinterpret_cast<const char16_t*>(wide.utf16()), static_cast<std::size_t>(wide.size()));
}

// The file URL of a path (a GBK text; a relative one is taken from the current folder).
std::string FileUrl(const Text& path)
{
    return QUrl::fromLocalFile(QFileInfo(ToQString(path)).absoluteFilePath()).toEncoded().toStdString();
}

// The lock file that LibreOffice makes beside a file it stores.
QString LockFileOf(const Text& path)
{
    const QFileInfo file(ToQString(path));
    return file.absolutePath() + QStringLiteral("/.~lock.") + file.fileName() + QStringLiteral("#");
}

} // namespace

struct ExcelApp::Instance
{
    OfficeProcess process;
    std::shared_ptr<office::Connection> connection; // none once released
    bool quitRequested = false;
};

struct PendingCell
{
    int row;
    int column;
    Utf16 value;
};

namespace {

// False when the office is gone.
bool WriteBlock(office::Sheet& sheet, const Rect& block, const std::vector<const Utf16*>& values)
{
    // The values written cell by cell are formatted as Text as they go, which saves the office
    // looking for a number in each of them.
    const Outcome whole = sheet.setTexts(BlockOf(block), values, true);
    if (whole != Outcome::Refused)
        return whole == Outcome::Done;
    // The block was refused as a whole: each cell on its own, as separate requests would have been.
    for (int r = 0; r < block.height(); ++r) {
        for (int c = 0; c < block.width(); ++c) {
            const Rect cell{block.column0 + c, block.row0 + r, block.column0 + c, block.row0 + r};
            if (sheet.setTexts(BlockOf(cell), {values[static_cast<std::size_t>(r * block.width() + c)]}, true) ==
                Outcome::Gone)
                return false;
        }
    }
    return true;
}

// Writes the values in `cells`, first put in order of place unless `inOrder` says they are (of the
// writes to one cell, the last one counts); stops at a block the office is gone for.
void WriteCells(office::Sheet& sheet, std::vector<PendingCell> cells, bool inOrder)
{
    if (!inOrder) {
        // By place; of the writes to one cell, the last is the one that stays.
        std::stable_sort(cells.begin(), cells.end(), [](const PendingCell& a, const PendingCell& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
        std::vector<PendingCell> last;
        last.reserve(cells.size());
        for (PendingCell& cell : cells) {
            if (!last.empty() && last.back().row == cell.row && last.back().column == cell.column)
                last.back() = std::move(cell);
            else
                last.push_back(std::move(cell));
        }
        cells = std::move(last);
    }

    // Runs of neighbouring cells in one row; then rows of one run each with the same columns, one
    // below the other, make one block. What the program writes, whole rows of the grid, becomes
    // one block, and no cell outside the written ones is touched.
    struct Run
    {
        int row;
        int column0;
        int column1;
        std::size_t first; // its cells are cells[first] to cells[first + width - 1]
    };
    std::vector<Run> runs;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const PendingCell& cell = cells[k];
        if (!runs.empty() && runs.back().row == cell.row && runs.back().column1 + 1 == cell.column)
            runs.back().column1 = cell.column;
        else
            runs.push_back(Run{cell.row, cell.column, cell.column, k});
    }
    const auto aloneInRow = [&](std::size_t k) {
        return (k == 0 || runs[k - 1].row != runs[k].row) && (k + 1 == runs.size() || runs[k + 1].row != runs[k].row);
    };
    std::vector<const Utf16*> values;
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
        // The runs of a block follow one another in `cells`.
        values.clear();
        for (std::size_t k = runs[i].first; k < runs[j - 1].first + width; ++k)
            values.push_back(&cells[k].value);
        if (!WriteBlock(sheet, Rect{runs[i].column0, runs[i].row, runs[i].column1, runs[j - 1].row}, values))
            return; // the office is gone: nothing more can be written
        i = j;
    }
}

} // namespace

struct ExcelWorkbooks::References
{
    std::shared_ptr<office::Connection> connection; // the application, and through it its workbooks
    std::shared_ptr<office::Document> document;
    std::shared_ptr<office::Sheet> sheet; // the current worksheet

    // The current range: a rectangle of a worksheet, or a range that the office resolved by name.
    std::shared_ptr<office::Sheet> rangeSheet;
    Rect rect;
    std::shared_ptr<office::Range> namedRange;

    Text start;
    Text end;

    // Values written but not yet handed to the office, all of one worksheet, in the order written;
    // a later value of a cell replaces the earlier one, as it would have in the office.
    std::shared_ptr<office::Sheet> pendingSheet;
    std::vector<PendingCell> pending;
    bool pendingInOrder = true; // each cell after the one before, row by row: nothing to sort

    void hold(int row, int column, Utf16 value)
    {
        if (!pending.empty()) {
            const PendingCell& last = pending.back();
            pendingInOrder = pendingInOrder && (row > last.row || (row == last.row && column > last.column));
        }
        pending.push_back(PendingCell{row, column, std::move(value)});
        if (pendingInOrder && pending.size() >= kBlockCells)
            handOverWholeRows();
    }

    void dropRange()
    {
        rangeSheet.reset();
        namedRange.reset();
        rect = Rect{};
    }

    // Whole rows of pending values on their way to the office, written on a thread of their own
    // while later values are written here: the office sets one part while the next is gathered.
    // One part at a time, and every other request to the office waits for it, so the office
    // receives everything in the order it was written.
    std::future<void> handedOver;

    void settle()
    {
        if (handedOver.valid())
            handedOver.get();
    }

    // Called once a write made the pending values a block's worth, in order: hands over all but
    // the last row, which may still grow.
    void handOverWholeRows()
    {
        const int lastRow = pending.back().row;
        static_assert(kMaxColumns < kBlockCells, "a row holds fewer cells than a block, so some rows go");
        std::size_t cut = pending.size();
        while (pending[cut - 1].row == lastRow)
            --cut;
        settle();
        std::vector<PendingCell> part(std::make_move_iterator(pending.begin()),
                                      std::make_move_iterator(pending.begin() + static_cast<std::ptrdiff_t>(cut)));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(cut));
        handedOver = std::async(std::launch::async, [sheet = pendingSheet, part = std::move(part)]() mutable {
            WriteCells(*sheet, std::move(part), true);
        });
    }

    void flush();
};

void ExcelWorkbooks::References::flush()
{
    settle();
    if (pending.empty())
        return;
    std::vector<PendingCell> cells = std::move(pending);
    pending.clear();
    WriteCells(*pendingSheet, std::move(cells), pendingInOrder);
    pendingInOrder = true;
    pendingSheet.reset();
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
    office::Layer* layer = office::LoadOfficeLayer();
    if (!layer)
        return false;
    auto instance = std::make_unique<ExcelApp::Instance>();
    ExcelApp::Instance& started = *instance;
    started.process.keepProfileIn(KeptProfileFolder());
    const bool running = started.process.start(SofficePath(), kStartLimit, [&started, layer] {
        started.connection = layer->connect(started.process.pipeName());
        return started.connection != nullptr;
    });
    if (!running)
        return false;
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
    if (!app.m_instance || !app.m_instance->connection)
        return false;
    refs.connection = app.m_instance->connection;
    refs.document = refs.connection->newHiddenWorkbook();
    if (refs.document)
        refs.sheet = refs.document->sheet(0);
    return true;
}

void SetSheetIndex(ExcelWorkbooks& workbooks, int index)
{
    ExcelWorkbooks::References& refs = *workbooks.m_refs;
    refs.settle();
    refs.sheet.reset();
    if (refs.document)
        refs.sheet = refs.document->sheet(index - 1);
}

void SetRangeStart(ExcelWorkbooks& workbooks, const Text& corner)
{
    workbooks.m_refs->start = corner;
}

void SetRangeEnd(ExcelWorkbooks& workbooks, const Text& corner)
{
    ExcelWorkbooks::References& refs = *workbooks.m_refs;
    refs.end = corner;
    if (!refs.sheet)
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
    refs.settle();
    refs.namedRange = refs.sheet->rangeByName(ToUtf16(refs.start + ":" + refs.end));
}

void SetRangeValue(ExcelWorkbooks& workbooks, const Text& value)
{
    ExcelWorkbooks::References& refs = *workbooks.m_refs;
    Utf16 text = ToUtf16(value);
    if (refs.namedRange) {
        refs.flush(); // keeps the order of writes
        refs.namedRange->fill(text);
        return;
    }
    if (!refs.rangeSheet)
        return;
    if (refs.pendingSheet != refs.rangeSheet)
        refs.flush();
    if (refs.rect.cells() > kBlockCells) {
        refs.flush();
        const int rowsPerBlock = std::max(1, static_cast<int>(kBlockCells) / refs.rect.width());
        for (int row = refs.rect.row0; row <= refs.rect.row1; row += rowsPerBlock) {
            const Rect block{refs.rect.column0, row, refs.rect.column1,
                             std::min(refs.rect.row1, row + rowsPerBlock - 1)};
            const std::vector<const Utf16*> values(block.cells(), &text);
            // One value for a whole range: formatted by the office, as before.
            if (refs.rangeSheet->setTexts(BlockOf(block), values, false) != Outcome::Done)
                break;
        }
        return;
    }
    refs.pendingSheet = refs.rangeSheet;
    if (refs.rect.cells() == 1) {
        refs.hold(refs.rect.row0, refs.rect.column0, std::move(text));
    } else {
        for (int row = refs.rect.row0; row <= refs.rect.row1; ++row) {
            for (int column = refs.rect.column0; column <= refs.rect.column1; ++column)
                refs.hold(row, column, text);
        }
    }
    if (refs.pending.size() >= kPendingCells)
        refs.flush();
}

bool SaveSheetAs(ExcelWorkbooks& workbooks, const Text& path)
{
    ExcelWorkbooks::References& refs = *workbooks.m_refs;
    if (!refs.sheet || !refs.document)
        return false;
    refs.flush();
    // A store that fails (a full disk) leaves the office's lock file beside the file, and every
    // later store to that name would fail on it: one that the store made goes again.
    const QString lockFile = LockFileOf(path);
    const bool lockedBefore = QFileInfo::exists(lockFile);
    const bool stored = refs.document->storeXls(FileUrl(path));
    if (!lockedBefore && QFileInfo::exists(lockFile))
        QFile::remove(lockFile);
    return stored && QFileInfo(ToQString(path)).isFile();
}

void CloseWorkbooks(ExcelWorkbooks& workbooks)
{
    ExcelWorkbooks::References& refs = *workbooks.m_refs;
    // A workbook closed unsaved loses its values; those not yet handed over go with it.
    refs.settle();
    refs.pending.clear();
    refs.pendingInOrder = true;
    refs.pendingSheet.reset();
    if (refs.connection)
        refs.connection->closeAllDocuments();
}

void ReleaseWorkbooks(ExcelWorkbooks& workbooks)
{
    ExcelWorkbooks::References& refs = *workbooks.m_refs;
    refs.flush();
    refs = ExcelWorkbooks::References{};
}

void QuitExcelApp(ExcelApp& app)
{
    if (!app.m_instance || !app.m_instance->connection)
        return;
    app.m_instance->quitRequested = true;
    app.m_instance->connection->terminate();
}

void ReleaseExcelApp(ExcelApp& app)
{
    if (!app.m_instance || !app.m_instance->connection)
        return;
    app.m_instance->connection->close();
    app.m_instance->connection.reset();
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
