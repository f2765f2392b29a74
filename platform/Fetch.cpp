#include "Fetch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <new>
#include <strings.h>
#include <sys/mman.h>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "StopToken.h"
#include "Threads.h"

namespace platform {

namespace {

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
// The network layer's own limit, in the manner of an operating system's internet layer (the page
// read sets none above it): 60 s to look up the host and connect. The stall and body bounds are
// FetchLimits.
constexpr long kConnectTimeoutSeconds = 60;
constexpr long kMaxRedirects = 20;
// The longest sleep in curl_multi_poll; a stop wakes it at once through curl_multi_wakeup, and a
// stall is looked at when it is due.
constexpr int kPollMilliseconds = 1000;

struct CurlEasyDeleter
{
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
struct CurlMultiDeleter
{
    void operator()(CURLM* h) const noexcept { curl_multi_cleanup(h); }
};
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;
struct CurlSlistDeleter
{
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;
struct CurlUrlDeleter
{
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;
struct CurlTextDeleter
{
    void operator()(char* s) const noexcept { curl_free(s); }
};
using CurlTextPtr = std::unique_ptr<char, CurlTextDeleter>;

// The cookies of a handle's jar as Netscape lines.
std::vector<std::string> CookieLines(CURL* easy)
{
    std::vector<std::string> lines;
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &raw) != CURLE_OK)
        return lines;
    const CurlSlistPtr cookies(raw);
    for (const curl_slist* line = cookies.get(); line; line = line->next)
        lines.emplace_back(line->data);
    return lines;
}

// The process's one internet handle: a curl share of name lookups and TLS sessions. Made by the
// first read, on whichever thread; never destroyed, as a stopped worker's read may still be
// ending while the program ends. Cookies are not shared here: each read takes its own from the
// cookie store, so that it sends what the store holds at that moment.
class InternetHandle
{
public:
    static InternetHandle& Instance()
    {
        static InternetHandle* const handle = new InternetHandle;
        return *handle;
    }

    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;

    void attach(CURL* easy) const
    {
        curl_easy_setopt(easy, CURLOPT_SHARE, m_share);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headers.get());
        curl_easy_setopt(easy, CURLOPT_PROXYHEADER, m_proxyHeaders.get());
    }

private:
    InternetHandle()
    {
        // Thread-safe since curl 7.84, so the first read may run on any thread.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_share = curl_share_init();
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &InternetHandle::Lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &InternetHandle::Unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        // Replaces curl's own Accept line, so the request says exactly this.
        m_headers.reset(curl_slist_append(nullptr, "Accept: */*"));
        // A proxy is told nothing of the program's own: curl would add "Proxy-Connection".
        m_proxyHeaders.reset(curl_slist_append(nullptr, "Proxy-Connection:"));
    }

    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
    {
        static_cast<InternetHandle*>(self)->m_locks[data].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* self)
    {
        static_cast<InternetHandle*>(self)->m_locks[data].unlock();
    }

    std::mutex m_locks[CURL_LOCK_DATA_LAST];
    CURLSH* m_share = nullptr;
    CurlSlistPtr m_headers;
    CurlSlistPtr m_proxyHeaders;
};

// A body as it arrives. Past its first block it grows by blocks mapped from the system, so that
// it never holds twice its bytes while growing; when it is handed over, the blocks are copied into
// one text and each is given back to the system as soon as it is copied. (Blocks of the C heap
// would stay with the process once freed, and a page near the bound would cost twice the bound.)
class BodyBuffer
{
public:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;

    std::size_t size() const { return m_size; }

    void append(const char* data, std::size_t length)
    {
        while (length > 0) {
            if (m_blocks.empty() && m_head.size() < kBlock) {
                const std::size_t take = std::min(kBlock - m_head.size(), length);
                m_head.append(data, take);
                data += take;
                length -= take;
                m_size += take;
                continue;
            }
            if (m_blocks.empty() || m_lastUsed == kBlock) {
                m_blocks.push_back(Block::Map());
                m_lastUsed = 0;
            }
            const std::size_t take = std::min(kBlock - m_lastUsed, length);
            std::memcpy(m_blocks.back().bytes + m_lastUsed, data, take);
            m_lastUsed += take;
            data += take;
            length -= take;
            m_size += take;
        }
    }

