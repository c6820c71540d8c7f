#include "network/batch_queue.h"
#include "foundation/startup/captured_stdout_test_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace batch_queue_test {

// A node that takes items when it accepts them, or that keeps the item it was offered while
// answering false, as a node whose "run" could not be sent does.
class FakeNode : public Node {
public:
    explicit FakeNode(bool accepts = true) : accepts(accepts) {}
    bool isIdle() override { return !current; }
    bool startWorkItem(const std::shared_ptr<Workitem>& item) override {
        offered.push_back(item);
        if (!accepts) {
            refused = item;
            return false;
        }
        current = item;
        return true;
    }
    bool abort() override {
        ++aborts;
        events.push_back("abort");
        return true;
    }
    void clearBatch(const std::string& path, const std::string& cacheKey) override {
        events.push_back("clear " + path + " " + cacheKey);
    }
    std::shared_ptr<Workitem> currentItem() override { return current; }
    std::string hostName() override { return "fake"; }

    // The node's item comes back finished (with its follow-up subtasks) or unfinished.
    void finish(const std::vector<SubtaskSpec>& subtasks = {}) {
        auto item = std::move(current);
        for (const SubtaskSpec& s : subtasks)
            item->addResult(s.name, s.params, s.size, s.duration);
        item->complete();
    }
    void giveUp() {
        auto item = std::move(current);
        item->fail();
    }
    // A failure the node is to blame for, recorded as the dispatch server does.
    void failHere(BatchQueue& queue) {
        auto item = std::move(current);
        recordFailure(item->batch()->id(), queue.othersUsable(*this));
        item->fail(id());
    }

    // A failure the node puts down to the batch, and a completion, as the dispatch server
    // reports them.
    void blameBatch(BatchQueue& queue, const std::string& reason) {
        auto item = std::move(current);
        queue.failedByBatch(*this, item, reason);
    }
    void finishHere(BatchQueue& queue) {
        auto item = std::move(current);
        queue.succeeded(*this, *item);
        item->complete();
    }

    bool accepts;
    std::vector<std::shared_ptr<Workitem>> offered;
    std::shared_ptr<Workitem> current;
    std::shared_ptr<Workitem> refused;
    int aborts = 0;
    // "abort" and "clear <path> <cache key>" in the order they came.
    std::vector<std::string> events;
};

BatchTaskSpec taskOn(const std::string& name, std::set<std::int32_t> chunks = {},
                     std::map<std::int32_t, std::set<std::int32_t>> frames = {}) {
    BatchTaskSpec spec;
    spec.name = name;
    spec.chunks = std::move(chunks);
    spec.frames = std::move(frames);
    return spec;
}

class BatchQueueTest : public ::testing::Test {
protected:
    void SetUp() override { testing::internal::CaptureStdout(); }
    void TearDown() override { captured_stdout::end(HasFailure()); }
    // What was printed since the last call.
    std::string printed() { return captured_stdout::take(); }
    std::shared_ptr<FakeNode> addNode(bool accepts = true) {
        auto node = std::make_shared<FakeNode>(accepts);
        queue.addNode(node);
        return node;
    }

    BatchQueue queue;
};

TEST_F(BatchQueueTest, ANewBatchIsPausedUntilResumedAndOnePathHasOneOpenBatch) {
    const auto node = addNode();
    const auto batch = queue.createBatch("/p.lkx", {taskOn("BuildModel")});
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->status(), StatusPending);
    EXPECT_EQ(batch->snapshot().status, StatusPaused);
    EXPECT_FALSE(queue.createBatch("/p.lkx", {}));
    queue.schedule();
    EXPECT_TRUE(node->offered.empty());

    batch->resume();
    ASSERT_TRUE(node->current);
    EXPECT_EQ(node->current->size(), 0u);
    EXPECT_EQ(node->current->subtaskName(), "");
    EXPECT_EQ(node->current->path(), "/p.lkx");
    EXPECT_EQ(node->current->taskName(), "BuildModel");
    EXPECT_EQ(batch->status(), StatusInProgress);
    node->finish();
    EXPECT_EQ(batch->status(), StatusCompleted);
    EXPECT_TRUE(queue.batches().empty());
    EXPECT_EQ(queue.batchById(batch->id()), batch);
    EXPECT_FALSE(queue.findBatch("/p.lkx"));
    const auto again = queue.createBatch("/p.lkx", {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id(), batch->id() + 1);

    // A batch without tasks has nothing to wait for: it is completed at once and leaves its
    // path free.
    EXPECT_EQ(again->status(), StatusCompleted);
    EXPECT_TRUE(queue.batches().empty());
    EXPECT_FALSE(queue.findBatch("/p.lkx"));
    const auto third = queue.createBatch("/p.lkx", {taskOn("A")});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->id(), again->id() + 1);
    EXPECT_TRUE(third->abort());

    // A completed batch's results stand: an abort is refused and changes nothing.
    node->events.clear();
    EXPECT_FALSE(batch->abort());
    EXPECT_FALSE(again->abort());
    EXPECT_EQ(batch->status(), StatusCompleted);
    EXPECT_EQ(batch->snapshot().tasks[0].status, StatusCompleted);
    EXPECT_TRUE(node->events.empty());
}

TEST_F(BatchQueueTest, ClosedBatchesAreForgottenPastTheBoundAndIdsContinueAcrossARestart) {
    BatchQueue first(BatchQueue::firstIdNow());
    std::int32_t last = -1;
    for (std::size_t i = 0; i < BatchQueue::kMaxClosedBatches + 1; ++i)
        last = first.createBatch("/p.lkx", {})->id();
    const std::int32_t oldest = last - static_cast<std::int32_t>(BatchQueue::kMaxClosedBatches);
    EXPECT_FALSE(first.batchById(oldest));
    EXPECT_TRUE(first.isForgotten(oldest));
    ASSERT_TRUE(first.batchById(oldest + 1));
    EXPECT_FALSE(first.isForgotten(oldest + 1));
    EXPECT_FALSE(first.isForgotten(last + 1)) << "never given";
    EXPECT_FALSE(first.isForgotten(oldest - 1)) << "given by another run";
}

