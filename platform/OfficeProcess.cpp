#include "OfficeProcess.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <random>
#include <set>
#include <signal.h>
#include <sstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

extern char** environ;

namespace platform {

namespace {

// A file URL for LibreOffice's -env: arguments: every byte but the unreserved ones and "/" escaped.
std::string FileUrlOf(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xF];
        }
    }
    return url;
}

std::string UniquePipeName()
{
    static unsigned counter = 0;
    std::random_device random;
    char name[64];
    std::snprintf(name, sizeof name, "vantorin_%d_%u_%08x", static_cast<int>(getpid()), ++counter,
                  static_cast<unsigned>(random()));
    return name;
}

bool Utf8Codeset(const char* codeset)
{
    std::string name;
    for (const char* p = codeset; p && *p; ++p) {
        if (*p != '-')
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    return name == "utf8";
}

bool Named(const std::string& entry, const char* name)
{
    const std::size_t length = std::strlen(name);
    return entry.compare(0, length, name) == 0 && entry.size() > length && entry[length] == '=';
}

// This program's environment, with two changes. The office's temporary files go to `tempFolder`,
// so that they go with its folder also when the office is killed and cannot remove them itself.
// The office takes its file-name encoding from LC_CTYPE: under a C or other non-UTF-8 locale it
// cannot store to a path with Chinese characters, so it gets a UTF-8 character type then; every
// other category keeps what the user set.
std::vector<std::string> ChildEnvironment(const std::string& tempFolder)
{
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (!Named(*entry, "TMPDIR"))
            env.emplace_back(*entry);
    }
    env.push_back("TMPDIR=" + tempFolder);

    bool utf8 = false;
    if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
        utf8 = Utf8Codeset(nl_langinfo_l(CODESET, locale));
        freelocale(locale);
    }
    if (utf8)
        return env;

    std::string all;
    for (const std::string& entry : env) {
        if (Named(entry, "LC_ALL"))
            all = entry.substr(7);
    }
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& entry) {
                                 return Named(entry, "LC_ALL") || Named(entry, "LC_CTYPE") ||
                                        (!all.empty() && (entry.compare(0, 3, "LC_") == 0 || Named(entry, "LANG")));
                             }),
              env.end());
    if (!all.empty())
        env.push_back("LANG=" + all); // what LC_ALL gave every category, now below LC_CTYPE
    env.emplace_back("LC_CTYPE=C.UTF-8");
    return env;
}

// Marks every descriptor from 3 on close-on-exec, so that the office holds none of this program's
// files, sockets or pipes. Runs in the forked child: async-signal-safe calls only.
void CloseOnExecFrom3()
{
#ifdef CLOSE_RANGE_CLOEXEC
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    rlimit limit{};
    int last = 65536;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536)
        last = static_cast<int>(limit.rlim_cur);
    for (int fd = 3; fd < last; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0)
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

bool IsListeningSocket(const std::string& path)
{
    struct stat info = {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return false;
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return true; // cannot be checked: leave it alone
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    const bool listening = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return listening;
}

std::string PipeSocketPath(const std::string& pipeName)
{
    return "/tmp/OSL_PIPE_" + std::to_string(getuid()) + "_" + pipeName;
}

// The pipe through which an office keeps to one instance per profile: LibreOffice names it after
// the MD5 of the profile's URL in UTF-16, each byte in hexadecimal without a leading zero.
std::string InstancePipeSocketPath(const std::string& profileFolder)
{
    const QString url = QString::fromStdString(FileUrlOf(profileFolder));
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char*>(url.utf16()), url.size() * 2), QCryptographicHash::Md5);
    std::string hex;
    for (const char byte : digest) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned char>(byte));
        hex += digits;
    }
    return PipeSocketPath("SingleOfficeIPC_" + hex);
}

// Removes a unix socket at `path` that nobody listens on.
void RemoveDeadSocket(const std::string& path)
{
    struct stat info = {};
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == getuid() &&
        !IsListeningSocket(path))
        unlink(path.c_str());
}

bool ProcessExists(int pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// The owner's pid in a name that starts with `prefix` followed by the pid and `separator`; 0 when
// the name is not of that form.
int OwnerOf(const std::string& name, const std::string& prefix, char separator)
{
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    std::size_t end = prefix.size();
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])))
        ++end;
    if (end == prefix.size() || end - prefix.size() > 9 || end == name.size() || name[end] != separator)
        return 0;
    return std::stoi(name.substr(prefix.size(), end - prefix.size()));
}

const char* const kFolderPrefix = "vantorin-office-";

} // namespace

