/*
 * Checks the board's pixels on plain images, where the size is fixed, and then the real window's
 * setting, full-screen state and reaction to the mouse.
 */
#include "lens/gui/dialogs/chessboard_dialog.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "lens/gui/lens_widget_test_util.h"

namespace lens {
namespace {

class ChessBoardDialogTest : public LensWidgetTest {};

// Where the colour of a row (or column) of pixels changes, from its first pixel on.
std::vector<int> edges(const QImage& image, bool alongX) {
    // Starting with 0 makes the list hold the first pixel of each square, so its size is the
    // number of squares.
    std::vector<int> at = {0};
    const int n = alongX ? image.width() : image.height();
    for (int i = 1; i < n; ++i)
        if ((alongX ? image.pixel(i, 0) : image.pixel(0, i)) !=
            (alongX ? image.pixel(i - 1, 0) : image.pixel(0, i - 1)))
            at.push_back(i);
    return at;
}

TEST_F(ChessBoardDialogTest, SquaresOfTheStepCutByTheScreenEdge) {
    QImage screen(1920, 1080, QImage::Format_RGB32);
    // Red is not a board colour, so a gap in the squares along the top or left would add edges and
    // fail the counts.
    screen.fill(Qt::red);
    {
        // The inner block ends the painter before the image's pixels are read.
        QPainter painter(&screen);
        ChessBoardDialog::paintBoard(painter, 1920, 1080, 50);
    }
    const std::vector<int> columns = edges(screen, true), rows = edges(screen, false);
    // 1920 / 50 = 38.4 gives 39 columns, the last from 1900 and 20 wide; 1080 / 50 = 21.6 gives 22
    // rows, the last from 1050 and 30 high.
    ASSERT_EQ(columns.size(), 39u);
    ASSERT_EQ(rows.size(), 22u);
    EXPECT_EQ(1920 - columns.back(), 20);
    EXPECT_EQ(1080 - rows.back(), 30);
    EXPECT_EQ(screen.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(screen.pixel(50, 0), qRgb(0, 0, 0));
    EXPECT_EQ(screen.pixel(50, 50), qRgb(255, 255, 255));
    EXPECT_EQ(screen.pixel(1919, 1079), qRgb(0, 0, 0));  // row 21 + column 38 is odd

    // A step below 1 from the settings still ends: squares of one pixel.
    QImage small(4, 3, QImage::Format_RGB32);
    {
        QPainter painter(&small);
        ChessBoardDialog::paintBoard(painter, 4, 3, 0);
    }
    // Four squares across four pixels: the step of 0 was drawn as 1.
    EXPECT_EQ(edges(small, true).size(), 4u);
}

TEST_F(ChessBoardDialogTest, FullScreenUntilTheLeftButton) {
    // The setting must be stored before the dialog is built, as only the constructor reads it.
    QSettings().setValue(QStringLiteral("main/pattern_step"), 40);
    ChessBoardDialog dialog(nullptr);
    EXPECT_EQ(dialog.step(), 40);
    EXPECT_TRUE(dialog.isFullScreen());
    // The platform sizes a full-screen window once its events are delivered.
    QCoreApplication::processEvents();
    expectScreenshot(dialog, QStringLiteral("chessboard_dialog"), dialog.screen()->size());
    const QPointF at(10, 10);
    QMouseEvent right(QEvent::MouseButtonPress, at, at, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    // The right button goes first, while the dialog is still open to ignore it. sendEvent delivers
    // at once, so the result can be checked on the next line.
    QCoreApplication::sendEvent(&dialog, &right);
    EXPECT_TRUE(dialog.isVisible());
    QMouseEvent left(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &left);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace lens