// The open batches' parameters are bounded in total, a batch past it refused with the figures;
// what a batch held comes back when it closes, and the closed batches kept for their status are
// bounded apart, so a client that made and aborted batches leaves the farm its room.
TEST_F(BatchQueueTest, TheParametersOfTheOpenBatchesAreBoundedAndGivenBackAsTheyClose) {
    const std::size_t text = std::size_t(1) << 20;
    const auto spec = [&] {
        return BatchTaskSpec("BuildModel", {{"note", TypedValue::fromString(std::string(text, 'x'))}});
    };
    const std::size_t each = 4 + text + 1;
    const std::size_t fit = BatchQueue::kMaxHeldParamBytes / each;
    std::vector<std::shared_ptr<Batch>> made;
    for (std::size_t i = 0; i < fit; ++i) {
        made.push_back(queue.createBatch(std::to_string(i) + ".lkx", {spec()}));
        ASSERT_TRUE(made.back()) << i;
    }
    EXPECT_EQ(queue.heldParamBytes(), fit * each);
    std::string refusal;
    EXPECT_FALSE(queue.createBatch("more.lkx", {spec()}, &refusal));
    EXPECT_EQ(refusal, "Too many parameter bytes in batches: " + std::to_string(fit * each) + " held and " +
                           std::to_string(each) + " asked (at most " +
                           std::to_string(BatchQueue::kMaxHeldParamBytes) + ")");
    // Aborted, each is still answered for, but holds no room of the open batches'.
    for (const auto& batch : made)
        batch->abort();
    queue.closeFinished();
    EXPECT_EQ(queue.heldParamBytes(), 0u);
    EXPECT_EQ(queue.keptParamBytes(), fit * each);
    ASSERT_TRUE(queue.batchById(made.back()->id()));
    EXPECT_TRUE(queue.createBatch("more.lkx", {spec()}));
    // Kept ones past their own bound are forgotten, the oldest first.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto batch = queue.createBatch("kept" + std::to_string(i) + ".lkx", {spec()});
        ASSERT_TRUE(batch);
        batch->abort();
        queue.closeFinished();
    }
    EXPECT_LE(queue.keptParamBytes(), BatchQueue::kMaxKeptParamBytes);
    EXPECT_FALSE(queue.batchById(made[0]->id()));
    EXPECT_TRUE(queue.isForgotten(made[0]->id()));
    EXPECT_TRUE(queue.batchById(made.back()->id()));
    printed();
}

// One client's batches may fill no total: of each, a client takes at most half of what the
// others leave, so a farm filled by one client still takes another's batch, and the first's
// room comes back as its batches close.
TEST_F(BatchQueueTest, EachClientsShareOfTheTotalsLeavesTheOthersRoom) {
    const std::size_t text = std::size_t(120) << 10;
    const auto spec = [&](std::size_t bytes) {
        return BatchTaskSpec("BuildModel", {{"note", TypedValue::fromString(std::string(bytes, 'p'))}});
    };
    const std::size_t each = 4 + text + 1;
    std::vector<std::shared_ptr<Batch>> greedy;
    std::string refusal;
    for (;;) {
        const auto batch = queue.createBatch("g" + std::to_string(greedy.size()) + ".lkx", {spec(text)},
                                             &refusal, "10.0.0.1");
        if (!batch)
            break;
        greedy.push_back(batch);
        ASSERT_LT(greedy.size(), 2000u) << "no share bounds the client";
    }
    const std::size_t bound = BatchQueue::kMaxHeldParamBytes;
    const std::size_t reserve = bound / BatchQueue::kReserveFraction;
    const std::size_t half = (bound - reserve) / 2;
    EXPECT_EQ(greedy.size(), half / each);
    EXPECT_EQ(refusal,
              "Too many parameter bytes in the batches of 10.0.0.1: " + std::to_string(greedy.size() * each) +
                  " held and " + std::to_string(each) + " asked (its share: at most " + std::to_string(half) +
                  ", half of what the other clients' 0 leave of " + std::to_string(bound - reserve) + ", " +
                  std::to_string(reserve) + " of " + std::to_string(bound) + " held for new clients)");
    // Another client's ordinary batch, and a second greedy one's, still find room.
    EXPECT_TRUE(queue.createBatch("other.lkx", {BatchTaskSpec("BuildModel", {})}, nullptr, "10.0.0.2"));
    std::size_t second = 0;
    while (queue.createBatch("s" + std::to_string(second) + ".lkx", {spec(text)}, nullptr, "10.0.0.3"))
        ++second;
    EXPECT_GT(second, 0u);
    EXPECT_TRUE(queue.createBatch("late.lkx", {spec(text)}, nullptr, "10.0.0.4"));
    EXPECT_LT(queue.heldParamBytes(), BatchQueue::kMaxHeldParamBytes);
    // The first client's aborted batches give it its share back.
    EXPECT_FALSE(queue.createBatch("g-again.lkx", {spec(text)}, nullptr, "10.0.0.1"));
    for (const auto& batch : greedy)
        batch->abort();
    queue.closeFinished();
    EXPECT_TRUE(queue.createBatch("g-again.lkx", {spec(text)}, nullptr, "10.0.0.1"));

    // Open batches by count: a client of small batches holds at most half as well.
    std::size_t small = 0;
    while (queue.createBatch("n" + std::to_string(small) + ".lkx", {BatchTaskSpec("BuildModel", {})},
                             &refusal, "10.0.0.5"))
        ++small;
    EXPECT_LE(small, BatchQueue::kMaxOpenBatches / 2);
    EXPECT_NE(refusal.find("Too many open batches in the batches of 10.0.0.5: "), std::string::npos)
        << refusal;
    EXPECT_TRUE(queue.createBatch("other2.lkx", {BatchTaskSpec("BuildModel", {})}, nullptr, "10.0.0.2"));
    printed();
}

// Ten clients filling their shares one after the other leave the reserve: every later client,
// the local machine's included, still has its batches taken, and the ten are refused at their
// shares, not at the total. Before, the ten took 1,023 of the 1,024 open batches and every later
// client's share was 0.
TEST_F(BatchQueueTest, TenClientsFillingTheirSharesLeaveRoomForEveryNewClient) {
    const BatchTaskSpec small("BuildModel", {});
    std::size_t made = 0;
    std::string refusal;
    for (int client = 0; client < 10; ++client) {
        const std::string owner = "127.0.0." + std::to_string(10 + client);
        std::size_t own = 0;
        while (queue.createBatch(owner + "-" + std::to_string(own) + ".lkx", {small}, &refusal, owner)) {
            ++own;
            ASSERT_LT(own, BatchQueue::kMaxOpenBatches) << owner;
        }
        EXPECT_GE(own, 1u) << owner;
        EXPECT_EQ(refusal.find("Too many open batches in the batches of " + owner + ": "), 0u) << refusal;
        made += own;
    }
    const std::size_t reserve = BatchQueue::kMaxOpenBatches / BatchQueue::kReserveFraction;
    EXPECT_LE(made, BatchQueue::kMaxOpenBatches - reserve + 4 * reserve / BatchQueue::kReserveSlices);
    for (const char* newcomer : {"127.0.0.1", "127.0.0.250", "10.1.2.3"}) {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(queue.createBatch(std::string(newcomer) + "-" + std::to_string(i) + ".lkx", {small},
                                          &refusal, newcomer))
                << newcomer << ": " << refusal;
    }
    printed();
}

