#pragma once

#include <QPushButton>

// A tall push button with its picture above a caption that wraps onto several lines.
class PictureButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};
