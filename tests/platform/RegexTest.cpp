#include "platform/Regex.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/StopToken.h"
#include "support/StopWhileRunning.h"
#include "support/ThreadTime.h"

using namespace std::chrono_literals;
using platform::Text;

namespace {

// Group `group` of every match, cut from the searched text.
std::vector<Text> GroupTexts(const Text& pattern, const Text& text, int group = 0, bool caseSensitive = true)
{
    platform::regex object;
    EXPECT_TRUE(platform::Compile(object, pattern, caseSensitive));
    std::vector<Text> texts;
    for (const auto& match : platform::SearchAll(object, text))
        texts.push_back(platform::GetSubMatchText(match, text, group));
    return texts;
}

using Texts = std::vector<Text>;

} // namespace

TEST(Patterns, FollowTheSearchRules)
{
    const struct
    {
        const char* rule;
        Text pattern, text;
        Texts expected;
        bool caseSensitive = true;
        int group = 0;
    } cases[] = {
        {"letters match in the case written", "abc", "ABC abc", {"abc"}},
        {"or in either case when asked", "abc", "ABC abc", {"ABC", "abc"}, false},
        {"the dot takes a line feed and a carriage return", "a.b", "a\nb a\rb", {"a\nb", "a\rb"}},
        {"^ and $ match at line breaks", "^x+$", "a\nxx\nb\nx", {"xx", "x"}},
        {"a carriage return alone breaks a line too", "^x$", "a\rx\r", {"x"}},
        {"^ matches after a line break that ends the text", "b\n^", "ab\n", {"b\n"}},
        {"a further search starts at a new start of text", "^a", "aaa", {"a", "a", "a"}},
        {"\\A too", "\\Aab", "ababxab", {"ab", "ab"}},
        {"the first search finding nothing ends them", "^a", "aaba", {"a", "a"}},
        {"matches follow one another and never overlap", "aba", "ababa", {"aba"}},
        {"a lazy repeat takes as little as it may", "<(.*?)>", "<a><b>", {"<a>", "<b>"}},
        {"a lazy repeat runs over lines", "<(.*?)>", "<a\nb>", {"<a\nb>"}},
        {"a lazy repeat goes on past an end where the rest fails", "<(.*?)>x", "<a>b>x <c>", {"<a>b>x"}},
        {"a lazy repeat stops at its end in either case when asked", "x.*?b", "xaBcb", {"xaB"}, false},
        {"a lazy repeat may end before an optional character", "a.*?b?c", "axc abc", {"axc", "abc"}},
        {"a lazy repeat may end where its group starts again", "(a.*?)*c", "axayc", {"ay"}, true, 1},
        {"a lazy repeat may end where its alternative ends", "(y|x.*?)<", "xa<y<", {"xa<", "y<"}},
        {"a lazy repeat that never meets its end matches nothing", "<(.*?)>", "<abc", {}},
        {"the text ends at a zero byte", "x", Text("ab\0x", 4), {}},
        {"bytes above 127 are bytes, not UTF-8", "\\xB0.", "\xB0\xA1\xB0", {"\xB0\xA1"}},
        {"case is ignored for ASCII letters only", "\\xC4", "\xE4\xC4", {"\xC4"}, false},
        {"an empty text has no match", "x*", "", {}},
        {"a match of no characters moves the next search on", "x*", "ab", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(GroupTexts(c.pattern, c.text, c.group, c.caseSensitive), c.expected);
    }
}

TEST(Patterns, AMatchHoldsOffsetsLengthsAndWhetherEachGroupTookPart)
{
    platform::regex object;
    ASSERT_TRUE(platform::Compile(object, "(a+)|(b+)(c?)"));
    const Text text = "xaabbb";
    const platform::MatchArray matches = platform::SearchAll(object, text);
    ASSERT_EQ(matches.size(), 2u);
    const auto& second = matches[1].groups;
    ASSERT_EQ(second.size(), 4u);
    EXPECT_TRUE(second[0].matched);
    EXPECT_EQ(second[0].offset, 3u); // from the start of the whole text, not of the second search
    EXPECT_EQ(second[0].length, 3u);
    EXPECT_FALSE(second[1].matched);
    EXPECT_TRUE(second[2].matched);
    EXPECT_TRUE(second[3].matched);
    EXPECT_EQ(second[3].length, 0u);
    EXPECT_EQ(platform::GetSubMatchText(matches[1], text, 0), "bbb");
    EXPECT_EQ(platform::GetSubMatchText(matches[1], text, 1), ""); // took no part
    EXPECT_EQ(platform::GetSubMatchText(matches[1], text, 2), "bbb");
    EXPECT_EQ(platform::GetSubMatchText(matches[1], text, 3), ""); // matched nothing
    EXPECT_EQ(platform::GetSubMatchText(matches[0], text, 1), "aa");
    EXPECT_EQ(platform::GetSubMatchText(matches[0], text, 4), "");
    EXPECT_EQ(platform::GetSubMatchText(matches[0], text, -1), "");
}

TEST(Patterns, AnInvalidPatternLeavesTheObjectAsItWas)
{
    platform::regex object;
    EXPECT_FALSE(object.hasExpression());
    EXPECT_TRUE(platform::SearchAll(object, "abc").empty());
    EXPECT_FALSE(platform::Compile(object, "a("));
    EXPECT_FALSE(object.hasExpression());
    ASSERT_TRUE(platform::Compile(object, "b"));
    EXPECT_FALSE(platform::Compile(object, "[z"));
    EXPECT_EQ(platform::SearchAll(object, "abcb").size(), 2u);
}

TEST(Patterns, AnObjectCompiledAgainSearchesWithTheLastPatternAndCase)
{
    platform::regex object;
    const Text text = "ab AB b";
    const struct
    {
        Text pattern;
        bool caseSensitive;
        std::size_t matches;
    } steps[] = {{"ab", true, 1}, {"ab", true, 1}, {"ab", false, 2}, {"ab", true, 1}, {"b", true, 2}, {"ab", true, 1}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.pattern + (step.caseSensitive ? " in its case" : " in either case"));
        ASSERT_TRUE(platform::Compile(object, step.pattern, step.caseSensitive));
        EXPECT_EQ(platform::SearchAll(object, text).size(), step.matches);
    }
}