// Newcomers never use the reserve up: of what the others leave of it each client may take only a
// slice, so sixty clients filling their shares of batches, of scopes or of parameter bytes in turn
// still leave a newcomer its small batch. Before, each of sixteen newcomers took an eighth of the
// reserve whole and every later client was refused at the total.
TEST_F(BatchQueueTest, SixtyClientsFillingTheirSharesLeaveANewcomerItsBatch) {
    struct Case {
        const char* total;
        BatchTaskSpec spec;
    };
    std::set<std::int32_t> manyChunks;
    for (std::int32_t key = 0; key < 512; ++key)
        manyChunks.insert(key);
    BatchTaskSpec scopes("BuildModel", {});
    scopes.chunks = manyChunks;
    const BatchTaskSpec bytes("BuildModel",
                              {{"note", TypedValue::fromString(std::string(std::size_t(120) << 10, 'p'))}});
    for (const Case& c : {Case{"batches", BatchTaskSpec("BuildModel", {})}, Case{"scopes", scopes},
                          Case{"parameter bytes", bytes}}) {
        SCOPED_TRACE(c.total);
        std::vector<std::shared_ptr<Batch>> made;
        std::string refusal;
        for (int client = 0; client < 60; ++client) {
            const std::string owner = "10.2." + std::to_string(client) + ".1";
            for (std::size_t own = 0;; ++own) {
                const auto batch =
                    queue.createBatch(owner + "-" + std::to_string(own) + ".lkx", {c.spec}, &refusal, owner);
                if (!batch)
                    break;
                made.push_back(batch);
                ASSERT_LT(own, BatchQueue::kMaxOpenBatches) << owner;
            }
            EXPECT_EQ(refusal.find("Too many "), 0u) << refusal;
            EXPECT_NE(refusal.find(" in the batches of " + owner + ": "), std::string::npos) << refusal;
        }
        for (const char* newcomer : {"127.0.0.1", "127.0.0.250"})
            EXPECT_TRUE(queue.createBatch(std::string(newcomer) + "-" + c.total + ".lkx",
                                          {BatchTaskSpec("BuildModel", {})}, &refusal, newcomer))
                << newcomer << ": " << refusal;
        for (const auto& batch : made)
            batch->abort();
        for (const auto& batch : queue.batches())
            batch->abort();
        queue.closeFinished();
    }
    printed();
}

// The reserve's lower half is reached only by clients holding nothing, one batch each, so it
// lasts: a hundred and ten addresses filling their shares of batches in turn each get one at
// least, and a newcomer still gets its batch. Before, the sixty-fifth address was refused.
TEST_F(BatchQueueTest, AHundredAndTenClientsFillingTheirSharesEachGetABatchAndLeaveANewcomerOne) {
    const BatchTaskSpec small("BuildModel", {});
    std::string refusal;
    for (int client = 0; client < 110; ++client) {
        const std::string owner = "10.3." + std::to_string(client) + ".1";
        std::size_t own = 0;
        while (queue.createBatch(owner + "-" + std::to_string(own) + ".lkx", {small}, &refusal, owner)) {
            ++own;
            ASSERT_LT(own, BatchQueue::kMaxOpenBatches) << owner;
        }
        ASSERT_GE(own, 1u) << owner << ": " << refusal;
        EXPECT_EQ(refusal.find("Too many open batches in the batches of " + owner + ": "), 0u) << refusal;
    }
    EXPECT_TRUE(queue.createBatch("newcomer.lkx", {small}, &refusal, "127.0.0.250")) << refusal;
    // Holding one, it takes no more of the half kept for newcomers, and is told so.
    EXPECT_FALSE(queue.createBatch("newcomer-2.lkx", {small}, &refusal, "127.0.0.250"));
    EXPECT_NE(refusal.find(" only clients holding none reach)"), std::string::npos) << refusal;
    printed();
}

// A client refused once every open batch is taken is told of its share and of the reserve kept
// for new clients, not only of the total.
TEST_F(BatchQueueTest, AClientRefusedAtTheTotalIsToldOfTheReserve) {
    const BatchTaskSpec small("BuildModel", {});
    std::vector<std::shared_ptr<Batch>> made;
    for (std::size_t i = 0; i < BatchQueue::kMaxOpenBatches; ++i) {
        made.push_back(queue.createBatch("own-" + std::to_string(i) + ".lkx", {small}, nullptr, ""));
        ASSERT_TRUE(made.back()) << i;
    }
    std::string refusal;
    EXPECT_FALSE(queue.createBatch("newcomer.lkx", {small}, &refusal, "10.9.9.9"));
    EXPECT_EQ(refusal.find("Too many open batches in the batches of 10.9.9.9: 0 held and 1 asked"), 0u)
        << refusal;
    EXPECT_NE(refusal.find(" held for new clients"), std::string::npos) << refusal;
    printed();
}

// The closed batches kept for their status are forgotten from the client keeping the most, so
// a client that makes and ends batches fast pushes no other client's result out.
TEST_F(BatchQueueTest, KeptResultsOfOneClientPushNoOtherClientsOut) {
    const auto polite = queue.createBatch("polite.lkx", {}, nullptr, "10.0.0.2");
    ASSERT_TRUE(polite);
    std::int32_t firstFlood = -1;
    for (std::size_t i = 0; i < BatchQueue::kMaxClosedBatches + 10; ++i) {
        const auto batch = queue.createBatch("f.lkx", {}, nullptr, "10.0.0.1");
        ASSERT_TRUE(batch);
        if (firstFlood < 0)
            firstFlood = batch->id();
    }
    EXPECT_TRUE(queue.batchById(polite->id()));
    EXPECT_TRUE(queue.isForgotten(firstFlood));
}

TEST_F(BatchQueueTest, ARestartedServersIdsNeverRepeatTheRunBefore) {
    BatchQueue before(BatchQueue::firstIdNow());
    const std::int32_t a = before.createBatch("/p.lkx", {taskOn("A")})->id();
    const std::int32_t b = before.createBatch("/q.lkx", {taskOn("A")})->id();
    // Two batches take one second of the clock's half seconds; the restart comes after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    BatchQueue restarted(BatchQueue::firstIdNow());
    const std::int32_t fresh = restarted.createBatch("/p.lkx", {taskOn("A")})->id();
    EXPECT_GT(fresh, std::max(a, b));
    EXPECT_FALSE(restarted.batchById(a));
    EXPECT_FALSE(restarted.isForgotten(a)) << "another run's id is unknown, not forgotten";
}

