/*
 * Tests Workspace through its public interface: how chunks get keys and labels, which chunk is
 * active, what change masks go out, and how appending, copying, opening and unloading treat the
 * contents. Each test builds its own workspace, and those that care about notifications attach a
 * MaskRecorder after the setup, so its list starts empty. In these tests mask 1 accompanies a
 * change of the chunk list and mask 2 a change of the active key. The opening test also puts a
 * fake store in place and compares its call log, which shows when a chunk is really read.
 */
#include "document/workspace.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/fake_document_store.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "foundation/utf8.h"

namespace {

// The masks one workspace emits while the recorder lives.
struct MaskRecorder : sigslot::has_slots {
    // The signal belongs to the class, not to one workspace, so connecting needs no instance and
    // the pointer serves purely for comparison.
    explicit MaskRecorder(const Workspace* w) : workspace(w) {
        Workspace::modified.connect(this, &MaskRecorder::on);
    }
    void on(Workspace* w, int mask) {
        // Without this filter the append test would also record what the emptied source workspace
        // emits.
        if (w == workspace)
            masks.push_back(mask);
    }
    const Workspace* workspace;
    std::vector<int> masks;
};

// Returns what call writes to standard output. The capture can't be nested, and a failing
// expectation inside call prints into the captured text too, so the outer comparison may then fail
// as well.
template <class Call>
std::string printedBy(Call call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

TEST(Workspace, NewChunksTakeFreshKeysAndNumberFromTheLabels) {
    const auto w = Workspace::create();
    EXPECT_TRUE(w->isLoaded());
    EXPECT_TRUE(w->isModified());
    EXPECT_EQ(w->activeChunk(), nullptr);
    EXPECT_EQ(w->activeChunkKey(), -1);

    MaskRecorder recorder(w.get());
    // Cleared so that the later isModified() check proves createChunk set the flag. The recorder
    // is already connected, so the single mask expected below also shows that clearing the flag
    // emits nothing.
    w->setModified(false);
    const auto first = w->createChunk();
    EXPECT_EQ(first->key(), 0);
    EXPECT_EQ(first->workspace(), w);
    EXPECT_EQ(first->label(), "Chunk 1");
    EXPECT_EQ(first->frameCount(), 1u);
    EXPECT_TRUE(w->isModified());
    EXPECT_EQ(recorder.masks, std::vector<int>{1});

    // The chunk outlives its removal because first still holds a reference, which lets its
    // detached state be read.
    w->removeChunk(0);
    EXPECT_EQ(first->key(), -1) << "a removed chunk is detached";
    EXPECT_EQ(first->workspace(), nullptr);
    // The key counter has moved on to 1, but no label is left in the workspace, so the label
    // number starts again at 1.
    const auto second = w->createChunk();
    EXPECT_EQ(second->key(), 1) << "keys never repeat";
    EXPECT_EQ(second->label(), "Chunk 1") << "numbers follow the labels";
}

TEST(Workspace, ChunkLabelNumbers) {
    // The new number is one above the highest found after a leading "Chunk ". Digits count up to
    // the first other character (12a gives 12, so 13 follows) and extra spaces are passed over. A
    // different case, a negative number, a longer word such as "Chunky" or text in front of the
    // word makes the label count for nothing.
    struct Case {
        std::vector<std::string> labels;
        const char* expected;
    } cases[] = {
        {{"Chunk 2", "Chunk 7"}, "Chunk 8"}, {{"Chunk x"}, "Chunk 1"},  {{"chunk 5"}, "Chunk 1"},
        {{"Chunk 12a"}, "Chunk 13"},         {{"Chunk  3"}, "Chunk 4"}, {{"Chunk -4", "Chunky 9"}, "Chunk 1"},
        {{"Copy of Chunk 5"}, "Chunk 1"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.expected);
        const auto w = Workspace::create();
        // Relabelling replaces the default label, so "Chunk x" leaves no trace of the "Chunk 1" it
        // was created with.
        for (const std::string& label : test.labels)
            w->createChunk()->setLabel(label);
        EXPECT_EQ(w->createChunk()->label(), test.expected);
    }
}

TEST(Workspace, ActiveChunkAndRemovalMasks) {
    const auto w = Workspace::create();
    const auto a = w->createChunk(), b = w->createChunk(), c = w->createChunk();
    MaskRecorder recorder(w.get());
    EXPECT_EQ(w->activeChunk(), a) << "the first chunk serves while no key is set";
    // No key is set yet, so setting none is no change and emits nothing.
    w->setActiveChunk(nullptr);
    EXPECT_TRUE(recorder.masks.empty());

    // Choosing another active chunk emits mask 2 once, is silent when repeated, and doesn't count
    // as a modification of the document.
    w->setModified(false);
    w->setActiveChunk(b);
    w->setActiveChunk(b);
    EXPECT_EQ(recorder.masks, std::vector<int>{2});
    EXPECT_FALSE(w->isModified());
    EXPECT_EQ(w->findChunk(b->key()), 1u);
    EXPECT_EQ(b->indexInWorkspace(), 1u);
    // An unknown key gives the chunk count, here 3, as the index.
    EXPECT_EQ(w->findChunk(99), 3u);

    recorder.masks.clear();
    // The stored key stays 1 after its chunk is gone; activeChunk() then falls back to the first
    // chunk, and no mask 2 is sent.
    w->removeChunks({b->key()});
    EXPECT_EQ(w->activeChunkKey(), 1);
    EXPECT_EQ(w->activeChunk(), a);
    EXPECT_EQ(recorder.masks, std::vector<int>{1});
    EXPECT_TRUE(w->isModified());

    recorder.masks.clear();
    // Key 42 is unknown and is passed over. Emptying the workspace does reset the active key to
    // -1, and that mask 2 comes before the mask 1 for the removal.
    w->removeChunks({a->key(), c->key(), 42});
    EXPECT_EQ(w->chunkCount(), 0u);
    EXPECT_EQ(w->activeChunkKey(), -1);
    EXPECT_EQ(recorder.masks, (std::vector<int>{2, 1}));
}

TEST(Workspace, DuplicateAddAndInsert) {
    const auto w = Workspace::create();
    const auto first = w->createChunk();
    first->setLabel("Area");
    first->addFrame();
    MaskRecorder recorder(w.get());
    // The argument is an index and the result is the index of the copy, which goes to the end and
    // becomes active: mask 1 for the new chunk, then 2 for the active key. Labels needn't be
    // unique, so both copies carry the same one.
    EXPECT_EQ(w->duplicateChunk(0), 1u);
    EXPECT_EQ(w->duplicateChunk(0), 2u);
    EXPECT_EQ(w->chunk(1)->label(), "Copy of Area");
    EXPECT_EQ(w->chunk(2)->label(), "Copy of Area");
    EXPECT_EQ(w->chunk(1)->frameCount(), 2u);
    EXPECT_EQ(w->activeChunk(), w->chunk(2));
    EXPECT_EQ(recorder.masks, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(w->duplicateChunk(3), 3u) << "past the end changes nothing";

    EXPECT_FALSE(w->addChunk(first)) << "already in a workspace";
    EXPECT_FALSE(w->addChunk(nullptr));
    const auto loose = Chunk::create();
    // Inserting under an explicit key lifts the counter to one past it: 10 makes the next key 11,
    // and 20 below makes it 21.
    EXPECT_TRUE(w->insertChunk(10, loose));
    EXPECT_EQ(loose->key(), 10);
    EXPECT_EQ(w->nextChunkKey(), 11);
    EXPECT_FALSE(w->insertChunk(10, Chunk::create())) << "key in use";
    EXPECT_EQ(w->addChunkWithKey(10), nullptr);
    // Unlike createChunk, which supplies one frame, this chunk starts with none.
    EXPECT_EQ(w->addChunkWithKey(20)->frameCount(), 0u);
    EXPECT_EQ(w->nextChunkKey(), 21);
    const auto another = Chunk::create();
    EXPECT_TRUE(w->addChunk(another));
    EXPECT_EQ(another->key(), 21);
    EXPECT_EQ(w->chunkKeys(), (std::set<int32_t>{0, 1, 2, 10, 20, 21}));
    // Key 5 doesn't exist and leaves no gap or null in the result.
    EXPECT_EQ(w->chunksByKeys({21, 1, 5}), (std::vector<std::shared_ptr<Chunk>>{w->chunk(1), another}));
}

// The key after the largest int would overflow: such keys are refused, the one below is the last.
TEST(Workspace, ChunkKeysStopBelowTheLargestInt) {
    const int32_t largest = std::numeric_limits<int32_t>::max();
    const auto w = Workspace::create();
    EXPECT_EQ(w->addChunkWithKey(largest), nullptr);
    EXPECT_EQ(w->addChunkWithKey(-2), nullptr);
    EXPECT_FALSE(w->insertChunk(largest, Chunk::create()));
    EXPECT_EQ(w->chunkCount(), 0u);
    // The counter keeps its value 0, since starting from the largest int would leave no key to
    // hand out.
    w->setNextChunkKey(largest);
    EXPECT_EQ(w->nextChunkKey(), 0) << "an unusable stored counter is ignored";
    // This key is accepted and moves the counter to the largest int, the state in which
    // createChunk and addChunk fail without changing anything.
    ASSERT_TRUE(w->addChunkWithKey(largest - 1));
    EXPECT_EQ(w->nextChunkKey(), largest);
    EXPECT_EQ(w->createChunk(), nullptr) << "no key left";
    EXPECT_FALSE(w->addChunk(Chunk::create()));
    EXPECT_EQ(w->nextChunkKey(), largest);
    EXPECT_EQ(w->chunkKeys(), (std::set<int32_t>{largest - 1}));
}

TEST(Workspace, AppendMovesEveryChunkUnderNewKeys) {
    const auto w = Workspace::create();
    w->createChunk();
    // Both workspaces use key 0, so the three arriving chunks are renumbered 1, 2 and 3 while
    // their labels stay as they were. Moving all three emits a single mask.
    const auto other = Workspace::create();
    for (int i = 0; i < 3; ++i)
        other->createChunk();
    MaskRecorder recorder(w.get());
    EXPECT_FALSE(w->append(nullptr));
    EXPECT_TRUE(w->append(other));
    EXPECT_EQ(recorder.masks, std::vector<int>{1});
    EXPECT_EQ(other->chunkCount(), 0u);
    EXPECT_EQ(w->chunkKeys(), (std::set<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(w->chunk(3)->label(), "Chunk 3");
    EXPECT_EQ(w->chunk(3)->workspace(), w);

    recorder.masks.clear();
    // A block set by the caller must still be in force after append returns.
    w->blockSignals(true);
    w->append(Workspace::create());
    EXPECT_TRUE(w->signalsBlocked());
    EXPECT_TRUE(recorder.masks.empty());
}

TEST(Workspace, CopyKeepsKeysAndClonesTheMetadata) {
    const auto w = Workspace::create();
    w->createChunk();
    w->createChunk()->setSelected(true);
    w->createChunk();
    w->meta()->setValue("Info/Author", "A");
    w->setPath("/tmp/a.lkx");
    w->setActiveChunk(w->chunk(1));
    EXPECT_EQ(w->selectedChunkKeys(), std::set<int32_t>{1});
    EXPECT_EQ(w->selectedChunkCount(), 1u);

    // Keys are kept with their gap, so index 1 of the copy is key 2, labelled "Chunk 3", and the
    // counter stands at 3. The path and the active key set on the source aren't carried over.
    const auto copy = w->copy({0, 2});
    EXPECT_EQ(copy->chunkKeys(), (std::set<int32_t>{0, 2}));
    EXPECT_NE(copy->chunk(0), w->chunk(0));
    EXPECT_EQ(copy->chunk(1)->label(), "Chunk 3");
    EXPECT_EQ(copy->nextChunkKey(), 3);
    EXPECT_EQ(copy->path(), "");
    EXPECT_EQ(copy->activeChunkKey(), -1);
    copy->meta()->setValue("Info/Author", "B");
    EXPECT_EQ(w->meta()->value("Info/Author", ""), "A");
}

TEST(Workspace, OpenClearAndUnload) {
    ScopedFakeStore fake;
    const auto w = Workspace::create();
    w->createChunk();
    w->createChunk();
    w->setPath("/old.lkx");
    MaskRecorder recorder(w.get());

    // An archive is read whole by the store; a failed read leaves contents and path alone.
    fake.store->succeed = false;
    EXPECT_EQ(printedBy([&] { EXPECT_FALSE(w->open("/data/p.lkz")); }), "can't open project: /data/p.lkz\n");
    EXPECT_EQ(w->chunkCount(), 2u);
    EXPECT_EQ(w->path(), "/old.lkx");
    EXPECT_TRUE(recorder.masks.empty());
    EXPECT_EQ(fake.store->calls, std::vector<std::string>{"loadDocument /data/p.lkz"});
    fake.store->succeed = true;
    fake.store->calls.clear();

    fake.store->documentChunkKeys = {4, 7};
    const std::string printed = printedBy([&] { EXPECT_TRUE(w->open("rel/P.LKX")); });
    // The elapsed time varies from run to run, so just the start and the last five characters of
    // the message are compared.
    EXPECT_EQ(printed.rfind("opened project in ", 0), 0u) << printed;
    EXPECT_EQ(printed.substr(printed.size() - 5), " sec\n");
    EXPECT_EQ(fake.store->calls, std::vector<std::string>{"loadDocument rel/P.LKX"});
    EXPECT_EQ(w->path(), utf8::fullPath("rel/P.LKX"));
    EXPECT_EQ(w->chunkKeys(), (std::set<int32_t>{4, 7}));
    EXPECT_TRUE(w->isLoaded());
    EXPECT_FALSE(w->isModified());
    EXPECT_EQ(recorder.masks, std::vector<int>{1}) << "clear emits; the loader blocks signals";

    // Chunks of the document are read on first use.
    fake.store->calls.clear();
    // Access by index doesn't load a chunk, access by key does, and chunks() loads those still
    // unread. Key 7 is therefore read first, then 4, and 7 isn't read twice.
    EXPECT_FALSE(w->chunk(0)->isLoaded());
    EXPECT_TRUE(w->chunkByKey(7)->isLoaded());
    EXPECT_FALSE(w->chunk(0)->isLoaded());
    w->chunks();
    EXPECT_EQ(fake.store->calls, (std::vector<std::string>{"loadChunk 7", "loadChunk 4"}));

    // Here, in contrast to the failed archive above, the path has already changed when the read
    // fails.
    fake.store->succeed = false;
    EXPECT_EQ(printedBy([&] { EXPECT_FALSE(w->open("q.lkx")); }), "can't open project: q.lkx\n");
    EXPECT_EQ(w->path(), utf8::fullPath("q.lkx"));

    w->createChunk();
    // clear() drops the path but keeps the key counter, so keys used before it aren't handed out
    // again.
    const int32_t next = w->nextChunkKey();
    w->clear();
    EXPECT_EQ(w->nextChunkKey(), next);
    EXPECT_EQ(w->path(), "");
    EXPECT_EQ(w->createChunk()->key(), next);

    w->meta()->setValue("k", "v");
    w->setPath("/p.lkx");
    // The warning appears on the first call alone; a second unload has nothing modified to lose.
    // Chunks and metadata go, while the path remains.
    EXPECT_EQ(printedBy([&] { EXPECT_TRUE(w->unload()); }), "warning: unloading modified document\n");
    EXPECT_EQ(printedBy([&] { w->unload(); }), "");
    EXPECT_EQ(w->chunkCount(), 0u);
    EXPECT_EQ(w->meta()->size(), 0u);
    EXPECT_EQ(w->path(), "/p.lkx");
    EXPECT_FALSE(w->isLoaded());
}

}  // namespace
