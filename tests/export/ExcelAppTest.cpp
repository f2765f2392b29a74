// The spreadsheet objects over a real LibreOffice: what reaches the saved file, what a refused or
// failed request gives, and that the office started for them, and only that one, is ended.

#include "platform/ExcelApp.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "OfficeTestSupport.h"
#include "platform/OfficeProcess.h"
#include "platform/Text.h"
#include "support/Durations.h"

using namespace std::chrono_literals;
using office_test::IsAlive;
using office_test::kEmpty;
using office_test::kText;
using office_test::LeftOfficeFiles;
using office_test::OfficeChildren;
using office_test::ReadXls;
using platform::Gbk;
using platform::Text;

namespace {

// SetUp looks for this program when VANTORIN_SOFFICE is not set; the test with a second office
// starts it whatever the variable says.
const char* const kDefaultOffice = "/usr/lib/libreoffice/program/soffice.bin";

// One cell written as the export writes it: both corners, then the value.
void WriteCell(platform::ExcelWorkbooks& workbook, const Text& start, const Text& end, const Text& value)
{
    // The corners must come first: the value goes to the range held at the time of the call.
    platform::SetRangeStart(workbook, start);
    platform::SetRangeEnd(workbook, end);
    platform::SetRangeValue(workbook, value);
}

// Turns a row and column counted from 0 into a cell reference: row 2, column 6 gives character
// 103, "g", and then 3, so "g3". With a single letter it serves columns 0 to 25.
Text Reference(int row, int column)
{
    return platform::CharFromCode(97 + column) + platform::ToText(row + 1);
}

// Gives each test a temporary folder and an application and workbook that are still unset; the
// test creates them itself. A test that gets through its export ends with Finish, or with the same
// steps written out where Finish would expect too much.
class ExcelAppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_out.isValid());
        const char* office = std::getenv("VANTORIN_SOFFICE");
        // Saved ahead of the check for the office, since TearDown runs even when that check fails.
        // An empty text stands for a variable that was not set.
        m_savedOffice = office ? office : "";
        const char* cache = std::getenv("XDG_CACHE_HOME");
        m_savedCache = cache ? cache : "";
        // CI installs the office: without one these tests fail, they do not skip.
        ASSERT_TRUE(std::filesystem::exists(office ? office : kDefaultOffice)) << "LibreOffice is not installed";
    }

    // The environment belongs to the whole process. Without this, the test of offices that cannot
    // start would leave VANTORIN_SOFFICE naming a program in a deleted folder, and the next SetUp
    // would fail on it.
    void TearDown() override
    {
        m_savedOffice.empty() ? unsetenv("VANTORIN_SOFFICE") : setenv("VANTORIN_SOFFICE", m_savedOffice.c_str(), 1);
        m_savedCache.empty() ? unsetenv("XDG_CACHE_HOME") : setenv("XDG_CACHE_HOME", m_savedCache.c_str(), 1);
    }

    QString OutPath(const QString& name) const { return m_out.filePath(name); }

    // The end of an export: close, release, quit, release, end the process; it must have quit by itself.
    void Finish()
    {
        platform::CloseWorkbooks(m_workbook);
        platform::ReleaseWorkbooks(m_workbook);
        platform::QuitExcelApp(m_app);
        platform::ReleaseExcelApp(m_app);
        // Read before EndExcelProcess, which sets it to 0. Releasing the application does not lose
        // it, so the process can still be ended afterwards.
        const int pid = platform::ExcelProcessId(m_app);
        // False means that nothing had to be killed. A true here would show an office that ignored
        // the request to quit.
        EXPECT_FALSE(platform::EndExcelProcess(m_app)) << "the office did not quit when told to";
        EXPECT_EQ(platform::ExcelProcessId(m_app), 0);
        if (pid > 0) {
            EXPECT_FALSE(IsAlive(pid));
        }
        ExpectNothingLeft();
    }

    // Fits only where no other office is meant to be running: the test with a second office
    // compares OfficeChildren with that one's pid instead.
    static void ExpectNothingLeft()
    {
        EXPECT_TRUE(OfficeChildren().empty());
        // Compared with an empty list, not asked whether it is empty, so that a failure prints the
        // names of the files left.
        EXPECT_EQ(LeftOfficeFiles(), std::vector<std::string>{});
    }

    // The first member, so the last one destroyed: the folder outlasts the workbook and the
    // application that write into it.
    QTemporaryDir m_out;
    std::string m_savedOffice;
    std::string m_savedCache;
    platform::ExcelApp m_app;
    platform::ExcelWorkbooks m_workbook;
};

} // namespace