int countOfLines(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Batches made far faster than the clock's half seconds, then a kill at any moment: the run that
// follows starts past every id given, from the block end stored before the block was used.
TEST_F(BatchQueueTest, IdsNeverRepeatAcrossARestartAtAnyRate) {
    std::int32_t stored = 0;
    int stores = 0;
    std::int32_t last = -1;
    {
        BatchQueue killed(BatchQueue::firstIdAfter(stored));
        killed.setIdStore([&](std::int32_t reservedEnd) {
            stored = reservedEnd;
            ++stores;
            return true;
        });
        for (int i = 0; i < 2000; ++i) {
            last = killed.createBatch("/p.lkx", {})->id();
            EXPECT_LT(last, stored);
        }
    }
    EXPECT_EQ(stores, (2000 + BatchQueue::kIdBlock - 1) / BatchQueue::kIdBlock);
    BatchQueue restarted(BatchQueue::firstIdAfter(stored));
    EXPECT_GT(restarted.createBatch("/p.lkx", {taskOn("A")})->id(), last);
    // A store that fails is said once; the ids go on from the clock.
    BatchQueue unstored(BatchQueue::firstIdAfter(0));
    unstored.setIdStore([](std::int32_t) { return false; });
    for (int i = 0; i < 600; ++i)
        unstored.createBatch("/q.lkx", {});
    EXPECT_EQ(countOfLines(printed(), "can't store the batch ids given"), 1);
    EXPECT_EQ(BatchQueue::firstIdAfter(-5), BatchQueue::firstIdNow());
}

// Replies of many queues, each within its own bounds, cannot pass the items all queues may hold
// together.
TEST_F(BatchQueueTest, RepliesAcrossQueuesAreHeldToTheTotalOfAllQueues) {
    std::vector<std::unique_ptr<Task>> owners;
    std::vector<std::unique_ptr<TaskQueue>> queues;
    const std::uint64_t perReply = static_cast<std::uint64_t>(TaskQueue::kMaxRegionItems);
    const std::size_t count = static_cast<std::size_t>(TaskQueue::kMaxAllItems / perReply) + 1;
    for (std::size_t i = 0; i < count; ++i) {
        owners.push_back(std::make_unique<Task>());
        queues.push_back(std::make_unique<TaskQueue>(owners.back().get()));
    }
    std::uint64_t left = TaskQueue::kMaxAllItems - TaskQueue::allItems();
    for (std::size_t i = 0; i + 1 < count && left > 0; ++i) {
        const std::uint64_t size = std::min(left, perReply);
        auto plan = queues[i]->nextWorkItem();
        plan->addResult("S", {}, static_cast<std::int32_t>(size), 50.0);
        plan->complete();
        ASSERT_EQ(queues[i]->snapshot().counters[2], 0) << i << printed();
        left -= size;
    }
    ASSERT_EQ(TaskQueue::allItems(), TaskQueue::kMaxAllItems);
    auto plan = queues.back()->nextWorkItem();
    plan->addResult("S", {}, 1, 50.0);
    plan->complete();
    EXPECT_EQ(queues.back()->snapshot().counters[2], 1);
    EXPECT_NE(printed().find("the server's tasks would hold 4194305 items (at most 4194304)"),
              std::string::npos);
    // Items go with their queues.
    const std::uint64_t held = TaskQueue::allItems();
    queues.front().reset();
    EXPECT_LT(TaskQueue::allItems(), held);
}

TEST_F(BatchQueueTest, HigherPriorityFirstThenOldestFirst) {
    const auto low = queue.createBatch("/low.lkx", {taskOn("A")});
    const auto high = queue.createBatch("/high.lkx", {taskOn("A")});
    const auto lowToo = queue.createBatch("/low2.lkx", {taskOn("A")});
    high->setPriority(5);
    for (const auto& b : {low, high, lowToo})
        b->resume();
    const auto first = addNode();
    const auto second = addNode();
    const auto third = addNode();
    EXPECT_EQ(first->current->path(), "/high.lkx");
    EXPECT_EQ(second->current->path(), "/low.lkx");
    EXPECT_EQ(third->current->path(), "/low2.lkx");
    // The lowest priority does not overflow the ordering.
    const auto lowest = queue.createBatch("/min.lkx", {taskOn("A")});
    lowest->setPriority(INT32_MIN);
    const auto plain = queue.createBatch("/plain.lkx", {taskOn("A")});
    lowest->resume();
    plain->resume();
    const auto fourth = addNode();
    EXPECT_EQ(fourth->current->path(), "/plain.lkx");
}

TEST_F(BatchQueueTest, QueuesPerChunkThenPerFramePairInKeyOrder) {
    const auto batch = queue.createBatch("/p.lkx", {taskOn("A", {2, 0}, {{1, {7, 3}}}), taskOn("B")});
    const auto tasks = batch->tasks();
    ASSERT_EQ(tasks.size(), 2u);
    const std::vector<std::pair<int, int>> expected = {{0, -1}, {2, -1}, {1, 3}, {1, 7}};
    ASSERT_EQ(tasks[0]->queues().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(tasks[0]->queues()[i]->chunk, expected[i].first);
        EXPECT_EQ(tasks[0]->queues()[i]->frame, expected[i].second);
    }
    EXPECT_EQ(tasks[0]->snapshot().itemsTotal, 4u);
    EXPECT_EQ(tasks[0]->snapshot().nodesWaiting, 4u);
    ASSERT_EQ(tasks[1]->queues().size(), 1u);
    EXPECT_EQ(tasks[1]->queues()[0]->chunk, -1);
    EXPECT_EQ(tasks[1]->queues()[0]->frame, -1);

    // The second task's items go out only once the first task is completed.
    batch->resume();
    std::vector<std::shared_ptr<FakeNode>> nodes;
    for (int i = 0; i < 5; ++i)
        nodes.push_back(addNode());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(nodes[i]->current->taskName(), "A");
    EXPECT_FALSE(nodes[4]->current);
    for (int i = 0; i < 3; ++i)
        nodes[i]->finish();
    EXPECT_FALSE(nodes[4]->current);
    EXPECT_EQ(batch->currentTask(), 0u);
    const TaskSnapshot partial = tasks[0]->snapshot();
    EXPECT_EQ(partial.itemsDone, 3u);
    EXPECT_DOUBLE_EQ(partial.progress, 75.0);
    nodes[3]->finish();
    EXPECT_EQ(batch->currentTask(), 1u);
    ASSERT_TRUE(nodes[0]->current);
    EXPECT_EQ(nodes[0]->current->taskName(), "B");
}

TEST_F(BatchQueueTest, SubtasksBecomeRegionsThatRunOneAfterAnother) {
    Task task;
    TaskQueue q(&task);
    auto plan = q.nextWorkItem();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->region(), 0u);
    EXPECT_EQ(plan->size(), 0u);
    EXPECT_FALSE(q.nextWorkItem());
    plan->addResult("A", {}, 3, 60.0);
    plan->addResult("B", {{"level", TypedValue::fromInt(2)}}, 1, 30.0);
    plan->complete();
    EXPECT_DOUBLE_EQ(q.snapshot().progress, 10.0);

    std::vector<std::shared_ptr<Workitem>> a;
    for (int i = 0; i < 3; ++i)
        a.push_back(q.nextWorkItem());
    ASSERT_TRUE(a[2]);
    EXPECT_EQ(a[1]->subtaskName(), "A");
    EXPECT_EQ(a[1]->item(), 1u);
    EXPECT_EQ(a[1]->size(), 3u);
    EXPECT_FALSE(q.nextWorkItem());  // B waits for every item of A

    a[0]->complete();
    a[1]->setProgress(50.0);
    EXPECT_DOUBLE_EQ(q.snapshot().progress, 40.0);
    EXPECT_DOUBLE_EQ(a[1]->progress(), 50.0);
    EXPECT_EQ(q.snapshot().counters[1], 2);
    a[1]->complete();
    a[2]->complete();
    EXPECT_DOUBLE_EQ(q.snapshot().progress, 70.0);
    auto b = q.nextWorkItem();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->subtaskName(), "B");
    EXPECT_EQ(b->subtaskParams().at("level").toInt(), 2);
    b->complete();
    EXPECT_EQ(q.snapshot().state, StatusCompleted);
    EXPECT_DOUBLE_EQ(q.snapshot().progress, 100.0);

    // An abort after completion leaves it completed.
    q.abort();
    EXPECT_EQ(q.snapshot().state, StatusCompleted);
}

