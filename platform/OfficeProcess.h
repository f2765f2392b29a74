#pragma once

// One LibreOffice instance started for this program alone: soffice.bin as a child process, headless,
// accepting on a pipe name of its own, with its profile and its temporary files in a new temporary
// folder (mode 0700), or a profile kept between instances (keepProfileIn). The folder and the pipe
// carry this process's id. The owner ends and reaps its child and removes the folder; it never signals
// any other process.
// Use from the thread that started it (the UI thread): the child is told to die with that thread,
// so that an office never outlives a program that crashed.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class OfficeProcess
{
public:
    // soffice.bin on a fresh profile sets the profile up and exits with this code, asking to be
    // started again (LibreOffice's own wrapper script does that restart).
    static constexpr int kRestartExitCode = 81;

    OfficeProcess();
    // Ends the child if it still runs, reaps it and removes the profile folder.
    ~OfficeProcess();
    OfficeProcess(const OfficeProcess&) = delete;
    OfficeProcess& operator=(const OfficeProcess&) = delete;

    // Before the first start: the office's profile is `folder`, kept between instances (it is not
    // removed), unless another instance holds it, when a fresh one is made in this instance's
    // folder as without this call. An office on a set-up profile starts without the extra run.
    void keepProfileIn(const std::string& folder);

    // Starts `program` and polls `ready` (a connect attempt over the pipe) until it holds. A run that
    // exits with kRestartExitCode is started once more; the instance that stays is the one kept.
    // False, with the child ended and reaped, when the program cannot be run, exits for any other
    // reason, or is not ready within `limit`; a child still starting then is killed, which also
    // ends a `ready` that waits on it.
    bool start(const std::string& program, std::chrono::milliseconds limit, const std::function<bool()>& ready);

    // True while the child runs; reaps it once it has exited.
    bool isRunning();
    // The child's exit code once it has exited (also after it was ended), none while it runs.
    std::optional<int> exitCode();
    // Waits up to `limit` for the child to exit by itself; true when it has.
    bool waitForExit(std::chrono::milliseconds limit);
    // Forced end of a child that still runs (SIGKILL to its own pid), then reaps it. True when it was
    // still running. Pipe sockets that the child left behind are removed.
    bool kill();

    // The pid of the instance kept (or last started); 0 before any start.
    int pid() const { return m_pid; }
    // How many times the program was started by the last start().
    int startCount() const { return m_startCount; }
    const std::string& pipeName() const { return m_pipeName; }
    // The folder of this instance, and in it the profile and the office's temporary files.
    const std::string& folder() const { return m_folder; }
    const std::string& profileFolder() const { return m_profileFolder; }
    const std::string& tempFolder() const { return m_tempFolder; }

    // Removes the folders in `temporaryFolder` and the pipe sockets in /tmp that the offices of
    // earlier runs of this program left when the run was killed: those named after a process that
    // no longer exists. Called by start() before it makes a folder.
    static void RemoveWhatEndedRunsLeft(const std::string& temporaryFolder);

private:
    bool takeKeptProfile();
    bool spawn(const std::string& program);
    void reap(int status);
    void rememberSockets();
    void removeLeftSockets();

    // Taken where the child is reaped, and by the start's watchdog before it kills the child.
    std::mutex m_childLock;
    int m_pid = 0;
    bool m_reaped = true;
    std::optional<int> m_exitCode;
    int m_startCount = 0;
    std::string m_pipeName;
    std::string m_folder;
    std::string m_profileFolder;
    std::string m_keptProfile;
    int m_keptProfileLock = -1; // an flock on the kept profile's lock file while it is this one's
    std::string m_tempFolder;
    std::vector<std::string> m_socketPaths; // the unix sockets the child makes or listened on
};

} // namespace platform
