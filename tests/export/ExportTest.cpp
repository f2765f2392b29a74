// The export as the user runs it: the real window, its grid filled with the grid operations, the
// save dialog answered, a real LibreOffice, and the saved file read back with xlrd.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include "OfficeTestSupport.h"
#include "export/ExportGrid.h"
#include "platform/Button.h"
#include "platform/EGrid.h"
#include "platform/StatusBar.h"
#include "platform/Text.h"
#include "platform/Unit.h"
#include "support/Durations.h"
#include "ui/GridLayout.h"
#include "ui/MainWindow.h"
#include "ui/Units.h"

using namespace std::chrono_literals;
using office_test::kEmpty;
using office_test::kText;
using office_test::LeftOfficeFiles;
using office_test::OfficeChildren;
using office_test::ReadAll;
using office_test::ReadXls;
using platform::Gbk;
using platform::Text;

namespace {

struct DialogSeen
{
    bool shown = false;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QStringList filters;
    QString suffix;
    QString proposed; // the full path the dialog opened with
    QString question; // the question it asked before taking the file, if any
};

class ExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_out.isValid());
        const char* office = std::getenv("VANTORIN_SOFFICE");
        m_savedOffice = office ? office : "";
        ASSERT_TRUE(std::filesystem::exists(office ? office : "/usr/lib/libreoffice/program/soffice.bin"))
            << "LibreOffice is not installed";
        m_window = ui::LoadStartWindow({nullptr, nullptr, nullptr, &exporting::ExportClicked, nullptr});
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        m_window.reset();
        m_savedOffice.empty() ? unsetenv("VANTORIN_SOFFICE") : setenv("VANTORIN_SOFFICE", m_savedOffice.c_str(), 1);
        EXPECT_TRUE(OfficeChildren().empty());
        EXPECT_EQ(LeftOfficeFiles(), std::vector<std::string>{});
    }

    QString OutPath(const QString& name) const { return m_out.filePath(name); }

    // Clicks 按钮_导出 and answers the save dialog with `path`, or cancels it when `path` is empty. A
    // question of the dialog (whether to replace a file) is answered yes when `replace` is set.
    DialogSeen ClickExport(const QString& path, bool replace = false)
    {
        DialogSeen seen;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen.question = box->text();
                if (!replace) {
                    ADD_FAILURE() << "unexpected question: " << box->text().toStdString();
                    box->reject();
                } else if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                    yes->click();
                }
                return;
            }
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog || seen.shown)
                return;
            seen.shown = true;
            seen.mode = dialog->acceptMode();
            seen.filters = dialog->nameFilters();
            seen.suffix = dialog->defaultSuffix();
            seen.proposed = dialog->selectedFiles().value(0);
            if (path.isEmpty()) {
                dialog->reject();
            } else {
                // Typed into the name box, as a user gives a full path (selectFile of a path in
                // another folder takes effect only once that folder has been read).
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
                // A file selected in the listing (the proposed one) would win over the typed name.
                for (auto* view : dialog->findChildren<QAbstractItemView*>())
                    view->clearSelection();
                // Queued, so that a question the dialog asks meets this poll again.
                QMetaObject::invokeMethod(
                    dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); }, Qt::QueuedConnection);
            }
        });
        poll.start(10);
        ui::按钮_导出().click();
        return seen;
    }

    // The grid after a collection of `rows` rows: the reset's header row, then one row per keyword.
    static std::vector<std::vector<Text>> CollectedRows(int rows)
    {
        ResetResultGrid();
        std::vector<std::vector<Text>> table = {
            {Gbk("序号"), Gbk("关键字"), Gbk("排名"), Gbk("搜索量"), Gbk("收录量"), Gbk("网址"), Gbk("网页标题")}};
        for (int i = 1; i <= rows; ++i) {
            const Text n = platform::ToText(i);
            table.push_back(
                {n, Gbk("关键字") + n, n, "1200", "45", "http://www.example.com/page/" + n, Gbk("网页标题 ") + n});
            platform::InsertRow(ui::高级表格1(), n);
            for (int column = 1; column < 7; ++column)
                platform::SetCellData(ui::高级表格1(), i, column, table.back()[static_cast<std::size_t>(column)]);
        }
        return table;
    }

    static Text Panel1() { return platform::PanelText(ui::状态条1(), 1); }
    static bool StartDisabled() { return platform::IsUnitDisabled(ui::按钮_开始采集()); }

    QTemporaryDir m_out;
    std::string m_savedOffice;
    std::unique_ptr<ui::MainWindow> m_window;
};

} // namespace

