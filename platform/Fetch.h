#pragma once

// The page read: one HTTP GET over libcurl on the calling thread, through the process's one
// internet handle (name lookups shared, made on first use) and a cookie store. Any thread may
// read; two reads at once are safe.

#include <chrono>
#include <cstddef>

#include "CookieStore.h"
#include "Text.h"

namespace platform {

enum class FetchOutcome
{
    Complete, // the final reply was read to its end, whatever its status
    NotSent,  // the address is empty, cannot be split, or holds a "#" or a control character: no request
    Failed,   // no connection, the transfer broke off or went silent, or the body passed its bound:
              // the body holds what came before
    Stopped,  // the calling thread's stop was requested before or during the read
};

struct FetchResult
{
    ByteArray body;
    FetchOutcome outcome = FetchOutcome::NotSent;
};

// What one read may take: the network layer's own limits.
struct FetchLimits
{
    // A transfer that receives nothing for this long has failed.
    std::chrono::milliseconds stall = std::chrono::seconds(60);
    // The most of a body one read holds, far above any page of the services; past it the read
    // ends as a broken transfer does, with the bytes up to the bound.
    std::size_t maxBody = std::size_t{256} << 20;
};

// One GET of `address` with the reason the read ended. Nothing in the address is encoded or
// decoded, and an address holding a "#" is not sent (its fragment would be dropped, and every
// address that differs only after it would read the same page). The request is HTTP/1.0 with the
// user agent "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)", "Accept: */*" and the cookies
// the store holds for the host at that moment; redirects to http and https are followed; a proxy
// comes from the usual environment variables, and through it the request differs only in its
// target, the whole address. Cookies the replies set are merged into the store unless the read
// was stopped. The read holds no shared state of the calling collection thread while it waits.
FetchResult Fetch(const Text& address, CookieStore& store, const FetchLimits& limits = FetchLimits());

// The same with the program's cookie store.
FetchResult Fetch(const Text& address);

// The body of the final reply as received; empty when no request could be made, the bytes read
// until then when the read broke off. Throws ThreadStopped when the calling thread's stop is
// requested before or during the read, which then ends at once.
ByteArray FetchUrl(const Text& address);

} // namespace platform
