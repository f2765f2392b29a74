/*
 * Prepares the process, runs its event loop and ends it by one of two paths that share an atomic
 * slot. The normal end takes the routine out of the slot and calls it. A fatal error empties the
 * slot, shows its box on the UI thread and leaves through _exit.
 */
#include "Runtime.h"

#include <atomic>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QMetaObject>
#include <QWidget>

#include "EndSignals.h"
#include "UiDispatcher.h"

namespace platform {

namespace {

std::atomic<EndRoutine> g_endRoutine{nullptr};

void ShowRuntimeError(int code, const Text& message)
{
    QString body = QStringLiteral("运行时出错!\n");
    if (code != 0)
        body += QStringLiteral("错误代码: %1\n").arg(code);
    body += ToQString(message);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"), body, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void InitRuntime()
{
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    EndOnSignals();
}

void RunMessageLoop()
{
    bool anyShown = false;
    for (const QWidget* window : QApplication::topLevelWidgets())
        anyShown = anyShown || window->isVisible();
    // With no visible window, no closing window could end the loop, so it is not entered.
    if (anyShown)
        QApplication::exec();
}

void SetEndRoutine(EndRoutine routine)
{
    g_endRoutine.store(routine);
}

void RunEndRoutine()
{
    // The exchange empties the slot before the call, so a repeated or nested call finds null and
    // does nothing.
    if (EndRoutine routine = g_endRoutine.exchange(nullptr))
        routine();
}

void RaiseRuntimeError(int code, const Text& message)
{
    g_endRoutine.store(nullptr);
    if (QCoreApplication::instance()) {
        if (IsUiThread()) {
            ShowRuntimeError(code, message);
        } else {
            // A fatal error is shown whatever became of the raising thread's collection.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [code, message] { ShowRuntimeError(code, message); },
                Qt::BlockingQueuedConnection);
        }
    }
    // Skips static destructors and atexit handlers; on Linux the parent sees -1 as status 255.
    _exit(-1);
}

} // namespace platform
