/*
 * Runs the whole program inside gtest death-test children and judges it by the exit code: 0 for a
 * clean end, 3 when a check in the child failed, 255 after a fatal run-time error. Timers are
 * queued before ProgramEntry is called and play the user once its message loop runs: they close
 * windows, raise signals or start a collection. The end routine then runs as a separate step,
 * because the checks on released globals hold only after it.
 */
#include "app/ProgramEntry.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "app/Globals.h"
#include "collect/CollectControl.h"
#include "platform/EditBox.h"
#include "platform/Runtime.h"
#include "support/Durations.h"
#include "support/FakeService.h"
#include "support/ListingPages.h"
#include "support/SilentResolver.h"
#include "ui/Units.h"

namespace {

// Queues the close and returns at once, so a caller can go on into ProgramEntry. Hidden top-level
// widgets are listed too, hence the visibility test.
void CloseTheWindowSoon(int milliseconds)
{
    QTimer::singleShot(milliseconds, [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible())
                window->close();
        }
    });
}

// What main() does after the platform's start-up; the exit code tells whether the globals were
// released by the end routine.
[[noreturn]] void RunProgramAndExit()
{
    const int code = ProgramEntry();
    platform::RunEndRoutine();
    // _Exit runs no static destructors or exit handlers, so the code reports just these checks,
    // made after the end routine has had its chance to empty both globals.
    std::_Exit(code == 0 && !RowPattern && !RowMatches ? 0 : 3);
}

// Global because the end routine is registered as a plain function, which cannot carry a path of
// its own.
std::string g_marker;

void WriteMarker()
{
    // The temporary stream closes at the end of the statement, so the text is written out even if
    // the process ends right after.
    std::ofstream(g_marker) << "end routine ran";
}

} // namespace

