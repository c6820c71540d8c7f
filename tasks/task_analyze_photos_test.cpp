/*
 * Runs the analyze photos task on a small frame that holds three cameras with readable photos, one
 * without a photo and one whose file is missing. SetUp() builds the frame, run() applies the task
 * and keeps its console text in log_, and expectedQuality() measures a photo by the same calls to
 * give the value to compare with. The tests cover the stored values and log, the choice of
 * cameras, cancelling, the thread count and the parameters.
 */
#include "tasks/task_analyze_photos.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_quality.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "foundation/image.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"
#include "tasks/model_task_test_meshes.h"

namespace {

// A grey photo of blurred stripes; a wider blur gives a lower quality.
void writeStripes(const std::string& path, double blur) {
    image<unsigned char> img(96, 64, 1);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    for (std::uint64_t y = 0; y < img.height; ++y)
        for (std::uint64_t x = 0; x < img.width; ++x) {
            // The phase runs from -8 to 8 across each stripe, and the logistic curve turns it into
            // an edge between about 40 and 210, within the range of a byte. At phase 0 the value
            // is 125 for each blur; a larger blur only flattens the edge.
            const double phase = std::fmod(double(x) + 0.3 * double(y), 16.0) - 8.0;
            img.row(y)[x] = static_cast<unsigned char>(std::lround(40 + 170 / (1 + std::exp(-phase / blur))));
        }
    std::ofstream out(path, std::ios::binary);
    ASSERT_TRUE(saveImage(out, ImageFormat::PNG, img));
}

class AnalyzePhotos : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        frame_ = chunk_->addFrame();
        // Cameras 0 to 2 with photos of rising blur, 3 without photo, 4 with a missing file.
        for (int i = 0; i < 5; ++i) {
            const auto base = chunk_->addCameraWithKey(i);
            const auto camera = frame_->matchingCamera(base);
            if (i == 3)
                continue;
            const std::string file = path("photo" + std::to_string(i) + ".png");
            if (i < 3) {
                // An assertion in writeStripes() ends only that function; the wrapper makes
                // SetUp() stop as well. The blurs are 0.3, 1.8 and 3.3.
                ASSERT_NO_FATAL_FAILURE(writeStripes(file, 0.3 + 1.5 * i));
            }
            auto photo = std::make_shared<Photo>();
            photo->setPath(file);
            photo->meta()->setValue("Exif/Model", "camera " + std::to_string(i));
            camera->setPhoto(photo);
        }
    }

    // An exception from the task would skip the call that ends the capture, so this helper is for
    // runs that should not throw.
    bool run(TaskAnalyzePhotos& task, ProgressCallback* progress = nullptr) {
        testing::internal::CaptureStdout();
        const bool ok = task.applyToFrame(frame_, progress);
        log_ = testing::internal::GetCapturedStdout();
        return ok;
    }

    std::shared_ptr<Photo> photo(int key) const { return frame_->camera(key)->photo(); }
    std::string quality(int key) const { return photo(key)->meta()->value("Image/Quality", ""); }

    // The quality measured straight from the photo, as stored text.
    std::string expectedQuality(int key) const {
        std::unique_ptr<image<float>> img(
            frame_->camera(key)->imageFloat(ChannelLayout::fromPreset(ChannelLayout::Intensity)));
        // The dash stands for a photo that does not load. quality() gives an empty string when
        // nothing is stored, so the two cannot match by accident.
        return img ? floatToString(estimateImageQuality(img.get())) : "-";
    }

    std::shared_ptr<Chunk> chunk_ = Chunk::create();
    std::shared_ptr<Frame> frame_;
    std::string log_;
};

