// The office's child process: how it is started, restarted, waited for and ended. Fake programs
// stand in for soffice.bin here; they record what they were given in a log file.

#include "platform/OfficeProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "OfficeTestSupport.h"
#include "support/Durations.h"

using namespace std::chrono_literals;
using office_test::ChildProcesses;
using office_test::IsAlive;
using office_test::PipeSocketOf;
using office_test::WriteProgram;

namespace {

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class OfficeProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_log = m_dir.filePath(QStringLiteral("log")).toStdString();
    }

    // A fake office: `body` runs in /bin/sh with LOG naming the log file.
    std::string Fake(const std::string& body, const QString& name = QStringLiteral("fake-soffice"))
    {
        const std::string path = m_dir.filePath(name).toStdString();
        WriteProgram(path, "#!/bin/sh\nLOG='" + m_log + "'\n" + body + "\n");
        return path;
    }

    QTemporaryDir m_dir;
    std::string m_log;
};

} // namespace

TEST_F(OfficeProcessTest, RestartsOnlyOnceWhenTheProfileAsksForIt)
{
    const std::string program = Fake("echo \"$$ $*\" >> \"$LOG\"\nexit 81");
    platform::OfficeProcess office;
    EXPECT_FALSE(office.start(program, 10s, [] { return false; }));
    EXPECT_EQ(office.startCount(), 2);
    EXPECT_EQ(office.exitCode(), 81);
    const std::vector<std::string> starts = Lines(m_log);
    ASSERT_EQ(starts.size(), 2u);
    // The second run gets the same profile and pipe: the one the first run set up.
    EXPECT_EQ(starts[0].substr(starts[0].find(' ')), starts[1].substr(starts[1].find(' ')));
    EXPECT_TRUE(ChildProcesses().empty());
}

TEST_F(OfficeProcessTest, GivesUpOnAnOfficeThatNeverListensAndEndsIt)
{
    // Asks for its restart, then runs without ever accepting a connection.
    const std::string program =
        Fake("if [ ! -e \"$LOG\" ]; then echo first > \"$LOG\"; exit 81; fi\necho $$ >> \"$LOG\"\nexec sleep 600");
    platform::OfficeProcess office;
    int polls = 0;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(office.start(program, 1s, [&] { return ++polls < 0; }));
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(testsupport::Milliseconds(waited), 1000.0);
    EXPECT_LT(testsupport::Milliseconds(waited), 4000.0);
    EXPECT_GT(polls, 10);
    EXPECT_EQ(office.startCount(), 2);
    const std::vector<std::string> lines = Lines(m_log);
    ASSERT_EQ(lines.size(), 2u);
    // The instance that stayed is the one kept, and it was ended by that pid.
    EXPECT_EQ(std::to_string(office.pid()), lines[1]);
    EXPECT_FALSE(IsAlive(office.pid()));
    EXPECT_TRUE(ChildProcesses().empty());
}

