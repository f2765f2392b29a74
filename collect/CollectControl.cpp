#include "CollectControl.h"

#include "CollectWorker.h"
#include "app/Globals.h"
#include "platform/Button.h"
#include "platform/EditBox.h"
#include "platform/MessageBox.h"
#include "platform/StatusBar.h"
#include "platform/Threads.h"
#include "platform/Unit.h"
#include "ui/Units.h"

using platform::Gbk;

void StartCollecting()
{
    // One collection at a time, also in the moment before a new worker has disabled the start
    // button: a start request while a worker runs changes nothing.
    if (platform::IsThreadActive(WorkerThread))
        return;
    bool started = false;
    {
        // A stopped worker lets go of the globals at once, also while its page read still ends;
        // until then SiteAddress stays its.
        const platform::SharedStateGuard globals;
        SiteAddress = platform::TrimSpaces(platform::Content(ui::编辑框1()));
        if (!SiteAddress.empty()) {
            platform::StartThread(&CollectThreadEntry, WorkerThread);
            started = true;
        }
    }
    if (!started) {
        platform::ShowMessageBox(Gbk("请填写网址"), 0, Gbk("提示"));
        platform::SetUnitFocus(ui::编辑框1());
    }
    platform::SetContent(ui::编辑框1(), platform::Text());
}

void UrlBoxCharTyped(int code)
{
    if (code == 13 && !platform::IsUnitDisabled(ui::按钮_开始采集()))
        StartCollecting();
}

void StopCollecting()
{
    if (WorkerThread > 0) {
        platform::ForceEndThread(WorkerThread);
        platform::SetPanelText(ui::状态条1(), 1, Gbk("已停止"));
    }
    platform::SetUnitDisabled(ui::按钮_开始采集(), false);
}
