#pragma once

// A link to a web address. With no text of its own it shows the address, as plain text. A press of
// the left button (not the release) opens the address with the desktop's default browser; the
// link is drawn in its hover colour while the pointer is over it, in its visited colour once an
// open succeeded, and in its normal colour otherwise. It never takes the keyboard focus.

#include <QLabel>

#include "Text.h"
#include "UiThreadCheck.h"

class QUrl;

namespace platform {

class HyperLinker : public QLabel
{
    Q_OBJECT

public:
    static const QColor kNormalColour;
    static const QColor kHoverColour;
    static const QColor kVisitedColour;

    HyperLinker(const Text& target, QWidget* parent);

    const Text& target() const { return m_target; }
    bool visited() const
    {
        VANTORIN_ASSERT_UI_THREAD();
        return m_visited;
    }
    QColor textColour() const;
    // The target as a URL: a bare host is taken as http.
    QUrl url() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void showColour();

    Text m_target;
    bool m_hovered = false;
    bool m_visited = false;
};

} // namespace platform
