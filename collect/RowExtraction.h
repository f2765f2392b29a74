#pragma once

// The rows of one listing page: matched with the row pattern and written to the result grid.
// Runs on the collection worker.

#include <string_view>

#include "platform/Regex.h"

namespace collect {

// One listing row of the rank service, with its nine groups: service row number, keyword link,
// keyword, what follows the keyword link, rank, search volume, indexed count, result link, title.
extern const std::string_view RowPatternText;

// Searches PageText with the row pattern, replaces RowMatches and MatchCount, and writes one grid
// row per match from row NextRow on, resolving each result link.
void ExtractListingRows();

// Element `index` (from 1) of a match array; an index outside it is a fatal run-time error.
const platform::SearchResult& MatchAt(const platform::MatchArray& matches, int index);

} // namespace collect
