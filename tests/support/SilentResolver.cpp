#include "SilentResolver.h"

#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <netdb.h>
#include <strings.h>

namespace {

// Never destroyed: lookups still wait on them while the program ends.
std::mutex& g_mutex = *new std::mutex;
std::condition_variable& g_changed = *new std::condition_variable;
int g_begun = 0;

bool IsSilent(const char* node)
{
    if (!node)
        return false;
    const std::size_t length = std::strlen(node);
    const std::size_t domain = std::strlen(testsupport::kSilentDomain);
    return length >= domain && strcasecmp(node + length - domain, testsupport::kSilentDomain) == 0 &&
           (length == domain || node[length - domain - 1] == '.');
}

} // namespace

// Exported from the test program (see the link options of test_fakes), so that it is found before
// the C library's, and the sanitizers' interceptor of it, by every library.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    if (IsSilent(node)) {
        std::unique_lock<std::mutex> lock(g_mutex);
        ++g_begun;
        g_changed.notify_all();
        g_changed.wait(lock, [] { return false; }); // the answer that never comes
    }
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next(node, service, hints, result);
}

namespace testsupport {

bool WaitForSilentLookups(int count, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_changed.wait_for(lock, limit, [count] { return g_begun >= count; });
}

int SilentLookupsBegun()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_begun;
}

} // namespace testsupport
