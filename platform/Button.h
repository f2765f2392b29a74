#pragma once

// A push button whose caption is centred and wraps onto a second line where it is wider than the
// button. Never a default button: Enter does not click it; the mouse and the space bar do.

#include <QPushButton>

namespace platform {

class Button : public QPushButton
{
    Q_OBJECT

public:
    Button(const QString& caption, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace platform
