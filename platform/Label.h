#pragma once

// A label: plain black text, left-aligned on one vertically centred line, on the button-face
// colour; a text wider than the label is cut at its edge. Never takes the focus.

#include <QLabel>

namespace platform {

class Label : public QLabel
{
    Q_OBJECT

public:
    Label(const QString& text, QWidget* parent);
};

} // namespace platform
