#include <chrono>
#include <vector>

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include "collect/RowExtraction.h"
#include "platform/Regex.h"
#include "platform/StopToken.h"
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

// The same search on Boost.Regex, the engine the system used before, straight over the page's
// bytes and with no limit of ours.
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

// Rows numbered from 1, every `every`-th of them changed by `breakRow`.
template <typename Break> Text PageBreakingEvery(int rows, int every, Break breakRow)
{
    Text page;
    for (int n = 1; n <= rows; ++n)
        page += n % every == 0 ? breakRow(testsupport::ListingRow(n)) : testsupport::ListingRow(n);
    return page;
}

Text PageWithHugeKeyword(std::size_t bytes, char fill = 'k')
{
    testsupport::RowCells huge;
    huge.keyword = Text(bytes, fill);
    return testsupport::ListingRow(1) + testsupport::RowHtml(huge, 2) + testsupport::ListingRow(3);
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
        // A broken row runs on into the next whole one; the last row of the page, broken, matches nothing.
        {"every third row cut before its last link", PageBreakingEvery(30, 3, testsupport::CutBeforeResultLink), 20},
        {"every third row without its end tag", PageBreakingEvery(30, 3, testsupport::WithoutEnd), 20},
        // The search may take work in proportion to the text: a limit that did not grow with the
        // text would end this search before its second row.
        {"a row whose keyword is 6 MB long", PageWithHugeKeyword(6 << 20), 3},
        // Each "<" is a place where the keyword might end: a million of them are more than the
        // quickest form of the search keeps track of.
        {"a row whose keyword is a million tag openings", PageWithHugeKeyword(1 << 20, '<'), 3},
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

TEST(RowPatternSearch, AMalformedPageEndsWithinItsLimit)
{
    // Held against the processor time a listing page takes a byte, so that the bound suits any
    // build and any load. A malformed page may take 40 times as long a byte, as a 5 MB one takes
    // 0.2 s where listing pages search at 1 GB/s, plus the floor that every search may spend, about
    // as long as 4 MB of listing page takes (the bound allows it twice over). Without the limit
    // these pages take from seconds to hours.
    const Text listing = testsupport::ListingPage(2500);
    auto listingTime = std::chrono::nanoseconds::max();
    for (int run = 0; run < 5; ++run)
        listingTime = std::min(listingTime, testsupport::ThreadTimeOf([&] { SearchRows(listing); }));
    const double perByte = testsupport::Milliseconds(listingTime) / static_cast<double>(listing.size());
    constexpr double kFloorBytes = 8 << 20;
    constexpr std::size_t k5MB = 5 << 20;

    const struct
    {
        const char* what;
        Text page;
    } cases[] = {
        {"one open row, 4 KB", testsupport::OpenRowPage(4 << 10)},
        {"one open row, 64 KB", testsupport::OpenRowPage(64 << 10)},
        {"4,000 row starts, 1 MB", testsupport::RowStartsPage(4000)},
        {"rows without their end tag, 256 KB", testsupport::RowsWithoutEndPage(256 << 10)},
        {"one open row, 5 MB", testsupport::OpenRowPage(k5MB)},
        {"one open row in capitals, 5 MB", testsupport::UpperCase(testsupport::OpenRowPage(k5MB))},
        {"20,000 row starts, 5 MB", testsupport::RowStartsPage(20000)},
        {"rows without their end tag, 5 MB", testsupport::RowsWithoutEndPage(k5MB)},
        {"rows cut before the last link, 5 MB", testsupport::RowsCutBeforeResultLinkPage(k5MB)},
        {"a row start, then cell openings, 5 MB", testsupport::RowStartThenCellOpeningsPage(k5MB)},
        {"a row start, then link ends, 5 MB", testsupport::RowStartThenLinkEndsPage(k5MB)},
        {"a row start, then blanks, 5 MB", testsupport::RowStartThenBlanksPage(k5MB)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t found = 1;
        const auto took = testsupport::ThreadTimeOf([&] { found = SearchRows(c.page).size(); });
        EXPECT_EQ(found, 0u);
        EXPECT_LT(testsupport::Milliseconds(took), perByte * (40 * static_cast<double>(c.page.size()) + kFloorBytes))
            << "listing page: " << perByte * 1e6 << " ns a byte";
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

TEST(RowPatternSearch, AStopDuringTheSearchOfAMalformedPageEndsIt)
{
    // The page's one search ends at the match limit, tens of milliseconds in; a stop requested
    // meanwhile still makes the whole search end as stopped, with no rows.
    const Text page = testsupport::RowsWithoutEndPage(5 << 20);
    const auto outcome = testsupport::StopWhileRunning([&] { SearchRows(page); }, 5ms, 10s);
    ASSERT_TRUE(outcome.ended);
    EXPECT_TRUE(outcome.threw);
}
