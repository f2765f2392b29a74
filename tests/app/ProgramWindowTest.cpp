// The program's own window, as ProgramEntry builds and binds it, driven as the user drives it: each
// click, key and window change has to reach the routine that the window binds to it.

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/Globals.h"
#include "app/ProgramEntry.h"
#include "platform/Button.h"
#include "platform/EGrid.h"
#include "platform/EditBox.h"
#include "platform/Runtime.h"
#include "platform/StatusBar.h"
#include "platform/Threads.h"
#include "platform/Unit.h"
#include "support/FakeService.h"
#include "support/ListingPages.h"
#include "ui/UiTestSupport.h"
#include "ui/Units.h"

using platform::Gbk;
using platform::Text;

namespace {

// A test first sets what the services answer, then hands RunProgram a scenario. The scenario runs
// in the UI thread inside the program's own loop, so it has to wait by pumping events and must not
// block.
class ProgramWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The addresses have to be in the environment before ProgramEntry runs, so they are set
        // here and not in the scenario.
        setenv("VANTORIN_RANK_HOST", m_rank.host().c_str(), 1);
        setenv("VANTORIN_LINK_HOST", m_link.host().c_str(), 1);
        setenv("VANTORIN_COOKIE_FILE", m_folder.filePath(QStringLiteral("cookies.txt")).toLocal8Bit().constData(), 1);
        // Answers the login probe that precedes the first listing request.
        m_rank.setBody("/?ctl=user_status", "<html>welcome</html>");
        // All links resolve to the same target, which is enough here: these tests count rows and
        // read panel texts but do not look at the link column.
        m_link.setFallback([](const std::string&) {
            return std::string("<html><br />301 Moved<br />http://resolved.example/<br /></html>");
        });
    }

    // Runs the program's entry routine with `scenario` inside its message loop; the scenario's
    // end, or its first fatal failure, closes the window, which ends the program.
    void RunProgram(const std::function<void()>& scenario)
    {
        bool ran = false;
        // Queued before ProgramEntry and fired by its loop. Capturing locals by reference works
        // because this frame outlives that loop.
        QTimer::singleShot(0, [&] {
            ran = true;
            // The window system activates the window in its own time, so the scenario waits for
            // it. A timeout is recorded as a failure and still falls through to the close, without
            // which ProgramEntry would not return.
            if (uitest::PumpUntil([] { return ui::启动窗口().isActiveWindow(); })) {
                // Connected this late because the status bar belongs to the window that
                // ProgramEntry builds; texts set during start-up are therefore not recorded.
                QObject::connect(&ui::状态条1(), &platform::StatusBar::panelTextSet,
                                 [this](int panel, const Text& text) {
                                     if (panel == 1)
                                         m_panel1.push_back(text);
                                 });
                scenario();
            } else {
                ADD_FAILURE() << "the program's window was never active";
            }
            ui::启动窗口().close();
        });
        EXPECT_EQ(ProgramEntry(), 0);
        // Same order as in main(). A scenario must read the globals it checks before this point.
        platform::RunEndRoutine();
        // If the program ended before its loop ran, the scenario's expectations would be skipped
        // without a trace and the test would pass.
        EXPECT_TRUE(ran) << "the program's message loop never ran";
    }

    std::string ListingUrl(const std::string& site, int page) const
    {
        return "http://" + m_rank.host() + ListingTarget(site, page);
    }
    static std::string ListingTarget(const std::string& site, int page)
    {
        return "/baidu/" + site + "/1/" + std::to_string(page) + "/";
    }

    static bool WaitForWorkerToEnd()
    {
        // The worker hands its window updates to this thread, so the wait has to pump events; a
        // blocking wait could hold up the worker it waits for.
        return uitest::PumpUntil([] { return !platform::IsThreadActive(WorkerThread); }, std::chrono::seconds(20));
    }
    bool WaitForRequest(const std::string& target) const
    {
        // A zero wait asks the service once per turn and leaves the waiting to PumpUntil, which
        // keeps the window alive.
        return uitest::PumpUntil([&] { return m_rank.waitForRequest(target, std::chrono::milliseconds(0)); });
    }

    static void Click(QWidget& button) { QTest::mouseClick(&button, Qt::LeftButton); }

    testsupport::FakeService m_rank;
    testsupport::FakeService m_link;
    QTemporaryDir m_folder;
    std::vector<Text> m_panel1; // every text panel 1 took, in order
};

