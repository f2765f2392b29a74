/*
 * Runs whole collections against the fake services and compares the grid, the status panels, the
 * globals and the requests received with what the served pages should give. A typical test serves
 * pages, starts a collection, waits for the worker while pumping the UI thread's events, and then
 * reads the results. The stop tests hold a request or a name lookup open, so that the stop meets
 * the worker at a known step. The final test needs no window and checks in child processes how
 * MatchAt ends the program on a bad index.
 */
#include <cstdio>
#include <fstream>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include "CollectionFixture.h"
#include "app/Globals.h"
#include "collect/CollectControl.h"
#include "collect/RowExtraction.h"
#include "platform/Button.h"
#include "platform/EditBox.h"
#include "platform/StatusBar.h"
#include "platform/Text.h"
#include "platform/Threads.h"
#include "platform/Unit.h"
#include "support/Durations.h"
#include "support/RawHttpServer.h"
#include "support/SilentResolver.h"
#include "ui/Units.h"

using platform::Gbk;
using testsupport::CollectionTest;
using testsupport::PageHtml;
using testsupport::PumpUntil;
using testsupport::ResolvedFor;
using testsupport::RowCells;
using testsupport::RowHtml;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// Two rows built from the same keyword are equal, so tests rebuild an expected row instead of
// keeping it. The keyword ends the link as well, which ties each resolved link to its row; fields
// not set here keep their defaults.
RowCells Keyword(const std::string& keyword)
{
    RowCells row;
    row.keyword = keyword;
    row.link = "http://www.baidu.com/link?url=" + keyword;
    row.title = "Title of " + keyword;
    return row;
}

std::vector<std::string> Cells(int title, const RowCells& row)
{
    return {std::to_string(title), row.keyword, row.rank, row.volume, row.indexed, ResolvedFor(row.link), row.title};
}

// A field of /proc/self/status, in kB.
long StatusKb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The colon is part of the comparison, so a field whose name merely begins with the one
        // asked for does not match. stol skips the blanks before the number and stops at the unit.
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    // Reached when the field is absent or the file cannot be read.
    return -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own memory (shadow, quarantine of freed blocks) makes the resident size say
// nothing of the program's.
constexpr bool kResidentSizeIsTheProgramsOwn = false;
#else
constexpr bool kResidentSizeIsTheProgramsOwn = true;
#endif

} // namespace

TEST_F(CollectionTest, CollectsEveryPageUntilOneHasNoRow)
{
    const std::vector<std::vector<RowCells>> pages = {
        {Keyword("k1"), Keyword("k2"), Keyword("k3")}, {Keyword("k4"), Keyword("k5")}, {Keyword("k6")}, {}};
    ServeListing("abc.com", pages);
    StartWith("abc.com");
    ASSERT_TRUE(WaitForWorkerToEnd());

    // Row numbers run on across pages: the first row of page 2 is number 4.
    const Rows expected = {Cells(1, pages[0][0]), Cells(2, pages[0][1]), Cells(3, pages[0][2]),
                           Cells(4, pages[1][0]), Cells(5, pages[1][1]), Cells(6, pages[2][0])};
    EXPECT_EQ(DataRows(), expected);
    EXPECT_EQ(ListingTargets(), (std::vector<std::string>{ListingTarget("abc.com", 1), ListingTarget("abc.com", 2),
                                                          ListingTarget("abc.com", 3), ListingTarget("abc.com", 4)}));
    // The probe comes first, and each row's link is resolved before the next page is read.
    const auto rankTargets = m_rank.targets();
    ASSERT_FALSE(rankTargets.empty());
    EXPECT_EQ(rankTargets.front(), "/?ctl=user_status");
    // One link request for each of the six rows.
    EXPECT_EQ(m_link.targets().size(), 6u);
    EXPECT_EQ(m_link.targets().front(), "/tool/baidu_link_url_jiemi/?url=http%3A%2F%2Fwww.baidu.com%2Flink%3Furl%3Dk1");

    EXPECT_EQ(Panel(1), Gbk("采集完成"));
    EXPECT_EQ(Panel(0), Gbk("您已经登录") + m_rank.host() + Gbk("，可查大于20页的数据"));
    EXPECT_FALSE(platform::IsUnitDisabled(ui::按钮_开始采集()));
    // Both name what would come next: six data rows below the heading leave 7, and four pages read
    // leave 5, while PageUrl still holds page 4.
    EXPECT_EQ(NextRow, 7);
    EXPECT_EQ(PageNumber, 5);
    // The globals describe the last page read, which had no match.
    EXPECT_EQ(MatchCount, 0);
    EXPECT_TRUE(RowMatches->empty());
    EXPECT_EQ(PageUrl, "http://" + m_rank.host() + ListingTarget("abc.com", 4));
    EXPECT_EQ(SiteAddress, "abc.com");
    // An accepted start empties the box.
    EXPECT_EQ(platform::Content(ui::编辑框1()), "");
}