TEST_F(BatchQueueTest, ReportsThatDoNotMatchTheQueueAreRefusedWithTheirText) {
    Task task;
    TaskQueue q(&task);
    auto plan = q.nextWorkItem();
    plan->addResult("A", {}, 2, 50.0);
    plan->addResult("B", {}, 1, 50.0);
    plan->complete();
    auto a0 = q.nextWorkItem();
    auto a1 = q.nextWorkItem();
    printed();

    struct Case {
        std::function<void()> report;
        const char* text;
    };
    const std::vector<Case> cases = {
        {[&] { plan->setProgress(5.0); }, "TaskQueue: region is not active\n"},
        {[&] { q.complete(7, 0, 1, {}); }, "TaskQueue: region index out of range\n"},
        {[&] { q.fail(1, 2, a1->token(), true); }, "TasqQueue: item index out of range\n"},
        {[&] { q.setProgress(1, 1, a0->token(), 5.0); }, "TaskQueue: stale work item\n"},
        {[&] { (void)q.itemProgress(2, 0); }, "TaskQueue: region is not active\n"},
    };
    const TaskStatus before = q.snapshot();
    for (const Case& c : cases) {
        c.report();
        EXPECT_EQ(printed(), c.text);
    }
    const TaskStatus after = q.snapshot();
    EXPECT_EQ(after.progress, before.progress);
    EXPECT_EQ(after.counters[1], 2);

    // A completion of an item that was given back and waits again.
    a0->fail();
    printed();
    a0->complete();
    EXPECT_EQ(printed(), "TaskQueue: item status mismatch\n");
    EXPECT_EQ(q.snapshot().counters[2], 1);
}

TEST_F(BatchQueueTest, ARepliesSizesAndDurationsAreCheckedAtTheirBounds) {
    struct Case {
        std::vector<std::pair<std::int32_t, double>> subtasks;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {{{0, 60.0}, {2, 40.0}}, true},
        {{{TaskQueue::kMaxRegionItems, 10.0}}, true},
        {{{TaskQueue::kMaxRegionItems + 1, 10.0}}, false},
        // The items of one reply in all, and its count of regions.
        {{{TaskQueue::kMaxRegionItems - 1, 10.0}, {1, 10.0}}, true},
        {{{TaskQueue::kMaxRegionItems, 10.0}, {1, 10.0}}, false},
        {std::vector<std::pair<std::int32_t, double>>(TaskQueue::kMaxReplyRegions, {1, 1.0}), true},
        {std::vector<std::pair<std::int32_t, double>>(TaskQueue::kMaxReplyRegions + 1, {1, 1.0}), false},
        {{{-1, 10.0}}, false},
        {{{1, 60.0}, {1, 40.001}}, false},
        {{{1, -1.0}}, false},
        {{{1, std::nan("")}}, false},
    };
    for (const Case& c : cases) {
        Task task;
        TaskQueue q(&task);
        auto plan = q.nextWorkItem();
        for (const auto& [size, duration] : c.subtasks)
            plan->addResult("S", {}, size, duration);
        plan->complete();
        const TaskStatus s = q.snapshot();
        const std::string log = printed();
        if (c.accepted) {
            EXPECT_EQ(s.counters[2], 0) << log;
            EXPECT_GE(s.progress, 0.0);
        } else {
            // Refused: the planning item is waiting again, counted as failed.
            EXPECT_NE(log.find("TaskQueue: subtask"), std::string::npos);
            EXPECT_EQ(s.counters[0], 1);
            EXPECT_EQ(s.counters[2], 1);
            EXPECT_EQ(s.progress, 0.0);
        }
    }
}

// Camera alignment declares a merge level as "merge" (30) and "update" (80), shares that add up
// to more than the declaring item's: a staged job's own declaration is taken with its shares
// scaled to add up to 100, so that the job runs through its merge levels and its progress ends
// at 100 without passing it.
TEST_F(BatchQueueTest, AStagedJobsSharesPastAHundredAreScaledSoItsMergeLevelsRun) {
    Task task(nullptr, taskOn("AlignCameras", {0}));
    TaskQueue& q = *task.queues()[0];
    const auto level = [](int n) { return TaskParams{{"level", TypedValue::fromInt(n)}}; };
    const std::vector<std::vector<SubtaskSpec>> declarations = {
        {{"align", {}, 2, 30}, {"update", level(0), 1, 70}},
        {},
        {},
        {{"merge", level(1), 1, 30}, {"update", level(1), 1, 80}},
        {},
        {{"finalize", level(1), 1, 95}},
        {{"cleanup", {}, 1, 1}},
        {},
    };
    double last = 0.0;
    for (std::size_t i = 0; i < declarations.size(); ++i) {
        SCOPED_TRACE(i);
        const auto item = q.nextWorkItem();
        ASSERT_TRUE(item);
        for (const SubtaskSpec& s : declarations[i])
            item->addResult(s.name, s.params, s.size, s.duration);
        item->complete();
        const TaskStatus status = q.snapshot();
        EXPECT_EQ(status.counters[2], 0) << printed();
        EXPECT_GE(status.progress, last);
        EXPECT_LE(status.progress, 100.0 + 1e-9);
        last = status.progress;
    }
    EXPECT_FALSE(q.nextWorkItem());
    EXPECT_EQ(q.snapshot().state, StatusCompleted);
    EXPECT_NEAR(q.snapshot().progress, 100.0, 1e-9);
}

