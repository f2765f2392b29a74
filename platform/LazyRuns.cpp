#include "LazyRuns.h"

#include <cstdio>
#include <string>

// Why it is the same: a lazy ".*?" tries to end after 0, 1, 2, ... bytes, in that order, and at
// each end tries the rest of the pattern. When the rest can only begin with the character c, every
// end that is not followed by c fails at once. "[^c]*+(?:c[^c]*+)*?" ends first before the first
// c, then before each later one in turn, and at the end of the text, where the rest fails as it
// did: the same ends in the same order, so the first that succeeds, and with it every group, is
// the one the lazy repeat would have found. Under caseless matching the class leaves out both
// cases of c, as the rest compares c in both. The engine runs over the bytes between two places of
// c in one step instead of trying the rest after each of them.

namespace platform {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsQuantifierStart(char c)
{
    return c == '*' || c == '+' || c == '?' || c == '{';
}

// A character that stands for itself outside a class, and takes no quantifier-like meaning.
bool IsPlainLiteral(char c)
{
    switch (c) {
    case '\\':
    case '^':
    case '$':
    case '.':
    case '[':
    case ']':
    case '|':
    case '(':
    case ')':
    case '?':
    case '*':
    case '+':
    case '{':
    case '}':
        return false;
    default:
        return true;
    }
}

// An escape that the scan cannot step over as two characters: quoting, and "\c", which takes the
// character after it.
bool IsLongEscape(std::string_view p, std::size_t backslash)
{
    return backslash + 1 >= p.size() || p[backslash + 1] == 'Q' || p[backslash + 1] == 'E' || p[backslash + 1] == 'c';
}

// Just past the class that opens at `open`; kNone when it does not close, or holds a POSIX class
// or an escape that the scan cannot step over, which the rewrite leaves to the engine.
std::size_t ClassEnd(std::string_view p, std::size_t open)
{
    std::size_t i = open + 1;
    if (i < p.size() && p[i] == '^')
        ++i;
    if (i < p.size() && p[i] == ']') // a "]" first is a member
        ++i;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            if (IsLongEscape(p, i))
                return kNone;
            i += 2;
        } else if (c == '[' && i + 1 < p.size() && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
            return kNone;
        } else if (c == ']') {
            return i + 1;
        } else {
            ++i;
        }
    }
    return kNone;
}

// The character that must come first after a ".*?" whose rest of pattern starts at `at`, past the
// ends of `openGroups` groups at most; -1 when the rest may start otherwise (a group that repeats,
// an alternative, an optional character, the pattern's end, anything but a plain character).
int FollowingLiteral(std::string_view p, std::size_t at, int openGroups)
{
    while (at < p.size() && p[at] == ')') {
        if (openGroups-- == 0)
            return -1;
        ++at;
    }
    if (at >= p.size() || !IsPlainLiteral(p[at]))
        return -1;
    if (at + 1 < p.size() && IsQuantifierStart(p[at + 1]))
        return -1;
    return static_cast<unsigned char>(p[at]);
}

std::string SkippingRun(int c)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    const std::string count = "(?C" + std::to_string(kLazyRunCallout) + ")";
    const std::string others = std::string("[^") + hex + "]*+";
    // The first stretch is counted only when it runs to the end of the text; when it ends at a c
    // where the rest fails, the next step is counted, and its place tells how far the first went.
    return "(?:" + others + "(?:\\z" + count + ")?+(?:" + hex + others + count + ")*?)";
}

} // namespace

std::string WithSkippingLazyRuns(std::string_view p)
{
    const std::string unchanged(p);
    std::string out;
    out.reserve(p.size() + 256);
    int openGroups = 0;
    std::size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            if (IsLongEscape(p, i))
                return unchanged;
            out.append(p.substr(i, 2));
            i += 2;
        } else if (c == '[') {
            const std::size_t end = ClassEnd(p, i);
            if (end == kNone)
                return unchanged;
            out.append(p.substr(i, end - i));
            i = end;
        } else if (c == '(') {
            if (i + 1 < p.size() && (p[i + 1] == '?' || p[i + 1] == '*'))
                return unchanged; // options, assertions, named or atomic groups, verbs
            ++openGroups;
            out += c;
            ++i;
        } else if (c == ')') {
            if (openGroups-- == 0)
                return unchanged;
            out += c;
            ++i;
        } else if (const int follows = p.substr(i, 3) == ".*?" ? FollowingLiteral(p, i + 3, openGroups) : -1;
                   follows >= 0) {
            out += SkippingRun(follows);
            i += 3;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

} // namespace platform