TEST_F(CollectionTest, AFirstPageWithoutRowsEndsAfterOneListingRequest)
{
    ServeListing("empty.com", {{}});
    StartWith("empty.com");
    ASSERT_TRUE(WaitForWorkerToEnd());
    EXPECT_EQ(RowCount(), 1);
    EXPECT_EQ(ListingTargets(), std::vector<std::string>{ListingTarget("empty.com", 1)});
    // The number moves past a page even when it held no row.
    EXPECT_EQ(PageNumber, 2);
    EXPECT_EQ(Panel(1), Gbk("采集完成"));
}

TEST_F(CollectionTest, ANewCollectionStartsFromAFreshGrid)
{
    std::vector<RowCells> many;
    // Many rows first, then a single one: a row left over from the first site would show up in the
    // second comparison.
    for (int i = 0; i < 35; ++i)
        many.push_back(Keyword("k" + std::to_string(i)));
    ServeListing("a.com", {many, {}});
    StartWith("a.com");
    ASSERT_TRUE(WaitForWorkerToEnd());
    ASSERT_EQ(RowCount(), 36);

    ServeListing("b.com", {{Keyword("only")}, {}});
    StartWith("b.com");
    ASSERT_TRUE(WaitForWorkerToEnd());
    EXPECT_EQ(DataRows(), Rows{Cells(1, Keyword("only"))});
}