// Replies each within their own bounds may not grow a queue past its totals: the items of all
// its regions, and its regions, are held at the bound and the reply that passes it is refused.
TEST_F(BatchQueueTest, RepliesThatWouldPassTheQueuesTotalsAreRefused) {
    using Reply = std::vector<std::pair<std::int32_t, double>>;
    const auto empty = [](std::size_t count) { return Reply(count, {0, 0.0}); };
    struct Case {
        const char* what;
        Reply plan;
        // The replies of the first region's items in turn; the last one is refused.
        std::vector<Reply> replies;
    };
    std::vector<Case> cases;
    // 1 + 2 + (largest - 2) items; the first item's reply reaches the bound, the second's passes
    // it by one.
    const std::int32_t largest = TaskQueue::kMaxRegionItems;
    const auto toBound = static_cast<std::int32_t>(TaskQueue::kMaxQueueItems - 1 - largest);
    cases.push_back({"items", {{2, 50.0}, {largest - 2, 10.0}}, {{{toBound, 10.0}}, {{1, 10.0}}}});
    // 1 + 1 + 62 regions; 63 replies of 64 reach 4096, and a reply of one more passes it.
    Case regions{"regions", {{64, 50.0}}, std::vector<Reply>(63, empty(TaskQueue::kMaxReplyRegions))};
    regions.replies.push_back(empty(1));
    const Reply filler = empty(62);
    regions.plan.insert(regions.plan.end(), filler.begin(), filler.end());
    cases.push_back(regions);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Task task;
        TaskQueue q(&task);
        auto plan = q.nextWorkItem();
        for (const auto& [size, duration] : c.plan)
            plan->addResult("S", {}, size, duration);
        plan->complete();
        ASSERT_EQ(q.snapshot().counters[2], 0) << printed();
        for (std::size_t i = 0; i < c.replies.size(); ++i) {
            const bool last = i + 1 == c.replies.size();
            auto item = q.nextWorkItem();
            ASSERT_TRUE(item);
            for (const auto& [size, duration] : c.replies[i])
                item->addResult("T", {}, size, duration);
            item->complete();
            const std::string log = printed();
            ASSERT_EQ(q.snapshot().counters[2], last ? 1 : 0) << i << log;
            if (last) {
                EXPECT_NE(log.find("TaskQueue: subtasks refused: the task would hold"), std::string::npos)
                    << log;
            }
        }
        // The refused item waits again: it is handed out next.
        const auto again = q.nextWorkItem();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->item(), c.replies.size() - 1);
    }
}

TEST_F(BatchQueueTest, AnItemThatKeepsFailingFailsItsTaskAndBatch) {
    const auto batch = queue.createBatch("/p.lkx", {taskOn("A"), taskOn("B")});
    batch->resume();
    const auto node = addNode();
    for (std::uint32_t i = 1; i < TaskQueue::kMaxItemFailures; ++i) {
        ASSERT_TRUE(node->current) << i;
        node->giveUp();
    }
    EXPECT_EQ(batch->status(), StatusInProgress);
    ASSERT_TRUE(node->current);
    printed();
    node->giveUp();
    EXPECT_EQ(printed(), "task A failed: item 0 of region 0 failed 5 times\n");
    EXPECT_FALSE(node->current);
    // A failed batch leaves nothing in the project's cache either.
    EXPECT_EQ(node->events, std::vector<std::string>{"clear /p.lkx " + batch->cacheKey()});
    EXPECT_EQ(batch->status(), StatusAborted);
    EXPECT_EQ(batch->snapshot().tasks[0].nodesFailed, 5u);
    EXPECT_TRUE(queue.batches().empty());
}

TEST_F(BatchQueueTest, AbortWaitsForTheRunningItemsThenClosesTheBatch) {
    const auto batch = queue.createBatch("/p.lkx", {taskOn("A", {0, 1})});
    batch->resume();
    const auto first = addNode();
    const auto second = addNode();
    const auto idle = addNode();
    ASSERT_TRUE(first->current && second->current);
    batch->abort();
    EXPECT_EQ(first->aborts, 1);
    EXPECT_EQ(second->aborts, 1);
    EXPECT_EQ(idle->aborts, 0);
    // Every node removes what the batch made in the cache they share, once no node runs an item
    // of it: a node still saving the last stage reads that cache.
    const std::string clear = "clear /p.lkx " + batch->cacheKey();
    EXPECT_EQ(first->events, std::vector<std::string>{"abort"});
    EXPECT_EQ(second->events, std::vector<std::string>{"abort"});
    EXPECT_EQ(idle->events, std::vector<std::string>{});
    EXPECT_EQ(batch->status(), StatusInProgress);
    first->giveUp();
    EXPECT_EQ(batch->status(), StatusInProgress);
    EXPECT_FALSE(idle->current);
    EXPECT_EQ(idle->events, std::vector<std::string>{});
    second->giveUp();
    EXPECT_EQ(batch->status(), StatusAborted);
    EXPECT_EQ(first->events, (std::vector<std::string>{"abort", clear}));
    EXPECT_EQ(second->events, (std::vector<std::string>{"abort", clear}));
    EXPECT_EQ(idle->events, std::vector<std::string>{clear});
    EXPECT_TRUE(queue.batches().empty());
    const BatchSnapshot s = batch->snapshot();
    EXPECT_EQ(s.tasks[0].status, StatusAborted);
    EXPECT_EQ(s.tasks[0].timeLeft, 0.0);
    EXPECT_EQ(s.tasks[0].nodesFailed, 2u);
    EXPECT_FALSE(first->current || second->current || idle->current);
}

// The last stage, which changes the project, may end its work after an abort came: the batch
// reads as what the project holds. Only the cache removal it declares is left, which the abort
// asked of every node anyway; any other stage left undone makes it aborted.
TEST_F(BatchQueueTest, AnAbortDuringTheLastStageThatThenEndsItsWorkLeavesTheBatchCompleted) {
    const struct {
        const char* declared;
        std::int32_t status;
    } cases[] = {{"cleanup", StatusCompleted}, {"finalize", StatusAborted}, {"", StatusAborted}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declared);
        const auto batch = queue.createBatch("/p.lkx", {taskOn("A", {0})});
        batch->resume();
        const auto node = addNode();
        ASSERT_TRUE(node->current);
        node->finish({{"finalize", {}, 1, 100}});
        ASSERT_TRUE(node->current);
        const auto idle = addNode();
        EXPECT_TRUE(batch->abort());
        EXPECT_EQ(batch->status(), StatusInProgress);
        EXPECT_EQ(idle->events, std::vector<std::string>{}) << "the last stage still reads the cache";
        if (*c.declared)
            node->finish({{c.declared, {}, 1, 1}});
        else
            node->giveUp();
        EXPECT_EQ(batch->status(), c.status);
        EXPECT_EQ(idle->events, std::vector<std::string>{"clear /p.lkx " + batch->cacheKey()});
        EXPECT_EQ(batch->snapshot().tasks[0].status, c.status);
        EXPECT_TRUE(queue.batches().empty());
        EXPECT_FALSE(node->current);
        queue.removeNode(node);
        queue.removeNode(idle);
    }
}

TEST_F(BatchQueueTest, AReportOfARefusedHandOutIsStaleSoTheItemRunsOnce) {
    const auto batch = queue.createBatch("/p.lkx", {taskOn("A")});
    const auto failing = addNode(false);
    batch->resume();
    // The only node could not be sent the item: it waits again, counted as failed.
    ASSERT_TRUE(failing->refused);
    EXPECT_EQ(batch->snapshot().tasks[0].nodesWaiting, 1u);
    EXPECT_EQ(batch->snapshot().tasks[0].nodesFailed, 1u);

    // The next pass offers it to the failing node first, then to a working one.
    const auto working = addNode();
    ASSERT_TRUE(working->current);
    EXPECT_EQ(failing->offered.size(), 2u);
    printed();
    // The failing node disconnects; giving back the copy it kept changes nothing.
    failing->refused->fail();
    EXPECT_EQ(printed(), "TaskQueue: stale work item\n");
    queue.removeNode(failing);
    const auto late = addNode();
    EXPECT_FALSE(late->current);
    EXPECT_EQ(batch->snapshot().tasks[0].nodesActive, 1u);
    working->finish();
    EXPECT_EQ(batch->status(), StatusCompleted);
}

