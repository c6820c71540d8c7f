/*
 * Checks, with a FakeUi that records the boxes instead of showing them, which parent, kind,
 * buttons and title reach the services. It also checks that the main window pointer falls back to
 * null and that a translator changes a box's text but not its title.
 */
#include "viewer/gui/message_boxes.h"

#include <gtest/gtest.h>

#include <QTranslator>
#include <QWidget>

#include "viewer/gui/gui_test_support.h"

TEST(ViewerMessageBoxes, TitledAndParentedByTheMainWindowWhenThereIsOne) {
    gui_test::application();
    gui_test::FakeUi ui;
    // The pointer is shared by the whole process, so this test needs the tests run before it to
    // leave no window set.
    ASSERT_EQ(viewer::mainWindow(), nullptr);
    viewer::showWarning(ui, viewer::mainWindow(), "Can't open dataset");
    {
        // The scope destroys the window without a setMainWindow(nullptr), leaving the reset to the
        // QPointer alone.
        QWidget window;
        viewer::setMainWindow(&window);
        viewer::askQuestion(ui, viewer::mainWindow(), "Go on?", QMessageBox::Yes | QMessageBox::No);
        viewer::showInformation(ui, viewer::mainWindow(), "Done");
    }
    // The window gone, the pointer does not dangle.
    EXPECT_EQ(viewer::mainWindow(), nullptr);
    // An ASSERT, since the indexing below would run past the end if a box were missing.
    ASSERT_EQ(ui.boxes.size(), 3u);
    EXPECT_EQ(ui.boxes[0].parent, nullptr);
    EXPECT_EQ(ui.boxes[0].kind, viewer::ViewerUi::Box::Warning);
    EXPECT_EQ(ui.boxes[0].buttons, QMessageBox::Ok);
    EXPECT_NE(ui.boxes[1].parent, nullptr);
    EXPECT_EQ(ui.boxes[1].kind, viewer::ViewerUi::Box::Question);
    EXPECT_EQ(ui.boxes[2].kind, viewer::ViewerUi::Box::Information);
    for (const auto& box : ui.boxes)
        EXPECT_EQ(box.title, "Velmoro Viewer");
}

TEST(ViewerMessageBoxes, TitleIsNotTranslated) {
    gui_test::application();
    // A translator that would turn every text into another language's.
    struct Everything : QTranslator {
        // A QTranslator with no file loaded calls itself empty; this one answers for every text.
        bool isEmpty() const override { return false; }
        QString translate(const char*, const char* source, const char*, int) const override {
            return QString("übersetzt ") + source;
        }
    } translator;
    QCoreApplication::installTranslator(&translator);
    gui_test::FakeUi ui;
    viewer::showWarning(ui, nullptr, QCoreApplication::translate("Errors", "Can't open dataset"));
    QCoreApplication::removeTranslator(&translator);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].title, "Velmoro Viewer");
    EXPECT_EQ(ui.boxes[0].text, "übersetzt Can't open dataset");
}