TEST_F(AnalyzePhotos, EveryPhotoGetsItsQualityInANewMetadataMap) {
    // Holding the old map keeps it alive, so the test can later check both that the photo has
    // another map and that this one was left alone.
    const auto oldMeta = photo(0)->meta();
    // Cleared so that the flag seen after the run comes from the task.
    frame_->setModified(false, 0);
    TaskAnalyzePhotos task;
    EXPECT_TRUE(task.isApplicableToChunk(chunk_));
    model_test::ProgressLog progress;
    ASSERT_TRUE(run(task, &progress));
    EXPECT_TRUE(frame_->isModified()) << "a save writes the new maps";
    for (int key : {0, 1, 2}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(quality(key), expectedQuality(key));
        EXPECT_EQ(photo(key)->meta()->value("Exif/Model", ""), "camera " + std::to_string(key));
    }
    // The stored text is turned back into numbers, since text order is not number order.
    EXPECT_GT(std::stod(quality(0)), std::stod(quality(1)));
    EXPECT_GT(std::stod(quality(1)), std::stod(quality(2)));
    EXPECT_NE(photo(0)->meta(), oldMeta) << "the map is replaced";
    EXPECT_FALSE(oldMeta->contains("Image/Quality")) << "holders of the old map keep its values";
    EXPECT_FALSE(photo(4)->meta()->contains("Image/Quality"));
    // Six significant digits in the classic locale.
    EXPECT_EQ(floatToString(0.123456789f), "0.123457");

    EXPECT_EQ(log_.rfind("analyzing photos... ", 0), 0u) << log_;
    EXPECT_NE(log_.find("Can't load image: " + photo(4)->path() + "\n"), std::string::npos) << log_;
    // One star for each measured photo; cameras 3 and 4 print none.
    EXPECT_EQ(std::count(log_.begin(), log_.end(), '*'), 3);
    EXPECT_NE(log_.find(" finished in "), std::string::npos);
    EXPECT_EQ(log_.compare(log_.size() - 5, 5, " sec\n"), 0) << log_;
    EXPECT_EQ(progress.texts, std::vector<std::string>{"Analyzing photos..."});
    // Three measured photos of five cameras, then 100.
    ASSERT_EQ(progress.values.size(), 4u);
    // Cameras 3 and 4 count in the divisor only, so one photo of five gives 20 and all three reach
    // 60.
    EXPECT_DOUBLE_EQ(progress.values[0], 20);
    EXPECT_DOUBLE_EQ(progress.values[2], 60);
    EXPECT_DOUBLE_EQ(progress.values[3], 100);
}

TEST_F(AnalyzePhotos, KeySetChoosesTheCamerasOrAllWhenItMatchesNone) {
    struct Case {
        const char* name;
        std::set<std::int32_t> keys;
        std::set<int> analysed;
    };
    // Unknown keys are dropped: {2, 40} leaves camera 2, while {40, 41} leaves nothing and so
    // falls back to all cameras.
    const Case cases[] = {{"one", {1}, {1}},
                          {"one and unknown", {2, 40}, {2}},
                          {"none known", {40, 41}, {0, 1, 2}},
                          {"empty", {}, {0, 1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what an earlier case stored, so a quality found after the run belongs to this
        // case.
        for (int key : {0, 1, 2})
            photo(key)->meta()->remove("Image/Quality");
        TaskAnalyzePhotos task;
        task.cameras = c.keys;
        ASSERT_TRUE(run(task));
        for (int key : {0, 1, 2})
            EXPECT_EQ(!quality(key).empty(), c.analysed.count(key) == 1) << key;
    }
}

TEST_F(AnalyzePhotos, CancelLeavesEveryPhotosMetadataUnchanged) {
    std::map<int, std::shared_ptr<MetaData>> before;
    // Camera 3 has no photo to ask for a map, so it is left out.
    for (int key : {0, 1, 2, 4})
        before[key] = photo(key)->meta();
    frame_->setModified(false, 0);
    TaskAnalyzePhotos task;
    model_test::CancelAtOnce cancel;
    testing::internal::CaptureStdout();
    EXPECT_THROW(task.applyToFrame(frame_, &cancel), aborted);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(frame_->isModified());
    EXPECT_NE(log.find("Error: aborted by user"), std::string::npos) << log;
    for (const auto& entry : before) {
        EXPECT_EQ(photo(entry.first)->meta(), entry.second) << entry.first;
        EXPECT_FALSE(entry.second->contains("Image/Quality")) << entry.first;
    }
}

TEST_F(AnalyzePhotos, QualitiesAreTheSameAtOneAndFourThreads) {
    std::vector<std::vector<std::string>> runs;
    const int threads = omp_get_max_threads();
    for (const int n : {1, 4}) {
        omp_set_num_threads(n);
        TaskAnalyzePhotos task;
        const bool ok = run(task);
        // Set back before the assertion, which would return from the test and leave the changed
        // thread count to later tests.
        omp_set_num_threads(threads);
        ASSERT_TRUE(ok);
        runs.push_back({quality(0), quality(1), quality(2)});
    }
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(AnalyzePhotos, ParametersAndRefusals) {
    TaskParams params;
    TaskAnalyzePhotos task;
    task.encodeParams(params);
    EXPECT_TRUE(params.empty());
    task.cameras = {3, 1};
    task.encodeParams(params);
    EXPECT_EQ(params.at("cameras").kind(), TypedValue::UInt32);
    EXPECT_EQ(params.at("cameras").toUIntVector(), (std::vector<std::uint32_t>{1, 3}));
    TaskAnalyzePhotos back;
    back.decodeParams(params);
    EXPECT_EQ(back.cameras, (std::set<std::int32_t>{1, 3}));
    // A map without the key resets the set to empty instead of keeping {1, 3}.
    back.decodeParams(TaskParams());
    EXPECT_TRUE(back.cameras.empty());

    EXPECT_FALSE(task.applyToFrame(nullptr, nullptr));
    EXPECT_FALSE(task.isApplicableToChunk(Chunk::create()));
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
}

}  // namespace
