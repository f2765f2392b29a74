#include "Text.h"

#include <cctype>

#include <QString>

#include "Iconv.h"

namespace platform {

namespace {

bool IsLeadByte(unsigned char byte)
{
    // GBK lead bytes run from 0x81 to 0xFE; everything below 0x80 is one byte.
    return byte >= 0x81 && byte <= 0xFE;
}

bool IsFullWidthSpace(const Text& text, std::size_t at)
{
    return at + 1 < text.size() && static_cast<unsigned char>(text[at]) == 0xA1 &&
           static_cast<unsigned char>(text[at + 1]) == 0xA1;
}

} // namespace

Text Gbk(const char* utf8)
{
    Text out;
    Iconv::Kept("GBK", "UTF-8").convert(utf8, out);
    return out;
}

QString ToQString(const Text& gbk)
{
    // Bytes that do not form GBK characters become U+FFFD one by one, so nothing stops the rest.
    return Iconv::GbkToUtf16(gbk);
}

Text FromQString(const QString& text)
{
    return Iconv::Utf16ToGbk(text);
}

Text ToText(const ByteArray& bytes)
{
    return bytes.substr(0, bytes.find('\0'));
}

Text ToText(ByteArray&& bytes)
{
    const std::size_t zero = bytes.find('\0');
    if (zero == ByteArray::npos)
        return std::move(bytes);
    if (zero < bytes.size() / 2) // a copy, rather than the memory of the whole
        return bytes.substr(0, zero);
    bytes.resize(zero);
    return std::move(bytes);
}

ByteArray ConvertCharset(const ByteArray& bytes, const char* from, const char* to)
{
    // A collection converts one link reply a row: the converter is the thread's kept one, and each
    // conversion starts from its initial state.
    ByteArray out;
    Iconv::Kept(to, from).convert(bytes, out);
    return out;
}

Text ToText(int number)
{
    return std::to_string(number);
}

Text TrimSpaces(const Text& text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        if (text[begin] == ' ')
            begin += 1;
        else if (IsFullWidthSpace(text, begin))
            begin += 2;
        else
            break;
    }
    // The trailing run is found by walking characters from `begin`, so that the second byte of a
    // double-byte character is never taken for a space.
    std::size_t end = begin;
    std::size_t at = begin;
    while (at < text.size()) {
        std::size_t width = IsLeadByte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
        const bool space = text[at] == ' ' || IsFullWidthSpace(text, at);
        at += width;
        if (!space)
            end = at;
    }
    return text.substr(begin, end - begin);
}

int FindSubtext(const Text& text, const Text& sub, int start, bool ignoreCase)
{
    if (start < 1)
        start = 1;
    const std::size_t from = static_cast<std::size_t>(start - 1);
    if (sub.empty() || from >= text.size() || sub.size() > text.size())
        return -1;
    auto same = [ignoreCase](char a, char b) {
        if (!ignoreCase)
            return a == b;
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    std::size_t at = 0;
    while (at + sub.size() <= text.size()) {
        if (at >= from) {
            std::size_t k = 0;
            while (k < sub.size() && same(text[at + k], sub[k]))
                ++k;
            if (k == sub.size())
                return static_cast<int>(at + 1);
        }
        at += IsLeadByte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
    }
    return -1;
}

Text CharFromCode(int code)
{
    const char byte = static_cast<char>(code & 0xFF);
    return byte == '\0' ? Text() : Text(1, byte);
}

} // namespace platform
