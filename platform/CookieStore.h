#pragma once

// The cookie store: a Netscape cookie file (the format of curl and of browsers' cookie exports)
// that the program shares with a browser. A page read sends the cookies the file holds at that
// moment, and merges the cookies its replies set into the file line by line, so the file keeps
// whatever else it holds (comments, session lines, other hosts' cookies). Any thread may use a
// store; its file is read and written only under the store's own lock. Cookie values are never
// logged.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace platform {

// The program's store: VANTORIN_COOKIE_FILE, or $XDG_DATA_HOME/vantorin/cookies.txt
// (~/.local/share/vantorin/cookies.txt); empty when neither can be found, and cookies then live
// only as long as the process.
std::string CookieFilePath();

class CookieStore
{
public:
    // A store kept in `path`; with an empty path the cookies live only as long as the store.
    explicit CookieStore(std::string path);
    CookieStore(const CookieStore&) = delete;
    CookieStore& operator=(const CookieStore&) = delete;

    // The program's store at CookieFilePath(), made on first use and never destroyed: a stopped
    // read may still be ending while the program ends.
    static CookieStore& Program();

    // The cookie lines a read starts from: the file's as they stand now (the file is read again
    // when it changed since the last look), and the ones of this run that the file does not hold.
    std::vector<std::string> cookieLines();

    // Merges what one read did to its cookies: `before` and `after` are its cookie lines before
    // and after the read (curl's Netscape lines), `names` the names its replies' Set-Cookie
    // headers carried. A cookie of those names that is new or changed is written over its line or
    // appended (a session cookie without a line stays in memory); one that is gone or expired
    // loses its line. The file is replaced whole by a new file beside it, with mode 0600, through a
    // symbolic link to its target. A file that could not be read is never written; one that cannot
    // be written keeps its content. Either way the run keeps the cookies in memory.
    void merge(const std::vector<std::string>& before, const std::vector<std::string>& after,
               const std::set<std::string>& names);

private:
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        long modified = 0, modifiedNs = 0, changed = 0, changedNs = 0;
        bool operator==(const Identity& other) const;
    };
    enum class FileState
    {
        Missing,
        Read,
        Unreadable
    };
    struct FileContent
    {
        FileState state = FileState::Missing;
        std::string bytes;
        Identity identity;
    };

    static Identity IdentityOf(const struct stat& info);
    FileContent readFile() const;
    bool writeFile(const std::string& bytes) const;

    const std::string m_path;
    std::mutex m_mutex;
    // The file's cookie lines as last read, and what they were read from.
    bool m_cached = false;
    Identity m_cachedIdentity;
    std::vector<std::string> m_fileLines;
    // Cookies of this run that the file does not hold, by cookie: a line, or none for a cookie the
    // file still holds although a reply removed it.
    std::map<std::string, std::optional<std::string>> m_memory;
};

} // namespace platform
