/*
 * Runs the photo analysis command on a chunk of two frames and three real JPEG photos, by both of
 * its routes: the network record and the local run. A test picks a camera set, gives the command
 * its services, then reads the record, the photos' metadata or the messages those services
 * collected. An empty set means every camera on both routes, so it is tried beside a chosen one.
 */
#include "commands/command_analyze_photos.h"

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/add_photos_test_util.h"
#include "commands/command_kinds.h"
#include "commands/command_services_test_util.h"
#include "commands/command_types.h"
#include "commands/photo_chunk_operations_test_util.h"
#include "document/photos/metadata.h"

namespace command_analyze_photos_test {

using photo_chunk_operations_test::makePhotoChunk;

class CommandAnalyzePhotosTest : public photo_chunk_operations_test::PhotoChunkOperationsTest {
protected:
    // Two frames of three cameras whose photos are small JPEG files.
    void SetUp() override {
        PhotoChunkOperationsTest::SetUp();
        std::vector<std::string> files;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            files.push_back(path(name));
            // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs on a
            // missing photo.
            ASSERT_TRUE(add_photos_fixtures::writeJpeg(files.back(), 64, 48));
        }
        chunk = makePhotoChunk(files, 2);
        ASSERT_TRUE(workspace->addChunk(chunk));
    }
    // Takes a 0-based frame position but a camera key. Both must exist, since the chain is
    // followed without null checks: positions 0 and 1, keys 0 to 2 in this fixture.
    std::string quality(std::size_t frame, std::int32_t key) const {
        return chunk->frameAt(frame)->camera(key)->photo()->meta()->value("Image/Quality", "");
    }
    std::shared_ptr<Chunk> chunk;
};

TEST_F(CommandAnalyzePhotosTest, NetworkRecordListsEveryFrameWithCamerasOnlyWhenChosen) {
    for (const std::set<std::int32_t>& cameras : {std::set<std::int32_t>{}, std::set<std::int32_t>{0, 2}}) {
        SCOPED_TRACE(cameras.size());
        CommandAnalyzePhotos command(cameras);
        command.setServices(*ui);
        std::vector<BatchTaskSpec> records;
        EXPECT_TRUE(command.createChunkJobs(records, {chunk}));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].name, "AnalyzePhotos");
        EXPECT_EQ(records[0].frames,
                  (std::map<std::int32_t, std::set<std::int32_t>>{{chunk->key(), chunk->frameKeys()}}));
        // An empty set leaves the parameter out instead of sending an empty list; the fresh task
        // decoded below must still come back to every camera.
        EXPECT_EQ(records[0].params.count("cameras"), cameras.empty() ? 0u : 1u);
        TaskAnalyzePhotos decoded;
        decoded.decodeParams(records[0].params);
        EXPECT_EQ(decoded.cameras, cameras);
    }
    // The factory's form: type 3, chunk scope, every camera.
    const std::shared_ptr<AbstractCommand> made = createCommand(3);
    ASSERT_TRUE(dynamic_cast<CommandAnalyzePhotos*>(made.get()));
    EXPECT_EQ(made->scope(), ChunkScope);
    EXPECT_TRUE(static_cast<CommandAnalyzePhotos*>(made.get())->task_.cameras.empty());
    EXPECT_TRUE(made->batchParameters().isEmpty());
}

TEST_F(CommandAnalyzePhotosTest, LocalRunStoresTheQualityOfTheChosenCamerasInEveryFrame) {
    struct Case {
        std::set<std::int32_t> cameras;
        std::set<std::int32_t> analysed;
    };
    for (const Case& c : {Case{{1}, {1}}, Case{{}, {0, 1, 2}}}) {
        SCOPED_TRACE(c.cameras.size());
        // Each case starts from blank metadata; otherwise camera 1's quality from the first case
        // would pass for a result of the second.
        for (std::size_t f = 0; f < 2; ++f)
            for (std::int32_t key = 0; key < 3; ++key)
                chunk->frameAt(f)->camera(key)->photo()->setMeta(std::make_shared<MetaData>());
        EXPECT_TRUE(served(*ui, CommandAnalyzePhotos(c.cameras)).execChunk(chunk));
        EXPECT_TRUE(ui->messages.empty());
        for (std::size_t f = 0; f < 2; ++f)
            for (std::int32_t key = 0; key < 3; ++key) {
                SCOPED_TRACE("frame " + std::to_string(f) + ", camera " + std::to_string(key));
                const std::string value = quality(f, key);
                if (!c.analysed.count(key)) {
                    EXPECT_EQ(value, "");
                    continue;
                }
                ASSERT_FALSE(value.empty());
                const double q = std::strtod(value.c_str(), nullptr);
                // strtod gives 0 for text that is not a number, so the strict lower bound rejects
                // that as well.
                EXPECT_GT(q, 0.0);
                EXPECT_LE(q, 1.0);
            }
    }
}

TEST_F(CommandAnalyzePhotosTest, ImageCheckOfChosenCamerasAndFailureMessage) {
    // The check refuses: nothing is analysed and nothing more is said.
    ui->imageCheckAnswers = {false};
    // A refused check returns from runChunkWithProgress before the base run and before its
    // warning, which is why no message is expected.
    EXPECT_FALSE(served(*ui, CommandAnalyzePhotos({0})).execChunk(chunk));
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_EQ(quality(0, 0), "");

    // Without chosen cameras the check selects none, so it is not consulted.
    ui->imageCheckAnswers = {false};
    EXPECT_TRUE(served(*ui, CommandAnalyzePhotos()).execChunk(chunk));
    EXPECT_NE(quality(1, 2), "");
    // The queued refusal is still there, which shows the check was not asked; it is cleared so
    // that the next run cannot meet it.
    EXPECT_EQ(ui->imageCheckAnswers.size(), 1u);
    ui->imageCheckAnswers.clear();

    // A chunk with frames but no camera: the run fails.
    const std::shared_ptr<Chunk> empty = makePhotoChunk({}, 2);
    EXPECT_FALSE(CommandAnalyzePhotos::isApplicable(empty));
    EXPECT_FALSE(CommandAnalyzePhotos::isApplicable(nullptr));
    EXPECT_TRUE(CommandAnalyzePhotos::isApplicable(chunk));
    // The saved camera list is empty too, so nothingLeft stays false and the failure comes from
    // the base run itself.
    EXPECT_FALSE(served(*ui, CommandAnalyzePhotos()).execChunk(empty));
    EXPECT_EQ(warnings(), std::vector<QString>{"Can't analyze photos"});
}

}  // namespace command_analyze_photos_test
