// A full-screen chessboard to photograph for a calibration: squares of "main/pattern_step" pixels
// (default 50), the top-left one white, the last row and column cut by the screen's edge. A left
// click (or Escape) closes it.
#pragma once

#include <QDialog>

class QPainter;

namespace lens {

class ChessBoardDialog : public QDialog {
    Q_OBJECT
public:
    // Reads the square size and goes full screen.
    explicit ChessBoardDialog(QWidget* parent);

    int step() const { return step_; }
    // Fills width x height from (0, 0) with squares of `step` pixels; a step below 1 counts as
    // 1, so that the loops end.
    static void paintBoard(QPainter& painter, int width, int height, int step);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int step_ = 50;
};

}  // namespace lens
