/*
 * Exercises the split both through its guarded entry, with scripted dialog answers, and through
 * makeCopies alone. The fixture puts a four-frame source in a workspace, with photo paths that
 * tell the frames apart, so each copy can be matched to the frame it came from. Two helpers serve
 * single tests: a UI whose progress throws a cancel at a chosen report, and a recorder of the
 * threads on which workspace changes are announced.
 */
#include "commands/split_chunk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/photo_chunk_operations_test_util.h"
#include "document/records/marker.h"
#include "document/records/sigslot.h"
#include "foundation/progress.h"

namespace split_chunk_test {

using photo_chunk_operations_test::makePhotoChunk;
using photo_chunk_operations_test::photoPath;

// Progress that raises the user's cancel at the report of the given copy.
class CancellingProgress : public ProgressCallback {
public:
    explicit CancellingProgress(int cancelAtReport) : cancelAt_(cancelAtReport) {}
    void progress(double) override {
        // The count starts at 0 and is compared before it grows, so cancelAt_ = 2 lets two reports
        // pass and throws at the third.
        if (reports_++ == cancelAt_)
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char*) override {}

private:
    int cancelAt_;
    int reports_ = 0;
};

// The progress runner on a worker thread with the cancelling progress.
class CancellingUi : public photo_chunk_operations_test::ScriptedDialogUi {
public:
    using ScriptedDialogUi::ScriptedDialogUi;
    // Runs the work on a real second thread and blocks until it ends, so the caller sees an
    // ordinary call that returns or throws.
    bool runWithProgress(const std::function<bool(ProgressCallback*)>& work) override {
        bool result = false;
        std::exception_ptr error;
        std::thread worker([&] {
            CancellingProgress progress(cancelAt);
            try {
                result = work(&progress);
            } catch (...) {
                // An exception leaving a thread's function would end the process, so it is carried
                // across as a pointer and raised again on the calling thread.
                error = std::current_exception();
            }
        });
        // result and error are written by the worker without a lock; they may be read only after
        // the join.
        worker.join();
        if (error)
            std::rethrow_exception(error);
        return result;
    }
    int cancelAt = 0;
};

// Threads on which the workspace announced changes while the recorder lives.
struct WorkspaceThreads : sigslot::has_slots {
    WorkspaceThreads() { Workspace::modified.connect(this, &WorkspaceThreads::onWorkspace); }
    void onWorkspace(Workspace*, int) { threads.push_back(std::this_thread::get_id()); }
    std::vector<std::thread::id> threads;
};

class SplitChunkTest : public photo_chunk_operations_test::PhotoChunkOperationsTest {
protected:
    // A chunk of 4 frames and two cameras in the workspace; each frame's photos name the frame.
    void SetUp() override {
        PhotoChunkOperationsTest::SetUp();
        source = makePhotoChunk({"/photos/a.jpg", "/photos/b.jpg"}, 4);
        // Only camera 1 gets a path that differs by frame, b1 to b4; the range test reads it back
        // to see which frame a copy holds.
        for (std::size_t f = 0; f < 4; ++f)
            source->frameAt(f)->camera(1)->photo()->setPath("/photos/b" + std::to_string(f + 1) + ".jpg");
        // A marker in the chunk-wide part, which the range test expects to find in each copy.
        source->frameBase()->addMarkerWithKey(0)->setLabel("target 1");
        ASSERT_TRUE(workspace->addChunk(source));
    }
    // Labels in workspace order, so comparisons check the order of the added chunks as well as
    // their names.
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const std::shared_ptr<Chunk>& chunk : workspace->chunks())
            out.push_back(chunk->label());
        return out;
    }
    std::shared_ptr<Chunk> source;
};

TEST_F(SplitChunkTest, RangesGiveOneChunkPerFrameAndLeaveTheSourceWhole) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> first, last;  // the dialog's answer; unset: as shown
        std::vector<std::string> added;            // labels of the new chunks, in order
    };
    // Answers are 0-based positions while names and labels count from 1. "starting 3, ending 2" is
    // therefore first = 2 and last = 1, which is swapped to 1 to 2 and gives "Scan 2" and "Scan
    // 3".
    const Case cases[] = {
        {"default range", {}, {}, {"Scan 1", "Scan 2", "Scan 3", "Scan 4"}},
        {"starting 3, ending 2: put in order", 2, 1, {"Scan 2", "Scan 3"}},
        {"ending past the count: up to the last frame", 2, 9, {"Scan 3", "Scan 4"}},
        {"one frame", 3, 3, {"Scan 4"}},
        {"starting past the count: nothing", 4, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same ui serves each case, so messages and answers from the previous one must go
        // first.
        ui->messages.clear();
        ui->answer.clear();
        if (c.first)
            ui->answer["first"] = qulonglong(*c.first);
        if (c.last)
            ui->answer["last"] = qulonglong(*c.last);
        // splitChunk takes a non-const reference; a local pointer keeps the fixture's own out of
        // its reach.
        std::shared_ptr<Chunk> chunk = source;
        const bool ok = UISplitChunk::splitChunk(*ui, chunk);
        EXPECT_EQ(ok, !c.added.empty());
        // The dialog is preset with the whole range whatever the answer will be: 0 to 3 for four
        // frames.
        EXPECT_EQ(ui->shown.value("first").toULongLong(), 0u);
        EXPECT_EQ(ui->shown.value("last").toULongLong(), 3u);
        // The source stays first in the workspace, ahead of the copies; the loop below starts at 1
        // to skip it.
        std::vector<std::string> expected{"Scan"};
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(labels(), expected);
        if (c.added.empty())
            EXPECT_EQ(warnings(), std::vector<QString>{"Can't split chunk"});
        else
            EXPECT_TRUE(ui->messages.empty());

        EXPECT_EQ(source->frameCount(), 4u);
        EXPECT_EQ(workspace->activeChunk(), source);
        for (std::size_t i = 1; i < workspace->chunkCount(); ++i) {
            const std::shared_ptr<Chunk> copy = workspace->chunk(i);
            // Drops the five characters of "Scan ", so "Scan 3" gives 3 and is compared with
            // source position 2.
            const std::size_t number = std::stoul(copy->label().substr(5));
            ASSERT_EQ(copy->frameCount(), 1u);
            // The copy's frame moves to position 0 but keeps its key from the source.
            EXPECT_EQ(copy->frameAt(0)->key(), source->frameAt(number - 1)->key());
            EXPECT_EQ(photoPath(copy, 0, 1), "/photos/b" + std::to_string(number) + ".jpg");
            EXPECT_EQ(copy->cameraCount(), 2u);
            EXPECT_EQ(copy->frameBase()->markers().size(), 1u);
            // Compares pointers: the chunk-wide part is a separate object in the copy, not one
            // shared with the source.
            EXPECT_NE(copy->frameBase(), source->frameBase());
        }
        // The copies are taken out again so that the next case starts from the source alone, as
        // its expected labels assume.
        std::set<std::int32_t> added;
        for (std::size_t i = 1; i < workspace->chunkCount(); ++i)
            added.insert(workspace->chunk(i)->key());
        workspace->removeChunks(added);
    }
}

