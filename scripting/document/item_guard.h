// The boundary of the document items' entry points: a native exception that escapes an operation
// becomes an interpreter error with its own text (MemoryError for an allocation failure,
// ValueError for a value out of its domain, RuntimeError for the rest), and the entry returns the
// failure result of its kind (null, or -1 for setters), so no call fails without an exception and
// no setter reports success after a failure.
#pragma once

#include <exception>

#include "scripting/script_object.h"

namespace scripting {

// Sets the error for a native exception (unless one is already pending); null error: unknown.
void setItemFailure(const std::exception* error);

template <auto F>
struct ItemGuard;
template <class Result, class... Args, Result (*F)(Args...)>
struct ItemGuard<F> {
    static Result call(Args... args) noexcept {
        try {
            return F(args...);
        } catch (const std::exception& error) {
            setItemFailure(&error);
        } catch (...) {
            setItemFailure(nullptr);
        }
        return failedResult<Result>();
    }
};

template <auto F>
void* itemGuarded() {
    return reinterpret_cast<void*>(&ItemGuard<F>::call);
}
template <auto F>
PyCFunction itemMethod() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ItemGuard<F>::call));
}
template <auto F>
getter itemGetter() {
    return &ItemGuard<F>::call;
}
template <auto F>
setter itemSetter() {
    return &ItemGuard<F>::call;
}

}  // namespace scripting
