/*
 * Keeps one process-wide pointer to the installed dialog hook and implements the scripted hook
 * that records each dialog it is handed and answers from queues. A ScriptedDialogs object installs
 * itself when built and puts the earlier hook back when destroyed, so nested ones have to end in
 * reverse order. Each answer method records first and then takes the front of its queue, so a
 * dialog that finds the queue empty is still recorded.
 */
#include "gui/shell/dialog_test_hook.h"

#include <atomic>

#include <QAbstractButton>
#include <QPushButton>
#include <QThread>

namespace dialog_test_hook {
std::atomic<DialogTestHook*> installed{nullptr};
}  // namespace dialog_test_hook

DialogTestHook::~DialogTestHook() = default;

bool DialogTestHook::answerInputDialog(QInputDialog&) {
    return false;
}

DialogTestHook* dialogTestHook() {
    return dialog_test_hook::installed.load();
}

DialogTestHook* setDialogTestHook(DialogTestHook* hook) {
    return dialog_test_hook::installed.exchange(hook);
}

// previous_ is declared after the queues and lists, so these are already built when this object
// becomes reachable as the hook.
ScriptedDialogs::ScriptedDialogs() : previous_(setDialogTestHook(this)) {}

ScriptedDialogs::~ScriptedDialogs() {
    setDialogTestHook(previous_);
}

QMessageBox::StandardButton ScriptedDialogs::answerMessageBox(QMessageBox& box) {
    // A box without a default button gives null here, which is recorded and answered as NoButton.
    QPushButton* preselected = box.defaultButton();
    const QMessageBox::StandardButton defaultButton =
        preselected ? box.standardButton(preselected) : QMessageBox::NoButton;
    boxes.push_back({box.icon(), box.windowTitle(), box.text(), box.standardButtons(), defaultButton,
                     box.parentWidget(), box.detailedText(), box.textFormat()});
    boxThreads.push_back(QThread::currentThread());
    if (buttonAnswers.empty())
        return defaultButton;
    const QMessageBox::StandardButton answer = buttonAnswers.front();
    buttonAnswers.pop_front();
    return answer;
}

QStringList ScriptedDialogs::answerFileDialog(FileDialogRequest& request) {
    // Copied before the filter is replaced below, so the record keeps the filter the caller
    // preselected.
    fileRequests.push_back(request);
    fileThreads.push_back(QThread::currentThread());
    // The filter queue moves on independently of the file queue: a dialog cancelled for want of a
    // file answer still uses up a filter.
    if (!filterAnswers.empty()) {
        request.selectedFilter = filterAnswers.front();
        filterAnswers.pop_front();
    }
    if (fileAnswers.empty())
        return {};
    QStringList answer = fileAnswers.front();
    fileAnswers.pop_front();
    return answer;
}

bool ScriptedDialogs::answerInputDialog(QInputDialog& dialog) {
    inputs.push_back({dialog.inputMode(), dialog.windowTitle(), dialog.labelText(), dialog.parentWidget(),
                      dialog.intValue(), dialog.intMinimum(), dialog.intMaximum(), dialog.intStep(),
                      dialog.doubleValue(), dialog.doubleMinimum(), dialog.doubleMaximum(),
                      dialog.doubleDecimals(), dialog.textValue(), dialog.textEchoMode(),
                      QThread::currentThread()});
    if (inputAnswers.empty())
        return false;
    const QVariant answer = inputAnswers.front();
    inputAnswers.pop_front();
    // An invalid value is taken off the queue before it cancels, so the next dialog gets the
    // answer after it.
    if (!answer.isValid())
        return false;
    switch (dialog.inputMode()) {
        case QInputDialog::IntInput:
            dialog.setIntValue(answer.toInt());
            break;
        case QInputDialog::DoubleInput:
            dialog.setDoubleValue(answer.toDouble());
            break;
        case QInputDialog::TextInput:
            dialog.setTextValue(answer.toString());
            break;
    }
    return true;
}