    void clear()
    {
        ByteArray().swap(m_head);
        m_blocks.clear();
        m_lastUsed = 0;
        m_size = 0;
    }

    ByteArray take()
    {
        ByteArray whole;
        if (m_blocks.empty()) {
            whole.swap(m_head);
        } else {
            whole.reserve(m_size);
            whole += m_head;
            ByteArray().swap(m_head);
            for (std::size_t i = 0; i < m_blocks.size(); ++i) {
                whole.append(m_blocks[i].bytes, i + 1 == m_blocks.size() ? m_lastUsed : kBlock);
                m_blocks[i] = Block();
            }
        }
        clear();
        return whole;
    }

private:
    struct Block
    {
        static Block Map()
        {
            void* at = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (at == MAP_FAILED)
                throw std::bad_alloc();
            Block block;
            block.bytes = static_cast<char*>(at);
            return block;
        }
        Block() = default;
        Block(Block&& other) noexcept
            : bytes(std::exchange(other.bytes, nullptr))
        {}
        Block& operator=(Block&& other) noexcept
        {
            std::swap(bytes, other.bytes);
            return *this;
        }
        ~Block()
        {
            if (bytes)
                munmap(bytes, kBlock);
        }
        char* bytes = nullptr;
    };

    ByteArray m_head;
    std::vector<Block> m_blocks;
    std::size_t m_lastUsed = 0; // bytes of the last block
    std::size_t m_size = 0;
};

// What one transfer's callbacks fill in. Not movable: curl holds its address.
struct Transfer
{
    explicit Transfer(std::size_t bound)
        : maxBody(bound)
    {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    const std::size_t maxBody;
    BodyBuffer body;
    std::set<std::string> cookieNames; // of the Set-Cookie headers of every reply
    // When the last byte arrived, or the connection was made; only the reading thread touches it.
    std::chrono::steady_clock::time_point lastByte;
    bool connected = false;
};

extern "C" std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* opaque) noexcept
{
    auto& transfer = *static_cast<Transfer*>(opaque);
    const std::size_t length = size * count;
    transfer.lastByte = std::chrono::steady_clock::now();
    const std::size_t take = std::min(length, transfer.maxBody - transfer.body.size());
    try {
        transfer.body.append(data, take);
    } catch (...) { // out of memory: curl ends the read with a write error and the bytes so far
        return 0;
    }
    return take == length ? length : 0; // a body past its bound ends the read as a write error
}

extern "C" std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* opaque) noexcept
{
    auto& transfer = *static_cast<Transfer*>(opaque);
    const std::size_t length = size * count;
    transfer.lastByte = std::chrono::steady_clock::now();
    static const char kSetCookie[] = "set-cookie:";
    if (length >= sizeof kSetCookie - 1 && strncasecmp(data, kSetCookie, sizeof kSetCookie - 1) == 0) {
        const std::string_view header(data + sizeof kSetCookie - 1, length - (sizeof kSetCookie - 1));
        const std::size_t from = header.find_first_not_of(" \t");
        const std::size_t equals = header.find('=');
        if (from != std::string_view::npos && equals != std::string_view::npos && equals > from) {
            std::string_view name = header.substr(from, equals - from);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
                name.remove_suffix(1);
            try {
                transfer.cookieNames.emplace(name);
            } catch (...) {
                return 0;
            }
        }
    }
    return length;
}

// Called once the connection is made, before the request goes out: from here on the stall
// time-out counts.
extern "C" int OnConnected(void* opaque, char*, char*, int, int) noexcept
{
    auto& transfer = *static_cast<Transfer*>(opaque);
    transfer.connected = true;
    transfer.lastByte = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

// A CR or LF would end the request line early and start a header of the address's making; curl
// refuses the others. A "#" would drop the rest of the address. Such an address is not sent at all.
bool CannotBeSent(const Text& address)
{
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '#')
            return true;
    }
    return false;
}

// An address as curl splits it: an http or https URL with a host, its path with its query
// exactly as the address writes them, and the whole address as a proxy is asked for it.
struct SplitAddress
{
    bool ok = false;
    bool https = false;
    std::string host;
    Text target;
    Text absolute;
};

