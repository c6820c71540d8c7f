// The plain message box on the display: a text that looks like markup (a file named with '<' and
// '&') is shown as given, by the box itself and through the modal road the programs' seams take.
#include "gui/shell/plain_message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>

#include "foundation/startup/test_paths.h"

namespace plain_message_box_test {

QApplication& application() {
    static int argc = 1;
    static char name[] = "lumak_message_box_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A name Qt's automatic format takes for markup: bold, an entity and a tag it would drop.
const QString kText = QStringLiteral(
    "<b>R&amp;D</b> <i>plan</i>.lkz is open in another window (lumak, process 41 on <host>) and cannot be "
    "replaced. Choose another name.");

// The label that shows the box's text.
const QLabel* textLabel(const QMessageBox& box) {
    return box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
}

TEST(PlainMessageBox, ShowsATextThatLooksLikeMarkupAsGiven) {
    application();
    PlainMessageBox box(QMessageBox::Warning, QStringLiteral("Velmoro Lumakorde"), kText, QMessageBox::Ok);
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    box.show();
    QCoreApplication::processEvents();
    const QLabel* label = textLabel(box);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), kText);
    EXPECT_TRUE(box.grab().toImage().save(QString::fromUtf8(LUMAK_SCREENSHOT_DIR) +
                                          QStringLiteral("/plain_message_box.png")));

    // A box given its text later, as the seams' questions are set up, keeps it plain too.
    PlainMessageBox later(nullptr);
    later.setText(kText);
    EXPECT_EQ(later.textFormat(), Qt::PlainText);
}

// The modal road of the seams (lens, viewer, monitor): the box shown is plain, its default button
// preselected, and the answer is the button pressed.
TEST(PlainMessageBox, TheModalBoxIsPlainAndAnswersWithTheButtonPressed) {
    application();
    struct Seen {
        bool found = false;
        Qt::TextFormat format = Qt::AutoText;
        QString text;
        QString title;
        QMessageBox::StandardButton preselected = QMessageBox::NoButton;
    } seen;
    // Posted before the box's own loop runs: it is delivered once the box is shown.
    QMetaObject::invokeMethod(
        &application(),
        [&seen] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible())
                    continue;
                seen.found = true;
                seen.format = textLabel(*box) ? textLabel(*box)->textFormat() : box->textFormat();
                seen.text = textLabel(*box) ? textLabel(*box)->text() : QString();
                seen.title = box->windowTitle();
                seen.preselected = box->standardButton(box->defaultButton());
                box->grab().toImage().save(QString::fromUtf8(LUMAK_SCREENSHOT_DIR) +
                                           QStringLiteral("/plain_message_box_question.png"));
                box->button(QMessageBox::Yes)->click();
            }
        },
        Qt::QueuedConnection);
    const QMessageBox::StandardButton answer =
        execPlainMessageBox(QMessageBox::Question, nullptr, QStringLiteral("Velmoro Lens"), kText,
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    ASSERT_TRUE(seen.found) << "no message box was shown";
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(seen.text, kText);
    EXPECT_EQ(seen.title, "Velmoro Lens");
    EXPECT_EQ(seen.preselected, QMessageBox::No);
    EXPECT_EQ(answer, QMessageBox::Yes);
}

}  // namespace plain_message_box_test
