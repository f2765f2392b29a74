/*
 * Shows a web address as a label that opens it on a left press. Two flags, m_hovered and
 * m_visited, hold the state; the event handlers set a flag and then call showColour(), which puts
 * the colour that textColour() picks into the palette.
 */
#include "HyperLinker.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

#include "UiThreadCheck.h"

namespace platform {

const QColor HyperLinker::kNormalColour(0, 0, 255);
const QColor HyperLinker::kHoverColour(51, 153, 255);
const QColor HyperLinker::kVisitedColour(128, 0, 0);

HyperLinker::HyperLinker(const Text& target, QWidget* parent)
    : QLabel(parent)
    , m_target(target)
{
    VANTORIN_ASSERT_UI_THREAD();
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignCenter);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setBackgroundRole(QPalette::Button);
    setForegroundRole(QPalette::WindowText); // not the button-text colour the background would pick
    setAutoFillBackground(true);
    setText(ToQString(m_target));
    showColour();
}

QColor HyperLinker::textColour() const
{
    VANTORIN_ASSERT_UI_THREAD();
    // Hover wins over visited, so a visited link changes under the pointer too.
    if (m_hovered)
        return kHoverColour;
    return m_visited ? kVisitedColour : kNormalColour;
}

QUrl HyperLinker::url() const
{
    VANTORIN_ASSERT_UI_THREAD();
    const QString address = ToQString(m_target);
    // Without a scheme QUrl would read a bare host as a relative path, hence the prefix.
    return QUrl(address.contains(QStringLiteral("://")) ? address : QStringLiteral("http://") + address);
}

void HyperLinker::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_target.empty()) {
        QLabel::mousePressEvent(event);
        return;
    }
    event->accept();
    if (QDesktopServices::openUrl(url())) {
        m_visited = true;
        showColour();
    }
}

void HyperLinker::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    showColour();
    QLabel::enterEvent(event);
}

void HyperLinker::leaveEvent(QEvent* event)
{
    m_hovered = false;
    showColour();
    QLabel::leaveEvent(event);
}

void HyperLinker::showColour()
{
    QPalette colours = palette();
    // WindowText is the foreground role the constructor chose; with another role here the colour
    // would not show.
    colours.setColor(QPalette::WindowText, textColour());
    setPalette(colours);
}

} // namespace platform
