#include "gui/shell/dialog_test_hook.h"

#include <atomic>

#include <QAbstractButton>
#include <QPushButton>

namespace dialog_test_hook {
std::atomic<DialogTestHook*> installed{nullptr};
}  // namespace dialog_test_hook

DialogTestHook::~DialogTestHook() = default;

DialogTestHook* dialogTestHook() {
    return dialog_test_hook::installed.load();
}

DialogTestHook* setDialogTestHook(DialogTestHook* hook) {
    return dialog_test_hook::installed.exchange(hook);
}

ScriptedDialogs::ScriptedDialogs() : previous_(setDialogTestHook(this)) {}

ScriptedDialogs::~ScriptedDialogs() {
    setDialogTestHook(previous_);
}

QMessageBox::StandardButton ScriptedDialogs::answerMessageBox(QMessageBox& box) {
    QPushButton* preselected = box.defaultButton();
    const QMessageBox::StandardButton defaultButton =
        preselected ? box.standardButton(preselected) : QMessageBox::NoButton;
    boxes.push_back({box.icon(), box.windowTitle(), box.text(), box.standardButtons(), defaultButton,
                     box.parentWidget(), box.detailedText()});
    if (buttonAnswers.empty())
        return defaultButton;
    const QMessageBox::StandardButton answer = buttonAnswers.front();
    buttonAnswers.pop_front();
    return answer;
}

QStringList ScriptedDialogs::answerFileDialog(FileDialogRequest& request) {
    fileRequests.push_back(request);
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