TEST_F(ExcelAppTest, WritesEveryCellAsTheTextItIsAndStoresAnXlsWorkbook)
{
    // Texts that a spreadsheet would like to read as something else, and the empty text.
    const std::vector<Text> tricky = {"1",
                                      "000001",
                                      "=1+1",
                                      "=",
                                      "'x",
                                      "'",
                                      "1e5",
                                      "TRUE",
                                      "",
                                      "2024-01-01",
                                      " 3 ",
                                      "50%",
                                      "1,234",
                                      "#N/A",
                                      "-0",
                                      "a\tb",
                                      "line 1\nline 2",
                                      "http://www.example.com/?a=1&b=2",
                                      Gbk("关键字"),
                                      Gbk("网页 标题"),
                                      std::string(1000, 'x')};
    std::vector<std::vector<Text>> table = {
        {Gbk("序号"), Gbk("关键字"), Gbk("排名"), Gbk("搜索量"), Gbk("收录量"), Gbk("网址"), Gbk("网页标题")}};
    // Each row takes the next six of the 21 texts: row 1 has numbers 7 to 12, row 2 has 13 to 18,
    // and row 11 ends at 72, which wraps to 9. The 66 cells use each text at least three times,
    // and a text moves three columns between one use and the next.
    for (int r = 1; r < 12; ++r) {
        std::vector<Text> row = {platform::ToText(r)};
        for (int c = 1; c < 7; ++c)
            row.push_back(tricky[static_cast<std::size_t>(r * 6 + c) % tricky.size()]);
        table.push_back(row);
    }

    ASSERT_TRUE(platform::CreateExcelApp(m_app));
    const int pid = platform::ExcelProcessId(m_app);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(IsAlive(pid));
    EXPECT_TRUE(platform::AddWorkbook(m_workbook, m_app));
    platform::SetSheetIndex(m_workbook, 1);
    platform::ActivateUnit(m_workbook);
    for (int r = 0; r < static_cast<int>(table.size()); ++r) {
        for (int c = 0; c < 7; ++c)
            WriteCell(m_workbook, Reference(r, c), Reference(r, c), table[r][c]);
    }
    const QString path = OutPath(QStringLiteral("out.xls"));
    EXPECT_TRUE(platform::SaveSheetAs(m_workbook, platform::FromQString(path)));
    // The office has to be gone before the folder is listed and the file read, so that what is
    // found there is what an export leaves behind.
    Finish();

    // Nothing but the workbook beside it: no lock file.
    EXPECT_EQ(QDir(m_out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("out.xls")});
    const auto book = ReadXls(path);
    ASSERT_TRUE(book);
    ASSERT_EQ(book->sheets.size(), 1u);
    const auto& sheet = book->sheets[0];
    // The header and eleven rows. The first column holds the row number, so no row is empty as a
    // whole, even where the empty text falls in it.
    EXPECT_EQ(sheet.rows, 12);
    EXPECT_EQ(sheet.columns, 7);
    // As one write per cell leaves them: rows with Chinese or two-line texts are no taller than others.
    EXPECT_EQ(sheet.rowHeights.size(), 1u);
    for (int r = 0; r < 12; ++r) {
        for (int c = 0; c < 7; ++c) {
            SCOPED_TRACE(Reference(r, c));
            const QString expected = platform::ToQString(table[r][c]);
            // The empty text must leave a cell with no content, not a text cell of length zero.
            EXPECT_EQ(sheet.at(r, c).type, expected.isEmpty() ? kEmpty : kText);
            // The text must come back unchanged: "=1+1" and not 2, "000001" with its zeros, "'x"
            // with its apostrophe.
            EXPECT_EQ(sheet.at(r, c).value, expected);
            // Formatted as Text, so that editing the cell keeps it a text; an empty cell has no format.
            if (!expected.isEmpty()) {
                EXPECT_EQ(sheet.at(r, c).numberFormat, QStringLiteral("@"));
            }
        }
    }
}