SplitAddress Split(const Text& address)
{
    SplitAddress split;
    const CurlUrlPtr url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
        return split;
    const auto part = [&url](CURLUPart which) {
        char* raw = nullptr;
        const bool present = curl_url_get(url.get(), which, &raw, 0) == CURLUE_OK;
        const CurlTextPtr text(raw);
        return present && text ? std::string(text.get()) : std::string();
    };
    const std::string scheme = part(CURLUPART_SCHEME);
    split.https = scheme == "https";
    split.host = part(CURLUPART_HOST);
    split.ok = (scheme == "http" || split.https) && !split.host.empty();
    split.target = part(CURLUPART_PATH);
    const std::string query = part(CURLUPART_QUERY);
    if (!query.empty())
        split.target += "?" + query;
    const std::string port = part(CURLUPART_PORT); // only a port the address names
    split.absolute = scheme + "://" + split.host + (port.empty() ? "" : ":" + port) + split.target;
    return split;
}

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Whether no_proxy exempts `host`: "*", or a name that is the host or a domain above it.
bool ExemptFromProxy(std::string host)
{
    std::string list = Environment("no_proxy");
    if (list.empty())
        list = Environment("NO_PROXY");
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    for (std::size_t from = 0; from <= list.size();) {
        std::size_t end = list.find(',', from);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = list.substr(from, end - from);
        from = end + 1;
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        if (entry == "*")
            return true;
        if (!entry.empty() && entry.front() == '.')
            entry.erase(0, 1);
        if (entry.empty() || entry.size() > host.size())
            continue;
        const std::size_t at = host.size() - entry.size();
        if (strcasecmp(host.c_str() + at, entry.c_str()) == 0 && (at == 0 || host[at - 1] == '.'))
            return true;
    }
    return false;
}

// The proxy for an address, as the usual variables name it (for http the lower-case name alone);
// empty for none. It is handed to curl, with no exemptions of its own, so that curl and the
// request target below agree on whether a proxy is in the way.
std::string ProxyFor(const SplitAddress& split)
{
    std::string proxy = split.https ? Environment("https_proxy") : Environment("http_proxy");
    if (proxy.empty() && split.https)
        proxy = Environment("HTTPS_PROXY");
    if (proxy.empty())
        proxy = Environment("all_proxy");
    if (proxy.empty())
        proxy = Environment("ALL_PROXY");
    return proxy.empty() || ExemptFromProxy(split.host) ? std::string() : proxy;
}

void SetRequestOptions(CURL* easy, Transfer& transfer)
{
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Curl's clean-up of a read that is looking up its host name leaves the lookup thread to end
    // on its own instead of waiting for it (as long as the resolver's time-out), so a stopped
    // read lets go at once.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &OnConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
}

// The read's own cookie jar, filled with the store's cookies; its lines as curl holds them.
std::vector<std::string> LoadCookies(CURL* easy, CookieStore& store)
{
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, ""); // the cookie engine, on an empty jar
    for (const std::string& line : store.cookieLines())
        curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
    return CookieLines(easy);
}

// Points the handle at one address. curl writes the bytes above 127 of a path as "%xx"; the
// request target is handed over as the address writes it instead, through a proxy as the whole
// address.
void SetAddress(CURL* easy, const Text& address, const SplitAddress& split)
{
    const std::string proxy = ProxyFor(split);
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str()); // "" for none, whatever the variables say
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    const bool absolute = !proxy.empty() && !split.https; // https goes through a tunnel
    curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, absolute ? split.absolute.c_str() : split.target.c_str());
}

