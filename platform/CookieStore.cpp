#include "CookieStore.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "UserFolders.h"

namespace platform {

namespace {

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

// One cookie of a Netscape line: domain, subdomains flag, path, secure flag, expiry, name, value,
// separated by tabs; a "#HttpOnly_" in front of the domain marks an HttpOnly cookie, any other
// line starting with "#" is a comment.
struct CookieLine
{
    std::string key; // the cookie it is: domain (without its leading dot), subdomains flag, path, name
    std::string name;
    long long expiry = 0; // 0: a session cookie
};

std::string_view WithoutLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

std::optional<CookieLine> ParseLine(std::string_view line)
{
    line = WithoutLineEnd(line);
    if (line.substr(0, kHttpOnlyPrefix.size()) == kHttpOnlyPrefix)
        line.remove_prefix(kHttpOnlyPrefix.size());
    else if (line.empty() || line.front() == '#')
        return std::nullopt;
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const std::size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
        if (tab == std::string_view::npos)
            break;
        from = tab + 1;
    }
    if (fields.size() < 6) // curl takes a line without a value as one with an empty value
        return std::nullopt;
    std::string domain(fields[0]);
    if (!domain.empty() && domain.front() == '.')
        domain.erase(0, 1);
    for (char& c : domain)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string subdomains(fields[1]);
    for (char& c : subdomains)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    CookieLine cookie;
    cookie.name = std::string(fields[5]);
    cookie.key = domain + '\t' + (subdomains == "TRUE" ? "TRUE" : "FALSE") + '\t' + std::string(fields[2]) + '\t' +
                 cookie.name;
    cookie.expiry = std::strtoll(std::string(fields[4]).c_str(), nullptr, 10);
    return cookie;
}

// The lines of a file, each with its line end.
std::vector<std::string_view> SplitLines(std::string_view bytes)
{
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::size_t length = end == std::string_view::npos ? bytes.size() : end + 1;
        lines.push_back(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return lines;
}

// The cookies of the given names among `lines`, by cookie.
std::map<std::string, std::string> CookiesNamed(const std::vector<std::string>& lines,
                                                const std::set<std::string>& names)
{
    std::map<std::string, std::string> cookies;
    for (const std::string& line : lines) {
        const std::optional<CookieLine> cookie = ParseLine(line);
        if (cookie && names.count(cookie->name))
            cookies[cookie->key] = std::string(WithoutLineEnd(line));
    }
    return cookies;
}

bool WriteAll(int fd, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the missing folders above `path`, each private to the user.
void MakeFolders(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return;
    for (std::size_t at = path.find('/', 1); at != std::string::npos && at <= slash; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0700);
}

} // namespace

bool CookieStore::Identity::operator==(const Identity& other) const
{
    return device == other.device && inode == other.inode && size == other.size && modified == other.modified &&
           modifiedNs == other.modifiedNs && changed == other.changed && changedNs == other.changedNs;
}

CookieStore::Identity CookieStore::IdentityOf(const struct stat& info)
{
    Identity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modified = info.st_mtim.tv_sec;
    identity.modifiedNs = info.st_mtim.tv_nsec;
    identity.changed = info.st_ctim.tv_sec;
    identity.changedNs = info.st_ctim.tv_nsec;
    return identity;
}

CookieStore::CookieStore(std::string path)
    : m_path(std::move(path))
{}

CookieStore& CookieStore::Program()
{
    static CookieStore* const store = new CookieStore(CookieFilePath());
    return *store;
}

std::vector<std::string> CookieStore::cookieLines()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_path.empty()) {
        struct stat info;
        if (stat(m_path.c_str(), &info) != 0) {
            m_cached = false;
            m_fileLines.clear();
        } else if (!m_cached || !(IdentityOf(info) == m_cachedIdentity)) {
            const FileContent file = readFile();
            m_fileLines.clear();
            for (const std::string_view line : SplitLines(file.bytes)) {
                if (ParseLine(line))
                    m_fileLines.emplace_back(WithoutLineEnd(line));
            }
            m_cached = file.state == FileState::Read;
            m_cachedIdentity = file.identity;
        }
    }
    std::vector<std::string> lines;
    lines.reserve(m_fileLines.size() + m_memory.size());
    for (const std::string& line : m_fileLines) {
        if (!m_memory.count(ParseLine(line)->key))
            lines.push_back(line);
    }
    for (const auto& entry : m_memory) {
        if (entry.second)
            lines.push_back(*entry.second);
    }
    return lines;
}

