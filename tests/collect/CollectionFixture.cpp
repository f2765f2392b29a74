/*
 * Gives each test a fresh window, fresh globals and two fake services that the program finds
 * through environment variables, with helpers to drive a collection and read back its results. The
 * test body runs in the UI thread and the collection in a worker that needs that thread for its
 * window updates, so the waits pump events. Answers should be set before StartWith, because the
 * worker begins asking right away.
 */
#include "CollectionFixture.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <QCoreApplication>

#include "app/Globals.h"
#include "collect/CollectControl.h"
#include "platform/EGrid.h"
#include "platform/EditBox.h"
#include "platform/StatusBar.h"
#include "platform/Threads.h"
#include "ui/GridLayout.h"
#include "ui/Units.h"

namespace testsupport {

namespace {

// Fills the fourth event binding, which these tests do not drive.
void Ignore() {}

std::string PercentDecode(const std::string& encoded)
{
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // For "a%3Db" the characters "3D" become "=" and the index skips both. A percent sign
        // without two characters after it is kept as it stands.
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += encoded[i];
        }
    }
    return decoded;
}

} // namespace

std::string ResolvedFor(const std::string& link)
{
    const auto at = link.rfind("url=");
    return "http://resolved.example/" + (at == std::string::npos ? link : link.substr(at + 4));
}

void CollectionTest::SetUp()
{
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char folder[] = "/tmp/vantorin-cookies-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_cookieFolder = folder;
    setenv("VANTORIN_RANK_HOST", m_rank.host().c_str(), 1);
    setenv("VANTORIN_LINK_HOST", m_link.host().c_str(), 1);
    setenv("VANTORIN_COOKIE_FILE", (m_cookieFolder + "/cookies.txt").c_str(), 1);

    m_rank.setBody("/?ctl=user_status", "<html>welcome</html>");
    // The link service answers every link with a 301 to a target derived from the link, which it
    // receives percent-encoded.
    m_link.setFallback([](const std::string& target) {
        // The first "url=" is the request's own parameter; one inside the link arrives as "url%3D"
        // and cannot match.
        return "<html>result<br />301 Moved Permanently<br />" +
               ResolvedFor(PercentDecode(target.substr(target.find("url=") + 4))) + "<br /></html>";
    });

    // The globals as the program starts with them.
    SiteAddress.clear();
    WorkerThread = 0;
    PageText.clear();
    PageUrl.clear();
    NextRow = PageNumber = MatchCount = LoopIndex = 0;
    InitGlobals();
    const ui::EventBindings bindings = {&FitGridToWindow, &StartCollecting, &StopCollecting, &Ignore, &UrlBoxCharTyped};
    m_window = ui::LoadStartWindow(bindings);
    ASSERT_TRUE(m_window);
}

void CollectionTest::TearDown()
{
    // Threads end first, since a running worker still uses the window and the globals removed
    // next.
    platform::EndAllThreads();
    m_window.reset();
    ReleaseGlobals();
    std::filesystem::remove_all(m_cookieFolder);
}

std::string CollectionTest::ListingTarget(const std::string& site, int page)
{
    return "/baidu/" + site + "/1/" + std::to_string(page) + "/";
}

void CollectionTest::ServeListing(const std::string& site, const std::vector<std::vector<RowCells>>& pages)
{
    // Pages count from 1 in the order given. A collection ends at a page without rows, which is
    // why callers usually add an empty one.
    int page = 1;
    for (const auto& rows : pages)
        m_rank.setBody(ListingTarget(site, page++), PageHtml(rows));
}

void CollectionTest::StartWith(const std::string& gbkAddress)
{
    platform::SetContent(ui::编辑框1(), gbkAddress);
    StartCollecting();
}

bool CollectionTest::WaitForRequest(const FakeService& service, const std::string& target)
{
    return PumpUntil([&] { return service.waitForRequest(target, std::chrono::milliseconds(0)); });
}

bool CollectionTest::WaitForWorkerToEnd(std::chrono::milliseconds limit)
{
    const bool ended = PumpUntil([] { return !platform::IsThreadActive(WorkerThread); }, limit);
    // Joined only once it is inactive; after a timeout the worker may still be waiting for this
    // thread.
    if (ended)
        platform::JoinThread(WorkerThread);
    return ended;
}

void CollectionTest::Pump(std::chrono::milliseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (std::chrono::steady_clock::now() < end);
}

std::string CollectionTest::Panel(int panel) const
{
    return platform::PanelText(ui::状态条1(), panel);
}

std::vector<std::vector<std::string>> CollectionTest::DataRows() const
{
    std::vector<std::vector<std::string>> rows;
    const platform::EGrid& grid = ui::高级表格1();
    // Row 0 is the heading. std::get throws if a cell does not hold text.
    for (int r = 1; r < platform::RowCount(grid); ++r) {
        std::vector<std::string> cells;
        for (int c = 0; c < 7; ++c)
            cells.push_back(std::get<platform::Text>(platform::GetCellData(grid, r, c)));
        rows.push_back(cells);
    }
    return rows;
}

int CollectionTest::RowCount() const
{
    // Counts the heading too, so a grid without data gives 1.
    return platform::RowCount(ui::高级表格1());
}

std::vector<std::string> CollectionTest::ListingTargets() const
{
    std::vector<std::string> listing;
    for (const auto& target : m_rank.targets()) {
        if (target != "/?ctl=user_status")
            listing.push_back(target);
    }
    return listing;
}

} // namespace testsupport
