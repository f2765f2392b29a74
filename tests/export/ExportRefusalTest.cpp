// An export asked for while a collection runs: it must not run under the collection.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "app/Globals.h"
#include "export/ExportGrid.h"
#include "platform/Button.h"
#include "platform/EGrid.h"
#include "platform/StatusBar.h"
#include "platform/StopToken.h"
#include "platform/Text.h"
#include "platform/Threads.h"
#include "platform/Unit.h"
#include "ui/MainWindow.h"
#include "ui/Units.h"

using platform::Gbk;

namespace {

// A collection in progress: it runs until it is stopped.
void CollectUntilStopped()
{
    for (;;) {
        platform::ThrowIfStopped();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Clicks 按钮_导出; any modal window that comes up is counted and cancelled.
int ClickExportCountingModals()
{
    int modals = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ++modals;
            dialog->reject();
        }
    });
    poll.start(10);
    ui::按钮_导出().click();
    return modals;
}

} // namespace

TEST(ExportDuringACollection, DoesNothingAtAllUntilTheCollectionIsOver)
{
    setenv("VANTORIN_SOFFICE", "/nonexistent/soffice.bin", 1);
    const auto window = ui::LoadStartWindow({nullptr, nullptr, nullptr, &exporting::ExportClicked, nullptr});
    platform::InsertRow(ui::高级表格1(), "1");
    platform::SetCellData(ui::高级表格1(), 1, 1, Gbk("关键字"));
    // The worker's first step disabled the start button and wrote panel 1.
    platform::SetUnitDisabled(ui::按钮_开始采集(), true);
    platform::SetPanelText(ui::状态条1(), 1, Gbk("采集中"));
    ASSERT_TRUE(platform::StartThread(&CollectUntilStopped, WorkerThread));

    EXPECT_EQ(ClickExportCountingModals(), 0);
    EXPECT_TRUE(platform::IsUnitDisabled(ui::按钮_开始采集()));
    EXPECT_EQ(platform::PanelText(ui::状态条1(), 1), Gbk("采集中"));
    EXPECT_EQ(platform::RowCount(ui::高级表格1()), 2);
    EXPECT_TRUE(platform::IsThreadActive(WorkerThread));

    // Stopped, the collection changes nothing more: the export runs again (its dialog, cancelled here).
    platform::ForceEndThread(WorkerThread);
    platform::JoinThread(WorkerThread);
    EXPECT_EQ(ClickExportCountingModals(), 1);
    EXPECT_FALSE(platform::IsUnitDisabled(ui::按钮_开始采集()));
    EXPECT_EQ(platform::PanelText(ui::状态条1(), 1), Gbk("采集中"));
    unsetenv("VANTORIN_SOFFICE");
}