// Pages that test the row pattern's reach: each case is one listing page and the grid rows it gives.
TEST_F(CollectionTest, TakesRowsExactlyAsThePageWritesThem)
{
    // Markup, entities and the leading blank have to reach the grid untouched, so the expected
    // cells are the raw ones.
    RowCells entity = Keyword("a&amp;b");
    entity.title = " <b>bold</b> &nbsp;";
    RowCells emptyRank = Keyword("norank");
    emptyRank.rank = "";
    RowCells zeroColor = Keyword("zero");
    // Three colours the row pattern refuses: six characters with zeros among them, two characters,
    // and seven.
    zeroColor.color = "F0F0F0";
    RowCells shortColor = Keyword("short");
    shortColor.color = "FF";
    RowCells longColor = Keyword("long");
    longColor.color = "ABCDEFA";
    // Puts the markup words in capitals but leaves the cell texts as they are, so the expected row
    // is the plain one for "caps".
    const std::string capitals = [] {
        std::string html = RowHtml(Keyword("caps"));
        for (const char* tag :
             {"tr", "td", "bgcolor", "height", "align", "center", "left", "right", "href", "target", "_blank"}) {
            std::string upper(tag);
            for (auto& ch : upper)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            // The search is case-sensitive, so a word already replaced is not found again and the
            // loop ends.
            for (auto at = html.find(tag); at != std::string::npos; at = html.find(tag, at + 1))
                html.replace(at, upper.size(), upper);
        }
        return html;
    }();
    std::string oneBlank = RowHtml(Keyword("oneblank"));
    // The normal row has two blanks after "<tr"; this one keeps a single blank.
    oneBlank.replace(oneBlank.find("<tr  "), 5, "<tr ");
    std::string crlf = PageHtml({Keyword("crlf1"), Keyword("crlf2")});
    // Each replacement adds a character: a line feed at 10 becomes CR at 10 and LF at 11, and the
    // search goes on from 12. From 11 it would find the same line feed for ever.
    for (auto at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
        crlf.replace(at, 1, "\r\n");
    std::string blankLines = RowHtml(Keyword("spaced"));
    // Replaces just the line feed before the first cell that follows one; the indentation after it
    // stays.
    blankLines.replace(blankLines.find("\n  <td"), 1, "\n\n \t \n");

    const struct
    {
        const char* name;
        std::string page;
        Rows rows;
    } cases[] = {
        {"entities, tags and blanks stay", PageHtml({entity}), {Cells(1, entity)}},
        {"an empty rank cell", PageHtml({emptyRank}), {Cells(1, emptyRank)}},
        {"capitals match", capitals, {Cells(1, Keyword("caps"))}},
        {"colour values outside the class are skipped without a gap",
         PageHtml({Keyword("a"), zeroColor, shortColor, longColor, Keyword("b")}),
         {Cells(1, Keyword("a")), Cells(2, Keyword("b"))}},
        {"one blank after <tr is skipped",
         RowHtml(Keyword("a")) + oneBlank + RowHtml(Keyword("b")),
         {Cells(1, Keyword("a")), Cells(2, Keyword("b"))}},
        {"CR LF line ends match nothing", crlf, {}},
        {"blank lines between cells", blankLines, {Cells(1, Keyword("spaced"))}},
        {"a zero byte ends the page",
         RowHtml(Keyword("before")) + std::string(1, '\0') + RowHtml(Keyword("after")),
         {Cells(1, Keyword("before"))}},
        {"service numbers are not shown",
         RowHtml(Keyword("x"), 21) + RowHtml(Keyword("y"), 22),
         {Cells(1, Keyword("x")), Cells(2, Keyword("y"))}},
        {"the same keyword twice gives two rows",
         PageHtml({Keyword("same"), Keyword("same")}),
         {Cells(1, Keyword("same")), Cells(2, Keyword("same"))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one site, so each sets both pages anew and replaces the answers of the
        // case before.
        m_rank.setBody(ListingTarget("t.com", 1), c.page);
        // Page 2 must hold no row, or the collection would go on. When page 1 gives none, page 2
        // is not reached at all.
        m_rank.setBody(ListingTarget("t.com", 2), c.rows.empty() ? "" : PageHtml({}));
        StartWith("t.com");
        ASSERT_TRUE(WaitForWorkerToEnd());
        EXPECT_EQ(DataRows(), c.rows);
    }
}

TEST_F(CollectionTest, ARowWithoutItsResultCellMergesWithTheNext)
{
    std::string broken = RowHtml(Keyword("broken"));
    // Cuts from the start of the result cell up to the end tag of the row, so the row is still
    // closed but lacks its last cell.
    const auto last = broken.find("  <td height=\"34\" align=\"left\"><a href=\"http://www.baidu.com/link");
    broken.erase(last, broken.find("</tr>") - last);
    const RowCells next = Keyword("next");
    m_rank.setBody(ListingTarget("m.com", 1), broken + RowHtml(next) + RowHtml(Keyword("third")));
    m_rank.setBody(ListingTarget("m.com", 2), "");
    StartWith("m.com");
    ASSERT_TRUE(WaitForWorkerToEnd());

    const Rows rows = DataRows();
    // Three rows were served. The first match runs through the second row and uses it up, which
    // leaves two.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], "broken");
    // The indexed count runs on from the broken row into the next row's first cell...
    EXPECT_EQ(rows[0][4].rfind("2000</td>\n</tr>\n<tr  bgcolor=\"#F5F5F5\">", 0), 0u) << rows[0][4];
    // ...and the result link and title are the next row's keyword link; that row is not matched again.
    EXPECT_EQ(rows[0][5], ResolvedFor("http://www.baidu.com/s?wd=next"));
    EXPECT_EQ(rows[0][6], "next");
    // Numbers count matches and not the rows of the page, so the third row becomes number 2.
    EXPECT_EQ(rows[1], Cells(2, Keyword("third")));
}

TEST_F(CollectionTest, ShowsTheLoginStateTheServiceReports)
{
    // The page counts as logged out when it contains "act=register" in small letters. Capitals do
    // not match, and an empty page lacks the text, so both count as logged in.
    const struct
    {
        std::string statusPage;
        bool loggedIn;
    } cases[] = {
        {"act=register<html></html>", false},
        {"<a href=\"/?act=register\">register</a>", false},
        {"<html>welcome back</html>", true},
        {"<a href=\"/?ACT=REGISTER\">", true},
        {"", true},
    };
    // A single empty page serves all the cases, as each start reads it again.
    ServeListing("l.com", {{}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statusPage);
        m_rank.setBody("/?ctl=user_status", c.statusPage);
        StartWith("l.com");
        ASSERT_TRUE(WaitForWorkerToEnd());
        EXPECT_EQ(Panel(0), c.loggedIn ? Gbk("您已经登录") + m_rank.host() + Gbk("，可查大于20页的数据")
                                       : Gbk("当前您没有登录") + m_rank.host() + Gbk("，最多可查10页数据"));
    }
}

TEST_F(CollectionTest, TheLoginStateLimitsNoPages)
{
    m_rank.setBody("/?ctl=user_status", "<a href=\"/?act=register\">register</a>");
    std::vector<std::vector<RowCells>> pages;
    // Twelve pages go beyond the ten that the panel text names.
    for (int page = 1; page <= 12; ++page)
        pages.push_back({Keyword("p" + std::to_string(page))});
    pages.push_back({});
    ServeListing("many.com", pages);
    StartWith("many.com");
    ASSERT_TRUE(WaitForWorkerToEnd());
    EXPECT_EQ(Panel(0), Gbk("当前您没有登录") + m_rank.host() + Gbk("，最多可查10页数据"));
    // Twelve rows and the heading; the thirteen requests below are the twelve pages and the empty
    // one that ends the run.
    EXPECT_EQ(RowCount(), 13);
    EXPECT_EQ(ListingTargets().size(), 13u);
}

TEST_F(CollectionTest, WithoutANetworkTheCollectionEndsAtOnce)
{
    // A port nobody listens on: every read fails.
    const std::string closed = [] {
        // Lives just long enough to be given a port, which is free again when the lambda returns.
        testsupport::FakeService gone;
        return gone.host();
    }();
    // Replaces the address from SetUp, which sets it again for the next test.
    setenv("VANTORIN_RANK_HOST", closed.c_str(), 1);
    StartWith("abc.com");
    ASSERT_TRUE(WaitForWorkerToEnd());
    // A failed probe is treated like an empty page: the register text is missing, so the panel
    // reports a login.
    EXPECT_EQ(Panel(0), Gbk("您已经登录") + closed + Gbk("，可查大于20页的数据"));
    EXPECT_EQ(Panel(1), Gbk("采集完成"));
    EXPECT_EQ(RowCount(), 1);
    EXPECT_FALSE(platform::IsUnitDisabled(ui::按钮_开始采集()));
}

TEST_F(CollectionTest, TrimsTheAddressOrAsksForOne)
{
    ServeListing("abc.com", {{}});
    // One full-width space in GBK, a two-byte character that trimming has to remove as a whole.
    const std::string full = "\xA1\xA1";
    StartWith(" " + full + "abc.com" + full + "  ");
    ASSERT_TRUE(WaitForWorkerToEnd());
    EXPECT_EQ(SiteAddress, "abc.com");
    EXPECT_EQ(ListingTargets(), std::vector<std::string>{ListingTarget("abc.com", 1)});

    // Spaces inside the address stay; such an address cannot be sent, which ends the collection.
    StartWith(" a b.com\t ");
    ASSERT_TRUE(WaitForWorkerToEnd());
    // Trimming takes the blank after the tab but not the tab itself.
    EXPECT_EQ(SiteAddress, "a b.com\t");
    EXPECT_EQ(PageUrl, "http://" + m_rank.host() + "/baidu/a b.com\t/1/1/");
    EXPECT_EQ(Panel(1), platform::Gbk("采集完成"));

    // Kept to show below that a blank address starts no worker.
    const int worker = WorkerThread;
    QString shown;
    bool owned = true;
    // Queued before the start, because StartWith does not return until the box is answered.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->windowTitle() + QStringLiteral("|") + box->text();
            // An owner can show as the widget's parent or as the native window's transient parent.
            // As owned begins as true, a box that never appeared fails the check as well.
            owned = box->parentWidget() != nullptr || box->windowHandle()->transientParent() != nullptr;
            box->accept();
        }
    });
    StartWith(" " + full + " ");
    EXPECT_EQ(shown, QStringLiteral("提示|请填写网址"));
    EXPECT_FALSE(owned); // a box of its own, with no owner window
    EXPECT_EQ(SiteAddress, "");
    EXPECT_EQ(WorkerThread, worker);
    EXPECT_EQ(platform::Content(ui::编辑框1()), "");
    EXPECT_EQ(ui::启动窗口().focusWidget(), &ui::编辑框1());
    // Still the one request for abc.com: neither the address with blanks nor the empty one reached
    // the service.
    EXPECT_EQ(ListingTargets().size(), 1u);
}