TEST_F(ExportTest, BeforeAnyCollectionSavesTheEmptyHeaderRow)
{
    const QString path = OutPath(QStringLiteral("empty.xls"));
    const DialogSeen dialog = ClickExport(path);
    ASSERT_TRUE(dialog.shown);
    EXPECT_EQ(dialog.mode, QFileDialog::AcceptSave);
    EXPECT_EQ(dialog.filters, QStringList{QStringLiteral("EXCEL文件 (*.XLS)")});
    EXPECT_EQ(dialog.suffix, QStringLiteral("xls"));

    EXPECT_EQ(Panel1(), Gbk("导出结果到excel成功"));
    EXPECT_FALSE(StartDisabled());
    const auto book = ReadXls(path, -1, {QStringLiteral("a1"), QStringLiteral("g1")});
    ASSERT_TRUE(book);
    ASSERT_EQ(book->sheets.size(), 1u);
    EXPECT_EQ(book->sheets[0].rows, 0); // seven empty cells: nothing stored
    EXPECT_EQ(book->sheets[0].named.at(QStringLiteral("a1")).type, kEmpty);
}

TEST_F(ExportTest, AfterACollectionEveryCellIsTheGridsTextAndTheNextExportProposesThePath)
{
    std::vector<std::vector<Text>> table = CollectedRows(35);
    // An empty cell, and a title of 32,767 characters (twice as many GBK bytes): the most a cell keeps.
    table[20][4].clear();
    platform::SetCellData(ui::高级表格1(), 20, 4, "");
    Text longest;
    for (int i = 0; i < 32767; ++i)
        longest += Gbk("标");
    table[7][6] = longest;
    platform::SetCellData(ui::高级表格1(), 7, 6, longest);
    platform::SetPanelText(ui::状态条1(), 1, Gbk("采集完成"));

    const QString first = OutPath(QStringLiteral("第一次.xls"));
    ASSERT_TRUE(ClickExport(first).shown);
    EXPECT_EQ(Panel1(), Gbk("导出结果到excel成功"));
    EXPECT_FALSE(StartDisabled());
    const auto book = ReadXls(first);
    ASSERT_TRUE(book);
    const auto& sheet = book->sheets.at(0);
    EXPECT_EQ(sheet.rows, 36);
    EXPECT_EQ(sheet.columns, 7);
    for (int r = 0; r < 36; ++r) {
        for (int c = 0; c < 7; ++c) {
            SCOPED_TRACE(platform::CharFromCode(97 + c) + platform::ToText(r + 1));
            const QString expected =
                platform::ToQString(table[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
            EXPECT_EQ(sheet.at(r, c).type, expected.isEmpty() ? kEmpty : kText);
            EXPECT_EQ(sheet.at(r, c).value, expected);
        }
    }
    EXPECT_EQ(sheet.at(0, 0).value, QStringLiteral("序号"));
    EXPECT_EQ(sheet.at(0, 6).value, QStringLiteral("网页标题"));
    EXPECT_EQ(sheet.at(35, 0).value, QStringLiteral("35"));
    EXPECT_EQ(sheet.at(7, 6).value.size(), 32767);

    // The grid is as it was. The next export's dialog opens on the path chosen first; taking it, the
    // user is asked before the file is replaced, and the file then holds the grid as it is now.
    EXPECT_EQ(platform::RowCount(ui::高级表格1()), 36);
    EXPECT_EQ(std::get<Text>(platform::GetCellData(ui::高级表格1(), 35, 1)), Gbk("关键字35"));
    platform::SetCellData(ui::高级表格1(), 35, 1, Gbk("新的关键字"));
    platform::SetPanelText(ui::状态条1(), 1, Gbk("采集完成"));
    const DialogSeen again = ClickExport(first, true);
    EXPECT_EQ(again.proposed, first);
    EXPECT_FALSE(again.question.isEmpty());
    EXPECT_EQ(Panel1(), Gbk("导出结果到excel成功"));
    const auto replaced = ReadXls(first, 0, {QStringLiteral("b36"), QStringLiteral("g36")});
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->sheets.at(0).named.at(QStringLiteral("b36")).value, QStringLiteral("新的关键字"));
    EXPECT_EQ(replaced->sheets.at(0).named.at(QStringLiteral("g36")).value, QStringLiteral("网页标题 35"));
}

// More cells than one request to the office carries: the grid goes over in several blocks, one
// below the other, and comes back cell for cell, none lost or moved at a block's edge.
TEST_F(ExportTest, ALargeGridKeepsEveryCellInItsPlace)
{
    const std::vector<std::vector<Text>> table = CollectedRows(20000);
    platform::SetPanelText(ui::状态条1(), 1, Gbk("采集完成"));
    const QString path = OutPath(QStringLiteral("large.xls"));
    ASSERT_TRUE(ClickExport(path).shown);
    ASSERT_EQ(Panel1(), Gbk("导出结果到excel成功"));
    const auto book = ReadXls(path);
    ASSERT_TRUE(book);
    const auto& sheet = book->sheets.at(0);
    ASSERT_EQ(sheet.rows, 20001);
    ASSERT_EQ(sheet.columns, 7);
    int wrong = 0;
    for (int r = 0; r <= 20000; ++r) {
        for (int c = 0; c < 7; ++c) {
            const QString expected =
                platform::ToQString(table[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
            if (sheet.at(r, c).type != kText || sheet.at(r, c).value != expected) {
                if (++wrong <= 5)
                    ADD_FAILURE() << "row " << r + 1 << " column " << c + 1 << ": "
                                  << sheet.at(r, c).value.toStdString() << " instead of " << expected.toStdString();
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ExportTest, ACancelledDialogStartsNoOfficeAndChangesOnlyTheStartButton)
{
    const std::string log = OutPath(QStringLiteral("started")).toStdString();
    const std::string fake = OutPath(QStringLiteral("fake-soffice")).toStdString();
    office_test::WriteProgram(fake, "#!/bin/sh\necho started > '" + log + "'\nexit 1\n");
    setenv("VANTORIN_SOFFICE", fake.c_str(), 1);
    CollectedRows(3);
    platform::SetPanelText(ui::状态条1(), 1, Gbk("采集完成"));
    platform::SetUnitDisabled(ui::按钮_开始采集(), true);

    EXPECT_TRUE(ClickExport(QString()).shown);
    EXPECT_EQ(Panel1(), Gbk("采集完成"));
    EXPECT_FALSE(StartDisabled());
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_EQ(platform::RowCount(ui::高级表格1()), 4);
}

TEST_F(ExportTest, AnOfficeThatDoesNotStartShowsTheFailureSoonAfterTheDialog)
{
    const std::string folder = m_out.path().toStdString();
    const struct
    {
        const char* name;
        std::string script; // none: `program` itself
        std::string program;
    } cases[] = {
        {"missing", "", "/nonexistent/soffice.bin"},
        {"a folder in its place", "", folder},
        {"exits at once", "exit 0", ""},
        {"always asks to be started again", "exit 81", ""},
        {"killed at start", "kill -KILL $$", ""},
        {"hangs without listening", "exec sleep 600", ""},
        // Takes the connection but never answers it.
        {"hangs listening", office_test::ListeningOfficeScript("time.sleep(600)"), ""},
        // Takes each connection and closes it at once: what the program writes meets a closed pipe.
        {"closes each connection", office_test::ListeningOfficeScript("while True: s.accept()[0].close()"), ""},
    };
    CollectedRows(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string program = c.program;
        if (program.empty()) {
            program = OutPath(QStringLiteral("fake-soffice")).toStdString();
            office_test::WriteProgram(program, "#!/bin/sh\n" + c.script + "\n");
        }
        setenv("VANTORIN_SOFFICE", program.c_str(), 1);
        // As after an earlier export that stored its file.
        platform::SetPanelText(ui::状态条1(), 1, Gbk("导出结果到excel成功"));
        const QString path = OutPath(QStringLiteral("out.xls"));
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(ClickExport(path).shown);
        EXPECT_LT(testsupport::Milliseconds(std::chrono::steady_clock::now() - before), 15000.0);
        EXPECT_EQ(Panel1(), Gbk("导出结果到excel失败"));
        EXPECT_FALSE(StartDisabled());
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(OfficeChildren().empty());
        EXPECT_EQ(LeftOfficeFiles(), std::vector<std::string>{});
    }
}

TEST_F(ExportTest, AStoreTheOfficeCannotMakeShowsTheFailure)
{
    CollectedRows(3);
    platform::SetPanelText(ui::状态条1(), 1, Gbk("采集完成"));
    // A folder that exists but takes no file, whoever runs the test.
    const QString path = QStringLiteral("/proc/vantorin-export.xls");
    EXPECT_TRUE(ClickExport(path).shown);
    EXPECT_EQ(Panel1(), Gbk("导出结果到excel失败"));
    EXPECT_FALSE(StartDisabled());
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(ExportTest, AGridBeyondWhatXlsKeepsWritesNothing)
{
    const QString path = OutPath(QStringLiteral("too-large.xls"));
    {
        SCOPED_TRACE("a cell of 32,768 characters");
        CollectedRows(2);
        platform::SetCellData(ui::高级表格1(), 2, 6, std::string(32768, 'x'));
        platform::SetPanelText(ui::状态条1(), 1, Gbk("采集完成"));
        EXPECT_TRUE(ClickExport(path).shown);
        EXPECT_EQ(Panel1(), Gbk("导出结果到excel失败"));
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(std::get<Text>(platform::GetCellData(ui::高级表格1(), 2, 6)).size(), 32768u);
        EXPECT_FALSE(StartDisabled());
    }
    {
        SCOPED_TRACE("65,537 rows");
        ResetResultGrid();
        for (int i = 1; i <= 65536; ++i)
            platform::InsertRow(ui::高级表格1(), platform::ToText(i));
        ASSERT_EQ(platform::RowCount(ui::高级表格1()), 65537);
        platform::SetPanelText(ui::状态条1(), 1, Gbk("采集完成"));
        EXPECT_TRUE(ClickExport(path).shown);
        EXPECT_EQ(Panel1(), Gbk("导出结果到excel失败"));
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(platform::RowCount(ui::高级表格1()), 65537);
        EXPECT_FALSE(StartDisabled());
    }
}

namespace {

// A small disk of its own: a tmpfs mounted for the test (which needs root), unmounted at its end.
class SmallDisk
{
public:
    explicit SmallDisk(const QString& folder)
        : m_folder(folder.toStdString())
    {
        std::filesystem::create_directory(m_folder);
        m_mounted = mount("tmpfs", m_folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }

    // Writes `name` until the disk is full.
    void fill(const std::string& name) const
    {
        std::ofstream out(m_folder + "/" + name, std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_folder;
    bool m_mounted = false;
};

} // namespace

TEST_F(ExportTest, AFullDiskKeepsTheEarlierFileAndLeavesNothingThatBlocksTheName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting the small disk that this test fills needs root";
    const SmallDisk disk(OutPath(QStringLiteral("disk")));
    ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
    const QString path = OutPath(QStringLiteral("disk/结果.xls"));

    CollectedRows(3);
    ASSERT_TRUE(ClickExport(path).shown);
    ASSERT_EQ(Panel1(), Gbk("导出结果到excel成功"));
    const std::string earlier = ReadAll(path.toStdString());
    ASSERT_FALSE(earlier.empty());

    const std::vector<std::vector<Text>> table = CollectedRows(400);
    disk.fill("filler");
    ClickExport(path, true);
    EXPECT_EQ(Panel1(), Gbk("导出结果到excel失败"));
    EXPECT_EQ(ReadAll(path.toStdString()), earlier);
    EXPECT_EQ(disk.names(), (std::vector<std::string>{"filler", "结果.xls"}));

    std::filesystem::remove(OutPath(QStringLiteral("disk/filler")).toStdString());
    ClickExport(path, true);
    EXPECT_EQ(Panel1(), Gbk("导出结果到excel成功"));
    EXPECT_EQ(disk.names(), std::vector<std::string>{"结果.xls"});
    const auto book = ReadXls(path);
    ASSERT_TRUE(book);
    const auto& sheet = book->sheets.at(0);
    ASSERT_EQ(sheet.rows, 401);
    for (int r : {0, 1, 200, 400}) {
        for (int c = 0; c < 7; ++c)
            EXPECT_EQ(sheet.at(r, c).value,
                      platform::ToQString(table[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]));
    }
}