TEST_F(BatchQueueTest, TimeLeftIsZeroBeforeProgressAndTheNodeListKeepsItsOrder) {
    const auto batch = queue.createBatch("/p.lkx", {taskOn("A")});
    const auto paused = std::make_shared<FakeNode>();
    paused->setPaused(true);
    queue.addNode(paused);
    const auto a = addNode();
    const auto b = addNode();
    EXPECT_EQ(paused->id(), 0);
    EXPECT_EQ(b->id(), 2);
    batch->resume();
    EXPECT_FALSE(paused->current);
    ASSERT_TRUE(a->current);
    EXPECT_FALSE(b->current);
    EXPECT_EQ(batch->snapshot().tasks[0].timeLeft, 0.0);
    queue.removeNode(a);
    EXPECT_EQ(queue.nodes().size(), 2u);
    EXPECT_EQ(queue.nodeById(2), b);
    EXPECT_FALSE(queue.nodeById(1));
}

TEST_F(BatchQueueTest, AFailedItemGoesToAnotherNodeFirstAndAFailingNodeIsSetAside) {
    const auto batch = queue.createBatch("/p.lkx", {taskOn("A", {0, 1, 2, 3, 4})});
    batch->resume();
    const auto broken = addNode();
    const auto good = addNode();
    ASSERT_TRUE(broken->current && good->current);
    EXPECT_EQ(broken->current->chunk(), 0);
    EXPECT_EQ(good->current->chunk(), 1);

    // The good node is busy: the broken one gets the next item, not its own again.
    broken->failHere(queue);
    ASSERT_TRUE(broken->current);
    EXPECT_EQ(broken->current->chunk(), 2);
    // Chunk 0 waits first in line for the good node, uncounted beyond its one failure.
    good->finish();
    ASSERT_TRUE(good->current);
    EXPECT_EQ(good->current->chunk(), 0);
    EXPECT_EQ(batch->snapshot().tasks[0].nodesFailed, 1u);

    broken->failHere(queue);
    ASSERT_TRUE(broken->current);
    EXPECT_EQ(broken->current->chunk(), 3);
    EXPECT_FALSE(broken->isSetAside());
    printed();
    broken->failHere(queue);
    EXPECT_EQ(printed(), "node 0 set aside: failed 3 items in a row\n");
    EXPECT_EQ(broken->setAsideReason(), "failed 3 items in a row");
    EXPECT_FALSE(broken->current);

    // The batch completes on the good node alone.
    while (good->current)
        good->finish();
    EXPECT_EQ(batch->status(), StatusCompleted);
    EXPECT_EQ(broken->offered.size(), 3u);

    // Resumed by an operator, it takes items again.
    broken->clearSetAside();
    const auto next = queue.createBatch("/q.lkx", {taskOn("B")});
    next->resume();
    EXPECT_TRUE(broken->current);
}

TEST_F(BatchQueueTest, FailuresInTwoBatchesSetANodeAsideButNeverTheLastUsableNode) {
    const auto first = queue.createBatch("/p.lkx", {taskOn("A")});
    const auto second = queue.createBatch("/q.lkx", {taskOn("B")});
    first->resume();
    second->resume();
    const auto broken = addNode();
    const auto other = addNode();
    ASSERT_TRUE(broken->current && other->current);
    const Batch* firstHeld = broken->current->batch();
    broken->failHere(queue);
    // Its item waits for the other node instead of coming back to it.
    other->finish();
    ASSERT_TRUE(other->current);
    EXPECT_EQ(other->current->batch(), firstHeld);
    other->finish();
    EXPECT_EQ(firstHeld->status(), StatusCompleted);

    // A third batch: the broken node fails it, its second batch.
    const auto third = queue.createBatch("/r.lkx", {taskOn("C"), taskOn("D")});
    third->resume();
    ASSERT_TRUE(broken->current);
    broken->failHere(queue);
    EXPECT_EQ(broken->setAsideReason(), "failed items of 2 batches");

    // The last usable node failing again and again is not set aside: its batch fails instead.
    while (other->current && !other->isSetAside())
        other->failHere(queue);
    EXPECT_FALSE(other->isSetAside());
    EXPECT_EQ(third->status(), StatusAborted);
}

// A node that says the batch is at fault is charged nothing; the batch fails once a second node
// agrees, or at once when no other node could try. Should another node do the work instead, the
// failure was the first node's own after all.
TEST_F(BatchQueueTest, AFailureTheBatchCausesFailsItAndIsChargedOnlyWhenAnotherNodeDoesTheWork) {
    const std::string reason = "project not found: p.lkx";
    {
        SCOPED_TRACE("the only node");
        const auto alone = addNode();
        const auto batch = queue.createBatch("/p.lkx", {taskOn("A"), taskOn("B")});
        batch->resume();
        ASSERT_TRUE(alone->current);
        printed();
        alone->blameBatch(queue, reason);
        EXPECT_EQ(printed(), "task A failed: " + reason + "\n");
        EXPECT_EQ(batch->status(), StatusAborted);
        EXPECT_EQ(batch->snapshot().tasks[0].failMessage, reason);
        EXPECT_FALSE(alone->isSetAside());
        queue.removeNode(alone);
    }
    const auto first = addNode();
    const auto second = addNode();
    {
        SCOPED_TRACE("two nodes agree");
        const auto batch = queue.createBatch("/q.lkx", {taskOn("A", {0, 1})});
        batch->resume();
        ASSERT_TRUE(first->current && second->current);
        first->blameBatch(queue, reason);
        EXPECT_EQ(batch->status(), StatusInProgress);
        // The other chunk's node says the same: the batch fails; the first node's item is not
        // handed out again.
        second->blameBatch(queue, reason);
        EXPECT_EQ(batch->status(), StatusAborted);
        EXPECT_FALSE(first->current || second->current);
        EXPECT_FALSE(first->isSetAside() || second->isSetAside());
    }
    {
        SCOPED_TRACE("only one node lacks the projects");
        for (const char* path : {"/r.lkx", "/s.lkx"}) {
            const auto batch = queue.createBatch(path, {taskOn("A")});
            batch->resume();
            ASSERT_TRUE(first->current);
            first->blameBatch(queue, reason);
            EXPECT_FALSE(first->isSetAside());
            // The item went to the other node, which runs it: the first node is charged.
            ASSERT_TRUE(second->current);
            second->finishHere(queue);
            EXPECT_EQ(batch->status(), StatusCompleted);
        }
        EXPECT_EQ(first->setAsideReason(), "failed items of 2 batches");
        EXPECT_FALSE(second->isSetAside());
    }
}

