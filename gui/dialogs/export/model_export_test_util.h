// A stand-in user for the export dialogs' tests: answers the next modal dialog of a type while the
// returned timer lives (the dialogs have no meta-object of their own, so the type is found with
// dynamic_cast). A dialog the answer leaves open is rejected so that no test hangs. Header-only.
#pragma once

#include <functional>
#include <memory>

#include <QApplication>
#include <QDialog>
#include <QTimer>

namespace model_export_test {

template <class T>
std::unique_ptr<QTimer> answerModal(std::function<void(T&)> answer) {
    auto timer = std::make_unique<QTimer>();
    QTimer* raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, [raw, answer] {
        auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        raw->stop();
        answer(*dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    timer->start(5);
    return timer;
}

}  // namespace model_export_test
