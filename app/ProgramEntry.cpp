#include "ProgramEntry.h"

#include <new>

#include "Globals.h"
#include "collect/CollectControl.h"
#include "export/ExportGrid.h"
#include "platform/Runtime.h"
#include "platform/Threads.h"
#include "ui/GridLayout.h"
#include "ui/MainWindow.h"

namespace {

// The events the program handles, and the routine each runs.
const ui::EventBindings kEventBindings = {
    &FitGridToWindow, &StartCollecting, &StopCollecting, &exporting::ExportClicked, &UrlBoxCharTyped,
};

} // namespace

void StartupRoutine() {}

int ProgramEntry()
{
    platform::InitRuntime();
    if (!ui::WindowTemplateReadable())
        platform::RaiseRuntimeError(0, platform::Gbk("载入窗口模板数据段出错!"));
    try {
        InitGlobals();
    } catch (const std::bad_alloc&) {
        const int bytes = static_cast<int>(sizeof(platform::regex) + sizeof(platform::MatchArray));
        platform::RaiseRuntimeError(0,
                                    platform::Gbk("分配 ") + platform::ToText(bytes) + platform::Gbk(" 字节内存失败!"));
    }
    platform::SetEndRoutine(&ReleaseGlobals);
    StartupRoutine();

    std::unique_ptr<ui::MainWindow> window = ui::LoadStartWindow(kEventBindings);
    if (!window)
        platform::RaiseRuntimeError(0, platform::Gbk("载入启动窗口失败"));
    platform::RunMessageLoop();

    // A collection may still run when the window closes: it is stopped and awaited here, so that
    // the globals are never released under it. Its page read and UI waits end at the stop.
    platform::EndAllThreads();
    window.reset();
    return 0;
}
