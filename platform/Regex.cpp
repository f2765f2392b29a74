#include "Regex.h"

#include <cstdint>
#include <iterator>
#include <stdexcept>

#include <boost/regex.hpp>

#include "StopToken.h"

namespace platform {

namespace {

// The work a search may do before it gives up, in iterator steps: this many per byte of the
// searched text, plus a floor for small texts. Listing pages take about one step a byte with the
// row pattern, rows that break the template included. A page on which the lazy groups run on to
// the end of the text without finding the rest of the row takes steps growing with the square of
// its size (some 150,000 a byte on 4 KB); at about 600 million steps a second the limit ends the
// search of such a 5 MB page after about a second, and of a small page within a few milliseconds.
constexpr std::int64_t kStepsPerByte = 128;
constexpr std::int64_t kStepFloor = 1 << 20;
// Steps between two looks at the stop token and the budget: well under a millisecond.
constexpr std::int64_t kCheckpointSteps = 1 << 14;

struct WorkLimitReached
{
};

// The step counter of the search running on this thread. A search runs on one thread from start
// to end, and nothing else on that thread moves a StepIterator meanwhile.
struct SearchBudget
{
    std::int64_t untilCheckpoint = kCheckpointSteps;
    std::int64_t left = 0; // steps left after the current checkpoint interval
    const StopToken* stop = nullptr;
};
thread_local SearchBudget t_budget;

[[gnu::noinline]] void Checkpoint()
{
    if (t_budget.stop && t_budget.stop->stopRequested())
        throw ThreadStopped{};
    if (t_budget.left <= 0)
        throw WorkLimitReached{};
    const std::int64_t next = t_budget.left < kCheckpointSteps ? t_budget.left : kCheckpointSteps;
    t_budget.left -= next;
    t_budget.untilCheckpoint = next;
}

inline void Step()
{
    if (--t_budget.untilCheckpoint <= 0)
        Checkpoint();
}

// A pointer into the searched text that counts its moves. Boost.Regex takes any random-access
// iterator and moves it for every character it tries, so for the program's patterns, lazy groups
// and literals, the count follows the work closely. (Nested repeats such as "(a*)*" make Boost do
// some 25 times more work a move; Boost's own limit still ends those.)
class StepIterator
{
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    StepIterator() = default;
    explicit StepIterator(const char* at)
        : m_at(at)
    {}
    const char* get() const { return m_at; }

    reference operator*() const { return *m_at; }
    reference operator[](difference_type n) const { return m_at[n]; }
    StepIterator& operator++()
    {
        ++m_at;
        Step();
        return *this;
    }
    StepIterator operator++(int)
    {
        StepIterator was = *this;
        ++*this;
        return was;
    }
    StepIterator& operator--()
    {
        --m_at;
        Step();
        return *this;
    }
    StepIterator operator--(int)
    {
        StepIterator was = *this;
        --*this;
        return was;
    }
    StepIterator& operator+=(difference_type n)
    {
        m_at += n;
        Step();
        return *this;
    }
    StepIterator& operator-=(difference_type n)
    {
        m_at -= n;
        Step();
        return *this;
    }
    friend StepIterator operator+(StepIterator it, difference_type n) { return it += n; }
    friend StepIterator operator+(difference_type n, StepIterator it) { return it += n; }
    friend StepIterator operator-(StepIterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(StepIterator a, StepIterator b) { return a.m_at - b.m_at; }
    friend bool operator==(StepIterator a, StepIterator b) { return a.m_at == b.m_at; }
    friend bool operator!=(StepIterator a, StepIterator b) { return a.m_at != b.m_at; }
    friend bool operator<(StepIterator a, StepIterator b) { return a.m_at < b.m_at; }
    friend bool operator>(StepIterator a, StepIterator b) { return a.m_at > b.m_at; }
    friend bool operator<=(StepIterator a, StepIterator b) { return a.m_at <= b.m_at; }
    friend bool operator>=(StepIterator a, StepIterator b) { return a.m_at >= b.m_at; }

private:
    const char* m_at = nullptr;
};

// Arms the thread's budget for one search and disarms it on every way out.
class BudgetScope
{
public:
    BudgetScope(std::size_t textLength, const StopToken& stop)
    {
        t_budget.stop = &stop;
        t_budget.left = kStepFloor + kStepsPerByte * static_cast<std::int64_t>(textLength);
        t_budget.untilCheckpoint = 1; // the first step looks at the stop token
    }
    ~BudgetScope() { t_budget = SearchBudget{}; }
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;
};

} // namespace

struct regex::Compiled
{
    boost::regex expression;
};

regex::regex() = default;
regex::~regex() = default;

bool regex::hasExpression() const
{
    return m_compiled != nullptr;
}

bool Compile(regex& object, const Text& pattern, bool caseSensitive)
{
    // Perl syntax as Boost reads it by default: "." also matches a line break, and "^" and "$"
    // match at every line break as well as at the ends of the text.
    boost::regex::flag_type flags = boost::regex::perl;
    if (!caseSensitive)
        flags |= boost::regex::icase;
    try {
        auto compiled = std::make_unique<regex::Compiled>();
        compiled->expression.assign(pattern, flags);
        object.m_compiled = std::move(compiled);
        return true;
    } catch (const boost::regex_error&) {
        return false;
    }
}

MatchArray SearchAll(const regex& object, const Text& text)
{
    MatchArray matches;
    const std::size_t length = text.find('\0') == Text::npos ? text.size() : text.find('\0');
    if (length == 0 || !object.m_compiled)
        return matches;
    const StopToken stop = CurrentStopToken();
    if (stop.stopRequested())
        throw ThreadStopped{};

    const boost::regex& expression = object.m_compiled->expression;
    const char* const begin = text.data();
    const StepIterator end(begin + length);
    StepIterator from(begin);
    BudgetScope budget(length, stop);
    boost::match_results<StepIterator> found;
    try {
        // Without match_prev_avail every search takes the place where the previous match ended
        // for the start of the text.
        while (from != end && boost::regex_search(from, end, found, expression)) {
            SearchResult match;
            match.groups.resize(found.size());
            for (std::size_t g = 0; g < found.size(); ++g) {
                if (!found[g].matched)
                    continue;
                match.groups[g] = {static_cast<std::size_t>(found[g].first.get() - begin),
                                   static_cast<std::size_t>(found[g].second - found[g].first), true};
            }
            matches.push_back(std::move(match));
            from = StepIterator(found[0].second.get());
            // A match of no characters would be found again at the same place: step over one byte.
            if (found[0].first == found[0].second && from != end)
                from = StepIterator(from.get() + 1);
        }
    } catch (const WorkLimitReached&) {
        // Our own limit: the page is kept as far as it was matched.
    } catch (const std::runtime_error&) {
        // Boost's own limits. Boost 1.74 reports its complexity limit as a plain runtime_error
        // rather than a regex_error.
    }
    return matches;
}

Text GetSubMatchText(const SearchResult& match, const Text& text, int group)
{
    if (group < 0 || static_cast<std::size_t>(group) >= match.groups.size())
        return Text();
    const SearchResult::Group& g = match.groups[static_cast<std::size_t>(group)];
    if (!g.matched || g.offset >= text.size())
        return Text();
    return text.substr(g.offset, g.length);
}

} // namespace platform