TEST_F(ProgramWindowTest, TheStartButtonCollectsEveryPageAndPanelOneFollowsIt)
{
    m_rank.setBody(ListingTarget("www.site-a.cn", 1), testsupport::ListingPage(3, 1));
    m_rank.setBody(ListingTarget("www.site-a.cn", 2), testsupport::ListingPage(2, 4));
    RunProgram([&] {
        // The blanks around the address must be gone from the request: the listing bodies are set
        // for the bare site name.
        platform::SetContent(ui::编辑框1(), "  www.site-a.cn ");
        Click(ui::按钮_开始采集());
        ASSERT_TRUE(WaitForWorkerToEnd());

        // Three rows from page 1, two from page 2 and the heading row.
        EXPECT_EQ(platform::RowCount(ui::高级表格1()), 6);
        EXPECT_EQ(platform::Content(ui::编辑框1()), "");
        EXPECT_FALSE(platform::IsUnitDisabled(ui::按钮_开始采集()));
        // Page 3 has no body set, so it yields no row and ends the collection, yet its address is
        // announced before it is read.
        const std::vector<Text> expected = {
            Gbk("采集中"),
            Gbk("正在采集") + ListingUrl("www.site-a.cn", 1),
            Gbk("正在采集") + ListingUrl("www.site-a.cn", 2),
            Gbk("正在采集") + ListingUrl("www.site-a.cn", 3),
            Gbk("采集完成"),
        };
        EXPECT_EQ(m_panel1, expected);
    });
}

TEST_F(ProgramWindowTest, EnterInTheBoxStartsAndTheStopButtonStops)
{
    m_rank.setBody(ListingTarget("www.site-b.cn", 1), testsupport::ListingPage(3, 1));
    // Holds the worker in its second page read, so the stop meets a collection that is surely
    // still running.
    m_rank.stallOn(ListingTarget("www.site-b.cn", 2));
    RunProgram([&] {
        platform::SetContent(ui::编辑框1(), "www.site-b.cn");
        QTest::keyClick(&ui::编辑框1(), Qt::Key_Return);
        ASSERT_TRUE(WaitForRequest(ListingTarget("www.site-b.cn", 2)));
        EXPECT_TRUE(platform::IsUnitDisabled(ui::按钮_开始采集()));

        Click(ui::按钮_停止());
        // Checked before the worker's end is awaited: the stop itself enables the button.
        EXPECT_FALSE(platform::IsUnitDisabled(ui::按钮_开始采集()));
        ASSERT_TRUE(WaitForWorkerToEnd());
        // Released after the worker has ended, which shows that the stop and not the page's
        // arrival ended the read.
        m_rank.release();
        EXPECT_EQ(platform::RowCount(ui::高级表格1()), 4);
        const std::vector<Text> expected = {
            Gbk("采集中"),
            Gbk("正在采集") + ListingUrl("www.site-b.cn", 1),
            Gbk("正在采集") + ListingUrl("www.site-b.cn", 2),
            Gbk("已停止"),
        };
        EXPECT_EQ(m_panel1, expected);
    });
}

TEST_F(ProgramWindowTest, TheExportButtonAsksForTheWorkbookFileWithTheStartButtonDisabled)
{
    RunProgram([&] {
        bool asked = false;
        bool startDisabled = false;
        QStringList filters;
        // The click does not return while the dialog is open, so its answer is arranged first. The
        // button's state is noted inside the handler because it is enabled again once the dialog
        // closes.
        uitest::WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog)
                return false;
            asked = dialog->acceptMode() == QFileDialog::AcceptSave;
            filters = dialog->nameFilters();
            startDisabled = platform::IsUnitDisabled(ui::按钮_开始采集());
            dialog->reject();
            return true;
        });
        Click(ui::按钮_导出());
        EXPECT_TRUE(asked);
        EXPECT_EQ(filters, QStringList{QStringLiteral("EXCEL文件 (*.XLS)")});
        EXPECT_TRUE(startDisabled);
        EXPECT_FALSE(platform::IsUnitDisabled(ui::按钮_开始采集()));
        EXPECT_TRUE(m_panel1.empty()); // a cancelled export reports nothing
    });
}

TEST_F(ProgramWindowTest, MaximisingTheWindowWidensTheGridAndItsLastTwoColumns)
{
    RunProgram([&] {
        platform::EGrid& grid = ui::高级表格1();
        EXPECT_EQ(grid.width(), 824);
        EXPECT_EQ(platform::ColumnWidth(grid, 5), 60);
        ui::启动窗口().showMaximized();
        // The window manager may report the new state and the new size apart: the grid follows the
        // window's outer width as it stands at the last moved event.
        const bool fitted = uitest::PumpUntil(
            [&] { return ui::启动窗口().isMaximized() && grid.width() == platform::OuterWidth(ui::启动窗口()) - 20; });
        EXPECT_TRUE(fitted) << "grid " << grid.width() << " wide in a window " << platform::OuterWidth(ui::启动窗口())
                            << " wide";
        // These two widths are fixed, while the grid's own width follows the window: an outer
        // width of 1920 would give a grid of 1900.
        EXPECT_EQ(platform::ColumnWidth(grid, 5), 500);
        EXPECT_EQ(platform::ColumnWidth(grid, 6), 300);
    });
}

} // namespace
