#pragma once

// The status bar: docked along the bottom of its parent across its full width, whatever the
// parent's size, with panels of fixed widths from the left edge. Panels show plain text. The widget
// lives on the UI thread; the free functions may be called from any thread.

#include <vector>

#include <QWidget>

#include "Text.h"

namespace platform {

class StatusPanel;

class StatusBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 20;

    StatusBar(const std::vector<int>& panelWidths, QWidget* parent);

    int panelCount() const { return static_cast<int>(m_panels.size()); }
    // In the bar's own coordinates; an empty rectangle for a panel it does not have.
    QRect panelRect(int panel) const;
    // False, changing nothing, for a panel the bar does not have.
    bool setPanelText(int panel, const Text& text);
    Text panelText(int panel) const;

Q_SIGNALS:
    // Each text a panel takes, in order, also one that equals the panel's previous text.
    void panelTextSet(int panel, const platform::Text& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void dock();

    std::vector<StatusPanel*> m_panels;
    std::vector<Text> m_texts; // the exact bytes, which the labels' Unicode may not give back
};

// The panel (0 or 1) shows `text` in place of its previous one; another number changes nothing.
// Off the UI thread the text is handed over without waiting (PostToUi): it shows in order with
// the thread's other operations, and not at all once the thread's stop was requested.
void SetPanelText(StatusBar& bar, int panel, const Text& text);
// The empty text for a panel the bar does not have.
Text PanelText(const StatusBar& bar, int panel);

} // namespace platform
