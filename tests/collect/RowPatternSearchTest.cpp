#include <chrono>
#include <vector>

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include "collect/RowExtraction.h"
#include "platform/Regex.h"
#include "platform/StopToken.h"
#include "support/Durations.h"
#include "support/ListingPages.h"
#include "support/StopWhileRunning.h"
#include "support/ThreadTime.h"

using namespace std::chrono_literals;
using platform::Text;

namespace {

// (offset, length) of every group of every match; (-1, 0) for a group that took no part.
using Spans = std::vector<std::vector<std::pair<long, long>>>;

platform::MatchArray SearchRows(const Text& page)
{
    platform::regex pattern;
    platform::Compile(pattern, Text(collect::RowPatternText), false);
    return platform::SearchAll(pattern, page);
}

Spans SpansOf(const platform::MatchArray& matches)
{
    Spans spans;
    for (const auto& match : matches) {
        spans.emplace_back();
        for (const auto& group : match.groups)
            spans.back().emplace_back(group.matched ? static_cast<long>(group.offset) : -1L,
                                      group.matched ? static_cast<long>(group.length) : 0L);
    }
    return spans;
}

// The same search straight on Boost over the page's bytes, with no limit of ours.
Spans UnlimitedSearch(const Text& page)
{
    const boost::regex pattern(Text(collect::RowPatternText), boost::regex::perl | boost::regex::icase);
    Spans spans;
    const char* from = page.data();
    const char* const end = page.data() + page.size();
    boost::cmatch match;
    while (from != end && boost::regex_search(from, end, match, pattern)) {
        spans.emplace_back();
        for (std::size_t g = 0; g < match.size(); ++g)
            spans.back().emplace_back(match[g].matched ? match[g].first - page.data() : -1L,
                                      match[g].matched ? match[g].length() : 0L);
        from = match[0].second;
    }
    return spans;
}

Text Replaced(Text text, const Text& what, const Text& with)
{
    for (std::size_t at = text.find(what); at != Text::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Row `broken` of `rows` without its result cell.
Text PageWithRowLackingItsResultCell(int rows, int broken)
{
    Text page;
    for (int n = 1; n <= rows; ++n) {
        Text row = testsupport::ListingRow(n);
        if (n == broken) {
            const std::size_t cell = row.find("  <td height=\"34\" align=\"left\"><a href=\"http://www.baidu.com/link");
            row = row.substr(0, cell) + "</tr>\n";
        }
        page += row;
    }
    return page;
}

} // namespace

TEST(RowPatternSearch, FindsExactlyWhatAnUnlimitedSearchFinds)
{
    const Text listing = testsupport::ListingPage(2000);
    const struct
    {
        const char* what;
        Text page;
        std::size_t rows;
    } cases[] = {
        {"20 rows", testsupport::ListingPage(20), 20},
        {"2,000 rows", listing, 2000},
        {"a row without its result cell takes in the next", PageWithRowLackingItsResultCell(20, 7), 19},
        {"tags in capitals", Replaced(Replaced(testsupport::ListingPage(5), "<td", "<TD"), "align", "ALIGN"), 5},
        {"a colour with the digit 0 is no row start", Replaced(testsupport::ListingPage(5), "F5F5F5", "F0F0F0"), 0},
        {"lines ending in CR LF", Replaced(testsupport::ListingPage(5), "\n", "\r\n"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Spans found = SpansOf(SearchRows(c.page));
        EXPECT_EQ(found.size(), c.rows);
        EXPECT_EQ(found, UnlimitedSearch(c.page));
    }
}

TEST(RowPatternSearch, ARowWithoutItsResultCellMixesWithTheNextRow)
{
    const Text page = PageWithRowLackingItsResultCell(4, 2);
    const platform::MatchArray matches = SearchRows(page);
    ASSERT_EQ(matches.size(), 3u);
    const auto group = [&](std::size_t match, int g) { return platform::GetSubMatchText(matches[match], page, g); };
    EXPECT_EQ(group(1, 3), "keyword 2");
    EXPECT_EQ(group(1, 7).substr(0, 12), "34000</td>\n<"); // runs on into row 3
    EXPECT_EQ(group(1, 8), "http://www.baidu.com/s?wd=k3");
    EXPECT_EQ(group(1, 9), "keyword 3");
    EXPECT_EQ(group(2, 3), "keyword 4"); // row 3 is not matched again
}

TEST(RowPatternSearch, AMalformedPageEndsWithinItsWorkLimit)
{
    // Held against the time a listing page takes a byte, so that the bound suits any build. The
    // limit lets a malformed page take some 60 times as long, plus a floor of about a million
    // steps that every search may spend, as long as about a megabyte of listing page takes;
    // without the limit these pages take from a thousand to many thousand times as long (the 1 MB
    // page of row starts about 3 s, the others from a second to minutes).
    const Text listing = testsupport::ListingPage(2500);
    auto listingTime = std::chrono::nanoseconds::max();
    for (int run = 0; run < 3; ++run)
        listingTime = std::min(listingTime, testsupport::ThreadTimeOf([&] { SearchRows(listing); }));
    const double perByte = std::chrono::duration<double>(listingTime).count() / static_cast<double>(listing.size());
    constexpr double kFloorBytes = 2 << 20; // the floor, twice over

    const struct
    {
        const char* what;
        Text page;
    } cases[] = {
        {"one open row, 4 KB", testsupport::OpenRowPage(4 << 10)},
        {"one open row, 64 KB", testsupport::OpenRowPage(64 << 10)},
        {"4,000 row starts, 1 MB", testsupport::RowStartsPage(4000)},
        {"rows without their end tag, 256 KB", testsupport::RowsWithoutEndPage(256 << 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t found = 1;
        const auto took = testsupport::ThreadTimeOf([&] { found = SearchRows(c.page).size(); });
        EXPECT_EQ(found, 0u);
        EXPECT_LT(std::chrono::duration<double>(took).count(),
                  perByte * (300 * static_cast<double>(c.page.size()) + kFloorBytes));
    }
}

TEST(RowPatternSearch, TheRowsBeforeAMalformedTailAreKept)
{
    Text page = testsupport::ListingPage(50);
    page += testsupport::OpenRowPage(64 << 10);
    const platform::MatchArray matches = SearchRows(page);
    ASSERT_EQ(matches.size(), 50u);
    EXPECT_EQ(platform::GetSubMatchText(matches.back(), page, 3), "keyword 50");
}

TEST(RowPatternSearch, AStopEndsTheSearchOfAMalformedPageAtOnce)
{
    const Text page = testsupport::RowsWithoutEndPage(5 << 20);
    const auto outcome = testsupport::StopWhileRunning([&] { SearchRows(page); }, 50ms, 10s);
    ASSERT_TRUE(outcome.ended);
    EXPECT_TRUE(outcome.threw); // ended by the stop, not by the search's own work limit
    // The searching thread's own time after the stop: a busy machine does not stretch it.
    EXPECT_LT(testsupport::Ms(outcome.workAfterStop), testsupport::Ms(20ms));
}
