// Damaged and re-saved photos among the monstree photos: a copy cut short is refused at adding
// when its header shows it and named at detection when it was cut after adding, where its upper
// rows still give their key points; a re-save of the same pixels is reported as a duplicate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/records/camera.h"
#include "foundation/image.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/imageio/jpeg.h"
#include "processing/features/photo_keypoints.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_match_photos.h"

namespace {

namespace fs = std::filesystem;

struct TempFolder {
    fs::path dir = fs::temp_directory_path() / ("lumak_damaged_photos_" + std::to_string(::getpid()));
    TempFolder() { fs::create_directories(dir); }
    ~TempFolder() { fs::remove_all(dir); }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The photos added to a new chunk; the printed lines go to log.
std::shared_ptr<Chunk> addPhotos(const std::vector<std::string>& files, std::string& log) {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    chunk->addFrame();
    TaskAddPhotos add;
    add.filenames = files;
    testing::internal::CaptureStdout();
    const bool added = add.applyToFrame(chunk->frame(), nullptr);
    log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(added) << log;
    return chunk;
}

std::shared_ptr<Camera> cameraLabelled(const Chunk& chunk, const std::string& label) {
    for (const auto& base : chunk.cameras())
        if (base->label() == label)
            return chunk.frame()->matchingCamera(base);
    return nullptr;
}

TEST(RealPhotoDamagedPhotos, ACutPhotoIsNamedAndItsUpperRowsKeepTheirKeyPoints) {
    std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    const TempFolder temp;
    const std::string whole = readFile(files[3]);
    const std::string copy = (temp.dir / "CUT_1029.JPG").string();

    // Cut inside the first 64 KiB: the only end marker left is the Exif preview's.
    std::ofstream(copy, std::ios::binary) << whole.substr(0, 60000);
    std::vector<std::string> withCut = files;
    withCut[3] = copy;
    std::string log;
    std::shared_ptr<Chunk> chunk = addPhotos(withCut, log);
    EXPECT_EQ(log, "skipping " + copy + ": damaged: the image data is cut short\n");
    EXPECT_EQ(chunk->cameraCount(), 11u);

    // Whole when added, cut afterwards (a project whose photo was damaged since).
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << whole;
    chunk = addPhotos(withCut, log);
    EXPECT_EQ(log, "");
    ASSERT_EQ(chunk->cameraCount(), 12u);
    const std::shared_ptr<Camera> camera = cameraLabelled(*chunk, "CUT_1029.JPG");
    ASSERT_TRUE(camera);
    // As the match photos task detects (threshold 0), at half size and without a limit, so that
    // what the whole photo gives above the cut does not depend on the rows below it.
    DetectionSettings settings;
    settings.downscale = 2;
    settings.threshold = 0.0f;
    Keypoints full, fullSubset, kept, keptSubset;
    ASSERT_TRUE(detectPhotoKeypoints(settings, camera, full, fullSubset));
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
    std::uint64_t rows = 0;
    {
        std::ifstream in(copy, std::ios::binary);
        ImageReaderJPEG reader;
        ASSERT_TRUE(reader.open(in, ImageProperties()));
        std::unique_ptr<image<unsigned char>> delivered(
            readImageRows<unsigned char>(&reader, ChannelLayout(), rows));
        ASSERT_TRUE(delivered);
    }
    ASSERT_GT(rows, 300u);
    ASSERT_LT(rows, 1000u);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(detectPhotoKeypoints(settings, camera, kept, keptSubset));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              copy + ": damaged image (Premature end of JPEG file)\n");
    EXPECT_EQ(kept.imageHeight, 1200u);

    // Key points only where the decoder delivered rows; well above the cut, those of the whole photo.
    std::size_t upper = 0, found = 0;
    for (const KeypointRecord& k : kept.points)
        ASSERT_LT(k.y, static_cast<float>(rows));
    for (const KeypointRecord& k : full.points) {
        if (k.y >= static_cast<float>(rows) - 32)
            continue;
        ++upper;
        found += std::any_of(kept.points.begin(), kept.points.end(), [&](const KeypointRecord& o) {
            return std::fabs(o.x - k.x) < 0.5f && std::fabs(o.y - k.y) < 0.5f;
        });
    }
    ASSERT_GT(upper, 500u) << full.points.size() << " " << kept.points.size() << " " << rows;
    EXPECT_GE(found * 10, upper * 9) << found << " of " << upper;

    // Matching the twelve reads the photo once: the line names it, the library prints nothing.
    TaskMatchPhotos match;
    match.downscale = 4;
    match.keypoint_limit = 4000;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool matched = match.applyToFrame(chunk->frame(), nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string library = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(matched) << printed;
    const std::string line = copy + ": damaged image (Premature end of JPEG file)\n";
    const std::size_t at = printed.find(line);
    EXPECT_NE(at, std::string::npos) << printed;
    EXPECT_EQ(printed.find(line, at + 1), std::string::npos) << printed;
    EXPECT_EQ(library.find("Premature end"), std::string::npos) << library;
}

// A lossless re-save and a copy without its Exif block hold other bytes and the same pixels.
TEST(RealPhotoDamagedPhotos, ReSavedPhotosAreDuplicatesByTheirPixels) {
    std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    const TempFolder temp;
    const std::string bytes = readFile(files[0]);
    std::istringstream in(bytes);
    std::unique_ptr<image<unsigned char>> pixels(loadImage<unsigned char>(in, 0, ChannelLayout()));
    ASSERT_TRUE(pixels);
    const std::string png = (temp.dir / "RESAVED_1025.png").string();
    {
        std::ofstream out(png, std::ios::binary);
        ASSERT_TRUE(saveImage(out, ImageFormat::PNG, *pixels));
    }
    // The APP1 (Exif) segment follows the APP0 segment; the image data stays byte for byte.
    const std::size_t app1 =
        4 + ((static_cast<unsigned char>(bytes[4]) << 8) | static_cast<unsigned char>(bytes[5]));
    ASSERT_EQ(bytes.substr(app1, 2), "\xFF\xE1");
    const std::size_t app1End =
        app1 + 2 +
        ((static_cast<unsigned char>(bytes[app1 + 2]) << 8) | static_cast<unsigned char>(bytes[app1 + 3]));
    const std::string stripped = (temp.dir / "STRIPPED_1025.JPG").string();
    std::ofstream(stripped, std::ios::binary) << bytes.substr(0, app1) + bytes.substr(app1End);
    files.push_back(png);
    files.push_back(stripped);
    std::string log;
    const std::shared_ptr<Chunk> chunk = addPhotos(files, log);
    EXPECT_EQ(chunk->cameraCount(), 14u);
    // Photos are taken in path order: the first of the three paths is named as the original of
    // the other two, whichever folder the temporary files land in.
    std::vector<std::string> same = {files[0], png, stripped};
    std::sort(same.begin(), same.end(), [](const std::string& a, const std::string& b) {
        return compareNatural(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ(log, "duplicate photo: " + same[1] + " is the same image as " + same[0] +
                       "\nduplicate photo: " + same[2] + " is the same image as " + same[0] + "\n");
}

}  // namespace