TEST(ProgramEntryDeathTest, ANormalEndReleasesTheGlobalsAndExitsWithZero)
{
    EXPECT_EXIT(
        {
            CloseTheWindowSoon(50);
            RunProgramAndExit();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ProgramEntryDeathTest, AnEndSignalEndsTheProgramAsEscDoes)
{
    const struct
    {
        const char* name;
        int signal;
        bool boxOpen; // the box asking for an address is up when the signal comes
    } cases[] = {
        {"SIGTERM", SIGTERM, false},
        {"SIGINT", SIGINT, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGTERM while a box is up", SIGTERM, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                const int signal = c.signal;
                if (c.boxOpen) {
                    // StartCollecting does not return until its message box is answered. The
                    // signal raised at 100 ms, 80 ms later, thus has to end the box's nested loop
                    // as well as the main one.
                    QTimer::singleShot(20, [] {
                        platform::SetContent(ui::编辑框1(), "");
                        StartCollecting();
                    });
                }
                QTimer::singleShot(100, [signal] { raise(signal); });
                RunProgramAndExit();
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// The stalled page is never released here, so a prompt end has to come from giving up the read and
// not from the page arriving.
TEST(ProgramEntryDeathTest, ClosingDuringACollectionEndsPromptly)
{
    EXPECT_EXIT(
        {
            testsupport::FakeService rank;
            rank.stallOn("/baidu/abc.com/1/1/");
            setenv("VANTORIN_RANK_HOST", rank.host().c_str(), 1);
            setenv("VANTORIN_COOKIE_FILE", "/dev/null", 1);
            QTimer::singleShot(20, [] {
                platform::SetContent(ui::编辑框1(), "abc.com");
                StartCollecting();
            });
            // Closes the window once the worker waits for its stalled listing page.
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&rank] {
                // One copy is searched, because begin() and end() taken from two calls could
                // belong to different containers.
                const auto targets = rank.targets();
                if (std::find(targets.begin(), targets.end(), "/baidu/abc.com/1/1/") != targets.end())
                    CloseTheWindowSoon(0);
            });
            poll.start(5);
            const auto start = std::chrono::steady_clock::now();
            const int code = ProgramEntry();
            platform::RunEndRoutine();
            const bool prompt = std::chrono::steady_clock::now() - start < std::chrono::seconds(3);
            std::_Exit(code == 0 && prompt && !RowPattern ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// Starts a collection whose link requests wait for a host name that is never answered, closes the
// window once the first lookup waits, and exits with 0 when the program then ended within 100 ms.
[[noreturn]] void CloseDuringANameLookupAndExit()
{
    testsupport::FakeService rank;
    rank.setBody("/baidu/abc.com/1/1/", testsupport::ListingPage(1));
    setenv("VANTORIN_RANK_HOST", rank.host().c_str(), 1);
    setenv("VANTORIN_LINK_HOST", (std::string("link.") + testsupport::kSilentDomain).c_str(), 1);
    setenv("VANTORIN_COOKIE_FILE", "/dev/null", 1);
    QTimer::singleShot(20, [] {
        platform::SetContent(ui::编辑框1(), "abc.com");
        StartCollecting();
    });
    std::chrono::steady_clock::time_point closedAt;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The lookup count stays above zero, so the default time point marks "not closed yet".
        // Without that test each 5 ms tick would move closedAt forward and shorten the measured
        // time.
        if (testsupport::SilentLookupsBegun() > 0 && closedAt == std::chrono::steady_clock::time_point()) {
            closedAt = std::chrono::steady_clock::now();
            CloseTheWindowSoon(0);
        }
    });
    poll.start(5);
    const int code = ProgramEntry();
    platform::RunEndRoutine();
    // Taken after the end routine, so the 100 ms cover the close, ProgramEntry's return and the
    // release of the globals.
    const double endedMs = testsupport::Milliseconds(std::chrono::steady_clock::now() - closedAt);
    std::fprintf(stderr, "ended %.1f ms after the close\n", endedMs);
    std::_Exit(code == 0 && endedMs < 100 && !RowPattern ? 0 : 3);
}

} // namespace

TEST(ProgramEntryDeathTest, ClosingDuringANameLookupThatNeverAnswersEndsAtOnce)
{
    EXPECT_EXIT(CloseDuringANameLookupAndExit(), ::testing::ExitedWithCode(0), "");
}

TEST(ProgramEntryDeathTest, AFatalErrorShowsTheReportAndSkipsTheEndRoutine)
{
    // The death test's child runs this body again: the marker's path reaches it through the environment.
    if (!std::getenv("VANTORIN_TEST_END_MARKER")) {
        // The process id keeps the paths of parallel runs apart. The child has another id, so it
        // must take the inherited path and not build its own.
        const auto path = std::filesystem::temp_directory_path() / ("vantorin-end-" + std::to_string(getpid()));
        setenv("VANTORIN_TEST_END_MARKER", path.c_str(), 1);
    }
    g_marker = std::getenv("VANTORIN_TEST_END_MARKER");
    // A marker left by an earlier run would fail the last check.
    std::filesystem::remove(g_marker);
    EXPECT_EXIT(
        {
            platform::SetEndRoutine(&WriteMarker);
            QTimer::singleShot(0, [] {
                // Queued before the error is raised, since the report is modal and blocks until it
                // is accepted. Its title and text go to stderr, where EXPECT_EXIT looks for the
                // pattern.
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box) {
                    std::fprintf(stderr, "[%s] %s\n", box->windowTitle().toUtf8().constData(),
                                 box->text().toUtf8().constData());
                    box->accept();
                }
            });
            platform::RaiseRuntimeError(1, platform::Gbk("数组成员引用下标超出定义范围"));
        },
        ::testing::ExitedWithCode(255), "\\[错误\\] 运行时出错!(.|\n)*1(.|\n)*数组成员引用下标超出定义范围");
    // Checked in the parent, once the child has ended; the end routine set in the child would have
    // left the file there.
    EXPECT_FALSE(std::filesystem::exists(g_marker));
}
