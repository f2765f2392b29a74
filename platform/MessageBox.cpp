/*
 * Turns numeric flags into a modal QMessageBox and the pressed button back into a number.
 * ButtonsOf() pairs each button with its result, and ShowMessageBox() uses that one list both to
 * build the box and to translate the answer, all inside RunOnUiThread().
 */
#include "MessageBox.h"

#include <utility>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QWindow>

#include "UiDispatcher.h"

namespace platform {

namespace {

using Choice = std::pair<QMessageBox::StandardButton, int>;

std::vector<Choice> ButtonsOf(int flags)
{
    // Order matters: the first pair becomes the default button. The list is never empty, as
    // unlisted values give OK alone.
    switch (flags & 0x0F) {
    case 1:
        return {{QMessageBox::Ok, 1}, {QMessageBox::Cancel, 2}};
    case 2:
        return {{QMessageBox::Abort, 3}, {QMessageBox::Retry, 4}, {QMessageBox::Ignore, 5}};
    case 3:
        return {{QMessageBox::Yes, 6}, {QMessageBox::No, 7}, {QMessageBox::Cancel, 2}};
    case 4:
        return {{QMessageBox::Yes, 6}, {QMessageBox::No, 7}};
    case 5:
        return {{QMessageBox::Retry, 4}, {QMessageBox::Cancel, 2}};
    default:
        return {{QMessageBox::Ok, 1}};
    }
}

QMessageBox::Icon IconOf(int flags)
{
    // Flags of 36 (0x24) give 0x20 here, the question icon, and 4 in ButtonsOf(), Yes and No.
    switch (flags & 0xF0) {
    case 0x10:
        return QMessageBox::Critical;
    case 0x20:
        return QMessageBox::Question;
    case 0x30:
        return QMessageBox::Warning;
    case 0x40:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

int ShowMessageBox(const Text& content, int flags, const Text& caption)
{
    // Capturing by reference relies on the call waiting until the box is answered.
    return RunOnUiThread([&] {
        const std::vector<Choice> choices = ButtonsOf(flags);
        // No owner window: a box of its own that blocks input to every window of the program.
        QMessageBox box;
        box.setWindowModality(Qt::ApplicationModal);
        // Forces the native window into being; before that windowHandle() would be null.
        box.winId();
        box.windowHandle()->setTransientParent(nullptr);
        box.setTextFormat(Qt::PlainText);
        box.setIcon(IconOf(flags));
        box.setWindowTitle(ToQString(caption));
        box.setText(ToQString(content));
        QMessageBox::StandardButtons buttons;
        for (const Choice& choice : choices)
            buttons |= choice.first;
        box.setStandardButtons(buttons);
        box.setDefaultButton(choices.front().first);
        const bool hasCancel = buttons.testFlag(QMessageBox::Cancel);
        box.setEscapeButton(hasCancel ? QMessageBox::Cancel
                                      : (choices.size() == 1 ? choices.front().first : QMessageBox::NoButton));
        box.exec();
        QAbstractButton* pressed = box.clickedButton();
        // Looks the button up in the same list that built the box.
        for (const Choice& choice : choices) {
            if (pressed && box.standardButton(pressed) == choice.first)
                return choice.second;
        }
        // Reached when no button was recorded as pressed, so the caller still gets one of the
        // listed results.
        return hasCancel ? 2 : choices.front().second;
    });
}

} // namespace platform