// A file of the project read and found damaged, or parameters refused, is the same on every
// node: the first node's word fails the batch, no other node tries the item and none is charged.
// Before, a second node ran it first.
TEST_F(BatchQueueTest, ADamagedFileOfTheProjectFailsTheBatchAtTheFirstNodesWord) {
    const auto first = addNode();
    const auto second = addNode();
    for (const std::string reason :
         {"can't load point cloud: /r/site/project.files/0/0/point_cloud/projections2.ply: the file is "
          "damaged",
          "can't load model: /r/site/mesh.ply: the file does not hold the whole model its header declares",
          "can't load depth map: /r/site/depth3.exr: its data does not decode",
          "can't load point cloud: /r/p/projections2.ply: projection 1 names track -7, of 300 tracks",
          "can't read /r/site/doc.xml: the file is damaged: element x",
          "Parameter \"npasses\" refused: 0 is below 1"}) {
        SCOPED_TRACE(reason);
        const auto batch = queue.createBatch("/d" + std::to_string(reason.size()) + ".lkx", {taskOn("A")});
        batch->resume();
        ASSERT_TRUE(first->current);
        first->blameBatch(queue, reason);
        EXPECT_EQ(batch->status(), StatusAborted);
        EXPECT_EQ(batch->snapshot().tasks[0].failMessage, reason);
        EXPECT_FALSE(first->current || second->current);
        queue.closeFinished();
    }
    EXPECT_FALSE(first->isSetAside() || second->isSetAside());
    // A missing file may be one node's own: another node tries.
    const auto batch = queue.createBatch("/missing.lkx", {taskOn("A")});
    batch->resume();
    ASSERT_TRUE(first->current);
    first->blameBatch(queue, "project not found: missing.lkx");
    EXPECT_EQ(batch->status(), StatusInProgress);
    EXPECT_TRUE(second->current);
    printed();
}

TEST_F(BatchQueueTest, TwoSpellingsOfOneProjectAreOneBatch) {
    const auto batch = queue.createBatch("p/mt12.lkx", {taskOn("A")});
    ASSERT_TRUE(batch);
    for (const char* spelling : {"./p/mt12.lkx", "p//mt12.lkx", "p/x/../mt12.lkx", "./p/./mt12.lkx"}) {
        EXPECT_FALSE(queue.createBatch(spelling, {taskOn("A")})) << spelling;
        EXPECT_EQ(queue.findBatch(spelling), batch) << spelling;
    }
    EXPECT_EQ(batch->path(), "p/mt12.lkx");
    // Another project, and the same name in another folder, are batches of their own.
    EXPECT_TRUE(queue.createBatch("p/mt13.lkx", {taskOn("A")}));
    EXPECT_TRUE(queue.createBatch("q/mt12.lkx", {taskOn("A")}));
    EXPECT_TRUE(queue.createBatch("/p/mt12.lkx", {taskOn("A")}));
}

// With the nodes' root, a folder linked inside it is the folder itself: its project is one batch
// under either name, and a link leading out of the root is refused naming the path, as the nodes
// would refuse it. Without the root both spellings were two batches of one file.
TEST_F(BatchQueueTest, ALinkInsideTheRootNamesTheProjectItLeadsTo) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("lumak_queue_links_" + std::to_string(::getpid()));
    const fs::path outside = root.string() + "_outside";
    fs::remove_all(root);
    fs::create_directories(root / "p");
    fs::create_directories(outside);
    std::ofstream(root / "p" / "mt12.lkx") << "project";
    fs::create_directory_symlink("p", root / "alias");
    fs::create_directory_symlink(root / "p", root / "absolute alias");
    fs::create_directory_symlink(outside, root / "out");
    fs::create_symlink("mt12.lkx", root / "p" / "linked.lkx");
    queue.setProjectRoot(root.string());

    const auto batch = queue.createBatch("p/mt12.lkx", {taskOn("A")});
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->path(), "p/mt12.lkx");
    fs::create_directories(root / "p" / "x");
    const std::string absolute = (root / "p" / "mt12.lkx").string();
    for (const std::string& spelling :
         {std::string("alias/mt12.lkx"), std::string("absolute alias/mt12.lkx"), std::string("p/linked.lkx"),
          std::string("p/mt12.lkx/"), std::string("p/mt12.lkx/."), std::string("p//mt12.lkx"),
          std::string("p/x/../mt12.lkx"), std::string("alias/../p/mt12.lkx"), absolute}) {
        SCOPED_TRACE(spelling);
        std::string refusal;
        EXPECT_FALSE(queue.createBatch(spelling, {taskOn("A")}, &refusal));
        EXPECT_EQ(
            refusal.rfind(
                "Project p/mt12.lkx already has an open batch: batch " + std::to_string(batch->id()), 0),
            0u)
            << refusal;
        EXPECT_EQ(queue.findBatch(spelling), batch);
    }
    // A project not yet on disk is named by its existing folders resolved and the rest as spelled,
    // through a dangling link as through any; one through a link out of the root is refused.
    fs::create_directory_symlink("nowhere", root / "dangling");
    fs::create_directory_symlink(outside / "notyet", root / "dangling out");
    for (const auto& [spelling, key] :
         std::vector<std::pair<std::string, std::string>>{{"alias/new.lkx", "p/new.lkx"},
                                                          {"alias/new/deeper.lkx", "p/new/deeper.lkx"},
                                                          {"dangling/a.lkx", "nowhere/a.lkx"}}) {
        SCOPED_TRACE(spelling);
        const auto later = queue.createBatch(spelling, {taskOn("A")});
        ASSERT_TRUE(later);
        EXPECT_EQ(later->path(), key);
    }
    std::string refusal;
    for (const std::string spelling : {"out/mt12.lkx", "dangling out/a.lkx", "../mt12.lkx"}) {
        EXPECT_FALSE(queue.createBatch(spelling, {taskOn("A")}, &refusal));
        EXPECT_EQ(refusal, "Project path " + spelling + " leads out of the nodes' root " + root.string());
        EXPECT_FALSE(queue.findBatch(spelling));
    }
    // A link that leads to itself names no file at all.
    fs::create_directory_symlink("loop", root / "loop");
    EXPECT_FALSE(queue.createBatch("loop/mt12.lkx", {taskOn("A")}, &refusal));
    EXPECT_EQ(
        refusal.rfind(
            "Project path loop/mt12.lkx can't be resolved under the nodes' root " + root.string() + ": ", 0),
        0u)
        << refusal;
    printed();
    fs::remove_all(root);
    fs::remove_all(outside);
}

// A restarted server numbers its batches from 0 again; their cache folders must still differ
// from the earlier run's, and from each other's.
TEST_F(BatchQueueTest, CacheKeysDifferAcrossBatchesAndRestartsAndAreFolderNames) {
    std::set<std::string> keys;
    for (int run = 0; run < 3; ++run) {
        BatchQueue restarted;
        for (const char* path : {"/a.lkx", "/b.lkx"}) {
            const auto batch = restarted.createBatch(path, {taskOn("A")});
            ASSERT_TRUE(batch);
            EXPECT_TRUE(network::validBatchKey(batch->cacheKey())) << batch->cacheKey();
            EXPECT_TRUE(keys.insert(batch->cacheKey()).second) << batch->cacheKey();
        }
    }
    EXPECT_EQ(keys.size(), 6u);
}

}  // namespace batch_queue_test