TEST_F(OfficeProcessTest, AProgramThatCannotRunFailsAtOnce)
{
    const std::string notExecutable = m_dir.filePath(QStringLiteral("plain.txt")).toStdString();
    std::ofstream(notExecutable) << "text";
    const struct
    {
        const char* name;
        std::string program;
    } cases[] = {
        {"missing", "/nonexistent/soffice.bin"},
        {"a folder", m_dir.path().toStdString()},
        {"not executable", notExecutable},
        {"exits with another code", "/bin/false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::OfficeProcess office;
        const auto before = std::chrono::steady_clock::now();
        EXPECT_FALSE(office.start(c.program, 10s, [] { return false; }));
        EXPECT_LT(testsupport::Milliseconds(std::chrono::steady_clock::now() - before), 2000.0);
        EXPECT_FALSE(office.isRunning());
    }
    EXPECT_TRUE(ChildProcesses().empty());
}

TEST_F(OfficeProcessTest, StartsHeadlessOnAPrivateProfileAndPipeWithNothingInherited)
{
    // A descriptor of this program without close-on-exec, which the office must not get.
    const std::string marker = m_dir.filePath(QStringLiteral("marker")).toStdString();
    const int inherited = open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(inherited, 0);

    const std::string program =
        Fake("echo \"tmp $TMPDIR\" >> \"$LOG\"\n"
             "for a in \"$@\"; do echo \"arg $a\" >> \"$LOG\"; done\n"
             "for f in /proc/$$/fd/*; do echo \"fd ${f##*/} $(readlink $f)\" >> \"$LOG\"; done\n"
             "exit 0");
    platform::OfficeProcess office;
    platform::OfficeProcess other;
    EXPECT_FALSE(office.start(program, 10s, [] { return false; }));
    const std::vector<std::string> lines = Lines(m_log);
    std::remove(m_log.c_str());
    EXPECT_FALSE(other.start(program, 10s, [] { return false; }));
    close(inherited);

    const std::string folder = office.folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), std::filesystem::temp_directory_path());
    for (const std::string& path : {folder, office.profileFolder(), office.tempFolder()}) {
        struct stat info = {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
        EXPECT_EQ(path.rfind(folder, 0), 0u) << path;
    }
    EXPECT_NE(office.pipeName(), other.pipeName());
    EXPECT_NE(office.folder(), other.folder());
    // Its temporary files go into its own folder, so that they go with it.
    EXPECT_TRUE(Contains(lines, "tmp " + office.tempFolder()));

    for (const char* flag : {"--headless", "--invisible", "--norestore", "--nologo", "--nodefault", "--nolockcheck"})
        EXPECT_TRUE(Contains(lines, std::string("arg ") + flag)) << flag;
    EXPECT_TRUE(Contains(lines, "arg -env:UserInstallation=file://" + office.profileFolder()));
    EXPECT_TRUE(Contains(lines, "arg --accept=pipe,name=" + office.pipeName() + ";urp;StarOffice.ComponentContext"));
    EXPECT_TRUE(Contains(lines, "fd 0 /dev/null"));
    EXPECT_TRUE(Contains(lines, "fd 1 /dev/null"));
    for (const std::string& line : lines)
        EXPECT_EQ(line.find(marker), std::string::npos) << line;
}

TEST_F(OfficeProcessTest, GivesTheOfficeAUtf8CharacterTypeWhenTheLocaleHasNone)
{
    // The office's file names follow its LC_CTYPE; under C it cannot store to a Chinese path.
    const std::string program = Fake("env | grep -E '^(LANG|LC_ALL|LC_CTYPE)=' | sort > \"$LOG\"\nexit 0");
    const struct
    {
        const char* lcAll;
        const char* lang;
        std::vector<std::string> expected;
    } cases[] = {
        {"C", nullptr, {"LANG=C", "LC_CTYPE=C.UTF-8"}},
        {nullptr, "C", {"LANG=C", "LC_CTYPE=C.UTF-8"}},
        {nullptr, "C.UTF-8", {"LANG=C.UTF-8"}},
        {"C.UTF-8", "C", {"LANG=C", "LC_ALL=C.UTF-8"}},
    };
    const char* savedAll = std::getenv("LC_ALL");
    const char* savedLang = std::getenv("LANG");
    const std::string keepAll = savedAll ? savedAll : "";
    const std::string keepLang = savedLang ? savedLang : "";
    const char* savedCtype = std::getenv("LC_CTYPE");
    const std::string keepCtype = savedCtype ? savedCtype : "";
    unsetenv("LC_CTYPE");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("LC_ALL=") + (c.lcAll ? c.lcAll : "-") + " LANG=" + (c.lang ? c.lang : "-"));
        c.lcAll ? setenv("LC_ALL", c.lcAll, 1) : unsetenv("LC_ALL");
        c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
        platform::OfficeProcess office;
        EXPECT_FALSE(office.start(program, 10s, [] { return false; }));
        EXPECT_EQ(Lines(m_log), c.expected);
    }
    savedAll ? setenv("LC_ALL", keepAll.c_str(), 1) : unsetenv("LC_ALL");
    savedLang ? setenv("LANG", keepLang.c_str(), 1) : unsetenv("LANG");
    if (savedCtype)
        setenv("LC_CTYPE", keepCtype.c_str(), 1);
}

