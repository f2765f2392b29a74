/*
 * Converts byte strings between code pages through iconv, strictly in convert() and leniently in
 * the two QString functions. All three feed their bytes through Run(), which hands each
 * unconvertible sequence to a callback that either gives up or writes a substitute and goes on.
 * The lenient pair passes through UTF-8 and takes its converters from Kept().
 */
#include "Iconv.h"

#include <cerrno>
#include <memory>
#include <vector>

#include <QString>

namespace platform {

namespace {

// Runs the converter over `in`; on an unconvertible sequence asks `onError` how many input bytes
// to skip and what to write instead (skip 0 ends the conversion with failure).
template <typename OnError> bool Run(iconv_t cd, const std::string& in, std::string& out, OnError onError)
{
    // Back to the initial state: a kept converter is used again, and its last run may have stopped
    // midway.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char buffer[4096];
    while (srcLeft > 0) {
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (rc != static_cast<std::size_t>(-1))
            continue;
        // A full buffer is no error: its bytes are already in `out` and iconv has moved src and
        // srcLeft on. 10000 ASCII bytes to UTF-8 take three rounds, of 4096, 4096 and 1808.
        if (errno == E2BIG)
            continue;
        const std::size_t skip = onError(src, srcLeft, out);
        if (skip == 0 || skip > srcLeft)
            return false;
        src += skip;
        srcLeft -= skip;
    }
    return true;
}

std::size_t Utf8SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

bool IsAscii(const char* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

Iconv::Iconv(const char* to, const char* from)
    : m_cd(iconv_open(to, from))
{}

Iconv::~Iconv()
{
    if (isOpen())
        iconv_close(m_cd);
}

const Iconv& Iconv::Kept(const char* to, const char* from)
{
    struct Entry
    {
        std::string to, from;
        std::unique_ptr<Iconv> converter;
    };
    thread_local std::vector<Entry> kept; // a program converts between a few pairs only
    for (const Entry& entry : kept) {
        if (entry.to == to && entry.from == from)
            return *entry.converter;
    }
    // The entry holds its converter by pointer, so references given out earlier stay valid when
    // the vector grows.
    kept.push_back(Entry{to, from, std::make_unique<Iconv>(to, from)});
    return *kept.back().converter;
}

bool Iconv::convert(const std::string& in, std::string& out) const
{
    out.clear();
    if (!isOpen())
        return false;
    const bool ok = Run(m_cd, in, out, [](const char*, std::size_t, std::string&) { return std::size_t{0}; });
    // Run() may have appended what came before the bad sequence.
    if (!ok)
        out.clear();
    return ok;
}

QString Iconv::GbkToUtf16(const std::string& gbk)
{
    // ASCII is the same in GBK: most texts (numbers, addresses) need no converter.
    if (IsAscii(gbk.data(), gbk.size()))
        return QString::fromLatin1(gbk.data(), static_cast<qsizetype>(gbk.size()));
    const Iconv& cd = Kept("UTF-8", "GBK");
    std::string utf8;
    // Skips one byte and tries again from the next: 'A', 0xFF, 'B' gives A, U+FFFD, B.
    Run(cd.m_cd, gbk, utf8, [](const char*, std::size_t, std::string& out) {
        out += "\xEF\xBF\xBD";
        return std::size_t{1};
    });
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string Iconv::Utf16ToGbk(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (IsAscii(utf8.constData(), static_cast<std::size_t>(utf8.size())))
        return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    const Iconv& cd = Kept("GBK", "UTF-8");
    std::string gbk;
    Run(cd.m_cd, std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())), gbk,
        [](const char* at, std::size_t left, std::string& out) {
            out += '?';
            // Skips the whole character, so a four-byte one that GBK lacks gives one '?', not
            // four. The cap at `left` matters because Run() takes a longer skip for a failure.
            const std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(*at));
            return length <= left ? length : left;
        });
    return gbk;
}

} // namespace platform
