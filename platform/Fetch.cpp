#include "Fetch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>

#include "StopToken.h"

namespace platform {

namespace {

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
// The network layer's own limits, in the manner of an operating system's internet layer (the
// page read sets none above them): 60 s to look up the host and connect, and a transfer that
// receives nothing for 60 s has failed.
constexpr long kConnectTimeoutSeconds = 60;
constexpr long kStallSeconds = 60;
constexpr long kMaxRedirects = 20;
// The longest sleep in curl_multi_poll; a stop wakes it at once through curl_multi_wakeup.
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

// Writes `content` to a new file beside `path` with mode 0600 and puts it in place of `path`, so
// a reader never sees half a store.
void ReplaceFile(const std::string& path, const std::string& content)
{
    // Only a regular file is replaced: a store pointed at /dev/null, a folder or a device stays.
    struct stat existing;
    if (lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        return;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        // Make the missing folders of the path, each private to the user.
        for (std::size_t at = path.find('/', 1); at != std::string::npos && at <= slash; at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0700);
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data()); // mode 0600
    if (fd < 0)
        return;
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    const bool ok = written == content.size() && fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    close(fd);
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0)
        unlink(temporary.c_str());
}

// A line of curl's cookie list is a Netscape cookie-file line: domain, subdomains, path, secure,
// expiry, name, value, separated by tabs. Expiry 0 marks a session cookie.
bool IsSessionCookie(const char* line)
{
    const char* field = line;
    for (int tabs = 0; tabs < 4; ++tabs) {
        field = std::strchr(field, '\t');
        if (!field)
            return false;
        ++field;
    }
    return field[0] == '0' && field[1] == '\t';
}

// The process's one internet handle: a curl share of cookies, name lookups and TLS sessions, and
// the cookie store behind it. Made by the first read, on whichever thread; never destroyed, as a
// stopped worker's read may still be ending while the program ends.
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
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, ""); // the cookie engine, on the shared jar
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headers.get());
    }

    // Writes every persistent cookie of the shared jar to the store. Values never leave the jar
    // and the file: nothing of them is logged.
    void storeCookies(CURL* easy)
    {
        if (m_cookieFile.empty())
            return;
        std::lock_guard<std::mutex> lock(m_storeMutex); // one snapshot at a time, newest last
        curl_slist* raw = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &raw) != CURLE_OK)
            return;
        const CurlSlistPtr cookies(raw);
        std::string content = "# Netscape HTTP Cookie File\n";
        for (const curl_slist* line = cookies.get(); line; line = line->next) {
            // A session cookie lives as long as the process, as in a browser.
            if (IsSessionCookie(line->data))
                continue;
            content += line->data;
            content += '\n';
        }
        ReplaceFile(m_cookieFile, content);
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
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        // Replaces curl's own Accept line, so the request says exactly this.
        m_headers.reset(curl_slist_append(nullptr, "Accept: */*"));

        m_cookieFile = CookieFilePath();
        if (!m_cookieFile.empty()) {
            const CurlEasyPtr loader(curl_easy_init());
            if (loader) {
                curl_easy_setopt(loader.get(), CURLOPT_SHARE, m_share);
                curl_easy_setopt(loader.get(), CURLOPT_COOKIEFILE, m_cookieFile.c_str());
                curl_easy_setopt(loader.get(), CURLOPT_COOKIELIST, "RELOAD");
            }
        }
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
    std::mutex m_storeMutex;
    CURLSH* m_share = nullptr;
    CurlSlistPtr m_headers;
    std::string m_cookieFile;
};

// What one transfer's callbacks fill in. Not movable: curl holds its address.
struct Transfer
{
    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    ByteArray body;
    bool setsCookies = false;
};

extern "C" std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* transfer) noexcept
{
    try {
        static_cast<Transfer*>(transfer)->body.append(data, size * count);
        return size * count;
    } catch (...) { // out of memory: curl ends the read with a write error and the bytes so far
        return 0;
    }
}

