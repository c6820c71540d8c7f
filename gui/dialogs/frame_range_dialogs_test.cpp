// The split chunk and track markers ranges, and the thin points limit, as typed.
#include "gui/dialogs/frame_range_dialogs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include <QLineEdit>
#include <QTimer>

#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/dialogs/thin_points_dialog.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"

namespace frame_range_dialogs_test {

using processing_dialogs_test::addChunk;
using processing_dialogs_test::expectScreenshot;

// Runs each row through both dialogs, since they share the base class's checks but keep their
// range in different places. The expected warnings depend on the chunk having 10 frames.
TEST(FrameRangeDialogs, TypedNumbersGiveZeroBasedFramesAndBadRangesKeepTheDialogOpen) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = addChunk(*workspace, "Chunk 1", 1, 10);
    const struct {
        const char* start;
        const char* end;
        bool accepted;
        // The range expected after accept. Refused rows expect 0 and 9, the numbers set before
        // showing, which proves that nothing was written.
        std::int64_t first, last;
        const char* warning;
    } cases[] = {
        {"3", "5", true, 2, 4, nullptr},
        {"1", "10", true, 0, 9, nullptr},
        {"4", "4", true, 3, 3, nullptr},
        {"abc", "5", false, 0, 9, "Frame numbers must lie between 1 and 10"},
        {"0", "5", false, 0, 9, "Frame numbers must lie between 1 and 10"},
        {"2", "11", false, 0, 9, "Frame numbers must lie between 1 and 10"},
        {"6", "3", false, 0, 9, "The starting frame must not come after the ending frame"},
    };
    for (const bool split : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(split ? "split " : "track ") + c.start + " " + c.end);
            std::int64_t taskStart = 0, taskEnd = 9;
            // Fresh dialogs for each row, so text or a result from an earlier row cannot carry
            // over.
            SplitChunkDialog splitDialog;
            // Set before show, because showing is what copies the range into the edits.
            splitDialog.start = 0;
            splitDialog.end = 9;
            TrackMarkersDialog trackDialog(taskStart, taskEnd);
            FrameRangeDialog& dialog = split ? static_cast<FrameRangeDialog&>(splitDialog) : trackDialog;
            dialog.chunk = chunk.get();
            // show returns at once, unlike exec, so the test can type and call accept directly.
            dialog.show();
            EXPECT_EQ(dialog.editFrameStart->text(), "1");
            EXPECT_EQ(dialog.editFrameEnd->text(), "10");
            dialog.editFrameStart->setText(c.start);
            dialog.editFrameEnd->setText(c.end);
            // Has to exist before accept, whose warning is then looked up in its list.
            ScriptedDialogs boxes;
            dialog.accept();
            const std::int64_t first = split ? splitDialog.start : taskStart;
            const std::int64_t last = split ? splitDialog.end : taskEnd;
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(last, c.last);
            // QDialog::accept hides the dialog, so visibility tells a refused range from an
            // accepted one.
            EXPECT_EQ(dialog.isVisible(), !c.accepted);
            if (c.warning) {
                // An assertion rather than an expectation, as the next lines index the first box.
                ASSERT_EQ(boxes.boxes.size(), 1u);
                EXPECT_EQ(boxes.boxes[0].text, c.warning);
                EXPECT_EQ(boxes.boxes[0].title, "Velmoro Lumakorde");
            } else {
                EXPECT_TRUE(boxes.boxes.empty());
                EXPECT_EQ(dialog.result(), QDialog::Accepted);
            }
        }
    }
    SplitChunkDialog shown;
    shown.chunk = chunk.get();
    shown.end = 9;
    shown.show();
    expectScreenshot(shown, "split_chunk_dialog.png");
    // No chunk is set here: showing reads the range alone, and the chunk matters only in accept.
    // Index 2 appears as 3.
    std::int64_t start = 2, end = 9;
    TrackMarkersDialog track(start, end);
    track.show();
    EXPECT_EQ(track.editFrameStart->text(), "3");
    EXPECT_EQ(track.windowTitle(), "Track Markers");
    expectScreenshot(track, "track_markers_dialog.png");
}

// Checks the two number formats of the value maps: 0-based integers for splitting, 1-based text
// for tracking.
TEST(FrameRangeDialogs, TheSeamCarriesTheCommandsRanges) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = addChunk(*workspace, "Chunk 1", 1, 10);
    // The exec functions take their chunk from the workspace's active one, so the frame limit
    // depends on this call.
    workspace->setActiveChunk(chunk);
    const auto typeShown = [](const char* start, const char* end) {
        // Queued before exec is called, since exec blocks in its own event loop; the zero timer
        // fires inside that loop, when the dialog is the active modal widget. A failed assertion
        // returns from the lambda only.
        QTimer::singleShot(0, [start, end] {
            auto* dialog = dynamic_cast<FrameRangeDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->editFrameStart->setText(start);
            dialog->editFrameEnd->setText(end);
            dialog->accept();
        });
    };
    // Typing 3 and 5 must come back as the indices 2 and 4.
    QVariantMap split{{"first", qulonglong(0)}, {"last", qulonglong(9)}};
    typeShown("3", "5");
    ASSERT_TRUE(named_dialogs::exec("SplitChunkDialog", split, {nullptr, workspace}));
    EXPECT_EQ(split.value("first").toLongLong(), 2);
    EXPECT_EQ(split.value("last").toLongLong(), 4);
    // The same kind of typing comes back unshifted, 2 and 7, because the 1 taken off on the way in
    // is added again on the way out.
    QVariantMap track{{"starting_frame", "4"}, {"ending_frame", "10"}};
    typeShown("2", "7");
    ASSERT_TRUE(named_dialogs::exec("TrackMarkersDialog", track, {nullptr, workspace}));
    EXPECT_EQ(track.value("starting_frame"), QVariant("2"));
    EXPECT_EQ(track.value("ending_frame"), QVariant("7"));
}

// Covers both ways in: the dialog used directly with its limit field, and the named call that
// carries the limit as text.
TEST(ThinPointsDialog, ShowsTheLimitAndReadsLettersAsZero) {
    shell_test::application();
    const struct {
        const char* typed;
        std::int32_t limit;
    } cases[] = {{"1000", 1000}, {"250", 250}, {"abc", 0}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ThinPointsDialog dialog;
        dialog.limit = 1000;
        dialog.show();
        EXPECT_EQ(dialog.editTiepointLimit->text(), "1000");
        // The picture is taken in one row only, before anything is typed, so it shows the initial
        // limit.
        if (std::string(c.typed) == "1000")
            expectScreenshot(dialog, "thin_points_dialog.png");
        dialog.editTiepointLimit->setText(c.typed);
        dialog.accept();
        EXPECT_EQ(dialog.limit, c.limit);
    }
    QVariantMap values{{"tiepoint_limit", "1000"}};
    QTimer::singleShot(0, [] {
        auto* dialog = dynamic_cast<ThinPointsDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->editTiepointLimit->setText("400");
        dialog->accept();
    });
    // Runs without a parent or a workspace; the limit in the map is all that is handed over.
    ASSERT_TRUE(named_dialogs::exec("ThinPointsDialog", values, {}));
    EXPECT_EQ(values.value("tiepoint_limit"), QVariant("400"));
}

}  // namespace frame_range_dialogs_test
