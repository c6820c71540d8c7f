#include "tasks/task_add_photos.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "foundation/image.h"
#include "foundation/imageio/blank_png_test_util.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"
#include "tasks/photo_file_test_util.h"

namespace fs = std::filesystem;

namespace {

// ---- Generated photos ----

using photo_file_fixtures::ExifTags;

image<unsigned char> grey(int w, int h) {
    return photo_file_fixtures::patternImage(w, h);
}

// A w x h JPEG file, with the Exif block of tags (when given) right after the start marker.
void writeJpeg(const fs::path& path, int w, int h, const ExifTags* exif = nullptr) {
    ASSERT_TRUE(photo_file_fixtures::writeJpeg(path.string(), w, h, exif));
}

void put(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// A two-frame MPO file: a 64 x 48 JPEG whose APP2 segment holds the multi-picture index, then a
// second 64 x 48 JPEG.
void writeMpo(const fs::path& path) {
    std::ostringstream first, second;
    ASSERT_TRUE(saveImage(first, ImageFormat::JPEG, grey(64, 48)));
    ASSERT_TRUE(saveImage(second, ImageFormat::JPEG, grey(64, 48)));
    const auto index = [](std::uint32_t size0, std::uint32_t size1, std::uint32_t offset1) {
        std::string p("MPF\0II*\0", 8);
        put(p, 8, 4);
        put(p, 3, 2);
        put(p, 0xB000, 2);  // MPFVersion, UNDEFINED 4, inline
        put(p, 7, 2);
        put(p, 4, 4);
        p += "0100";
        put(p, 0xB001, 2);  // NumberOfImages, LONG 1
        put(p, 4, 2);
        put(p, 1, 4);
        put(p, 2, 4);
        put(p, 0xB002, 2);  // MPEntry, UNDEFINED 32, at offset 50
        put(p, 7, 2);
        put(p, 32, 4);
        put(p, 50, 4);
        put(p, 0, 4);
        for (const std::uint32_t w : {0x20020002u, size0, 0u, 0u, 0x00020002u, size1, offset1, 0u})
            put(p, w, 4);
        return p;
    };
    const std::string a = first.str(), b = second.str();
    const std::size_t segment = index(0, 0, 0).size() + 4;
    const auto size0 = static_cast<std::uint32_t>(a.size() + segment);
    // Offsets count from the index's byte-order mark, 8 bytes after its marker at 2.
    const std::string payload = index(size0, static_cast<std::uint32_t>(b.size()), size0 - 10);
    std::string app2 = {'\xFF', '\xE2', static_cast<char>((payload.size() + 2) >> 8),
                        static_cast<char>((payload.size() + 2) & 255)};
    app2 += payload;
    std::ofstream(path, std::ios::binary) << a.substr(0, 2) + app2 + a.substr(2) + b;
}

// A TIFF file of a 64 x 48 page and a 32 x 24 preview page.
void writeTiffWithPreview(const fs::path& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tif);
    for (const int w : {64, 32}) {
        const int h = w * 3 / 4;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        std::vector<unsigned char> row(static_cast<std::size_t>(w), 90);
        for (int r = 0; r < h; ++r)
            TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(r), 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

class AddPhotos : public ::testing::Test {
protected:
    AddPhotos() : dir(fs::temp_directory_path() / ("lumak_add_photos_" + std::to_string(::getpid()))) {
        fs::create_directories(dir);
        chunk->addFrame();
    }
    ~AddPhotos() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }
    // Runs a task with the files on the chunk's first frame; the printed lines go to log.
    bool add(const std::vector<std::string>& files, int layout = TaskAddPhotos::FramesAsCameras,
             ProgressCallback* progress = nullptr) {
        task = std::make_shared<TaskAddPhotos>();
        task->filenames = files;
        task->layout = layout;
        return run(progress);
    }
    bool run(ProgressCallback* progress = nullptr) {
        testing::internal::CaptureStdout();
        const bool added = task->applyToFrame(chunk->frameAt(0), progress);
        log = testing::internal::GetCapturedStdout();
        return added;
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& camera : chunk->cameras())
            out.push_back(camera->label());
        return out;
    }
    std::shared_ptr<CameraBase> camera(const std::string& label) const {
        for (const auto& camera : chunk->cameras())
            if (camera->label() == label)
                return camera;
        ADD_FAILURE() << "no camera " << label;
        return nullptr;
    }
    // The camera's photo in chunk frame j, or null.
    std::shared_ptr<Photo> photo(const std::string& label, std::size_t j) const {
        const auto base = camera(label);
        const auto frame = chunk->frameAt(j);
        const auto perFrame = base && frame ? frame->matchingCamera(base) : nullptr;
        return perFrame ? perFrame->photo() : nullptr;
    }

    fs::path dir;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<TaskAddPhotos> task;
    std::string log;
};

// Counts the chunk's modified signals with their flags.
struct ChunkSignals : sigslot::has_slots {
    explicit ChunkSignals(const Chunk* c) : chunk(c) { Chunk::modified.connect(this, &ChunkSignals::on); }
    void on(Chunk* c, int flags) {
        if (c == chunk)
            flags_.push_back(flags);
    }
    const Chunk* chunk;
    std::vector<int> flags_;
};

TEST_F(AddPhotos, NaturalOrderLabelsAndSensorsByKey) {
    const ExifTags makeA{"Make A", "Model", 1, false}, makeB{"Make B", "Model", 1, false};
    writeJpeg(dir / "b10.jpg", 64, 48, &makeA);
    writeJpeg(dir / "b9.jpg", 64, 48, &makeA);
    writeJpeg(dir / "c.jpg", 64, 48, &makeB);
    writeJpeg(dir / "d.jpg", 48, 64, &makeA);
    std::ofstream(dir / "junk.jpg") << "not an image";
    const ChunkSignals signals(chunk.get());
    ASSERT_TRUE(add({path("b10.jpg"), path("missing.jpg"), path("junk.jpg"), path("d.jpg"), path("b9.jpg"),
                     path("c.jpg")}));
    // b9 and b10 were written from the same pixels and metadata: kept, but reported.
    EXPECT_EQ(log, "skipping " + path("junk.jpg") + ": not an image\nskipping " + path("missing.jpg") +
                       ": can't read\nduplicate photo: " + path("b10.jpg") + " is the same image as " +
                       path("b9.jpg") + "\n");
    // Checked (and created) in natural path order; unreadable files left out, each with its reason.
    ASSERT_EQ(task->groups.size(), 1u);
    std::vector<std::string> checked;
    for (const PhotoSource& source : task->groups[0].sources)
        checked.push_back(fs::path(source.path).filename().string());
    EXPECT_EQ(checked, (std::vector<std::string>{"b9.jpg", "b10.jpg", "c.jpg", "d.jpg"}));
    EXPECT_EQ(labels(), checked);
    EXPECT_LT(camera("b9.jpg")->key(), camera("b10.jpg")->key());
    // One signal for the whole change.
    EXPECT_EQ(signals.flags_, (std::vector<int>{Chunk::CamerasChanged}));

    // Size, make and model key the sensors: b9 and b10 share one, c and d have their own.
    EXPECT_EQ(chunk->sensors().size(), 3u);
    EXPECT_EQ(camera("b9.jpg")->sensor(), camera("b10.jpg")->sensor());
    EXPECT_NE(camera("b9.jpg")->sensor(), camera("c.jpg")->sensor());
    EXPECT_NE(camera("b9.jpg")->sensor(), camera("d.jpg")->sensor());
    const auto b9 = photo("b9.jpg", 0);
    ASSERT_TRUE(b9);
    EXPECT_EQ(b9->path(), path("b9.jpg"));
    EXPECT_EQ(b9->layer(), 0);
    EXPECT_FALSE(camera("b9.jpg")->reference.locationSet);

    // A later run lends the sensor of an existing camera with the same key.
    writeJpeg(dir / "e.jpg", 64, 48, &makeA);
    ASSERT_TRUE(add({path("e.jpg")}));
    EXPECT_EQ(camera("e.jpg")->sensor(), camera("b9.jpg")->sensor());
    EXPECT_EQ(chunk->sensors().size(), 3u);
}

TEST_F(AddPhotos, ImageFramesByLayout) {
    const std::string mpo = path("pair.mpo"), again = path("pair2.mpo");
    writeMpo(mpo);
    writeMpo(again);
    writeTiffWithPreview(dir / "pages.tif");
    writeJpeg(dir / "single.jpg", 64, 48);

    // Every image frame a camera, all in frame 0; the preview page is no view of its own.
    ASSERT_TRUE(add({mpo, path("pages.tif")}));
    EXPECT_EQ(labels(), (std::vector<std::string>{"pages.tif", "pair.mpo", "pair.mpo [2]"}));
    EXPECT_EQ(chunk->frameCount(), 1u);
    ASSERT_TRUE(photo("pair.mpo [2]", 0));
    EXPECT_EQ(photo("pair.mpo [2]", 0)->layer(), 1);
    EXPECT_EQ(photo("pair.mpo", 0)->layer(), 0);
    EXPECT_EQ(photo("pages.tif", 0)->layer(), 0);

    // Every file a camera, its frame k in chunk frame k.
    chunk = Chunk::create();
    chunk->addFrame();
    ASSERT_TRUE(add({mpo}, TaskAddPhotos::FilesAsCameras));
    EXPECT_EQ(labels(), (std::vector<std::string>{"pair.mpo"}));
    ASSERT_EQ(chunk->frameCount(), 2u);
    ASSERT_TRUE(photo("pair.mpo", 1));
    EXPECT_EQ(photo("pair.mpo", 1)->layer(), 1);

    // Files as frames: camera k collects frame k of every file.
    chunk = Chunk::create();
    chunk->addFrame();
    ASSERT_TRUE(add({again, mpo}, TaskAddPhotos::FilesAsFrames));
    EXPECT_EQ(labels(), (std::vector<std::string>{"pair.mpo", "pair.mpo [2]"}));
    ASSERT_EQ(chunk->frameCount(), 2u);
    ASSERT_TRUE(photo("pair.mpo [2]", 1));
    EXPECT_EQ(photo("pair.mpo [2]", 1)->path(), again);
    EXPECT_EQ(photo("pair.mpo [2]", 1)->layer(), 1);

    // An unknown layout changes nothing.
    chunk = Chunk::create();
    chunk->addFrame();
    EXPECT_FALSE(add({mpo}, 7));
    EXPECT_EQ(chunk->cameraCount(), 0u);
}

TEST_F(AddPhotos, FilesAsFramesAcrossGroupsOfOtherFrameCounts) {
    writeMpo(dir / "pair.mpo");
    writeMpo(dir / "later.mpo");
    writeJpeg(dir / "single.jpg", 64, 48);
    const auto group = [this](const char* name) {
        PhotoGroup g;
        g.sources.push_back({path(name), FileInfo(), {}});
        return g;
    };

    // A one-frame group makes one camera: the two-frame file of the next group has no camera
    // for its second frame.
    task = std::make_shared<TaskAddPhotos>();
    task->layout = TaskAddPhotos::FilesAsFrames;
    task->groups.push_back(group("single.jpg"));
    task->filenames = {path("pair.mpo")};
    ASSERT_TRUE(run());
    EXPECT_EQ(labels(), (std::vector<std::string>{"single.jpg"}));
    ASSERT_EQ(chunk->frameCount(), 2u);
    ASSERT_TRUE(photo("single.jpg", 1));
    EXPECT_EQ(photo("single.jpg", 1)->path(), path("pair.mpo"));
    EXPECT_EQ(photo("single.jpg", 1)->layer(), 0);

    // Two cameras, then a one-frame file: the second camera has no photo in that chunk frame,
    // and the file after it still lands in the chunk frame after it.
    chunk = Chunk::create();
    chunk->addFrame();
    task = std::make_shared<TaskAddPhotos>();
    task->layout = TaskAddPhotos::FilesAsFrames;
    task->groups = {group("pair.mpo"), group("single.jpg")};
    task->filenames = {path("later.mpo")};
    ASSERT_TRUE(run());
    EXPECT_EQ(labels(), (std::vector<std::string>{"pair.mpo", "pair.mpo [2]"}));
    ASSERT_EQ(chunk->frameCount(), 3u);
    EXPECT_TRUE(photo("pair.mpo", 1));
    EXPECT_FALSE(photo("pair.mpo [2]", 1));
    ASSERT_TRUE(photo("pair.mpo [2]", 2));
    EXPECT_EQ(photo("pair.mpo [2]", 2)->path(), path("later.mpo"));
    EXPECT_EQ(photo("pair.mpo [2]", 2)->layer(), 1);
}

TEST_F(AddPhotos, GpsTagsBecomeReferenceOnlyWithoutEarlierReferenceData) {
    const ExifTags gps{"Make", "Model", 1, true};
    writeJpeg(dir / "gps.jpg", 64, 48, &gps);
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    const CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32633");

    // A projected chunk without reference data takes the geographic system and the locations;
    // south, west and the below-sea-level reference are negative.
    chunk->setCrs(utm);
    ASSERT_TRUE(add({path("gps.jpg")}));
    EXPECT_TRUE(chunk->crs() == wgs84);
    const CameraReference& r = camera("gps.jpg")->reference;
    EXPECT_TRUE(r.locationSet);
    EXPECT_FALSE(r.rotationSet);
    EXPECT_DOUBLE_EQ(r.location.x, -20.25);
    EXPECT_DOUBLE_EQ(r.location.y, -10.5);
    EXPECT_DOUBLE_EQ(r.location.z, -12.5);

    // With a located camera the system stays and the tags are not used.
    chunk = Chunk::create();
    chunk->addFrame();
    chunk->setCrs(utm);
    const auto located = chunk->addCamera();
    located->setLabel("a_located.jpg");
    located->reference.location = vector3d(500000, 4000000, 10);
    located->reference.locationSet = true;
    ASSERT_TRUE(add({path("gps.jpg")}));
    EXPECT_TRUE(chunk->crs() == utm);
    EXPECT_FALSE(camera("gps.jpg")->reference.locationSet);
}

// Throws aborted at the first progress report.
class Cancel : public ProgressCallback {
public:
    void progress(double) override { throw aborted(); }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

// What the user is told after adding: every file left out with its reason, and duplicates that
// were added all the same.
TEST_F(AddPhotos, RefusalsNameEachFileWithItsReason) {
    writeJpeg(dir / "a.jpg", 64, 48);
    writeJpeg(dir / "copy.jpg", 64, 48);
    writeJpeg(dir / "whole.jpg", 80, 60);
    std::ofstream(dir / "notes.jpg") << "a text file named like a photo";
    {
        // Cut short as an interrupted copy leaves it: the start of the file, no end marker.
        std::ifstream whole(dir / "whole.jpg", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        std::ofstream(dir / "cut.jpg", std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
        std::ofstream(dir / "padded.jpg", std::ios::binary) << bytes << std::string(300, '\0');
        // A camera's file carries a preview JPEG, end marker and all, in its header: cut inside
        // the image data, the last end marker in the file is the preview's.
        std::ostringstream preview;
        ASSERT_TRUE(saveImage(preview, ImageFormat::JPEG, grey(16, 12)));
        const std::string payload = "Exif\0\0" + preview.str();
        const std::string app1 = std::string("\xFF\xE1") + static_cast<char>((payload.size() + 2) >> 8) +
                                 static_cast<char>((payload.size() + 2) & 255) + payload;
        const std::string withPreview = bytes.substr(0, 2) + app1 + bytes.substr(2);
        std::ofstream(dir / "preview_cut.jpg", std::ios::binary)
            << withPreview.substr(0, withPreview.size() - (bytes.size() - 2) / 3);
        // Junk the decoder skips in the header (added, and told), and a segment length it refuses.
        const std::size_t tables = bytes.find("\xFF\xDB");
        ASSERT_NE(tables, std::string::npos);
        std::ofstream(dir / "junk_in_header.jpg", std::ios::binary)
            << bytes.substr(0, tables) + "\x01\x02\x03" + bytes.substr(tables);
        std::string bogus = bytes;
        bogus[tables + 2] = 0;
        bogus[tables + 3] = 1;
        std::ofstream(dir / "bogus_length.jpg", std::ios::binary) << bogus;
    }
    ASSERT_TRUE(add({path("a.jpg"), path("notes.jpg"), path("cut.jpg"), path("a.jpg"), path("copy.jpg"),
                     path("padded.jpg"), path("preview_cut.jpg"), path("junk_in_header.jpg"),
                     path("bogus_length.jpg")}));
    struct Told {
        std::string file, reason;
        bool added;
        bool operator==(const Told& o) const {
            return file == o.file && reason == o.reason && added == o.added;
        }
    };
    std::vector<Told> told;
    for (const PhotoRefusal& refusal : task->refusals)
        told.push_back({fs::path(refusal.path).filename().string(), refusal.reason, refusal.added});
    const std::vector<Told> expected{
        {"a.jpg", "given twice", false},
        {"bogus_length.jpg", "damaged image (Bogus marker length)", false},
        {"cut.jpg", "damaged: the image data is cut short", false},
        {"junk_in_header.jpg", "damaged image (Corrupt JPEG data: 3 extraneous bytes before marker 0xdb)",
         true},
        {"notes.jpg", "not an image", false},
        {"preview_cut.jpg", "damaged: the image data is cut short", false},
        {"copy.jpg", "the same image as " + path("a.jpg"), true},
        {"padded.jpg", "the same image as " + path("junk_in_header.jpg"), true}};
    ASSERT_EQ(told.size(), expected.size()) << log;
    for (std::size_t i = 0; i < told.size(); ++i)
        EXPECT_TRUE(told[i] == expected[i]) << told[i].file << ": " << told[i].reason;
    EXPECT_EQ(labels(), (std::vector<std::string>{"a.jpg", "copy.jpg", "junk_in_header.jpg", "padded.jpg"}));
    EXPECT_NE(log.find(path("junk_in_header.jpg") +
                       ": damaged image (Corrupt JPEG data: 3 extraneous bytes before marker 0xdb)\n"),
              std::string::npos)
        << log;

    // A new run reports only its own files.
    ASSERT_TRUE(add({path("whole.jpg")}));
    EXPECT_TRUE(task->refusals.empty());
}

// Files of other bytes whose decoded pixels are another's: a lossless re-save and a copy without
// its metadata. A photo that agrees in its top rows only, or in size only, is no copy.
TEST_F(AddPhotos, CopiesOfTheSamePixelsAreDuplicatesWhateverTheirBytes) {
    const ExifTags tags{"Make A", "Model", 1, true}, other{"Make B", "Model", 1, false};
    writeJpeg(dir / "a.jpg", 64, 48, &tags);
    writeJpeg(dir / "other.jpg", 64, 48, &other);
    writeJpeg(dir / "small.jpg", 32, 24, &tags);
    std::ifstream original(dir / "a.jpg", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
    // The Exif segment follows the start marker: dropping it keeps the image data byte for byte.
    const std::size_t exifLength =
        (static_cast<unsigned char>(bytes[4]) << 8) | static_cast<unsigned char>(bytes[5]);
    ASSERT_EQ(bytes.substr(2, 2), "\xFF\xE1");
    std::ofstream(dir / "a_stripped.jpg", std::ios::binary)
        << bytes.substr(0, 2) + bytes.substr(4 + exifLength);
    std::ofstream(dir / "a_byte_copy.jpg", std::ios::binary) << bytes;
    std::istringstream in(bytes);
    std::unique_ptr<image<unsigned char>> pixels(loadImage<unsigned char>(in, 0, ChannelLayout()));
    ASSERT_TRUE(pixels);
    {
        std::ofstream png(dir / "a.png", std::ios::binary);
        ASSERT_TRUE(saveImage(png, ImageFormat::PNG, *pixels));
    }
    pixels->row(47)[5] ^= 1;  // the last row differs
    {
        std::ofstream png(dir / "bottom.png", std::ios::binary);
        ASSERT_TRUE(saveImage(png, ImageFormat::PNG, *pixels));
    }
    ASSERT_TRUE(add({path("other.jpg"), path("a_stripped.jpg"), path("bottom.png"), path("a.png"),
                     path("small.jpg"), path("a.jpg"), path("a_byte_copy.jpg")}));
    // The byte copy first (as before), then the pixel copies in path order, each named once.
    EXPECT_EQ(log, "duplicate photo: " + path("a_byte_copy.jpg") + " is the same image as " + path("a.jpg") +
                       "\nduplicate photo: " + path("a.png") + " is the same image as " + path("a.jpg") +
                       "\nduplicate photo: " + path("a_stripped.jpg") + " is the same image as " +
                       path("a.jpg") + "\n");
    ASSERT_EQ(task->refusals.size(), 3u);
    EXPECT_EQ(task->refusals[1].reason, "the same image as " + path("a.jpg"));
    EXPECT_TRUE(task->refusals[1].added);
    EXPECT_EQ(chunk->cameraCount(), 7u);

    // The same answer on one thread as on several.
    const auto atThreads = [&](int threads) {
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        const auto found = pixelDuplicatePhotos(task->groups, {});
        omp_set_num_threads(before);
        return found;
    };
    const auto one = atThreads(1);
    EXPECT_EQ(one.size(), 3u);
    EXPECT_EQ(atThreads(4), one);
}

// An image too large to decode is refused when it is added, with its size and the bound; a TIFF
// whose header claims more pixels than its data holds, with that reason.
TEST_F(AddPhotos, ImagesTooLargeToDecodeAreRefusedWithTheReason) {
    writeJpeg(dir / "a.jpg", 64, 48);
    {
        std::ofstream out(dir / "huge.png", std::ios::binary);
        out << blank_png::blankPng(32769, 32768);
    }
    {
        TIFF* tif = TIFFOpen(path("claims.tif").c_str(), "w");
        ASSERT_TRUE(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 100000);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 100000);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
        const std::vector<unsigned char> row(100000, 0);
        TIFFWriteScanline(tif, const_cast<unsigned char*>(row.data()), 0, 0);
        TIFFClose(tif);
    }
    ASSERT_TRUE(add({path("a.jpg"), path("huge.png"), path("claims.tif")}));
    std::vector<std::pair<std::string, std::string>> told;
    for (const PhotoRefusal& refusal : task->refusals) {
        told.emplace_back(fs::path(refusal.path).filename().string(), refusal.reason);
        EXPECT_FALSE(refusal.added);
    }
    EXPECT_EQ(told,
              (std::vector<std::pair<std::string, std::string>>{
                  {"claims.tif",
                   "damaged image (the header states 100000 x 100000 pixels, more than the file holds)"},
                  {"huge.png", "32769 x 32768 pixels, more than the 1073741824 an image may have"}}))
        << log;
    EXPECT_NE(log.find("skipping " + path("huge.png") +
                       ": 32769 x 32768 pixels, more than the 1073741824 an image may have\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(labels(), std::vector<std::string>{"a.jpg"});
}

TEST_F(AddPhotos, NothingToAddLeavesTheChunkAlone) {
    std::ofstream(dir / "junk.jpg") << "not an image";
    EXPECT_FALSE(add({}));
    EXPECT_EQ(log, "");
    EXPECT_FALSE(add({path("missing.jpg"), path("junk.jpg")}));
    EXPECT_EQ(log, "skipping " + path("junk.jpg") + ": not an image\nskipping " + path("missing.jpg") +
                       ": can't read\nCan't load photos\n");
    EXPECT_TRUE(task->groups.empty());
    EXPECT_EQ(chunk->cameraCount(), 0u);
    EXPECT_EQ(chunk->frameCount(), 1u);

    writeJpeg(dir / "a.jpg", 64, 48);
    Cancel cancel;
    task = std::make_shared<TaskAddPhotos>();
    task->filenames = {path("a.jpg")};
    EXPECT_THROW(task->applyToFrame(chunk->frameAt(0), &cancel), aborted);
    EXPECT_EQ(chunk->cameraCount(), 0u);

    // Made by name, the task has no files and no parameters.
    TaskAddPhotos byName;
    TaskParams params;
    byName.encodeParams(params);
    EXPECT_TRUE(params.empty());
    EXPECT_EQ(byName.name(), "AddPhotos");
    EXPECT_FALSE(byName.applyToFrame(chunk->frameAt(0), nullptr));
}

}  // namespace
