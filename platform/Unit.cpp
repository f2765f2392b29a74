/*
 * Every widget access sits in a lambda that RunOnUiThread finishes before returning, so capturing
 * the arguments by reference is enough.
 */
#include "Unit.h"

#include <QWidget>

#include "UiDispatcher.h"

namespace platform {

void SetUnitWidth(QWidget& unit, int width)
{
    // The height is read in the same UI-thread step, so a resize that ran earlier is kept.
    RunOnUiThread([&] { unit.resize(width, unit.height()); });
}

void SetUnitHeight(QWidget& unit, int height)
{
    RunOnUiThread([&] { unit.resize(unit.width(), height); });
}

void SetUnitDisabled(QWidget& unit, bool disabled)
{
    RunOnUiThread([&] { unit.setEnabled(!disabled); });
}

bool IsUnitDisabled(const QWidget& unit)
{
    // isEnabled() would also be false under a disabled parent; this attribute follows only the
    // widget's own setting.
    return RunOnUiThread([&] { return unit.testAttribute(Qt::WA_ForceDisabled); });
}

void SetUnitFocus(QWidget& unit)
{
    // Not a Tab focus: an edit box keeps its caret and selection instead of selecting all.
    RunOnUiThread([&] { unit.setFocus(Qt::OtherFocusReason); });
}

WindowState GetWindowState(const QWidget& window)
{
    return RunOnUiThread([&] {
        // Qt can report a window as minimised and maximised at once, so this test comes first.
        if (window.isMinimized())
            return WindowState::Minimised;
        return window.isMaximized() ? WindowState::Maximised : WindowState::Normal;
    });
}

int OuterWidth(const QWidget& window)
{
    return RunOnUiThread([&] { return window.frameGeometry().width(); });
}

int OuterHeight(const QWidget& window)
{
    return RunOnUiThread([&] { return window.frameGeometry().height(); });
}

} // namespace platform
