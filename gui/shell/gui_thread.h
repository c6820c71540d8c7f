// Calls that must run on the GUI thread, made from any thread: on the GUI thread the work runs at
// once; from another thread it is queued to the GUI thread and the caller waits until it has run
// there. An error the work raises is raised again in the caller. The GUI thread must be
// processing events (its event loop, a modal dialog, a processEvents loop) for a waiting caller
// to go on, and must never wait for that caller.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

class QObject;

namespace gui_thread {

// Whether the calling thread is the application's GUI thread (true without an application).
bool isGuiThread();

// Runs work on the GUI thread and waits for it.
void run(const std::function<void()>& work);

// The same for work that returns a value.
template <typename Work>
auto call(Work&& work) -> decltype(work()) {
    using Result = decltype(work());
    if constexpr (std::is_void_v<Result>) {
        run(std::forward<Work>(work));
    } else {
        Result result{};
        run([&] { result = work(); });
        return result;
    }
}

// The object (living on the GUI thread) on which calls from other threads arrive, as queued
// meta-calls; made by the first call from another thread.
QObject* relay();

}  // namespace gui_thread
