/*
 * Runs a collection on the worker thread and passes its state through globals: each fetched page
 * goes into PageText, ExtractListingRows reads it there and sets MatchCount, and that count
 * decides whether another page is fetched.
 */
#include "CollectWorker.h"

#include "RowExtraction.h"
#include "ServiceHosts.h"
#include "app/Globals.h"
#include "platform/Button.h"
#include "platform/Fetch.h"
#include "platform/StatusBar.h"
#include "platform/Unit.h"
#include "ui/GridLayout.h"
#include "ui/Units.h"

using platform::Gbk;
using platform::Text;

void CollectThreadEntry()
{
    CollectPages();
}

void CollectPages()
{
    platform::SetUnitDisabled(ui::按钮_开始采集(), true);
    platform::SetPanelText(ui::状态条1(), 1, Gbk("采集中"));
    ResetResultGrid();

    const Text host = collect::RankServiceHost();
    StoreGlobal(PageText, platform::ToText(platform::FetchUrl("http://" + host + "/?ctl=user_status")));
    // The service's user-status page carries a registration link exactly when nobody is logged in.
    if (platform::FindSubtext(PageText, "act=register") != -1)
        platform::SetPanelText(ui::状态条1(), 0, Gbk("当前您没有登录") + host + Gbk("，最多可查10页数据"));
    else
        platform::SetPanelText(ui::状态条1(), 0, Gbk("您已经登录") + host + Gbk("，可查大于20页的数据"));

    // Data rows start at 1 and ExtractListingRows moves NextRow on, so after 20 matches on page 1,
    // page 2 starts at row 21.
    StoreGlobal(NextRow, 1);
    StoreGlobal(PageNumber, 1);
    do {
        StoreGlobal(PageUrl, "http://" + host + "/baidu/" + SiteAddress + "/1/" + platform::ToText(PageNumber) + "/");
        platform::SetPanelText(ui::状态条1(), 1, Gbk("正在采集") + PageUrl);
        StoreGlobal(PageText, platform::ToText(platform::FetchUrl(PageUrl)));
        // Sets MatchCount anew for this page, also to 0, so the count of the page before cannot
        // keep the loop going.
        collect::ExtractListingRows();
        StoreGlobal(PageNumber, PageNumber + 1);
    } while (MatchCount >= 1);

    platform::SetPanelText(ui::状态条1(), 1, Gbk("采集完成"));
    platform::SetUnitDisabled(ui::按钮_开始采集(), false);
}