TEST_F(OfficeProcessTest, KillEndsOnlyItsOwnChildAndRemovesItsPipes)
{
    // A fake that listens on its pipe as the office does, and a socket of someone else beside it.
    const std::string pipeDir = PipeSocketOf("");
    const std::string program = Fake(office_test::ListeningOfficeScript("time.sleep(600)"));
    const std::string foreign = pipeDir + "vantorin_test_foreign_" + std::to_string(getpid());
    const int foreignSocket = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, foreign.c_str());
    ASSERT_EQ(bind(foreignSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(foreignSocket, 1), 0);

    platform::OfficeProcess bystander;
    ASSERT_TRUE(bystander.start(Fake("exec sleep 600", QStringLiteral("bystander")), 10s, [] { return true; }));
    std::string folder;
    int pid = 0;
    {
        platform::OfficeProcess office;
        std::string ownPipe;
        ASSERT_TRUE(office.start(program, 10s, [&] {
            ownPipe = pipeDir + office.pipeName();
            return std::filesystem::exists(ownPipe);
        }));
        pid = office.pid();
        folder = office.folder();
        EXPECT_TRUE(office.isRunning());
        EXPECT_FALSE(office.waitForExit(50ms));
        EXPECT_TRUE(office.kill());
        EXPECT_FALSE(IsAlive(pid));
        EXPECT_EQ(office.exitCode(), 128 + SIGKILL);
        EXPECT_FALSE(std::filesystem::exists(ownPipe));
        EXPECT_FALSE(office.kill()); // nothing left to end
        EXPECT_TRUE(std::filesystem::exists(folder));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::exists(foreign));
    EXPECT_TRUE(bystander.isRunning());
    close(foreignSocket);
    unlink(foreign.c_str());
    EXPECT_TRUE(bystander.kill());
    EXPECT_TRUE(ChildProcesses().empty());
}

