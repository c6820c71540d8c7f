/*
 * Runs the message box functions against scripted answers instead of a user, and checks both what
 * they return and how each box was set up. The answers are queued first, the calls use them up in
 * order, and the recorded boxes are then compared row by row with a table in the same order as the
 * calls.
 */
#include "gui/shell/message_boxes.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"

namespace message_boxes_test {

TEST(MessageBoxes, EachCarriesTheProductTitleItsIconButtonsAndParent) {
    // Comes first because Qt needs its application object before any widget is made.
    shell_test::application();
    QWidget window;
    ScriptedDialogs dialogs;
    // One answer for each of the next four calls. Yes and Cancel differ from the default buttons
    // of their questions (No and Save), so a function that merely returned its default would fail.
    dialogs.buttonAnswers = {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Cancel};

    EXPECT_EQ(showInformation(&window, "Done."), QMessageBox::Ok);
    EXPECT_EQ(showWarning(&window, "Failed to launch help."), QMessageBox::Ok);
    EXPECT_EQ(askQuestion(&window, "Remove?"), QMessageBox::Yes);
    // Covers explicit buttons, an explicit default and a null parent, where the question above
    // relies on the declared defaults.
    EXPECT_EQ(askQuestion(nullptr, "Save?", QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                          QMessageBox::Save),
              QMessageBox::Cancel);

    struct Expected {
        QMessageBox::Icon icon;
        const char* text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        QWidget* parent;
    };
    const Expected expected[] = {
        {QMessageBox::Information, "Done.", QMessageBox::Ok, QMessageBox::NoButton, &window},
        {QMessageBox::Warning, "Failed to launch help.", QMessageBox::Ok, QMessageBox::NoButton, &window},
        // A question defaults to No, so that Return never confirms.
        {QMessageBox::Question, "Remove?", QMessageBox::Yes | QMessageBox::No, QMessageBox::No, &window},
        {QMessageBox::Question, "Save?", QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
         QMessageBox::Save, nullptr},
    };
    // Stops the test on a wrong count, since the loop below indexes the recorded boxes by table
    // row.
    ASSERT_EQ(dialogs.boxes.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const ScriptedDialogs::Box& box = dialogs.boxes[i];
        // The title is spelled out rather than taken from kTitle, so a change to the constant
        // shows up here.
        EXPECT_EQ(box.title, "Velmoro Lumakorde") << i;
        EXPECT_EQ(box.icon, expected[i].icon) << i;
        EXPECT_EQ(box.text, expected[i].text) << i;
        EXPECT_EQ(box.buttons, expected[i].buttons) << i;
        EXPECT_EQ(box.defaultButton, expected[i].defaultButton) << i;
        EXPECT_EQ(box.parent, expected[i].parent) << i;
        // A file name with '<' or '&' is shown as given, never as markup.
        EXPECT_EQ(box.textFormat, Qt::PlainText) << i;
    }

    // A warning with details: OK only, the details kept for the user to unfold.
    showWarningDetails(&window, "Can't upload model: Invalid API key.", "{\"detail\":\"bad token\"}");
    // The four boxes above plus this one make five, so back() below is the box with details.
    ASSERT_EQ(dialogs.boxes.size(), std::size(expected) + 1);
    const ScriptedDialogs::Box& detailed = dialogs.boxes.back();
    EXPECT_EQ(detailed.icon, QMessageBox::Warning);
    EXPECT_EQ(detailed.title, "Velmoro Lumakorde");
    EXPECT_EQ(detailed.buttons, QMessageBox::Ok);
    EXPECT_EQ(detailed.details, "{\"detail\":\"bad token\"}");
    EXPECT_EQ(detailed.parent, &window);
    EXPECT_EQ(detailed.textFormat, Qt::PlainText);

    // Without a scripted answer the box gives its default button.
    EXPECT_EQ(askQuestion(&window, "Continue?", QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
              QMessageBox::No);
}

}  // namespace message_boxes_test