void OfficeProcess::RemoveWhatEndedRunsLeft(const std::string& temporaryFolder)
{
    const int self = static_cast<int>(getpid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(temporaryFolder, error)) {
        const std::string name = entry.path().filename().string();
        const int owner = OwnerOf(name, kFolderPrefix, '-');
        struct stat info = {};
        if (owner <= 0 || owner == self || ProcessExists(owner) || lstat(entry.path().c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != getuid())
            continue;
        // The profile's pipe goes first: one still listened on is of an office that is still
        // ending, and its folder waits for a later start, which can then name the pipe again.
        const std::string instancePipe = InstancePipeSocketPath(entry.path().string() + "/profile");
        RemoveDeadSocket(instancePipe);
        struct stat pipeInfo = {};
        if (lstat(instancePipe.c_str(), &pipeInfo) == 0)
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
    const std::string pipePrefix = "OSL_PIPE_" + std::to_string(getuid()) + "_vantorin_";
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
        const int owner = OwnerOf(entry.path().filename().string(), pipePrefix, '_');
        if (owner > 0 && owner != self && !ProcessExists(owner))
            RemoveDeadSocket(entry.path().string());
    }
}

OfficeProcess::OfficeProcess() = default;

OfficeProcess::~OfficeProcess()
{
    kill();
    removeLeftSockets();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    if (m_keptProfileLock >= 0)
        close(m_keptProfileLock); // the office that used the profile has ended
}

void OfficeProcess::keepProfileIn(const std::string& folder)
{
    m_keptProfile = folder;
}

bool OfficeProcess::takeKeptProfile()
{
    if (m_keptProfile.empty())
        return false;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(m_keptProfile).parent_path(), error);
    if (error || (mkdir(m_keptProfile.c_str(), 0700) != 0 && errno != EEXIST))
        return false;
    struct stat info = {};
    if (lstat(m_keptProfile.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
        return false;
    // Held while this instance runs; another instance of the program meanwhile gets a fresh one.
    const int lock = open((m_keptProfile + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return false;
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        close(lock);
        return false;
    }
    m_keptProfileLock = lock;
    m_profileFolder = m_keptProfile;
    return true;
}

bool OfficeProcess::start(const std::string& program, std::chrono::milliseconds limit,
                          const std::function<bool()>& ready)
{
    kill();
    m_startCount = 0;
    if (m_folder.empty()) {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error)
            base = "/tmp";
        RemoveWhatEndedRunsLeft(base.string());
        // Named after this process, so that a later run can tell what a killed one left.
        std::string folder = (base / (kFolderPrefix + std::to_string(getpid()) + "-XXXXXX")).string();
        if (!mkdtemp(folder.data())) // mode 0700
            return false;
        m_folder = folder;
        m_tempFolder = folder + "/tmp";
        if (mkdir(m_tempFolder.c_str(), 0700) != 0)
            return false;
        if (!takeKeptProfile()) {
            m_profileFolder = folder + "/profile";
            if (mkdir(m_profileFolder.c_str(), 0700) != 0)
                return false;
        }
        m_pipeName = UniquePipeName();
        // Known before the office makes them: they go also when it is killed before they are seen.
        m_socketPaths = {PipeSocketPath(m_pipeName), InstancePipeSocketPath(m_profileFolder)};
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    // `ready` may wait for an answer that never comes (an office that takes the connection and
    // says nothing): at the deadline the watchdog kills the child, which ends that wait too.
    int over[2];
    if (pipe2(over, O_CLOEXEC) != 0)
        return false;
    std::thread watchdog([this, deadline, overRead = over[0]] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wake{overRead, POLLIN, 0};
        int got;
        do {
            got = poll(&wake, 1, static_cast<int>(std::max<long long>(0, left.count())));
        } while (got < 0 && errno == EINTR);
        if (got == 0) { // the deadline passed before the start was over
            const std::lock_guard<std::mutex> child(m_childLock);
            if (!m_reaped) // an unreaped child of ours: the pid cannot name another process
                ::kill(m_pid, SIGKILL);
        }
    });
    struct EndWatch
    {
        int (&over)[2];
        std::thread& watchdog;
        ~EndWatch()
        {
            const char byte = 1;
            [[maybe_unused]] const ssize_t written = write(over[1], &byte, 1);
            watchdog.join();
            close(over[0]);
            close(over[1]);
        }
    } endWatch{over, watchdog};

    if (!spawn(program))
        return false;
    for (;;) {
        if (!isRunning()) {
            if (m_exitCode == kRestartExitCode && m_startCount == 1 && spawn(program))
                continue;
            removeLeftSockets(); // of one that was killed while it started, say
            return false;
        }
        if (ready()) {
            rememberSockets();
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool OfficeProcess::spawn(const std::string& program)
{
    std::vector<std::string> args = {program,
                                     "--headless",
                                     "--invisible",
                                     "--norestore",
                                     "--nologo",
                                     "--nodefault",
                                     "--nolockcheck",
                                     "-env:UserInstallation=" + FileUrlOf(m_profileFolder),
                                     "--accept=pipe,name=" + m_pipeName + ";urp;StarOffice.ComponentContext"};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = ChildEnvironment(m_tempFolder);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int execError[2];
    if (devNull < 0 || pipe2(execError, O_CLOEXEC) != 0) {
        if (devNull >= 0)
            close(devNull);
        return false;
    }
    const pid_t parent = getpid();
    // No signal handler of this program may run in the child between fork and exec.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = fork();
    if (pid == 0) {
        struct sigaction defaults = {};
        defaults.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal)
            sigaction(signal, &defaults, nullptr);
        // The office dies with the thread that started it, also when this program crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        // A group of its own: a Ctrl+C or hang-up meant for the program does not reach the office,
        // which the program ends itself.
        setpgid(0, 0);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        CloseOnExecFrom3();
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t written = write(execError[1], &error, sizeof error);
        _exit(127);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(devNull);
    close(execError[1]);
    if (pid < 0) {
        close(execError[0]);
        return false;
    }
    {
        const std::lock_guard<std::mutex> child(m_childLock);
        m_pid = pid;
        m_reaped = false;
    }
    m_exitCode.reset();
    ++m_startCount;

    int error = 0;
    ssize_t got;
    do {
        got = read(execError[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(execError[0]);
    if (got == static_cast<ssize_t>(sizeof error)) { // the program could not be run
        int status = 0;
        const std::lock_guard<std::mutex> child(m_childLock);
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        reap(status);
        return false;
    }
    return true;
}

void OfficeProcess::reap(int status)
{
    m_reaped = true;
    if (WIFEXITED(status))
        m_exitCode = WEXITSTATUS(status);
    else
        m_exitCode = 128 + WTERMSIG(status);
}

bool OfficeProcess::isRunning()
{
    if (m_reaped)
        return false;
    int status = 0;
    const std::lock_guard<std::mutex> child(m_childLock);
    const pid_t got = waitpid(m_pid, &status, WNOHANG);
    if (got == 0)
        return true;
    if (got == m_pid)
        reap(status);
    else
        m_reaped = true; // ECHILD: someone else reaped it; it is gone either way
    return false;
}

std::optional<int> OfficeProcess::exitCode()
{
    isRunning();
    return m_exitCode;
}

bool OfficeProcess::waitForExit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (isRunning()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool OfficeProcess::kill()
{
    if (!isRunning())
        return false;
    rememberSockets();
    {
        // The pid is this object's own unreaped child, so it cannot name any other process.
        const std::lock_guard<std::mutex> child(m_childLock);
        ::kill(m_pid, SIGKILL);
        int status = 0;
        pid_t got;
        do {
            got = waitpid(m_pid, &status, 0);
        } while (got < 0 && errno == EINTR);
        if (got == m_pid)
            reap(status);
        else
            m_reaped = true;
    }
    removeLeftSockets();
    return true;
}

void OfficeProcess::rememberSockets()
{
    if (m_reaped)
        return;
    // The office listens on its accept pipe and on a pipe of its own per profile, both unix sockets
    // under /tmp that only a clean exit removes. They are found through the child's descriptors.
    std::set<std::string> inodes;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(m_pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (!linkError && target.compare(0, 8, "socket:[") == 0 && target.back() == ']')
            inodes.insert(target.substr(8, target.size() - 9));
    }
    if (inodes.empty())
        return;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refCount, protocol, flags, type, state, inode, path;
        if (!(fields >> num >> refCount >> protocol >> flags >> type >> state >> inode >> path))
            continue;
        if (inodes.count(inode) && path.find("/OSL_PIPE_") != std::string::npos &&
            std::find(m_socketPaths.begin(), m_socketPaths.end(), path) == m_socketPaths.end())
            m_socketPaths.push_back(path);
    }
}

void OfficeProcess::removeLeftSockets()
{
    if (!m_reaped)
        return;
    for (const std::string& path : m_socketPaths)
        RemoveDeadSocket(path);
}

} // namespace platform