TEST_F(CollectionTest, EnterStartsOnlyWhileTheStartButtonIsEnabled)
{
    ServeListing("e.com", {{Keyword("k1")}, {}});
    // Keeps the first collection running while further starts are tried against it.
    m_rank.stallOn(ListingTarget("e.com", 1));
    platform::SetContent(ui::编辑框1(), "e.com");
    // A character other than Enter, which is 13, must not start anything.
    UrlBoxCharTyped('a');
    EXPECT_EQ(WorkerThread, 0);
    UrlBoxCharTyped(13);
    const int worker = WorkerThread;
    ASSERT_GT(worker, 0);

    // A second start in the moment before the worker has disabled the button changes nothing.
    platform::SetContent(ui::编辑框1(), "other.com");
    StartCollecting();
    EXPECT_EQ(WorkerThread, worker);
    EXPECT_EQ(SiteAddress, "e.com");
    // A refused start leaves the typed text alone, unlike an accepted one.
    EXPECT_EQ(platform::Content(ui::编辑框1()), "other.com");

    ASSERT_TRUE(WaitForRequest(m_rank, ListingTarget("e.com", 1)));
    // The worker disables the button through this thread, so events have to be pumped before the
    // change shows.
    ASSERT_TRUE(PumpUntil([] { return platform::IsUnitDisabled(ui::按钮_开始采集()); }));
    // Now the disabled button is what holds Enter back, whereas the start above was refused while
    // it could still be enabled.
    UrlBoxCharTyped(13);
    EXPECT_EQ(WorkerThread, worker);
    EXPECT_EQ(platform::Content(ui::编辑框1()), "other.com");
    m_rank.release();
    ASSERT_TRUE(WaitForWorkerToEnd());
    EXPECT_EQ(DataRows(), Rows{Cells(1, Keyword("k1"))});
}