namespace {

const char* const kRealOffice = "/usr/lib/libreoffice/program/soffice.bin";

// The pipe an office keeps per profile, named as LibreOffice names it: the MD5 of the profile's
// URL in UTF-16, each byte in hexadecimal without a leading zero.
std::string ProfilePipeOf(const std::string& profileFolder)
{
    const QString url = QStringLiteral("file://") + QString::fromStdString(profileFolder);
    std::string hex;
    for (const char byte : QCryptographicHash::hash(
             QByteArray(reinterpret_cast<const char*>(url.utf16()), static_cast<qsizetype>(url.size() * 2)),
             QCryptographicHash::Md5))
        hex += QString::number(static_cast<unsigned char>(byte), 16).toStdString();
    return PipeSocketOf("SingleOfficeIPC_" + hex);
}

bool Exists(const std::string& path)
{
    struct stat info = {};
    return lstat(path.c_str(), &info) == 0;
}

bool Listening(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const bool listening = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return listening;
}

// A socket at `path` that nobody listens on any more, as a killed office leaves it.
void LeaveSocket(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

} // namespace

TEST_F(OfficeProcessTest, AnOfficeKilledWhileStartingLeavesNoPipe)
{
    platform::OfficeProcess office;
    bool pipesSeen = false;
    // Killed from outside once it has made its pipes, before anything connected to it.
    EXPECT_FALSE(office.start(kRealOffice, 20s, [&] {
        if (!pipesSeen && Exists(PipeSocketOf(office.pipeName())) && Exists(ProfilePipeOf(office.profileFolder()))) {
            pipesSeen = true;
            kill(office.pid(), SIGKILL);
        }
        return false;
    }));
    EXPECT_TRUE(pipesSeen);
    EXPECT_EQ(office.exitCode(), 128 + SIGKILL);
    EXPECT_FALSE(Exists(PipeSocketOf(office.pipeName())));
    EXPECT_FALSE(Exists(ProfilePipeOf(office.profileFolder())));
    EXPECT_TRUE(ChildProcesses().empty());
}

TEST_F(OfficeProcessTest, TheNextStartRemovesWhatAKilledRunLeftAndNothingElse)
{
    QProcess earlier;
    earlier.start(QStringLiteral(VANTORIN_EARLIER_RUN), {QString::fromUtf8(kRealOffice)});
    ASSERT_TRUE(earlier.waitForReadyRead(40000)) << "the earlier run did not start its office";
    std::istringstream line(earlier.readLine().toStdString());
    int officePid = 0;
    std::string folder, pipe;
    line >> officePid >> folder >> pipe;
    ASSERT_FALSE(folder.empty());
    // The office has made its two pipes: the one it accepts on and the one of its profile.
    const std::vector<std::string> left = {PipeSocketOf(pipe), ProfilePipeOf(folder + "/profile")};
    const auto clock = std::chrono::steady_clock::now();
    while (!std::all_of(left.begin(), left.end(), Exists) && std::chrono::steady_clock::now() - clock < 10s)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(std::all_of(left.begin(), left.end(), Exists));

    earlier.kill(); // SIGKILL: nothing of it runs to clean up, and its office dies with it
    ASSERT_TRUE(earlier.waitForFinished(10000));
    const auto dying = std::chrono::steady_clock::now();
    while (IsAlive(officePid) && std::chrono::steady_clock::now() - dying < 10s)
        std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(IsAlive(officePid));
    // Its last threads take a moment longer to end and let go of its pipes.
    const auto letGo = std::chrono::steady_clock::now();
    while (std::any_of(left.begin(), left.end(), Listening) && std::chrono::steady_clock::now() - letGo < 10s)
        std::this_thread::sleep_for(20ms);
    // Left behind (the pipe it accepted on may already be gone: another test's start may have
    // removed it, as the next start here would).
    ASSERT_TRUE(std::filesystem::exists(folder));
    ASSERT_TRUE(Exists(left[1]));

    // What belongs to runs that still run stays: this process's own office, and a pipe of a live pid.
    platform::OfficeProcess running;
    ASSERT_TRUE(running.start(Fake("exec sleep 600", QStringLiteral("running")), 10s, [] { return true; }));
    const std::string live = PipeSocketOf("vantorin_1_1_test" + std::to_string(getpid()));
    LeaveSocket(live);

    platform::OfficeProcess next;
    EXPECT_FALSE(next.start(Fake("exit 0"), 10s, [] { return false; }));
    EXPECT_FALSE(std::filesystem::exists(folder));
    for (const std::string& path : left)
        EXPECT_FALSE(Exists(path)) << path;
    EXPECT_TRUE(Exists(live));
    EXPECT_TRUE(std::filesystem::exists(running.folder()));
    unlink(live.c_str());
    EXPECT_TRUE(running.kill());
}

TEST_F(OfficeProcessTest, AKeptProfileServesOneInstanceAtATimeAndOutlivesIt)
{
    const std::string kept = m_dir.filePath(QStringLiteral("cache/vantorin/office-profile")).toStdString();
    const std::string program = Fake("echo \"$*\" >> \"$LOG\"\nexec sleep 600");
    // Ready once it has logged its start.
    const auto started = [this](std::size_t count) { return [this, count] { return Lines(m_log).size() >= count; }; };
    std::string firstFolder;
    {
        platform::OfficeProcess first;
        first.keepProfileIn(kept);
        ASSERT_TRUE(first.start(program, 10s, started(1)));
        firstFolder = first.folder();
        EXPECT_EQ(first.profileFolder(), kept);
        struct stat info = {};
        ASSERT_EQ(stat(kept.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        // Another instance meanwhile: a fresh profile of its own, as without a kept one.
        platform::OfficeProcess second;
        second.keepProfileIn(kept);
        ASSERT_TRUE(second.start(program, 10s, started(2)));
        EXPECT_EQ(std::filesystem::path(second.profileFolder()).parent_path(), second.folder());
        const std::vector<std::string> starts = Lines(m_log);
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_NE(starts[0].find("-env:UserInstallation=file://" + kept + " "), std::string::npos);
        EXPECT_NE(starts[1].find("-env:UserInstallation=file://" + second.profileFolder() + " "), std::string::npos);
    }
    // The instance's own folder goes with it; the kept profile stays for the next one.
    EXPECT_FALSE(std::filesystem::exists(firstFolder));
    EXPECT_TRUE(std::filesystem::exists(kept));
    platform::OfficeProcess third;
    third.keepProfileIn(kept);
    ASSERT_TRUE(third.start(program, 10s, started(3)));
    EXPECT_EQ(third.profileFolder(), kept);
    EXPECT_TRUE(third.kill());
    EXPECT_TRUE(ChildProcesses().empty());
}