// Drives the transfer until it ends, goes silent for `stall`, or `stop` is requested. The stop
// wakes curl_multi_poll, so a stalled read ends within a fraction of a millisecond.
FetchOutcome Run(CURLM* multi, CURL* easy, Transfer& transfer, std::chrono::milliseconds stall, const StopToken& stop)
{
    using Clock = std::chrono::steady_clock;
    transfer.connected = false;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        return FetchOutcome::Failed;
    FetchOutcome outcome = FetchOutcome::Failed;
    {
        const StopCallback wake(stop, [multi] { curl_multi_wakeup(multi); });
        for (;;) {
            if (stop.stopRequested()) {
                outcome = FetchOutcome::Stopped;
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK)
                break;
            if (running == 0) {
                int queued = 0;
                const CURLMsg* message = curl_multi_info_read(multi, &queued);
                if (message && message->msg == CURLMSG_DONE && message->data.result == CURLE_OK)
                    outcome = FetchOutcome::Complete;
                break;
            }
            auto wait = std::chrono::milliseconds(kPollMilliseconds);
            if (transfer.connected) {
                const auto silent = Clock::now() - transfer.lastByte;
                if (silent >= stall)
                    break; // nothing arrived for the whole stall time: the read has failed
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(stall - silent));
            }
            if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK)
                break;
        }
    }
    curl_multi_remove_handle(multi, easy);
    return outcome;
}

FetchResult Read(const Text& address, CookieStore& store, const FetchLimits& limits, const StopToken& stop)
{
    FetchResult result;
    Text url = address;
    SplitAddress split;
    if (url.empty() || CannotBeSent(url) || !(split = Split(url)).ok)
        return result;

    InternetHandle& internet = InternetHandle::Instance();
    // A new multi handle per read, as curl_easy_perform would make one: its connection cache
    // ends with the read, so the connection is closed before the read returns.
    const CurlMultiPtr multi(curl_multi_init());
    const CurlEasyPtr easy(curl_easy_init());
    if (!multi || !easy) {
        result.outcome = FetchOutcome::Failed;
        return result;
    }
    Transfer transfer(limits.maxBody);
    internet.attach(easy.get());
    SetRequestOptions(easy.get(), transfer);
    const std::vector<std::string> cookiesBefore = LoadCookies(easy.get(), store);
    // Redirects are followed here rather than by curl, which would send the first request
    // target again on every hop.
    for (long redirects = 0;; ++redirects) {
        SetAddress(easy.get(), url, split);
        transfer.body.clear();
        result.outcome = Run(multi.get(), easy.get(), transfer, limits.stall, stop);
        if (result.outcome != FetchOutcome::Complete)
            break;
        const char* next = nullptr; // where a 3xx reply with a Location points, resolved by curl
        if (curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
            break;
        Text nextUrl = next;
        nextUrl.erase(std::min(nextUrl.find('#'), nextUrl.size())); // a fragment is the browser's
        SplitAddress nextSplit = Split(nextUrl);
        if (!nextSplit.ok || CannotBeSent(nextUrl))
            break; // a scheme other than http and https is not followed: this reply is the last
        if (redirects == kMaxRedirects) {
            result.outcome = FetchOutcome::Failed;
            transfer.body.clear();
            break;
        }
        url = std::move(nextUrl);
        split = std::move(nextSplit);
    }
    // A stopped read writes nothing more.
    if (result.outcome != FetchOutcome::Stopped && !transfer.cookieNames.empty() && !stop.stopRequested())
        store.merge(cookiesBefore, CookieLines(easy.get()), transfer.cookieNames);
    result.body = transfer.body.take();
    return result;
}

} // namespace

FetchResult Fetch(const Text& address, CookieStore& store, const FetchLimits& limits)
{
    const StopToken stop = CurrentStopToken();
    FetchResult result;
    if (stop.stopRequested()) {
        result.outcome = FetchOutcome::Stopped;
        return result;
    }
    const Text url = address; // the caller's text may be a global: it is read before letting go
    {
        // The read touches none of the calling collection's state; while it waits a new start or
        // the program's end need not wait for it.
        const SharedStateReleased waiting;
        result = Read(url, store, limits, stop);
    }
    if (stop.stopRequested()) {
        result.outcome = FetchOutcome::Stopped;
        result.body.clear();
    }
    return result;
}

FetchResult Fetch(const Text& address)
{
    return Fetch(address, CookieStore::Program());
}

ByteArray FetchUrl(const Text& address)
{
    FetchResult result = Fetch(address);
    if (result.outcome == FetchOutcome::Stopped)
        throw ThreadStopped{};
    return std::move(result.body);
}

} // namespace platform
