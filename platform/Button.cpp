/*
 * Paints a push button in two steps: the style draws the control without its caption, then the
 * caption is drawn over it with word wrap.
 */
#include "Button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

#include "UiThreadCheck.h"

namespace platform {

Button::Button(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent)
{
    VANTORIN_ASSERT_UI_THREAD();
    // In a dialog a QPushButton is auto-default unless told otherwise, and Enter would click it.
    setAutoDefault(false);
    setDefault(false);
    setFocusPolicy(Qt::StrongFocus);
}

void Button::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear(); // the style would draw it on one line
    painter.drawControl(QStyle::CE_PushButton, option);

    QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    // While the button is held down, the caption moves by the style's own shift, to stay in line
    // with the pressed frame.
    if (isDown())
        area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    style()->drawItemText(&painter, area, Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic, option.palette,
                          isEnabled(), caption, QPalette::ButtonText);
}

} // namespace platform
