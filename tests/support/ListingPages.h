#pragma once

// Listing pages in the rank service's row template, for the tests and benchmarks of the row
// pattern: well-formed pages, and malformed ones on which a backtracking search runs for minutes.

#include <cstddef>
#include <string>

namespace testsupport {

// One well-formed listing row; `number` goes into its first cell, keyword, result link and title.
std::string ListingRow(int number);

// `rows` rows numbered from 1, in a table.
std::string ListingPage(int rows);

// One row start that never ends: a row without its "</tr>", then its own cells again and again,
// up to `bytes`. Every cell offers the lazy groups one more place to stop.
std::string OpenRowPage(std::size_t bytes);

// `count` row starts, each with a valid first cell and nothing else of the template, 250 bytes
// each: the first group of every one of them runs on to the end of the page.
std::string RowStartsPage(int count);

// Rows whole but for their "</tr>", up to `bytes`.
std::string RowsWithoutEndPage(std::size_t bytes);

} // namespace testsupport
