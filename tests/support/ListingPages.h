#pragma once

// Listing pages in the rank service's row template, for the tests and benchmarks of the row
// pattern: well-formed pages, and malformed ones on which a backtracking search runs for minutes.

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// The texts of one listing row as the service writes them.
struct RowCells
{
    std::string keyword;
    std::string rank = "1";
    std::string volume = "100";
    std::string indexed = "2000";
    std::string link = "http://www.baidu.com/link?url=abc"; // the result link
    std::string title = "Title";
    std::string color = "F5F5F5"; // the bgcolor value after "#"
    std::string keywordLink;      // empty: "http://www.baidu.com/s?wd=" + keyword
};

// One row in the service's template, with `number` in its first cell.
std::string RowHtml(const RowCells& row, int number = 1);

// The rows numbered from 1, in a table.
std::string PageHtml(const std::vector<RowCells>& rows);

// One well-formed listing row; `number` goes into its first cell, keyword, result link and title.
std::string ListingRow(int number);

// `rows` rows numbered from `first`, in a table.
std::string ListingPage(int rows, int first = 1);

// One row start that never ends: a row without its "</tr>", then its own cells again and again,
// up to `bytes`. Every cell offers the lazy groups one more place to stop.
std::string OpenRowPage(std::size_t bytes);

// `count` row starts, each with a valid first cell and nothing else of the template, 250 bytes
// each: the first group of every one of them runs on to the end of the page.
std::string RowStartsPage(int count);

// Rows whole but for their "</tr>", up to `bytes`.
std::string RowsWithoutEndPage(std::size_t bytes);

// `row` without its "</tr>".
std::string WithoutEnd(const std::string& row);

// `row` cut off before the link of its last cell.
std::string CutBeforeResultLink(const std::string& row);

// Rows each cut off before the link of its last cell, up to `bytes`.
std::string RowsCutBeforeResultLinkPage(std::size_t bytes);

// One row start and its first cell, then the opening of a keyword cell again and again up to
// `bytes`: every repeat offers the first group a place to stop and the second a start.
std::string RowStartThenCellOpeningsPage(std::size_t bytes);

// One row start, its first cell and the opening of the keyword link, then the end of that link
// again and again up to `bytes`, with no tag after: every repeat ends the link and starts a keyword
// that runs to the end of the page.
std::string RowStartThenLinkEndsPage(std::size_t bytes);

// One row start and its first cell, then blanks up to `bytes`.
std::string RowStartThenBlanksPage(std::size_t bytes);

// `page` with its ASCII letters in upper case.
std::string UpperCase(std::string page);

} // namespace testsupport