TEST_F(ExcelAppTest, WritesInAnyOrderLandAsOneRequestPerCellWould)
{
    ASSERT_TRUE(platform::CreateExcelApp(m_app));
    platform::AddWorkbook(m_workbook, m_app);
    platform::SetSheetIndex(m_workbook, 1);
    // Starts at g3 and goes back to a1, so the writes do not arrive in reading order.
    WriteCell(m_workbook, "g3", "g3", "g3");
    WriteCell(m_workbook, "a1", "a1", "first");
    WriteCell(m_workbook, "A1", "a1", "a1");    // the later value of a cell wins
    WriteCell(m_workbook, "c3", "b2", "block"); // a rectangle, corners in any order
    WriteCell(m_workbook, "c3", "c3", "c3");
    WriteCell(m_workbook, "$E$2", "e2", "e2");
    WriteCell(m_workbook, "a6", "a6", "x");
    WriteCell(m_workbook, "a6", "a6", "");                        // empties the cell again
    WriteCell(m_workbook, "", "a7", "lost");                      // no range: written nowhere
    WriteCell(m_workbook, "a8", "a99999999", "lost");             // beyond the sheet: no range
    WriteCell(m_workbook, "h1", "i40000", "tall");                // more cells than one block
    WriteCell(m_workbook, "$Sheet1.a12", "b12", "by the office"); // a reference only the office resolves

    // No sheet 2: no current worksheet, so the corners make no new range (the value goes to the
    // range still held) and there is no save until sheet 1 is chosen again.
    platform::SetSheetIndex(m_workbook, 2);
    // Lands in a12 and b12, the range of the write before it, and replaces "by the office" there;
    // a9 stays empty. The two writes of "lost" differ: there a sheet is current but the corners
    // are bad, and no range is left to take the value.
    WriteCell(m_workbook, "a9", "a9", "still the office's range");
    const Text path = platform::FromQString(OutPath(QStringLiteral("out.xls")));
    EXPECT_FALSE(platform::SaveSheetAs(m_workbook, path));
    platform::SetSheetIndex(m_workbook, 1);
    // The same path as the refused save, so the refusal came from the missing worksheet and not
    // from the file.
    EXPECT_TRUE(platform::SaveSheetAs(m_workbook, path));
    Finish();

    // The first 13 rows are compared cell by cell. Of the 80,000 cells in h1 to i40000, the rest
    // are sampled by name: the last of each column, one halfway down, and h40001, just past the
    // end.
    const auto book = ReadXls(
        platform::ToQString(path), 13,
        {QStringLiteral("h40000"), QStringLiteral("i40000"), QStringLiteral("i20000"), QStringLiteral("h40001")});
    ASSERT_TRUE(book);
    const auto& sheet = book->sheets.at(0);
    EXPECT_EQ(sheet.rows, 40000);
    EXPECT_EQ(sheet.columns, 9);
    // A cell of columns a to g that is not listed must be empty: a6 was emptied again, a7 and a8
    // got no range, a9 had no worksheet. The block from c3 to b2 covers four cells, but c3 was
    // written again later, so three keep "block".
    const std::map<std::string, const char*> expected = {{"a1", "a1"},
                                                         {"b2", "block"},
                                                         {"c2", "block"},
                                                         {"b3", "block"},
                                                         {"c3", "c3"},
                                                         {"e2", "e2"},
                                                         {"g3", "g3"},
                                                         {"a12", "still the office's range"},
                                                         {"b12", "still the office's range"}};
    for (int r = 0; r < 13; ++r) {
        for (int c = 0; c < 9; ++c) {
            const std::string reference = Reference(r, c);
            SCOPED_TRACE(reference);
            const auto it = expected.find(reference);
            // Columns 7 and 8 are h and i, filled from top to bottom by the tall write, so they
            // are not in the map.
            const QString value =
                c >= 7 ? QStringLiteral("tall") : (it == expected.end() ? QString() : QString::fromUtf8(it->second));
            EXPECT_EQ(sheet.at(r, c).value, value);
            EXPECT_EQ(sheet.at(r, c).type, value.isEmpty() ? kEmpty : kText);
        }
    }
    for (const char* reference : {"h40000", "i40000", "i20000"})
        EXPECT_EQ(sheet.named.at(QString::fromLatin1(reference)).value, QStringLiteral("tall")) << reference;
    EXPECT_EQ(sheet.named.at(QStringLiteral("h40001")).type, kEmpty);
}

