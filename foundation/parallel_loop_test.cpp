#include "foundation/parallel_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace parallel {
namespace {

// An exception on one iteration reaches the caller unchanged after the loop; the other pieces
// still run, and the failing piece skips the rest of itself.
TEST(ParallelLoopTest, FirstExceptionIsRaisedAfterTheLoop) {
    for (int threads : {1, 4}) {
        std::vector<int> visited(100, 0);
        try {
            parallelFor(threads, 0, 100, [&](std::int64_t i, int thread) {
                EXPECT_LT(thread, threads);
                visited[static_cast<std::size_t>(i)] = 1;
                if (i == 10) {
                    throw std::runtime_error("Edge not set 1");
                }
            });
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Edge not set 1");
        }
        EXPECT_EQ(visited[11], 0) << threads;  // 10 and 11 share a piece
        if (threads == 4) {
            EXPECT_EQ(visited[99], 1);
        }
    }
    // Empty and reversed ranges run nothing.
    int calls = 0;
    parallelFor(3, 5, 5, [&](std::int64_t, int) { ++calls; });
    parallelFor(3, 5, 2, [&](std::int64_t, int) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// The same terms give the same bits at any thread count, and terms may update their own data.
// heard runs on the calling thread only, between its pieces (between every step iterations on one
// thread), and every iteration runs once; what heard raises ends the loop early and reaches the
// caller. The other threads' pieces wait for the first report, so that the calling thread takes
// more than one piece.
TEST(ParallelLoopTest, HeardLoopsReportOnTheCallerAndStopAtItsException) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> heard{0};
    const auto waitForAReport = [&] {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::this_thread::get_id() != caller && heard.load() == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), bound) << "no report from the calling thread";
            std::this_thread::yield();
        }
    };
    for (int threads : {1, 4}) {
        heard = 0;
        std::vector<std::atomic<int>> visited(1000);
        parallelForHeard(
            threads, 0, 1000, 10,
            [&] {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                ++heard;
            },
            [&](std::int64_t i) {
                waitForAReport();
                ++visited[static_cast<std::size_t>(i)];
            });
        for (const auto& v : visited)
            EXPECT_EQ(v.load(), 1) << threads;
        if (threads == 1)
            EXPECT_EQ(heard.load(), 99);
        else
            EXPECT_GE(heard.load(), 1);

        heard = 0;
        std::atomic<std::int64_t> ran{0};
        EXPECT_THROW(parallelForHeard(
                         threads, 0, 1000, 10,
                         [&] {
                             ++heard;
                             throw std::runtime_error("cancelled");
                         },
                         [&](std::int64_t) {
                             waitForAReport();
                             ++ran;
                         }),
                     std::runtime_error);
        EXPECT_EQ(heard.load(), 1) << threads;
        // The calling thread's piece after the report never runs; on one thread nothing after it.
        if (threads == 1)
            EXPECT_EQ(ran.load(), 10);
        else
            EXPECT_LE(ran.load(), 1000 - 32);
    }
}

TEST(ParallelLoopTest, OrderedSumDoesNotDependOnTheThreads) {
    const std::int64_t count = 3 * orderedSumBlock + 17;
    std::vector<float> terms(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        terms[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(0.1 * i) * 1e3);
    }
    std::vector<float> squares(terms.size(), 0.0f);
    const float one = orderedSum<float>(1, count, [&](std::int64_t i) {
        squares[static_cast<std::size_t>(i)] =
            terms[static_cast<std::size_t>(i)] * terms[static_cast<std::size_t>(i)];
        return terms[static_cast<std::size_t>(i)];
    });
    for (int threads : {2, 3, 8}) {
        const float many = orderedSum<float>(
            threads, count, [&](std::int64_t i) { return terms[static_cast<std::size_t>(i)]; });
        EXPECT_EQ(one, many) << threads;
    }
    double exact = 0;
    for (float t : terms) {
        exact += t;
    }
    EXPECT_NEAR(one, exact, 1e-5 * std::fabs(exact));
    EXPECT_EQ(squares[5], terms[5] * terms[5]);
    EXPECT_EQ(orderedSum<double>(4, 0, [](std::int64_t) { return 1.0; }), 0.0);
}

// Records are committed on the calling thread in iteration order (each iteration's in the order it
// made them), whatever the thread count; after a failure nothing is committed.
TEST(ParallelLoopTest, OrderedCommitFollowsTheIterations) {
    for (const int threads : {1, 3, 8}) {
        std::vector<int> committed;
        parallelForOrdered<int>(
            threads, 0, 50,
            [](std::int64_t i, int, std::vector<int>& records) {
                for (int k = 0; k < static_cast<int>(i % 3); ++k) {
                    records.push_back(static_cast<int>(10 * i + k));
                }
            },
            [&](int record) { committed.push_back(record); });
        std::vector<int> expected;
        for (int i = 0; i < 50; ++i) {
            for (int k = 0; k < i % 3; ++k) {
                expected.push_back(10 * i + k);
            }
        }
        EXPECT_EQ(committed, expected) << threads;

        committed.clear();
        EXPECT_THROW(parallelForOrdered<int>(
                         threads, 0, 50,
                         [](std::int64_t i, int, std::vector<int>& records) {
                             records.push_back(static_cast<int>(i));
                             if (i == 40) {
                                 throw std::runtime_error("Failed to close loop");
                             }
                         },
                         [&](int record) { committed.push_back(record); }),
                     std::runtime_error);
        EXPECT_TRUE(committed.empty());
    }
}

// A loop ends when its pieces have, not when every helper has come: with every helper held by
// another loop, the caller works through all pieces alone. A loop inside a piece runs on that
// piece's thread as thread 0.
TEST(ParallelLoopTest, LoopDoesNotWaitForBusyHelpers) {
    using namespace std::chrono_literals;
    constexpr int team = 64;
    std::atomic<int> entered{0};
    std::atomic<bool> released{false};
    std::atomic<int> timedOut{0};
    std::thread holder([&] {
        parallelFor(team, 0, 8 * team, [&](std::int64_t, int) {
            ++entered;
            const auto until = std::chrono::steady_clock::now() + 20s;
            while (!released && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(1ms);
            }
            if (!released) {
                ++timedOut;
            }
        });
    });
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (entered < team && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(entered, team);

    std::vector<int> visited(1000, 0);
    parallelFor(team, 0, 1000, [&](std::int64_t i, int thread) {
        EXPECT_EQ(thread, 0);
        int inner = 0;
        parallelFor(team, 0, 100, [&](std::int64_t, int innerThread) {
            EXPECT_EQ(innerThread, 0);
            ++inner;
        });
        visited[static_cast<std::size_t>(i)] = inner;
    });
    released = true;
    holder.join();
    EXPECT_EQ(timedOut, 0);
    EXPECT_EQ(visited, std::vector<int>(1000, 100));
}

}  // namespace
}  // namespace parallel