TEST_F(CollectionTest, StopDuringAStalledPageWritesNothingMore)
{
    ServeListing("s.com", {{Keyword("k1"), Keyword("k2")}, {Keyword("k3")}, {}});
    m_rank.stallOn(ListingTarget("s.com", 2));
    StartWith("s.com");
    ASSERT_TRUE(WaitForRequest(m_rank, ListingTarget("s.com", 2)));
    // Lets writes that are still on their way land before the grid is noted; one arriving later
    // would look like a write after the stop.
    Pump(std::chrono::milliseconds(20));
    const Rows before = DataRows();
    ASSERT_EQ(before.size(), 2u);
    const std::string pageUrl = PageUrl;

    const auto stoppedAt = std::chrono::steady_clock::now();
    StopCollecting();
    EXPECT_EQ(Panel(1), Gbk("已停止"));
    EXPECT_FALSE(platform::IsUnitDisabled(ui::按钮_开始采集()));
    platform::JoinThread(WorkerThread);
    // The stop wakes the page read at once; unwoken, it would sleep on for up to a second.
    EXPECT_LT(testsupport::Milliseconds(std::chrono::steady_clock::now() - stoppedAt), 500.0);

    // The page arrives now, after the stop, and its row k3 must not reach the grid.
    m_rank.release();
    Pump(std::chrono::milliseconds(50));
    EXPECT_EQ(DataRows(), before);
    EXPECT_EQ(Panel(1), Gbk("已停止"));
    // Two rows were written, so the next would be row 3. Page 2 was never finished, so the page
    // number has not moved on.
    EXPECT_EQ(NextRow, 3);
    EXPECT_EQ(PageNumber, 2);
    EXPECT_EQ(PageUrl, pageUrl);

    // A start right after the stop is a fresh collection.
    m_rank.stallOn("");
    ServeListing("n.com", {{Keyword("n1")}, {}});
    StartWith("n.com");
    ASSERT_TRUE(WaitForWorkerToEnd());
    EXPECT_EQ(DataRows(), Rows{Cells(1, Keyword("n1"))});
    EXPECT_EQ(Panel(1), Gbk("采集完成"));
}