TEST_F(ExcelAppTest, RowsHandedOverWhileLaterOnesAreWrittenLandBeforeAnyLaterWrite)
{
    // More cells in order than one request carries: the first rows go to the office while the
    // rest are still being written. Later writes into those rows, out of order, still win.
    constexpr int kRows = 10000;
    ASSERT_TRUE(platform::CreateExcelApp(m_app));
    platform::AddWorkbook(m_workbook, m_app);
    platform::SetSheetIndex(m_workbook, 1);
    for (int r = 0; r < kRows; ++r) {
        // Each cell holds its own reference, so a block that lands in the wrong place shows in the
        // value. The loop writes 70,000 cells.
        for (int c = 0; c < 7; ++c)
            WriteCell(m_workbook, Reference(r, c), Reference(r, c), Reference(r, c));
    }
    // One cell at the very start, one that is emptied, and one far down: each was filled by the
    // loop, and its new content has to replace the old one.
    const std::map<std::string, const char*> later = {{"a1", "later"}, {"b2", ""}, {"g9000", "later too"}};
    for (const auto& [reference, value] : later)
        WriteCell(m_workbook, reference, reference, value);
    const Text path = platform::FromQString(OutPath(QStringLiteral("out.xls")));
    EXPECT_TRUE(platform::SaveSheetAs(m_workbook, path));
    Finish();

    const auto book = ReadXls(platform::ToQString(path));
    ASSERT_TRUE(book);
    const auto& sheet = book->sheets.at(0);
    // A smaller sheet ends the test here, before the loop asks for cells it does not have.
    ASSERT_EQ(sheet.rows, kRows);
    ASSERT_EQ(sheet.columns, 7);
    int wrong = 0;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < 7; ++c) {
            const std::string reference = Reference(r, c);
            const auto it = later.find(reference);
            const QString expected = QString::fromStdString(it == later.end() ? reference : it->second);
            if (sheet.at(r, c).value != expected || sheet.at(r, c).type != (expected.isEmpty() ? kEmpty : kText)) {
                // Only the first five differences are written out and the others just counted; a
                // table shifted by one row would otherwise report tens of thousands.
                if (++wrong <= 5)
                    ADD_FAILURE() << reference << ": " << sheet.at(r, c).value.toStdString() << " instead of "
                                  << expected.toStdString();
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ExcelAppTest, SaveSheetAsTellsWhetherTheFileWasStored)
{
    // Nothing has been created yet: a save without an application and a workbook has to return
    // false.
    EXPECT_FALSE(platform::SaveSheetAs(m_workbook, platform::FromQString(OutPath(QStringLiteral("none.xls")))));
    ASSERT_TRUE(platform::CreateExcelApp(m_app));
    platform::AddWorkbook(m_workbook, m_app);
    platform::SetSheetIndex(m_workbook, 1);
    WriteCell(m_workbook, "a1", "a1", "new");

    // An ordinary file that the first refused path uses as if it were a folder.
    QFile plain(OutPath(QStringLiteral("plain.txt")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(QDir(m_out.path()).mkdir(QStringLiteral("folder.xls")));
    const struct
    {
        const char* name;
        QString path;
    } refused[] = {
        {"inside a file", OutPath(QStringLiteral("plain.txt/out.xls"))},
        {"a folder", OutPath(QStringLiteral("folder.xls"))},
        {"a folder nobody may write", QStringLiteral("/proc/vantorin-export.xls")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(platform::SaveSheetAs(m_workbook, platform::FromQString(c.path)));
        // Asks for a file and not merely whether the path exists, because folder.xls is there as a
        // folder and stays.
        EXPECT_FALSE(QFileInfo(c.path).isFile());
    }

    // After refused stores the office still stores, also over an existing file.
    const QString existing = OutPath(QStringLiteral("existing.xls"));
    // The stream is a temporary and closes at the end of this statement, so the older content is
    // on disk before the office stores over it.
    std::ofstream(existing.toStdString()) << "an older file";
    EXPECT_TRUE(platform::SaveSheetAs(m_workbook, platform::FromQString(existing)));
    Finish();
    const auto book = ReadXls(existing);
    ASSERT_TRUE(book);
    // Reading back "new" shows that the older file was replaced and not left in place.
    EXPECT_EQ(book->sheets.at(0).at(0, 0).value, QStringLiteral("new"));
}

TEST_F(ExcelAppTest, UnderACLocaleStoresUnderAChinesePath)
{
    // The office takes over the environment when it is started, so the variable is needed only
    // around CreateExcelApp. It is cleared before the result is checked: a failed start would
    // otherwise leave the test and pass the C locale on to later ones.
    setenv("LC_ALL", "C", 1);
    const bool created = platform::CreateExcelApp(m_app);
    unsetenv("LC_ALL");
    ASSERT_TRUE(created);
    platform::AddWorkbook(m_workbook, m_app);
    platform::SetSheetIndex(m_workbook, 1);
    WriteCell(m_workbook, "a1", "a1", Gbk("导出"));
    const QString path = OutPath(QStringLiteral("导出结果.xls"));
    EXPECT_TRUE(platform::SaveSheetAs(m_workbook, platform::FromQString(path)));
    Finish();
    const auto book = ReadXls(path);
    ASSERT_TRUE(book);
    EXPECT_EQ(book->sheets.at(0).at(0, 0).value, QStringLiteral("导出"));
}

TEST_F(ExcelAppTest, AnOfficeThatCannotStartGivesNoApplicationAndEveryStepStillReturns)
{
    const std::string notAnOffice = OutPath(QStringLiteral("not-an-office")).toStdString();
    office_test::WriteProgram(notAnOffice, "#!/bin/sh\nexit 3\n");
    // Two ways to fail: a program that does not exist, and one that starts but exits at once with
    // status 3. The second round uses the same m_app and m_workbook, so a failed start must leave
    // them usable.
    for (const std::string& program : {std::string("/nonexistent/soffice.bin"), notAnOffice}) {
        SCOPED_TRACE(program);
        setenv("VANTORIN_SOFFICE", program.c_str(), 1);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_FALSE(platform::CreateExcelApp(m_app));
        // An office that exits early must be noticed as such; waiting out a long start timeout
        // would go past these two seconds.
        EXPECT_LT(testsupport::Milliseconds(std::chrono::steady_clock::now() - before), 2000.0);
        EXPECT_EQ(platform::ExcelProcessId(m_app), 0);
        // From here on the full export runs without an application. Each step has to return, and
        // the ones that report success have to say false.
        EXPECT_FALSE(platform::AddWorkbook(m_workbook, m_app));
        platform::SetSheetIndex(m_workbook, 1);
        WriteCell(m_workbook, "a1", "a1", "x");
        const QString path = OutPath(QStringLiteral("out.xls"));
        EXPECT_FALSE(platform::SaveSheetAs(m_workbook, platform::FromQString(path)));
        platform::CloseWorkbooks(m_workbook);
        platform::ReleaseWorkbooks(m_workbook);
        platform::QuitExcelApp(m_app);
        platform::ReleaseExcelApp(m_app);
        EXPECT_FALSE(platform::EndExcelProcess(m_app));
        EXPECT_FALSE(QFileInfo::exists(path));
        ExpectNothingLeft();
    }
}

TEST_F(ExcelAppTest, AnOfficeThatDiesMidwayLeavesNothingBehind)
{
    ASSERT_TRUE(platform::CreateExcelApp(m_app));
    platform::AddWorkbook(m_workbook, m_app);
    platform::SetSheetIndex(m_workbook, 1);
    WriteCell(m_workbook, "a1", "a1", "x");
    const int pid = platform::ExcelProcessId(m_app);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0); // the office crashes

    // The write has no result to check and must simply return; that the office is gone shows in
    // the save.
    WriteCell(m_workbook, "a2", "a2", "y");
    const QString path = OutPath(QStringLiteral("out.xls"));
    EXPECT_FALSE(platform::SaveSheetAs(m_workbook, platform::FromQString(path)));
    EXPECT_FALSE(QFileInfo::exists(path));
    platform::CloseWorkbooks(m_workbook);
    platform::ReleaseWorkbooks(m_workbook);
    platform::QuitExcelApp(m_app);
    platform::ReleaseExcelApp(m_app);
    EXPECT_FALSE(platform::EndExcelProcess(m_app)); // already gone: reaped, not killed
    // Checked after EndExcelProcess, because a killed child keeps its pid until its parent has
    // reaped it.
    EXPECT_FALSE(IsAlive(pid));
    ExpectNothingLeft();
}

TEST_F(ExcelAppTest, AnOfficeRunningAlongsideIsLeftRunning)
{
    // Another LibreOffice, started apart from the spreadsheet objects, as the user's own would be.
    platform::OfficeProcess alongside;
    // The start waits up to 20 seconds for the pipe's socket to appear, so this office is already
    // listening when the second one is started.
    ASSERT_TRUE(alongside.start(
        kDefaultOffice, 20s, [&] { return std::filesystem::exists(office_test::PipeSocketOf(alongside.pipeName())); }));
    const int user = alongside.pid();

    ASSERT_TRUE(platform::CreateExcelApp(m_app));
    const int ours = platform::ExcelProcessId(m_app);
    EXPECT_NE(ours, user);
    platform::AddWorkbook(m_workbook, m_app);
    platform::SetSheetIndex(m_workbook, 1);
    WriteCell(m_workbook, "a1", "a1", "x");
    EXPECT_TRUE(platform::SaveSheetAs(m_workbook, platform::FromQString(OutPath(QStringLiteral("out.xls")))));
    // The steps of Finish written out, since Finish also expects no office at all to be left, and
    // here one must be.
    platform::CloseWorkbooks(m_workbook);
    platform::ReleaseWorkbooks(m_workbook);
    platform::QuitExcelApp(m_app);
    platform::ReleaseExcelApp(m_app);
    platform::EndExcelProcess(m_app);
    EXPECT_FALSE(IsAlive(ours));
    EXPECT_TRUE(IsAlive(user));
    EXPECT_TRUE(alongside.isRunning());
    // Exactly one child remains: ours is gone, and the other was not ended with it.
    EXPECT_EQ(OfficeChildren(), std::vector<int>{user});

    // Ended by hand, so that a later test's check for leftover offices does not find it.
    EXPECT_TRUE(alongside.kill());
}

TEST_F(ExcelAppTest, OnTheKeptProfileOnlyTheFirstOfficeRunsItsGraphicsSelfTest)
{
    // A cache folder of this test's own: the profile is new here, whatever ran before.
    const std::string cache = OutPath(QStringLiteral("cache")).toStdString();
    // Set before the first office starts, which then creates its profile under this folder.
    // TearDown puts the old value back.
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    // The office writes this report each time it runs the self-test, which takes most of a second.
    const std::string report = cache + "/vantorin/office-profile/user/GraphicsRenderTests.log";
    // Runs a complete export and ends its office, so the second call starts a new one with the
    // same m_app and m_workbook. A failed ASSERT in here leaves only the lambda, not the test.
    const auto exportOnce = [&](const QString& name) {
        ASSERT_TRUE(platform::CreateExcelApp(m_app));
        platform::AddWorkbook(m_workbook, m_app);
        platform::SetSheetIndex(m_workbook, 1);
        WriteCell(m_workbook, "a1", "a1", "x");
        EXPECT_TRUE(platform::SaveSheetAs(m_workbook, platform::FromQString(OutPath(name))));
        Finish();
    };

    exportOnce(QStringLiteral("first.xls"));
    EXPECT_TRUE(std::filesystem::exists(report)) << "the first office on a new profile runs the self-test";
    // Removed so that a report found after the second export can only come from the second office.
    std::filesystem::remove(report);
    exportOnce(QStringLiteral("second.xls"));
    EXPECT_FALSE(std::filesystem::exists(report)) << "the second office ran the self-test again";
    // The office that skipped the self-test must still have stored a readable workbook.
    const auto book = ReadXls(OutPath(QStringLiteral("second.xls")));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->sheets.at(0).at(0, 0).value, QStringLiteral("x"));
}
