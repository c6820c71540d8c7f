#include "gui/shell/gui_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QThread>

#include "gui/shell/shell_test_application.h"

namespace gui_thread_test {

TEST(GuiThread, CallsFromAnotherThreadRunOnTheGuiThreadAndBringBackResultAndError) {
    shell_test::application();
    QThread* gui = QCoreApplication::instance()->thread();
    EXPECT_TRUE(gui_thread::isGuiThread());
    EXPECT_EQ(gui_thread::call([] { return QThread::currentThread(); }), gui);

    std::atomic<bool> done{false};
    QThread* ranOn = nullptr;
    std::string error;
    bool workerIsGui = true;
    std::thread worker([&] {
        workerIsGui = gui_thread::isGuiThread();
        ranOn = gui_thread::call([] { return QThread::currentThread(); });
        try {
            gui_thread::run([] { throw std::runtime_error("from the GUI thread"); });
        } catch (const std::runtime_error& raised) {
            error = raised.what();
        }
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_FALSE(workerIsGui);
    EXPECT_EQ(ranOn, gui);
    EXPECT_EQ(error, "from the GUI thread");
    EXPECT_EQ(gui_thread::relay()->thread(), gui);
}

}  // namespace gui_thread_test