extern "C" std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* transfer) noexcept
{
    const std::size_t length = size * count;
    static const char kSetCookie[] = "set-cookie:";
    if (length >= sizeof kSetCookie - 1 && strncasecmp(data, kSetCookie, sizeof kSetCookie - 1) == 0)
        static_cast<Transfer*>(transfer)->setsCookies = true;
    return length;
}

// A CR or LF would end the request line early and start a header of the address's making; curl
// refuses the others. Such an address is not sent at all.
bool HasControlCharacter(const Text& address)
{
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

// An address as curl splits it: an http or https URL with a host, and its path with its query
// exactly as the address writes them.
struct SplitAddress
{
    bool ok = false;
    bool https = false;
    Text target;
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
    split.ok = (scheme == "http" || split.https) && !part(CURLUPART_HOST).empty();
    split.target = part(CURLUPART_PATH);
    const std::string query = part(CURLUPART_QUERY);
    if (!query.empty())
        split.target += "?" + query;
    return split;
}

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// Whether the environment names a proxy for the scheme, as curl reads it (for http the lower-case
// name alone). Through a proxy curl must write the whole address into the request line, so it
// builds the line itself.
bool ProxyConfigured(bool https)
{
    const bool forScheme = https ? IsSet("https_proxy") || IsSet("HTTPS_PROXY") : IsSet("http_proxy");
    return forScheme || IsSet("all_proxy") || IsSet("ALL_PROXY");
}

void SetRequestOptions(CURL* easy, Transfer& transfer)
{
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
}

// Points the handle at one address. curl writes the bytes above 127 of a path as "%xx"; the
// request target is handed over as the address writes it instead, unless a proxy is in the way.
void SetAddress(CURL* easy, const Text& address, const SplitAddress& split)
{
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, ProxyConfigured(split.https) ? nullptr : split.target.c_str());
}

// Drives the transfer until it ends or `stop` is requested. The stop wakes curl_multi_poll, so a
// stalled read ends within a fraction of a millisecond.
FetchOutcome Run(CURLM* multi, CURL* easy, const StopToken& stop)
{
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
            if (curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK)
                break;
        }
    }
    curl_multi_remove_handle(multi, easy);
    return outcome;
}

} // namespace

std::string CookieFilePath()
{
    const char* chosen = std::getenv("VANTORIN_COOKIE_FILE");
    if (chosen && *chosen)
        return chosen;
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/')
        return std::string(data) + "/vantorin/cookies.txt";
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.local/share/vantorin/cookies.txt";
    return std::string();
}

FetchResult Fetch(const Text& address)
{
    FetchResult result;
    const StopToken stop = CurrentStopToken();
    if (stop.stopRequested()) {
        result.outcome = FetchOutcome::Stopped;
        return result;
    }
    Text url = address.substr(0, address.find('#'));
    SplitAddress split;
    if (url.empty() || HasControlCharacter(url) || !(split = Split(url)).ok)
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
    Transfer transfer;
    internet.attach(easy.get());
    SetRequestOptions(easy.get(), transfer);
    // Redirects are followed here rather than by curl, which would send the first request
    // target again on every hop.
    for (long redirects = 0;; ++redirects) {
        SetAddress(easy.get(), url, split);
        transfer.body.clear();
        result.outcome = Run(multi.get(), easy.get(), stop);
        if (result.outcome != FetchOutcome::Complete)
            break;
        const char* next = nullptr; // where a 3xx reply with a Location points, resolved by curl
        if (curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
            break;
        Text nextUrl = next;
        SplitAddress nextSplit = Split(nextUrl);
        if (!nextSplit.ok)
            break; // a scheme other than http and https is not followed: this reply is the last
        if (redirects == kMaxRedirects) {
            result.outcome = FetchOutcome::Failed;
            transfer.body.clear();
            break;
        }
        url = std::move(nextUrl);
        split = std::move(nextSplit);
    }
    if (transfer.setsCookies)
        internet.storeCookies(easy.get());
    result.body = std::move(transfer.body);
    return result;
}

ByteArray FetchUrl(const Text& address)
{
    FetchResult result = Fetch(address);
    if (result.outcome == FetchOutcome::Stopped)
        throw ThreadStopped{};
    return std::move(result.body);
}

} // namespace platform