TEST_F(SplitChunkTest, RefusesChunksOfOneFrameAndARejectedDialog) {
    std::shared_ptr<Chunk> single = makePhotoChunk({"/photos/a.jpg"}, 1);
    std::shared_ptr<Chunk> none;
    EXPECT_FALSE(UISplitChunk::isApplicable(single));
    EXPECT_FALSE(UISplitChunk::isApplicable(none));
    EXPECT_TRUE(UISplitChunk::isApplicable(source));
    EXPECT_FALSE(UISplitChunk::splitChunk(*ui, single));
    EXPECT_FALSE(UISplitChunk::splitChunk(*ui, none));
    // Both refusals come before the dialog, so none may have been shown.
    EXPECT_TRUE(ui->dialogsShown.empty());

    ui->dialogAnswers = {false};
    EXPECT_FALSE(UISplitChunk::splitChunk(*ui, source));
    EXPECT_EQ(ui->dialogsShown, std::vector<QString>{"SplitChunkDialog"});
    EXPECT_EQ(workspace->chunkCount(), 1u);
    EXPECT_TRUE(ui->messages.empty());
}

// The copies are made on the progress worker; the workspace takes them on the calling (GUI)
// thread, so its change announcements never come from the worker.
TEST_F(SplitChunkTest, CopiesJoinTheWorkspaceOnTheCallingThread) {
    WorkspaceThreads recorder;
    std::shared_ptr<Chunk> chunk = source;
    ASSERT_TRUE(UISplitChunk::splitChunk(*ui, chunk));
    EXPECT_EQ(workspace->chunkCount(), 5u);
    // Without this check the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(recorder.threads.empty());
    for (const std::thread::id& id : recorder.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(SplitChunkTest, CancelKeepsTheChunksSplitOffBefore) {
    CancellingUi cancelling(*settings);
    cancelling.setWorkspace(workspace);
    cancelling.cancelAt = 2;  // the report before the third copy
    std::shared_ptr<Chunk> chunk = source;
    // The cancel thrown on the worker is raised again by runWithProgress; configureAndRun adds the
    // finished copies and passes it on, and runGuarded turns it into a warning and false.
    EXPECT_FALSE(UISplitChunk::splitChunk(cancelling, chunk));
    // Reports 0 and 1 pass, so positions 0 and 1 are copied; the third report throws before its
    // copy is made.
    EXPECT_EQ(labels(), (std::vector<std::string>{"Scan", "Scan 1", "Scan 2"}));
    // One message only: the exception bypasses the "Can't split chunk" warning.
    ASSERT_EQ(cancelling.messages.size(), 1u);
    EXPECT_EQ(cancelling.messages[0].text, "Aborted by user");
}

// The step reports i * 100 / n before copy i.
TEST(SplitChunkStep, ReportsProgressBeforeEachCopy) {
    struct Recording : ProgressCallback {
        void progress(double p) override { percents.push_back(p); }
        void subrange(double, double) override {}
        void status(const char*) override {}
        std::vector<double> percents;
    } progress;
    std::shared_ptr<Chunk> chunk = makePhotoChunk({"/photos/a.jpg"}, 4);
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "lumak-test", "split-progress");
    HeadlessUiServices ui(settings);
    UISplitChunk split(ui, chunk);
    // Positions 1 to 3 make n = 3, so the reports are 0, 33.3 and 66.7; the step itself never
    // reports 100.
    split.first = 1;
    split.last = 3;
    ASSERT_TRUE(split.makeCopies(&progress));
    EXPECT_EQ(progress.percents, (std::vector<double>{0, 100.0 / 3, 200.0 / 3}));
    ASSERT_EQ(split.copies().size(), 3u);
    EXPECT_EQ(split.copies()[0].second, "Scan 2");
    EXPECT_EQ(split.copies()[2].second, "Scan 4");
    EXPECT_EQ(split.copies()[0].first->workspace(), nullptr) << "free-standing until added";
}

}  // namespace split_chunk_test
