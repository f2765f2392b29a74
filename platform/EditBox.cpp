/*
 * Wraps QLineEdit so that listeners hear of typed characters first and a selection outlives the
 * loss of focus. Key presses and input-method commits both pass through announce and then go on to
 * QLineEdit, which does the editing. On focus loss the selection is stored in m_keptSelection, and
 * the next focus gain consumes it.
 */
#include "EditBox.h"

#include <limits>

#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>

#include "UiDispatcher.h"
#include "UiThreadCheck.h"

namespace platform {

EditBox::EditBox(QWidget* parent)
    : QLineEdit(parent)
{
    VANTORIN_ASSERT_UI_THREAD();
    setFocusPolicy(Qt::StrongFocus);
    setFrame(true);
    setMaxLength(std::numeric_limits<int>::max()); // QLineEdit would cut the text at 32767 characters
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette colours = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Base, QColor(255, 255, 255));
        colours.setColor(group, QPalette::Text, QColor(0, 0, 0));
    }
    // A window that is not active draws with the inactive colours: its box shows no selection.
    colours.setColor(QPalette::Inactive, QPalette::Highlight, QColor(255, 255, 255));
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText, QColor(0, 0, 0));
    setPalette(colours);
    // The kept selection is a pair of offsets into the old text, so a change made while the box
    // lacks the focus discards it.
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (!hasFocus())
            m_keptSelection.reset();
    });
}

void EditBox::announce(const QString& typed)
{
    for (const QChar character : typed) {
        if (character.unicode() < 0x80) {
            Q_EMIT charTyped(character.unicode());
            continue;
        }
        // The cast keeps bytes from 0x80 up positive where char is signed.
        for (const char byte : FromQString(QString(character)))
            Q_EMIT charTyped(static_cast<unsigned char>(byte));
    }
}

void EditBox::keyPressEvent(QKeyEvent* event)
{
    // Delete is an editing key, not a character, though X11 gives it the text DEL.
    if (event->key() != Qt::Key_Delete && !event->text().isEmpty()) {
        // A slot on charTyped may delete this box; the guard then turns null and the base handler
        // is skipped.
        const QPointer<EditBox> self(this);
        announce(event->text());
        if (!self)
            return;
    }
    QLineEdit::keyPressEvent(event);
}

void EditBox::inputMethodEvent(QInputMethodEvent* event)
{
    const QPointer<EditBox> self(this);
    // Only committed text is announced, not the preedit text still being composed.
    announce(event->commitString());
    if (self)
        QLineEdit::inputMethodEvent(event);
}

void EditBox::focusOutEvent(QFocusEvent* event)
{
    m_keptSelection.reset();
    // Taken before the base handler runs, because QLineEdit deselects on most focus losses.
    if (hasSelectedText())
        m_keptSelection = Selection{selectionStart(), selectionLength(), cursorPosition() == selectionStart()};
    QLineEdit::focusOutEvent(event);
}

void EditBox::focusInEvent(QFocusEvent* event)
{
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
        // QLineEdit selects everything when reached by Tab; this box keeps what it had.
        QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
        QLineEdit::focusInEvent(&plain);
    } else {
        QLineEdit::focusInEvent(event);
    }
    // A mouse click places the cursor itself, so nothing is restored then.
    if (m_keptSelection && reason != Qt::MouseFocusReason && !hasSelectedText()) {
        const Selection kept = *m_keptSelection;
        // A negative length leaves the cursor at the left end: start 2, length 3 gives
        // setSelection(5, -3), cursor at 2.
        if (kept.cursorAtStart)
            setSelection(kept.start + kept.length, -kept.length);
        else
            setSelection(kept.start, kept.length);
    }
    m_keptSelection.reset();
}

Text Content(const EditBox& box)
{
    return RunOnUiThread([&] { return FromQString(box.text()); });
}

void SetContent(EditBox& box, const Text& text)
{
    RunOnUiThread([&] { box.setText(ToQString(text)); });
}

} // namespace platform
