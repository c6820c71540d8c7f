// Change signals of the document model: variadic signals whose slots are member functions of
// listener objects or plain callables.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace sigslot {

namespace detail {

// Shared between a connection and whatever may end it (its owner, a handle, the signal).
struct ConnectionState {
    std::atomic<bool> connected{true};
};

// Liveness of a listener; connections hold it weakly so that a dead listener needs no
// bookkeeping in the signals it was connected to (static signals may outlive it or die first).
struct OwnerState {
    std::atomic<bool> alive{true};
};

}  // namespace detail

// Base of a listener whose member-function slots end when it is destroyed. The destructor only
// marks the listener dead: a signal emitted on another thread may already have taken its slot
// list, so a listener destroyed while other threads emit must call disconnect_all() first and
// make sure no emission is in flight.
class has_slots {
public:
    has_slots() : state_(std::make_shared<detail::OwnerState>()) {}
    // A copy starts without connections.
    has_slots(const has_slots&) : has_slots() {}
    has_slots& operator=(const has_slots&) { return *this; }
    virtual ~has_slots() { disconnect_all(); }

    // Ends every connection of this listener on every signal.
    void disconnect_all() { state_->alive = false; }

private:
    template <class...>
    friend class signal;
    std::shared_ptr<detail::OwnerState> state_;
};

// Handle of one connection; copies refer to the same connection. Dropping the handle leaves the
// connection in place.
class connection {
public:
    connection() = default;
    bool connected() const { return state_ && state_->connected; }
    void disconnect() {
        if (state_)
            state_->connected = false;
    }

private:
    template <class...>
    friend class signal;
    explicit connection(std::shared_ptr<detail::ConnectionState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ConnectionState> state_;
};

// A signal carrying Args. connect, disconnect and emit may be called from any thread at once.
// emit calls the connections live at its start in connection order, synchronously on the
// calling thread and with no lock held, so slots may connect, disconnect or emit again; a
// connection ended before its turn is skipped.
template <class... Args>
class signal {
public:
    using slot_type = std::function<void(Args...)>;

    signal() = default;
    signal(const signal&) = delete;
    signal& operator=(const signal&) = delete;

    // Connects owner->method; the connection ends with the owner (see has_slots).
    template <class T>
    connection connect(T* owner, void (T::*method)(Args...)) {
        static_assert(std::is_base_of<has_slots, T>::value, "slot owners derive from sigslot::has_slots");
        return add(owner->has_slots::state_, [owner, method](Args... args) { (owner->*method)(args...); });
    }

    // Connects a callable without an owner; it stays until disconnected through the handle or
    // disconnect_all.
    connection connect(slot_type slot) { return add(nullptr, std::move(slot)); }

    // Ends every connection of owner on this signal.
    void disconnect(const has_slots* owner) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : entries_)
            if (entry->owner.lock() == owner->state_)
                entry->state->connected = false;
        prune();
    }

    void disconnect_all() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : entries_)
            entry->state->connected = false;
        entries_.clear();
    }

    // The number of live connections.
    std::size_t slot_count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), live));
    }

    void emit(Args... args) const {
        std::vector<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries = entries_;
        }
        for (const auto& entry : entries) {
            if (!live(entry))
                continue;
            entry->slot(args...);
        }
    }
    void operator()(Args... args) const { emit(args...); }

private:
    struct Entry {
        std::shared_ptr<detail::ConnectionState> state;
        bool owned = false;
        std::weak_ptr<detail::OwnerState> owner;
        slot_type slot;
    };

    static bool live(const std::shared_ptr<Entry>& entry) {
        if (!entry->state->connected)
            return false;
        if (!entry->owned)
            return true;
        const auto owner = entry->owner.lock();
        return owner && owner->alive;
    }

    connection add(const std::shared_ptr<detail::OwnerState>& owner, slot_type slot) {
        auto entry = std::make_shared<Entry>();
        entry->state = std::make_shared<detail::ConnectionState>();
        entry->owned = owner != nullptr;
        entry->owner = owner;
        entry->slot = std::move(slot);
        std::lock_guard<std::mutex> lock(mutex_);
        prune();
        entries_.push_back(entry);
        return connection(entry->state);
    }

    // Drops ended connections; called under the lock.
    void prune() {
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [](const std::shared_ptr<Entry>& e) { return !live(e); }),
                       entries_.end());
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace sigslot
