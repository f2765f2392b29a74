/*
 * Sets up a plain one-line QLabel entirely in its constructor.
 */
#include "Label.h"

#include "UiThreadCheck.h"

namespace platform {

Label::Label(const QString& text, QWidget* parent)
    : QLabel(parent)
{
    VANTORIN_ASSERT_UI_THREAD();
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setFocusPolicy(Qt::NoFocus);
    setBackgroundRole(QPalette::Button);
    setForegroundRole(QPalette::WindowText); // not the button-text colour the background would pick
    setAutoFillBackground(true);
    // Black goes into WindowText because that is the foreground role chosen above; the palette is
    // a copy, so it must be set back.
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, QColor(0, 0, 0));
    setPalette(colours);
    setText(text);
}

} // namespace platform
