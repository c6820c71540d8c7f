/*
 * Puts the group box in a dialog, toggles its check box and compares visibility, heights and
 * remembered sizes before and after. Each test builds its own Fixture, whose base makes the
 * QApplication first, and drives the box through setChecked(). Events are processed where a result
 * depends on the layout, because Qt lays out and shows widgets through queued events. The first
 * test also writes a screenshot of each state through checkShot().
 */
#include "gui/widgets/collapsible_group_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

#include "foundation/startup/test_paths.h"
#include "gui/widgets/widgets_test_app.h"

namespace collapsible_group_box_test {

// The application before any widget of the fixture.
struct WithApplication {
    // A base is constructed before the members of the derived struct, so the application exists
    // when the dialog is made; Qt aborts on a widget without one.
    WithApplication() { widgets_test::application(); }
};

// A box of advanced settings as a parameter dialog has one.
struct Fixture : WithApplication {
    // With showFirst false the dialog is neither shown nor laid out, so the box still has the size
    // it was constructed with.
    explicit Fixture(bool showFirst = true) {
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new QLabel("Quality:"));
        box = new CollapsibleGroupBox;
        box->setTitle("Advanced");
        auto* form = new QFormLayout(box);
        limit = new QSpinBox;
        // The range comes before the value: a new spin box ends at 99 and would cut 40000 down to
        // that.
        limit->setRange(0, 1000000);
        limit->setValue(40000);
        form->addRow("Key point limit:", limit);
        form->addRow("Tie point limit:", new QSpinBox);
        form->addRow(new QCheckBox("Adaptive camera model fitting"));
        layout->addWidget(box);
        // Takes up the height that the box gives back when it collapses.
        layout->addStretch();
        if (showFirst) {
            dialog.resize(360, 240);
            dialog.show();
            QApplication::processEvents();
        }
    }

    // Owns the box and everything in it through Qt's parent links, so the two raw pointers below
    // live as long as the fixture.
    QWidget dialog;
    CollapsibleGroupBox* box;
    QSpinBox* limit;
};

// A grab that is neither blank nor of one colour, of the widget's size.
void checkShot(QWidget& widget, const char* name) {
    const QImage shot = widget.grab().toImage();
    // A grab is in device pixels: at a ratio of 2, a 360 by 240 dialog gives a 720 by 480 image.
    EXPECT_EQ(shot.size(), widget.size() * widget.devicePixelRatioF());
    int differing = 0;
    // Counts pixels unlike the top left one. An image of one colour counts 0 and fails the check
    // for more than 100.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            differing += shot.pixel(x, y) != shot.pixel(0, 0);
    EXPECT_GT(differing, 100) << name << " is blank";
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/" + name));
}

TEST(CollapsibleGroupBox, CollapsingHidesContentsAndExpandingRestoresSize) {
    Fixture f;
    EXPECT_TRUE(f.box->isCheckable());
    EXPECT_TRUE(f.box->isChecked());
    EXPECT_EQ(f.box->expandedSize(), QSize(-1, -1));
    EXPECT_EQ(f.box->expandedMaximumHeight(), QWIDGETSIZE_MAX);
    checkShot(f.dialog, "collapsible_group_box_expanded.png");
    const QSize expanded = f.box->size();
    // Stops the test here, since a box no taller than 16 would make the collapse checks below pass
    // without proving anything.
    ASSERT_GT(expanded.height(), CollapsibleGroupBox::kCollapsedHeight);

    f.box->setChecked(false);
    QApplication::processEvents();
    EXPECT_TRUE(f.limit->isHidden());
    // Includes the labels that addRow() made from its strings. isHidden() tells that the child
    // itself was hidden, where isVisible() would also be false for a hidden parent.
    for (QWidget* child : f.box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(child->isHidden()) << child->metaObject()->className();
    EXPECT_EQ(f.box->maximumHeight(), CollapsibleGroupBox::kCollapsedHeight);
    EXPECT_LE(f.box->height(), CollapsibleGroupBox::kCollapsedHeight);
    EXPECT_EQ(f.box->expandedSize(), expanded);
    checkShot(f.dialog, "collapsible_group_box_collapsed.png");

    f.box->setChecked(true);
    QApplication::processEvents();
    EXPECT_TRUE(f.limit->isVisible());
    EXPECT_EQ(f.box->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(f.box->size(), expanded);
    EXPECT_EQ(f.limit->value(), 40000);
}

TEST(CollapsibleGroupBox, UncheckedBeforeLayoutReturnsToItsSizeThen) {
    Fixture f(false);
    const QSize before = f.box->size();
    f.box->setChecked(false);
    EXPECT_EQ(f.box->expandedSize(), before);
    f.dialog.show();
    QApplication::processEvents();
    EXPECT_LE(f.box->height(), CollapsibleGroupBox::kCollapsedHeight);
    EXPECT_FALSE(f.limit->isVisible());

    // No events are processed between this and the size check, so the box has to restore its size
    // within setChecked() and not through a later layout pass.
    f.box->setChecked(true);
    EXPECT_EQ(f.box->size(), before);
    EXPECT_EQ(f.box->maximumHeight(), QWIDGETSIZE_MAX);
}

TEST(CollapsibleGroupBox, WidgetAddedLaterFollowsTheBox) {
    Fixture f;
    f.box->setChecked(false);
    auto* late = new QLineEdit;
    // addRow() makes the line edit a child of the box, while the label below becomes one through
    // its constructor and is in no layout. Both ways have to follow the collapsed state.
    static_cast<QFormLayout*>(f.box->layout())->addRow("Late:", late);
    auto* direct = new QLabel("direct", f.box);
    QApplication::processEvents();
    EXPECT_FALSE(late->isVisible());
    EXPECT_FALSE(direct->isVisible());

    f.box->setChecked(true);
    QApplication::processEvents();
    EXPECT_TRUE(late->isVisible());
    EXPECT_TRUE(direct->isVisible());

    // Added to an expanded, visible box: shown with it, without a show() of its own.
    auto* shown = new QLabel("shown", f.box);
    QApplication::processEvents();
    EXPECT_TRUE(shown->isVisible());
}

}  // namespace collapsible_group_box_test