void CookieStore::merge(const std::vector<std::string>& before, const std::vector<std::string>& after,
                        const std::set<std::string>& names)
{
    const std::map<std::string, std::string> was = CookiesNamed(before, names);
    const std::map<std::string, std::string> is = CookiesNamed(after, names);
    const long long now = std::time(nullptr);
    // By cookie: its new line, or none when it is gone.
    std::map<std::string, std::optional<std::string>> changes;
    for (const auto& [key, line] : is) {
        const auto old = was.find(key);
        if (old != was.end() && old->second == line)
            continue;
        const long long expiry = ParseLine(line)->expiry;
        if (expiry != 0 && expiry <= now)
            changes[key] = std::nullopt;
        else
            changes[key] = line;
    }
    for (const auto& entry : was) {
        if (!is.count(entry.first))
            changes[entry.first] = std::nullopt;
    }
    if (changes.empty())
        return;

    std::lock_guard<std::mutex> lock(m_mutex);
    const auto keepInMemory = [this](const std::map<std::string, std::optional<std::string>>& cookies) {
        for (const auto& [key, line] : cookies)
            m_memory[key] = line;
    };
    if (m_path.empty()) {
        keepInMemory(changes);
        return;
    }
    // The file as it is now, not as last read: a browser, or a read beside this one, may have
    // written it since.
    const FileContent file = readFile();
    if (file.state == FileState::Unreadable) {
        keepInMemory(changes);
        return;
    }
    std::string content;
    std::set<std::string> placed;
    for (const std::string_view line : SplitLines(file.bytes)) {
        const std::optional<CookieLine> cookie = ParseLine(line);
        const auto change = cookie ? changes.find(cookie->key) : changes.end();
        if (change == changes.end()) {
            content += line;
            continue;
        }
        if (change->second && placed.insert(change->first).second) {
            content += *change->second;
            content += line.substr(WithoutLineEnd(line).size());
        }
        placed.insert(change->first);
    }
    if (file.state == FileState::Missing)
        content = "# Netscape HTTP Cookie File\n";
    std::map<std::string, std::optional<std::string>> sessionOnly;
    bool appended = false;
    for (const auto& [key, line] : changes) {
        if (placed.count(key) || !line)
            continue;
        if (ParseLine(*line)->expiry == 0) { // a session cookie the file does not hold ends with the run
            sessionOnly[key] = line;
            continue;
        }
        if (!content.empty() && content.back() != '\n')
            content += '\n';
        content += *line + '\n';
        appended = true;
    }
    const bool unchanged = file.state == FileState::Missing ? !appended : content == file.bytes;
    if (unchanged || writeFile(content)) {
        for (const auto& entry : changes)
            m_memory.erase(entry.first);
        keepInMemory(sessionOnly);
    } else {
        keepInMemory(changes);
    }
    m_cached = false;
}

CookieStore::FileContent CookieStore::readFile() const
{
    FileContent file;
    // Without O_NONBLOCK a FIFO in the store's place would hold the read until a writer came.
    const int fd = open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        file.state = errno == ENOENT ? FileState::Missing : FileState::Unreadable;
        return file;
    }
    struct stat info;
    file.state = FileState::Unreadable;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        file.identity = IdentityOf(info);
        char buffer[16384];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            if (n == 0) {
                file.state = FileState::Read;
                break;
            }
            file.bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    if (file.state != FileState::Read)
        file.bytes.clear();
    return file;
}

bool CookieStore::writeFile(const std::string& bytes) const
{
    // A store that is a symbolic link is written at the link's target, and the link stays.
    std::string target = m_path;
    struct stat info;
    if (lstat(target.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            const std::unique_ptr<char, decltype(&std::free)> real(realpath(target.c_str(), nullptr), &std::free);
            if (!real)
                return false;
            target = real.get();
            if (stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                return false;
        } else if (!S_ISREG(info.st_mode)) {
            return false;
        }
    } else if (errno == ENOENT) {
        MakeFolders(target);
    } else {
        return false;
    }
    // A new file beside the store, put in its place whole: a reader never sees half a store, and
    // a write that fails (a full disk, a folder without write permission) leaves the old one.
    std::string temporary = target + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, bytes) && fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    const bool closed = close(fd) == 0;
    if (written && closed && rename(temporary.c_str(), target.c_str()) == 0)
        return true;
    unlink(temporary.c_str());
    return false;
}

std::string CookieFilePath()
{
    const char* chosen = std::getenv("VANTORIN_COOKIE_FILE");
    if (chosen && *chosen)
        return chosen;
    const std::string data = UserFolder("XDG_DATA_HOME", "/.local/share");
    return data.empty() ? data : data + "/vantorin/cookies.txt";
}

} // namespace platform
