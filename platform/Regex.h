#pragma once

// Perl-syntax patterns: the `regex` object, `SearchResult` and the match array.

#include <cstddef>
#include <memory>
#include <vector>

#include "Text.h"

namespace platform {

// One match: for group 0 (the whole match) and each group of the pattern, its byte offset in the
// searched text, its length and whether it took part. It holds no text of its own.
struct SearchResult
{
    struct Group
    {
        std::size_t offset = 0;
        std::size_t length = 0;
        bool matched = false;
    };
    std::vector<Group> groups;
};

// The matches of one search in text order; the array owns its elements.
using MatchArray = std::vector<SearchResult>;

// A compiled pattern, or none. A search with no pattern finds nothing. Searching leaves the object
// as it is, so several threads may search one object at once; compiling into it while another
// thread searches it is not safe.
class regex
{
public:
    regex();
    ~regex();
    regex(const regex&) = delete;
    regex& operator=(const regex&) = delete;

    bool hasExpression() const;

private:
    friend bool Compile(regex&, const Text&, bool);
    friend MatchArray SearchAll(const regex&, const Text&);
    struct Compiled;
    std::unique_ptr<Compiled> m_compiled;
};

// On success the object holds the new expression; on failure it keeps the one it held.
bool Compile(regex& object, const Text& pattern, bool caseSensitive = true);

// Every match in text order, each search beginning where the previous match ended as a new start
// of text. An engine error, its match limit included, ends the searching with the matches found
// before it. Throws ThreadStopped when the calling thread's stop is requested before or during the
// searching, which then ends with the one search that is running (the match limit bounds it).
MatchArray SearchAll(const regex& object, const Text& text);

// The bytes of `group` cut from `text`, which must be the text that was searched; the empty text
// for a group that is empty or took no part.
Text GetSubMatchText(const SearchResult& match, const Text& text, int group);

} // namespace platform
