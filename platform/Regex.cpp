#include "Regex.h"

#include <algorithm>
#include <cstdint>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "LazyRuns.h"
#include "StopToken.h"

// The engine is PCRE2, compiled to machine code by its JIT where the platform allows (the
// interpreter otherwise). Measured on listing pages against Boost.Regex, which this replaced: the
// same matches and groups on well-formed pages and on pages mixing broken rows with whole ones;
// a 2,000-row page searched at about 1.1 GB/s on a busy machine (the engine alone 1.4) instead
// of 120-240 MB/s. The search runs the pattern with its lazy runs rewritten (LazyRuns.h), which
// finds the same matches and searched a listing page about a third faster here.
//
// Malformed pages are what a limit is for: a row start whose lazy groups never find the rest of
// the row makes the engine try every way of splitting the rest of the page among them, which
// grows with a power of the page's size. PCRE2's match limit counts that work; the JIT counts one
// a start position, one a step of a lazy group and one a backtrack. A well-formed row takes one
// or two a byte of the text it spans (two for the keyword), so each search may take a floor plus
// four a byte of the text it searches: a normal page never comes near it, and the search of a
// malformed 5 MB page ends after some 22 million, 30-70 ms here. The limit is PCRE2's own, per
// search, as the engine's limit on the work that one match may take. With the row pattern that
// bounds a whole page too: a search that finds a row takes no more than its scan (each lazy group
// ends at the first place its end fits; when the rest of a row follows anywhere, that place serves),
// so a page costs the scan of its rows plus at most one search that fails or meets the limit.
// The rewritten runs go over many bytes in one step, which the match limit does not see: their
// bytes are counted apart, against the same limit, at a callout.
//
// A stop is looked at before every search and after the last: one search call cannot be left
// halfway, so a stop ends a running SearchAll within the one search the match limit bounds.

namespace platform {

namespace {

constexpr std::uint32_t kMatchLimitFloor = 1u << 20;
constexpr std::uint32_t kMatchLimitPerByte = 4;

// The JIT's backtracking memory: grows from 32 KB to at most 4 MB. The row and link patterns as
// written need a few KB whatever the page; a nested repeat over a long text runs out of it, which
// ends that search as an engine error. Their rewritten form keeps an entry for each step of a lazy
// run, so a span of hundreds of thousands of steps runs out too: that search goes again as written.
constexpr std::size_t kJitStackStart = 32 << 10;
constexpr std::size_t kJitStackMax = 4 << 20;

struct CodeDeleter
{
    void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
struct MatchDataDeleter
{
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};
struct MatchContextDeleter
{
    void operator()(pcre2_match_context* context) const noexcept { pcre2_match_context_free(context); }
};
struct CompileContextDeleter
{
    void operator()(pcre2_compile_context* context) const noexcept { pcre2_compile_context_free(context); }
};
struct JitStackDeleter
{
    void operator()(pcre2_jit_stack* stack) const noexcept { pcre2_jit_stack_free(stack); }
};

// One JIT stack per thread, made at the thread's first search and kept for its later ones: a
// search uses it from start to end, and searches on one thread follow one another.
pcre2_jit_stack* ThreadJitStack()
{
    thread_local const std::unique_ptr<pcre2_jit_stack, JitStackDeleter> stack(
        pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
    return stack.get();
}

std::uint32_t MatchLimitFor(std::size_t remainingBytes)
{
    const std::uint64_t limit = kMatchLimitFloor + std::uint64_t{kMatchLimitPerByte} * remainingBytes;
    return limit < UINT32_MAX ? static_cast<std::uint32_t>(limit) : UINT32_MAX;
}

// One compiled form of a pattern.
struct Program
{
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    bool jit = false; // compiled to machine code, searched through the JIT's own entry

    bool is() const { return code != nullptr; }
    int search(PCRE2_SPTR subject, std::size_t length, pcre2_match_data* found, pcre2_match_context* context) const
    {
        return (jit ? pcre2_jit_match : pcre2_match)(code.get(), subject, length, 0, 0, found, context);
    }
};

// What a search may spend in the rewritten lazy runs: the bytes they run over, which the match
// limit does not see, counted at each stretch's end by the distance from the last.
struct RunBudget
{
    std::size_t spent = 0;
    std::size_t limit = 0;
    std::size_t lastPosition = 0;
};

int CountRun(pcre2_callout_block* block, void* data)
{
    if (block->callout_number != kLazyRunCallout)
        return 0;
    auto& budget = *static_cast<RunBudget*>(data);
    const std::size_t at = block->current_position;
    budget.spent += 1 + (at > budget.lastPosition ? at - budget.lastPosition : budget.lastPosition - at);
    budget.lastPosition = at;
    return budget.spent > budget.limit ? PCRE2_ERROR_MATCHLIMIT : 0;
}

// Errors for want of memory: the rewritten runs keep one entry a stretch on the engine's stack,
// which a run over hundreds of thousands of stretches fills; the pattern as written does not.
bool OutOfMemory(int result)
{
    return result == PCRE2_ERROR_JIT_STACKLIMIT || result == PCRE2_ERROR_HEAPLIMIT ||
           result == PCRE2_ERROR_DEPTHLIMIT || result == PCRE2_ERROR_NOMEMORY;
}

} // namespace

struct regex::Compiled
{
    Program plain;    // the pattern as written
    Program skipping; // the same with its lazy runs rewritten (LazyRuns.h); none when none was
    Text pattern;     // what it was compiled from
    bool caseSensitive = true;
};

regex::regex() = default;
regex::~regex() = default;

bool regex::hasExpression() const
{
    return m_compiled != nullptr;
}

bool Compile(regex& object, const Text& pattern, bool caseSensitive)
{
    // The collection compiles its row pattern again for every page: the same pattern compiled
    // again is the code the object holds, and the JIT's work (most of a millisecond) is not redone.
    if (object.m_compiled && object.m_compiled->caseSensitive == caseSensitive && object.m_compiled->pattern == pattern)
        return true;
    // Perl syntax: "." also matches a line break, and "^" and "$" match at every line break (CR,
    // LF or CR LF) as well as at the ends of the text, "^" after a line break that ends the text
    // too, as Boost.Regex had them (Boost also took a form feed for a line break). The text is
    // bytes (GBK): no UTF mode, and only ASCII letters have a case.
    std::uint32_t options = PCRE2_DOTALL | PCRE2_MULTILINE | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_UTF;
    if (!caseSensitive)
        options |= PCRE2_CASELESS;
    const std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(pcre2_compile_context_create(nullptr));
    if (!context)
        return false;
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
    // Without the JIT (a platform that has none, or forbids writable code) the interpreter runs
    // the same pattern under the same limit.
    const auto compile = [&](const Text& text) {
        int error = 0;
        PCRE2_SIZE errorOffset = 0;
        Program program;
        program.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), options, &error,
                                         &errorOffset, context.get()));
        program.jit = program.is() && pcre2_jit_compile(program.code.get(), PCRE2_JIT_COMPLETE) == 0;
        return program;
    };
    Program plain = compile(pattern);
    if (!plain.is())
        return false;
    auto compiled = std::make_unique<regex::Compiled>();
    compiled->plain = std::move(plain);
    if (const Text skipping = WithSkippingLazyRuns(pattern); skipping != pattern)
        compiled->skipping = compile(skipping);
    compiled->pattern = pattern;
    compiled->caseSensitive = caseSensitive;
    object.m_compiled = std::move(compiled);
    return true;
}

