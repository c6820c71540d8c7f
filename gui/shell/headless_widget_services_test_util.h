// Headless services that also run the interface's widget dialogs from a script: each dialog is
// recorded in dialogsShown by its object name, handed to widgetDialogEdit (where a test clicks,
// types or takes a screenshot), then accepted or rejected by the next entry of dialogAnswers
// (accepted when empty) through accept() or reject().
#pragma once

#include <functional>

#include "commands/headless_ui_services.h"
#include "gui/shell/shell_ui_services.h"

class HeadlessWidgetServices : public HeadlessUiServices, public WidgetDialogRunner {
public:
    using HeadlessUiServices::HeadlessUiServices;

    std::function<void(QDialog& dialog)> widgetDialogEdit;

    bool execWidgetDialog(QDialog& dialog) override {
        return answerWidgetDialog(*this, dialog, widgetDialogEdit);
    }
};