TEST_F(CollectionTest, StopDuringALinkRequestLeavesThatRowAsFarAsItGot)
{
    ServeListing("r.com", {{Keyword("k1"), Keyword("k2")}, {}});
    // Stalls the second row's link, so the first row is complete and the second is caught halfway.
    m_link.stallOn("/tool/baidu_link_url_jiemi/?url=http%3A%2F%2Fwww.baidu.com%2Flink%3Furl%3Dk2");
    StartWith("r.com");
    ASSERT_TRUE(WaitForRequest(m_link, "/tool/baidu_link_url_jiemi/?url=http%3A%2F%2Fwww.baidu.com%2Flink%3Furl%3Dk2"));
    // The cells before the link have reached the grid by now, or do so in a moment.
    ASSERT_TRUE(PumpUntil([this] { return DataRows().size() == 2 && DataRows()[1][4] == "2000"; }));
    StopCollecting();
    platform::JoinThread(WorkerThread);
    m_link.release();
    Pump(std::chrono::milliseconds(50));

    const Rows rows = DataRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], Cells(1, Keyword("k1")));
    const auto k2 = Cells(2, Keyword("k2"));
    // The title is written after the link, so a stop at the link leaves both columns empty while
    // the five before them are filled.
    EXPECT_EQ(rows[1], (std::vector<std::string>{k2[0], k2[1], k2[2], k2[3], k2[4], "", ""}));
    EXPECT_EQ(Panel(1), Gbk("已停止"));
}

TEST_F(CollectionTest, AStopDuringANameLookupThatNeverAnswersLetsANewStartGoOnAtOnce)
{
    // The link service's host name is never answered: the worker waits in its lookup.
    setenv("VANTORIN_LINK_HOST", (std::string("link.") + testsupport::kSilentDomain).c_str(), 1);
    ServeListing("first.com", {{Keyword("k1"), Keyword("k2")}, {}});
    ServeListing("second.com", {{}});
    // The count runs for the whole process, so it is compared with its value before this test.
    const int lookups = testsupport::SilentLookupsBegun();
    StartWith("first.com");
    ASSERT_TRUE(PumpUntil([&] { return testsupport::SilentLookupsBegun() > lookups; }));

    const auto stoppedAt = std::chrono::steady_clock::now();
    StopCollecting();
    // Started without waiting for the stopped worker, which may still sit in its lookup; the new
    // collection must not depend on that one's end.
    StartWith("second.com");
    const double startedMs = testsupport::Milliseconds(std::chrono::steady_clock::now() - stoppedAt);
    RecordProperty("stop_to_start_ms", std::to_string(startedMs));
    EXPECT_LT(startedMs, 100.0) << "from the stop to the new start";
    const int second = WorkerThread;
    ASSERT_TRUE(WaitForWorkerToEnd());

    // The stopped worker wrote nothing into the new collection: no row, no cell, no text.
    Pump(std::chrono::milliseconds(50));
    EXPECT_EQ(WorkerThread, second);
    EXPECT_EQ(SiteAddress, "second.com");
    // second.com has no rows, so any row here would have come from the first worker.
    EXPECT_EQ(DataRows(), Rows{});
    EXPECT_EQ(Panel(1), Gbk("采集完成"));
    EXPECT_EQ(ListingTargets(),
              (std::vector<std::string>{ListingTarget("first.com", 1), ListingTarget("second.com", 1)}));
    // Just the first collection's lookup: without rows the second one asks for no link.
    EXPECT_EQ(testsupport::SilentLookupsBegun(), lookups + 1);
}

