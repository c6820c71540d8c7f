#include "gui/shell/gui_thread.h"

#include <exception>
#include <mutex>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace gui_thread {

bool isGuiThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}

QObject* relay() {
    static std::once_flag made;
    // Kept for the process's life: a late caller must never find it gone.
    static QObject* object = nullptr;
    std::call_once(made, [] {
        object = new QObject;
        if (const QCoreApplication* application = QCoreApplication::instance())
            object->moveToThread(application->thread());
    });
    return object;
}

void run(const std::function<void()>& work) {
    if (isGuiThread()) {
        work();
        return;
    }
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        relay(),
        [&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error)
        std::rethrow_exception(error);
}

}  // namespace gui_thread
