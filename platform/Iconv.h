#pragma once

// Owner of one iconv converter. Not thread-safe: each thread uses its own (Kept() keeps one per
// thread and pair of code pages).

#include <iconv.h>
#include <string>

class QString;

namespace platform {

class Iconv
{
public:
    Iconv(const char* to, const char* from);
    ~Iconv();
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool isOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    // All or nothing: an invalid or cut-off sequence, or a character the target lacks, gives false
    // and leaves `out` empty.
    bool convert(const std::string& in, std::string& out) const;

    // The calling thread's converter from `from` to `to`, opened at its first use and kept to the
    // thread's end: opening one costs several microseconds, more than converting a short text.
    static const Iconv& Kept(const char* to, const char* from);

    // Lenient conversions for what widgets show and give back.
    static QString GbkToUtf16(const std::string& gbk);
    static std::string Utf16ToGbk(const QString& text);

private:
    iconv_t m_cd;
};

} // namespace platform
