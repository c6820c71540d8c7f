// Lets tests answer the message boxes, input dialogs and file dialogs without a modal loop. While a
// hook is installed, every box and input dialog is built as it would be shown and handed to the
// hook, and every file dialog's request (with its start location worked out from the folder
// memory) is answered by the hook; folder memory is then updated from the answer as after a real
// dialog.
#pragma once

#include <deque>
#include <vector>

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QVariant>

class QThread;
class QWidget;

struct FileDialogRequest {
    enum Kind { Directory, OpenFile, OpenFiles, SaveFile };
    Kind kind = OpenFile;
    QWidget* parent = nullptr;
    QString caption;
    // The folder the dialog opens in, followed by "/" and the default name for a save with one.
    QString location;
    QString filter;
    // On entry the filter to preselect (empty when the caller passed none); a hook may replace it
    // with the filter "chosen", which goes back to the caller.
    QString selectedFilter;
    QFileDialog::Options options;
};

class DialogTestHook {
public:
    virtual ~DialogTestHook();
    // The button "pressed" on the fully set-up box.
    virtual QMessageBox::StandardButton answerMessageBox(QMessageBox& box) = 0;
    // The paths "chosen" (at most one except for OpenFiles); empty for a cancel.
    virtual QStringList answerFileDialog(FileDialogRequest& request) = 0;
    // Whether the fully set-up input dialog was accepted; the hook may set its value first. A
    // hook that does not answer them cancels.
    virtual bool answerInputDialog(QInputDialog& dialog);
};

// The installed hook; none outside tests. GUI thread only, like the dialogs.
DialogTestHook* dialogTestHook();
// Installs hook (null removes it) and returns the one installed before.
DialogTestHook* setDialogTestHook(DialogTestHook* hook);

// A hook that records what was asked and answers from queues, installed while it lives (the
// previous hook comes back after it). Empty queues answer: the box's default button (NoButton
// when none), a cancelled file dialog, the selected filter left as it was, a cancelled input
// dialog.
class ScriptedDialogs : public DialogTestHook {
public:
    struct Box {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        QWidget* parent;
        QString details;  // the detailed text, shown on request
        Qt::TextFormat textFormat = Qt::AutoText;
    };

    // An input dialog as shown, and the thread it was shown on.
    struct Input {
        QInputDialog::InputMode mode;
        QString title;
        QString label;
        QWidget* parent;
        int intValue, intMinimum, intMaximum, intStep;
        double doubleValue, doubleMinimum, doubleMaximum;
        int doubleDecimals;
        QString textValue;
        QLineEdit::EchoMode echoMode;
        QThread* thread;
    };

    ScriptedDialogs();
    ~ScriptedDialogs() override;
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    std::deque<QMessageBox::StandardButton> buttonAnswers;
    std::deque<QStringList> fileAnswers;
    std::deque<QString> filterAnswers;
    // The value entered (an int, a double or a text, by the dialog's mode); an invalid value
    // cancels.
    std::deque<QVariant> inputAnswers;

    std::vector<Box> boxes;
    std::vector<FileDialogRequest> fileRequests;
    std::vector<Input> inputs;
    // The threads the boxes and file dialogs were shown on, in the order of each list.
    std::vector<QThread*> boxThreads;
    std::vector<QThread*> fileThreads;

    QMessageBox::StandardButton answerMessageBox(QMessageBox& box) override;
    QStringList answerFileDialog(FileDialogRequest& request) override;
    bool answerInputDialog(QInputDialog& dialog) override;

private:
    DialogTestHook* previous_;
};
