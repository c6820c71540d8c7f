// Where a program's main window opens before it has a stored geometry.
#pragma once

#include <QRect>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace gui_shell {

// Most of the window's screen, centred: the layout's own minimum would leave a cramped view.
inline void placeOnMostOfScreen(QWidget& window) {
    if (const QScreen* screen = window.screen()) {
        const QRect available = screen->availableGeometry();
        window.setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, available.size() * 0.85, available));
    }
}

}  // namespace gui_shell
