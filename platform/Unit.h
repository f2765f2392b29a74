#pragma once

// Operations that every component (and the window) has. Callable from any thread: off the UI
// thread each runs through RunOnUiThread, so a stopped collection's call is refused.

class QWidget;

namespace platform {

// The size changes and the position stays.
void SetUnitWidth(QWidget& unit, int width);
void SetUnitHeight(QWidget& unit, int height);

// A disabled component is greyed, takes no input and is skipped by Tab.
void SetUnitDisabled(QWidget& unit, bool disabled);
// The state as last set on the component itself, whatever its window's state.
bool IsUnitDisabled(const QWidget& unit);

void SetUnitFocus(QWidget& unit);

enum class WindowState
{
    Normal,
    Minimised,
    Maximised
};

// A minimised window reads as minimised, whatever it will be restored to.
WindowState GetWindowState(const QWidget& window);
// The outer size: frame and caption included.
int OuterWidth(const QWidget& window);
int OuterHeight(const QWidget& window);

} // namespace platform
