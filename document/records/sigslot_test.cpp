/*
 * Exercises signals and their connections through listeners and lambdas that write to a log, so
 * that a check can compare what ran, and in which order, with an expected list. The first three
 * tests run on one thread and cover call order, the ways a connection ends, and slots that change
 * the signal during its own emission. The last connects and emits from four threads, where the sum
 * of the calls can only be bounded until the threads have joined.
 */
#include "document/records/sigslot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Listener : sigslot::has_slots {
    explicit Listener(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    void onValue(int value, const std::string& text) {
        log->push_back(name + ":" + std::to_string(value) + text);
    }
    std::vector<std::string>* log;
    std::string name;
};

TEST(Sigslot, EmitCallsEveryConnectionInConnectionOrder) {
    sigslot::signal<int, const std::string&> changed;
    std::vector<std::string> log;
    Listener a(&log, "a"), b(&log, "b");
    // b connects before a although a is declared first, so the expected log tells connection order
    // from declaration order.
    changed.connect(&b, &Listener::onValue);
    changed.connect(
        [&log](int value, const std::string& text) { log.push_back("f:" + std::to_string(value) + text); });
    changed.connect(&a, &Listener::onValue);
    changed(7, "x");
    changed.emit(8, "y");
    EXPECT_EQ(log, (std::vector<std::string>{"b:7x", "f:7x", "a:7x", "b:8y", "f:8y", "a:8y"}));
    EXPECT_EQ(changed.slot_count(), 3u);
}

TEST(Sigslot, ConnectionsEndWithTheirOwnerOrOnRequest) {
    sigslot::signal<int, const std::string&> changed;
    std::vector<std::string> log;
    auto a = std::make_unique<Listener>(&log, "a");
    Listener b(&log, "b"), c(&log, "c");
    changed.connect(a.get(), &Listener::onValue);
    changed.connect(&b, &Listener::onValue);
    changed.connect(&c, &Listener::onValue);
    // A lambda has no listener object whose end could close its connection, so the test keeps the
    // returned handle.
    sigslot::connection free = changed.connect([&log](int, const std::string&) { log.push_back("f"); });

    a.reset();  // dies without telling the signal
    changed.disconnect(&b);
    EXPECT_TRUE(free.connected());
    changed(1, "");
    EXPECT_EQ(log, (std::vector<std::string>{"c:1", "f"}));
    EXPECT_EQ(changed.slot_count(), 2u);

    free.disconnect();
    EXPECT_FALSE(free.connected());
    c.disconnect_all();
    log.clear();
    changed(2, "");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(changed.slot_count(), 0u);

    // A listener may outlive the signal it was connected to.
    Listener late(&log, "late");
    {
        sigslot::signal<int, const std::string&> shortLived;
        shortLived.connect(&late, &Listener::onValue);
    }
    changed.connect(&late, &Listener::onValue);
    changed.disconnect_all();
    changed(3, "");
    EXPECT_TRUE(log.empty());
}

TEST(Sigslot, SlotsMayChangeTheSignalWhileItEmits) {
    sigslot::signal<> fired;
    std::vector<std::string> log;
    // Declared ahead of the first slot, which captures it by reference, and assigned before the
    // first emission runs that slot.
    sigslot::connection second;
    fired.connect([&] {
        log.push_back("first");
        second.disconnect();                             // ended before its turn: skipped
        fired.connect([&] { log.push_back("added"); });  // live only from the next emission
    });
    second = fired.connect([&] { log.push_back("second"); });
    fired();
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));
    log.clear();
    fired();
    // The first slot runs again and connects one more slot, which has to wait in its turn, so
    // "added" appears once.
    EXPECT_EQ(log, (std::vector<std::string>{"first", "added"}));
}

TEST(Sigslot, ConnectAndEmitFromSeveralThreads) {
    sigslot::signal<int> counted;
    std::atomic<long> total{0};
    constexpr int kThreads = 4, kEmits = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // A thread connects before it emits, so its 500 emissions reach at least its own slot:
            // the sum is at least 4 * 500 = 2000, and at most 4 * 2000 = 8000.
            counted.connect([&total](int v) { total += v; });
            for (int i = 0; i < kEmits; ++i)
                counted(1);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counted.slot_count(), static_cast<std::size_t>(kThreads));
    // Every emission reaches between one and all four connections.
    EXPECT_GE(total.load(), kThreads * kEmits);
    EXPECT_LE(total.load(), kThreads * kThreads * kEmits);
    total = 0;
    counted(1);
    EXPECT_EQ(total.load(), kThreads);
}

}  // namespace
