#pragma once

// The page read: one HTTP GET over libcurl on the calling thread, through the process's one
// internet handle (cookies and name lookups shared, made on first use). Any thread may read; two
// reads at once are safe.

#include "Text.h"

namespace platform {

enum class FetchOutcome
{
    Complete, // the final reply was read to its end, whatever its status
    NotSent,  // the address is empty, cannot be split, or holds a control character: no request
    Failed,   // no connection, or the transfer broke off: the body holds what came before
    Stopped,  // the calling thread's stop was requested before or during the read
};

struct FetchResult
{
    ByteArray body;
    FetchOutcome outcome = FetchOutcome::NotSent;
};

// One GET of `address` with the reason the read ended. The part from the first "#" on is never
// sent; nothing else in the address is encoded or decoded. The request is HTTP/1.0 with the user
// agent "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)", "Accept: */*" and the cookies the
// store holds for the host; redirects to http and https are followed; a proxy comes from the
// usual environment variables. Cookies the replies set are written back to the store.
FetchResult Fetch(const Text& address);

// The body of the final reply as received; empty when no request could be made, the bytes read
// until then when the read broke off. Throws ThreadStopped when the calling thread's stop is
// requested before or during the read, which then ends at once.
ByteArray FetchUrl(const Text& address);

// The cookie store: VANTORIN_COOKIE_FILE, or $XDG_DATA_HOME/vantorin/cookies.txt
// (~/.local/share/vantorin/cookies.txt); empty when neither can be found, and cookies then live
// only as long as the process.
std::string CookieFilePath();

} // namespace platform