TEST_F(CollectionTest, APageThatNeverEndsEndsItsReadAtTheBoundAndKeepsTheRowsBefore)
{
    // The rank service sends its second listing page without end, in chunks.
    const std::string site = "endless.com";
    const std::string firstPage = PageHtml({Keyword("k1"), Keyword("k2")});
    testsupport::RawHttpServer rank([&](const std::string& request) {
        const std::string target = testsupport::RawHttpServer::TargetOf(request);
        // Everything but page 2 gets a finite answer: the two rows for page 1, a plain word for
        // the login probe.
        if (target != ListingTarget(site, 2))
            return testsupport::RawHttpServer::Reply{
                testsupport::RawHttpServer::Response(200, target == ListingTarget(site, 1) ? firstPage : "welcome")};
        testsupport::RawHttpServer::Reply reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
        reply.more = [](const testsupport::RawHttpServer::Sender& send) {
            // The chunk header is hexadecimal: 100000 is 1048576 bytes, the same as the 1 << 20
            // characters that follow. The two must agree or the chunked body is malformed.
            const std::string chunk = "100000\r\n" + std::string(1 << 20, 'e') + "\r\n";
            // Runs until send returns false, so the server itself sets no end to the page.
            while (send(chunk)) {
            }
        };
        return reply;
    });
    setenv("VANTORIN_RANK_HOST", ("127.0.0.1:" + std::to_string(rank.port())).c_str(), 1);
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak resident size starts again from here
    const long residentBefore = StatusKb("VmRSS");

    StartWith(site);
    // Far longer than the default limit, because 256 MB have to be read and searched first.
    ASSERT_TRUE(WaitForWorkerToEnd(std::chrono::minutes(4)));
    EXPECT_EQ(Panel(1), Gbk("采集完成"));
    EXPECT_EQ(DataRows(), (Rows{Cells(1, Keyword("k1")), Cells(2, Keyword("k2"))}));
    // 256 << 20 is 268435456 bytes, so the text is cut at the bound and not thrown away.
    EXPECT_EQ(PageText.size(), std::size_t{256} << 20) << "the page's text is what was read up to the bound";
    EXPECT_EQ(rank.requests().size(), 3u); // the probe and two pages: the endless one yielded no row
    // Both values are in kB, so the result is in MB. The limit of 320 allows the 256 MB text and
    // 64 MB besides; a second full copy of the page would exceed it.
    const long peakGrowthMb = (StatusKb("VmHWM") - residentBefore) / 1024;
    RecordProperty("peak_growth_mb", std::to_string(peakGrowthMb));
    if (kResidentSizeIsTheProgramsOwn) {
        EXPECT_LT(peakGrowthMb, 256 + 64) << "MB above the resident size before the collection";
    }
}

TEST_F(CollectionTest, StopOutsideACollectionOnlyEnablesTheStartButton)
{
    // A text of the test's own shows whether the stop writes to the panel: before the first
    // collection it must not.
    platform::SetPanelText(ui::状态条1(), 1, "before");
    StopCollecting();
    EXPECT_EQ(Panel(1), "before");
    EXPECT_FALSE(platform::IsUnitDisabled(ui::按钮_开始采集()));

    ServeListing("f.com", {{Keyword("k1")}, {}});
    StartWith("f.com");
    ASSERT_TRUE(WaitForWorkerToEnd());
    EXPECT_EQ(Panel(1), Gbk("采集完成"));
    StopCollecting();
    // Once a collection has run, a stop writes its text even though the worker has already ended.
    EXPECT_EQ(Panel(1), Gbk("已停止"));
    // Overwritten by hand so that the second stop's own write can be told from the first one's.
    platform::SetPanelText(ui::状态条1(), 1, "again");
    StopCollecting();
    EXPECT_EQ(Panel(1), Gbk("已停止"));
    EXPECT_EQ(DataRows(), Rows{Cells(1, Keyword("k1"))});
}

namespace {

// The run-time error report is modal: it is answered as soon as it shows.
void AnswerTheErrorReport()
{
    // Has to be called before the failing access, since the report blocks until it is closed. Its
    // text goes to stderr, where EXPECT_EXIT matches it.
    QTimer::singleShot(0, [] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            std::fprintf(stderr, "%s\n", qobject_cast<QMessageBox*>(box)->text().toUtf8().constData());
            box->close();
        }
    });
}

} // namespace

TEST(MatchAtDeathTest, AnElementOutsideTheArrayIsAFatalError)
{
    const platform::MatchArray two(2);
    // Indexes count from 1: index 2 of two elements is the last one, two[1].
    EXPECT_EQ(&collect::MatchAt(two, 2), &two[1]);
    // Index 0 lies below the first element and is reported with number 4.
    EXPECT_EXIT(
        {
            AnswerTheErrorReport();
            collect::MatchAt(two, 0);
        },
        ::testing::ExitedWithCode(255), "4(.|\n)*数组成员引用下标必须大于等于1");
    // Index 3 lies past the end of two elements and gives a different report, with number 1.
    EXPECT_EXIT(
        {
            AnswerTheErrorReport();
            collect::MatchAt(two, 3);
        },
        ::testing::ExitedWithCode(255), "1(.|\n)*数组成员引用下标超出定义范围");
}
