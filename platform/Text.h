#pragma once

// Texts of the program: GBK byte strings, as the rank service's pages, the grid cells and the
// status texts are. This module is the one place that converts them to and from Qt's UTF-16.

#include <string>

class QString;

namespace platform {

// A text: GBK bytes without a zero byte. An absent text reads as the empty text.
using Text = std::string;
// A reply body as a page read returns it: any bytes, zero bytes included.
using ByteArray = std::string;

// UTF-8 (a literal of this source tree) to GBK; every character of the program's own texts exists in GBK.
Text Gbk(const char* utf8);

QString ToQString(const Text& gbk);
// A character that GBK cannot hold becomes "?", as an ANSI edit box gives it.
Text FromQString(const QString& text);

// The bytes before the first zero byte, without conversion.
Text ToText(const ByteArray& bytes);
// The same, taking over the bytes' memory instead of copying a page that may be large.
Text ToText(ByteArray&& bytes);

// The whole of `bytes` converted from code page `from` to code page `to` (iconv names, such as
// "UTF-8" and "GBK"). All or nothing: empty when a sequence is malformed or cut off at the end,
// or when a character has no place in `to`.
ByteArray ConvertCharset(const ByteArray& bytes, const char* from, const char* to);

// Decimal digits, no leading zeros.
Text ToText(int number);

// Drops the leading and the trailing run of ASCII spaces and full-width spaces (GBK A1 A1).
Text TrimSpaces(const Text& text);

// 1-based byte position of the first occurrence of `sub` at or after `start` (1-based), or -1.
// Bytes compare exactly unless `ignoreCase` (ASCII letters only); an occurrence starts only at a
// character boundary, so a double-byte character is stepped over whole.
int FindSubtext(const Text& text, const Text& sub, int start = 1, bool ignoreCase = false);

// The one-character text whose code is the low byte of `code`; code 0 gives the empty text.
Text CharFromCode(int code);

} // namespace platform