TEST(Patterns, AnEngineErrorEndsTheSearchWithTheMatchesFoundBefore)
{
    platform::regex object;
    ASSERT_TRUE(platform::Compile(object, "(a*)*b"));
    // Each "a" run without a "b" after it makes the engine try every way to split it, far beyond
    // the match limit; the "b" at the end would be matched by a search without one.
    const Text text = "ab aab " + Text(20000, 'a') + " b";
    platform::MatchArray matches;
    // The limit ends it within milliseconds; the bound only catches a search that never ends.
    const auto took = testsupport::ThreadTimeOf([&] { matches = platform::SearchAll(object, text); });
    EXPECT_LT(testsupport::Milliseconds(took), 30000.0);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(platform::GetSubMatchText(matches[1], text, 0), "aab");
}

TEST(Patterns, AStopEndsARunningSearchAtOnce)
{
    platform::regex object;
    ASSERT_TRUE(platform::Compile(object, "(?:(a|a)*c)|b"));
    // Every block is matched, by its "b", after the engine has tried the 2^15 ways the "a"s could
    // make up a row of the first alternative: about half a millisecond a block here, so the whole
    // text takes seconds of processor time and every search ends well within the match limit.
    Text text;
    for (int block = 0; block < 5000; ++block)
        text += Text(14, 'a') + "b";
    const auto outcome = testsupport::StopWhileRunning([&] { platform::SearchAll(object, text); }, 100ms, 60s);
    ASSERT_TRUE(outcome.ended);
    EXPECT_TRUE(outcome.threw);
    // Held against the searching thread's own processor time after the stop, which a busy machine
    // does not stretch: the search that is running when the stop comes may end, no other starts.
    // Without the stop the thread would go on for seconds.
    EXPECT_LT(testsupport::Milliseconds(outcome.processorAfterStop), 100.0)
        << "wall clock after the stop: " << testsupport::Milliseconds(outcome.afterStop) << " ms";
}

TEST(Patterns, AThreadWhoseStopWasRequestedDoesNotSearch)
{
    platform::regex object;
    ASSERT_TRUE(platform::Compile(object, "a"));
    platform::StopSource stop;
    stop.requestStop();
    platform::CurrentStopTokenScope scope(stop.token());
    EXPECT_THROW(platform::SearchAll(object, "aaa"), platform::ThreadStopped);
    EXPECT_TRUE(platform::SearchAll(object, "").empty()); // an empty text makes no search at all
}
