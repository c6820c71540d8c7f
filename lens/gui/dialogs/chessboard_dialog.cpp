/*
 * Shows a chessboard over the whole screen until a left click closes it as accepted. The square
 * size is read once, before the window is shown, because painting depends on it. The drawing is a
 * static function of painter, size and step, so it can also fill an image.
 */
#include "lens/gui/dialogs/chessboard_dialog.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>
#include <QSettings>

namespace lens {

ChessBoardDialog::ChessBoardDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ChessBoardDialog"));
    step_ = QSettings().value(QStringLiteral("main/pattern_step"), 50).toInt();
    showFullScreen();
}

void ChessBoardDialog::paintBoard(QPainter& painter, int width, int height, int step) {
    // The setting comes from a file the user may have edited: a step of 0 would never end.
    const int s = std::max(1, step);
    // A square is drawn if its corner lies inside. A height of 1080 with a step of 50 gives rows 0
    // to 21; the last reaches from 1050 to 1100 and the painter clips it.
    for (int r = 0; r * s < height; ++r)
        for (int c = 0; c * s < width; ++c)
            painter.fillRect(c * s, r * s, s, s, (r + c) % 2 ? QColor(0, 0, 0) : QColor(255, 255, 255));
}

void ChessBoardDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBoard(painter, width(), height(), step_);
}

void ChessBoardDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        accept();
}

}  // namespace lens
