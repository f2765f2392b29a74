#pragma once

// The single-line edit box. Every character typed into it is announced by charTyped before the box
// receives it (Enter gives 13; a character outside ASCII gives its GBK bytes one by one, as an ANSI
// edit box's character messages do). The selection is not shown while the box lacks the focus and
// is kept for its return; taking the focus by Tab selects nothing. UI thread; the free functions
// may be called from any thread.

#include <optional>

#include <QLineEdit>

#include "Text.h"

namespace platform {

class EditBox : public QLineEdit
{
    Q_OBJECT

public:
    explicit EditBox(QWidget* parent);

Q_SIGNALS:
    void charTyped(int code);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void announce(const QString& typed);

    struct Selection
    {
        int start;
        int length;
        bool cursorAtStart;
    };
    std::optional<Selection> m_keptSelection;
};

Text Content(const EditBox& box);
// Replaces the box's text; the empty text empties it.
void SetContent(EditBox& box, const Text& text);

} // namespace platform
