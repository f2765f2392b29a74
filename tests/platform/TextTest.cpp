#include "platform/Text.h"

#include <gtest/gtest.h>

#include <QString>

using platform::Gbk;

TEST(GbkText, ConvertsBothWaysAndMarksWhatGbkLacks)
{
    EXPECT_EQ(Gbk("网址"), "\xCD\xF8\xD6\xB7");
    EXPECT_EQ(platform::ToQString("\xCD\xF8\xD6\xB7"), QStringLiteral("网址"));
    EXPECT_EQ(platform::FromQString(QStringLiteral("网址")), "\xCD\xF8\xD6\xB7");
    // An emoji and a Hangul syllable have no GBK code: each becomes one "?".
    EXPECT_EQ(platform::FromQString(QStringLiteral("a\U0001F600b\uD55C")), "a?b?");
    // A byte that starts no GBK character does not swallow the rest.
    EXPECT_EQ(platform::ToQString("\xFF"
                                  "ab"),
              QStringLiteral("\uFFFDab"));
}

TEST(GbkText, ToTextEndsAtTheFirstZeroByte)
{
    EXPECT_EQ(platform::ToText(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(platform::ToText(std::string()), "");
    EXPECT_EQ(platform::ToText(0), "0");
    EXPECT_EQ(platform::ToText(35), "35");
    EXPECT_EQ(platform::ToText(-7), "-7");
}

TEST(ConvertCharset, ConvertsUtf8ToGbkAllOrNothing)
{
    const struct
    {
        std::string utf8, gbk;
    } cases[] = {
        {"http://\xE4\xBE\x8B.cn/\xE4\xB8\xAD", "http://\xC0\xFD.cn/\xD6\xD0"}, // 例, 中
        {std::string("a\0b", 3), std::string("a\0b", 3)},                       // zero bytes stay
        {"", ""},
        {"target \xF0\x9F\x98\x80", ""}, // an emoji: GBK lacks it
        {"target \xED\x95\x9C", ""},     // a Hangul syllable: GBK lacks it
        {"target \xFF", ""},             // a byte that starts no UTF-8 sequence
        {"target \xC3(", ""},            // a sequence broken off by an ASCII byte
        {"target \xC0\xAF", ""},         // an overlong "/"
        {"target \xED\xA0\x80", ""},     // a lone surrogate
        {"target \xE4\xB8", ""},         // a sequence cut off at the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(platform::ConvertCharset(c.utf8, "UTF-8", "GBK"), c.gbk);
    }
}

TEST(TrimSpaces, DropsAsciiAndFullWidthRunsAtBothEnds)
{
    const std::string full = "\xA1\xA1";
    const struct
    {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"},
        {"  abc  ", "abc"},
        {full + " " + full + "abc" + full + " ", "abc"},
        {" a b ", "a b"},
        {"\tabc\t", "\tabc\t"},
        {"   ", ""},
        {full + full, ""},
        {"", ""},
        // "\xB0\xA1" is one character whose second byte is A1: it must not pair with a following A1.
        {"\xB0\xA1\xA1", "\xB0\xA1\xA1"},
        {"\xB0\xA1" + full, "\xB0\xA1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(platform::TrimSpaces(c.in), c.out);
    }
}

TEST(FindSubtext, FindsByteExactAtCharacterBoundaries)
{
    const struct
    {
        std::string text, sub;
        int expected;
    } cases[] = {
        {"act=register", "act=register", 1},
        {"xxact=register", "act=register", 3},
        {"ACT=REGISTER", "act=register", -1},
        {"", "act", -1},
        {"abc", "", -1},
        // "\xD6\xD0" is one character: "\xD0" inside it is not an occurrence, the lone one after it is.
        {"\xD6\xD0\xD0"
         "a",
         "\xD0"
         "a",
         3},
        {"\xD6\xD0", "\xD0", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::FindSubtext(c.text, c.sub), c.expected);
    }
    EXPECT_EQ(platform::FindSubtext("ACT=register", "act=REGISTER", 1, true), 1);
    EXPECT_EQ(platform::FindSubtext("abab", "ab", 2), 3);
}

TEST(CharFromCode, TakesTheLowByte)
{
    EXPECT_EQ(platform::CharFromCode(97), "a");
    EXPECT_EQ(platform::CharFromCode(96 + 7), "g");
    EXPECT_EQ(platform::CharFromCode(256 + 98), "b");
    EXPECT_EQ(platform::CharFromCode(0), "");
}