MatchArray SearchAll(const regex& object, const Text& text)
{
    MatchArray matches;
    const std::size_t length = std::min(text.find('\0'), text.size());
    if (length == 0 || !object.m_compiled)
        return matches;
    const StopToken stop = CurrentStopToken();
    if (stop.stopRequested())
        throw ThreadStopped{};

    const regex::Compiled& compiled = *object.m_compiled;
    const Program& program = compiled.skipping.is() ? compiled.skipping : compiled.plain;
    const std::unique_ptr<pcre2_match_data, MatchDataDeleter> found(
        pcre2_match_data_create_from_pattern(compiled.plain.code.get(), nullptr));
    const std::unique_ptr<pcre2_match_context, MatchContextDeleter> context(pcre2_match_context_create(nullptr));
    if (!found || !context)
        return matches; // out of memory: as an engine error
    if (pcre2_jit_stack* stack = ThreadJitStack())
        pcre2_jit_stack_assign(context.get(), nullptr, stack);
    RunBudget budget;
    pcre2_set_callout(context.get(), CountRun, &budget);
    const std::uint32_t groups = pcre2_get_ovector_count(found.get());
    const auto* const begin = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::size_t from = 0;
    while (from < length) {
        if (stop.stopRequested())
            throw ThreadStopped{};
        const std::uint32_t limit = MatchLimitFor(length - from);
        pcre2_set_match_limit(context.get(), limit);
        budget = RunBudget{0, limit, 0};
        // The search is handed the text from `from` on, so that place is the start of its text.
        int result = program.search(begin + from, length - from, found.get(), context.get());
        if (OutOfMemory(result) && &program != &compiled.plain)
            result = compiled.plain.search(begin + from, length - from, found.get(), context.get());
        if (result < 0)
            break; // no match, or an engine error (a limit): the matches found before stand
        const PCRE2_SIZE* const offsets = pcre2_get_ovector_pointer(found.get());
        SearchResult match;
        match.groups.resize(groups);
        for (std::uint32_t g = 0; g < groups; ++g) {
            if (g >= static_cast<std::uint32_t>(result) || offsets[2 * g] == PCRE2_UNSET)
                continue; // took no part
            match.groups[g] = {from + offsets[2 * g], offsets[2 * g + 1] - offsets[2 * g], true};
        }
        matches.push_back(std::move(match));
        const std::size_t matchBegin = from + offsets[0];
        from += offsets[1];
        // A match of no characters would be found again at the same place: step over one byte.
        if (from == matchBegin)
            ++from;
    }
    if (stop.stopRequested())
        throw ThreadStopped{};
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
