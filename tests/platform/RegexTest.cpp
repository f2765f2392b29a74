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
    } cases[] = {
        {"letters match in the case written", "abc", "ABC abc", {"abc"}},
        {"or in either case when asked", "abc", "ABC abc", {"ABC", "abc"}, false},
        {"the dot takes a line feed and a carriage return", "a.b", "a\nb a\rb", {"a\nb", "a\rb"}},
        {"^ and $ match at line breaks", "^x+$", "a\nxx\nb\nx", {"xx", "x"}},
        {"a further search starts at a new start of text", "^a", "aaa", {"a", "a", "a"}},
        {"\\A too", "\\Aab", "ababxab", {"ab", "ab"}},
        {"the first search finding nothing ends them", "^a", "aaba", {"a", "a"}},
        {"matches follow one another and never overlap", "aba", "ababa", {"aba"}},
        {"a lazy repeat takes as little as it may", "<(.*?)>", "<a><b>", {"<a>", "<b>"}},
        {"a lazy repeat runs over lines", "<(.*?)>", "<a\nb>", {"<a\nb>"}},
        {"the text ends at a zero byte", "x", Text("ab\0x", 4), {}},
        {"an empty text has no match", "x*", "", {}},
        {"a match of no characters moves the next search on", "x*", "ab", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(GroupTexts(c.pattern, c.text, 0, c.caseSensitive), c.expected);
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

TEST(Patterns, AnEngineErrorEndsTheSearchWithTheMatchesFoundBefore)
{
    platform::regex object;
    ASSERT_TRUE(platform::Compile(object, "(a*)*b"));
    // Each "a" run without a "b" after it makes the engine try every way to split it.
    const Text text = "ab aab " + Text(20000, 'a');
    platform::MatchArray matches;
    // Our work limit ends it within a fraction of a second (a few seconds in a sanitized debug build),
    // Boost's own later; the bound only catches a search that never ends.
    EXPECT_LT(testsupport::ThreadTimeOf([&] { matches = platform::SearchAll(object, text); }), 30s);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(platform::GetSubMatchText(matches[1], text, 0), "aab");
}

TEST(Patterns, AStopEndsARunningSearchAtOnce)
{
    platform::regex object;
    ASSERT_TRUE(platform::Compile(object, "(a*)*b"));
    const Text text(8 << 20, 'a'); // the engine gives up on this after a few seconds
    const auto outcome = testsupport::StopWhileRunning([&] { platform::SearchAll(object, text); }, 100ms, 5s);
    ASSERT_TRUE(outcome.ended);
    EXPECT_TRUE(outcome.threw);
    EXPECT_LT(outcome.afterStop, 20ms);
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
