#pragma once

// Helpers for tests of real widgets on the offscreen platform.

#include <chrono>
#include <functional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QElapsedTimer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "support/PumpEvents.h"

// Readable failures for the Qt values the tests compare.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QRect& r, std::ostream* out)
{
    *out << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}
inline void PrintTo(const QSize& s, std::ostream* out)
{
    *out << "QSize(" << s.width() << " x " << s.height() << ")";
}
inline void PrintTo(const QPoint& p, std::ostream* out)
{
    *out << "QPoint(" << p.x() << ", " << p.y() << ")";
}
inline void PrintTo(const QColor& c, std::ostream* out)
{
    *out << "RGB(" << c.red() << ", " << c.green() << ", " << c.blue() << ")";
}

namespace uitest {

// Stands in for the desktop's browser: records the addresses it was asked to open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    std::vector<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls.push_back(url); }
};

using testsupport::PumpUntil;

// Processes what is queued now, the window's deferred checks included.
inline void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Answers the next modal window from the event loop that the code under test runs: `answer` gets
// each modal widget that is up and gives true once it has dealt with it. A modal left unanswered
// for 10 s is rejected and the test fails, so that no test hangs on a dialog.
inline void WhenModal(std::function<bool(QWidget*)> answer)
{
    auto* poll = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, clock, answer = std::move(answer)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && answer(modal)) {
            poll->stop();
            poll->deleteLater();
        } else if (clock->elapsed() > 10000) {
            ADD_FAILURE() << "a modal window was not answered";
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(10);
}

} // namespace uitest
