#include "StatusBar.h"

#include <QEvent>
#include <QFrame>
#include <QPainter>

#include "UiDispatcher.h"
#include "UiThreadCheck.h"

namespace platform {

// One panel: a sunken frame with its text on one line, cut at the frame's inner edge. The text is
// drawn as it is, never read as markup.
class StatusPanel : public QFrame
{
public:
    explicit StatusPanel(QWidget* parent)
        : QFrame(parent)
    {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setLineWidth(1);
    }

    void setText(const QString& text)
    {
        m_text = text;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QFrame::paintEvent(event);
        const QRect inside = contentsRect().adjusted(kIndent, 0, 0, 0);
        QPainter painter(this);
        painter.setClipRect(inside);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(inside, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
    }

private:
    static constexpr int kIndent = 3;
    QString m_text;
};

StatusBar::StatusBar(const std::vector<int>& panelWidths, QWidget* parent)
    : QWidget(parent)
{
    VANTORIN_ASSERT_UI_THREAD();
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::NoFocus);
    int left = 0;
    for (const int width : panelWidths) {
        auto* panel = new StatusPanel(this);
        panel->setGeometry(left, 0, width, kHeight);
        left += width;
        m_panels.push_back(panel);
        m_texts.emplace_back();
    }
    if (parent)
        parent->installEventFilter(this);
    dock();
}

QRect StatusBar::panelRect(int panel) const
{
    VANTORIN_ASSERT_UI_THREAD();
    if (panel < 0 || panel >= panelCount())
        return {};
    return m_panels[static_cast<std::size_t>(panel)]->geometry();
}

bool StatusBar::setPanelText(int panel, const Text& text)
{
    VANTORIN_ASSERT_UI_THREAD();
    if (panel < 0 || panel >= panelCount())
        return false;
    m_texts[static_cast<std::size_t>(panel)] = text;
    m_panels[static_cast<std::size_t>(panel)]->setText(ToQString(text));
    Q_EMIT panelTextSet(panel, text);
    return true;
}

Text StatusBar::panelText(int panel) const
{
    VANTORIN_ASSERT_UI_THREAD();
    if (panel < 0 || panel >= panelCount())
        return {};
    return m_texts[static_cast<std::size_t>(panel)];
}

bool StatusBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        dock();
    return QWidget::eventFilter(watched, event);
}

void StatusBar::dock()
{
    if (const QWidget* owner = parentWidget())
        setGeometry(0, owner->height() - kHeight, owner->width(), kHeight);
}

void SetPanelText(StatusBar& bar, int panel, const Text& text)
{
    // Nothing waits for the text to show: a worker goes on at once, and its texts still show in
    // order with its other operations and not at all once it is stopped.
    PostToUi([&bar, panel, text] { bar.setPanelText(panel, text); });
}

Text PanelText(const StatusBar& bar, int panel)
{
    return RunOnUiThread([&] { return bar.panelText(panel); });
}

} // namespace platform
