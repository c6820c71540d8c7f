#include "tasks/task_build_texture.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_ply.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"
#include "foundation/image.h"
#include "foundation/imageio/channel_mapping.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"
#include "processing/texture/testing/textured_box_scene.h"
#include "tasks/model_task_test_meshes.h"

namespace {

using texture_test::TexturedBoxScene;

constexpr int kPage = 128;

class BuildTexture : public TempFolderTest {
protected:
    // Runs the task on the scene's frame, keeping the console output.
    bool run(TaskBuildTexture& task, const TexturedBoxScene& scene, ProgressCallback* progress = nullptr) {
        testing::internal::CaptureStdout();
        const bool ok = task.applyToFrame(scene.frame, progress);
        log_ = testing::internal::GetCapturedStdout();
        return ok;
    }
    static TaskBuildTexture smallTask() {
        TaskBuildTexture task;
        task.texture_size = kPage;
        return task;
    }
    // The per-camera characters the blender printed ("*" or "?").
    std::string cameraMarks() const {
        const std::string head = "blending textures... ";
        const auto from = log_.find(head);
        const auto to = log_.find(" done in ", from);
        if (from == std::string::npos || to == std::string::npos)
            return "-";
        return log_.substr(from + head.size(), to - from - head.size());
    }
    std::string log_;
};

// Rewrites every photo of the scene as a 16-bit TIFF or a float OpenEXR file of the same pixels.
void rewritePhotos(const TexturedBoxScene& scene, const std::string& folder, int sampleType) {
    const ChannelLayout rgb = ChannelLayout::fromPreset(ChannelLayout::RGB);
    for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
        const auto& camera = scene.cameras[i];
        std::unique_ptr<image<unsigned char>> bytes(camera->image(rgb));
        ASSERT_TRUE(bytes);
        const std::string path =
            folder + "/wide" + std::to_string(i) + (sampleType == SampleType::UInt16 ? ".tif" : ".exr");
        std::ofstream out(path, std::ios::binary);
        if (sampleType == SampleType::UInt16) {
            std::unique_ptr<image<unsigned short>> words(
                convertImageChannels<unsigned short>(bytes.get(), rgb));
            ASSERT_TRUE(saveImage(out, ImageFormat::TIFF, *words));
        } else {
            std::unique_ptr<image<float>> floats(convertImageChannels<float>(bytes.get(), rgb));
            ASSERT_TRUE(saveImage(out, ImageFormat::EXR, *floats));
        }
        out.close();
        auto photo = std::make_shared<Photo>();
        photo->setPath(path);
        camera->setPhoto(photo);
    }
}

// Mean absolute difference (0..1) between the covered texels of a decoded 8-bit page and the box's
// true colour, over the cell interiors; covered counts the texels compared.
double meanPageError(const image<unsigned char>& page, int* covered) {
    double sum = 0;
    int n = 0;
    const int W = static_cast<int>(page.width), H = static_cast<int>(page.height);
    for (int s = 0; s < 6; ++s) {
        const auto cell = texture_test::sideCell(s);
        for (int row = 0; row < H; ++row)
            for (int col = 0; col < W; ++col) {
                const double u = (col + 0.5) / W, v = 1 - (row + 0.5) / H, inset = 3.0 / W;
                if (u < cell[0] + inset || u > cell[2] - inset || v < cell[1] + inset || v > cell[3] - inset)
                    continue;
                const unsigned char* t = page.row(row) + col * 4;
                if (t[3] == 0)
                    continue;
                const auto P = texture_test::pointOnSide(s, u, v);
                const auto want = texture_test::surfaceColour(P[0], P[1], P[2]);
                for (int k = 0; k < 3; ++k)
                    sum += std::fabs(t[k] / 255.0 - want[k]);
                ++n;
            }
    }
    *covered = n;
    return n ? sum / (3 * n) : 1e9;
}

TEST_F(BuildTexture, PagesAreStoredInTheWidestSampleTypeOfThePhotos) {
    struct Case {
        int photoType;
        int format;
        int pageType;
    };
    for (const Case c : {Case{SampleType::UInt8, ImageFormat::PNG, SampleType::UInt8},
                         Case{SampleType::UInt16, ImageFormat::PNG, SampleType::UInt16},
                         Case{SampleType::Float32, ImageFormat::EXR, SampleType::Float32}}) {
        SCOPED_TRACE(c.photoType);
        TexturedBoxScene scene(dir_.string());
        if (c.photoType != SampleType::UInt8) {
            ASSERT_NO_FATAL_FAILURE(rewritePhotos(scene, dir_.string(), c.photoType));
        }
        TaskBuildTexture task = smallTask();
        EXPECT_TRUE(task.isApplicableToChunk(scene.chunk));
        ASSERT_TRUE(run(task, scene)) << log_;
        ASSERT_EQ(scene.model->textureCount(), 1u);
        const auto texture = scene.model->textureRef(0);
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->storedFormat(), c.format);
        const ImageInfo info = texture->imageInfo();
        EXPECT_EQ(info.sampleType, c.pageType);
        EXPECT_EQ(info.width, std::uint64_t(kPage));
        EXPECT_EQ(info.height, std::uint64_t(kPage));
        EXPECT_EQ(info.channels, 4);
        // The stored bytes decode to the box's colours wherever a camera covered the page.
        std::unique_ptr<image<unsigned char>> page(
            c.format == ImageFormat::EXR
                ? texture->decodeImageGamma(ChannelLayout::fromPreset(ChannelLayout::RGBA))
                : texture->decodeImage(ChannelLayout::fromPreset(ChannelLayout::RGBA)));
        ASSERT_TRUE(page);
        if (c.format != ImageFormat::EXR) {
            int covered = 0;
            EXPECT_LT(meanPageError(*page, &covered), 6.0 / 255);
            EXPECT_GT(covered, kPage * kPage / 4);
        }
        EXPECT_NE(log_.find("postprocessing atlas... done in "), std::string::npos) << log_;
        const MetaData& meta = *scene.model->meta();
        EXPECT_EQ(meta.value("atlas/atlas_blend_mode", ""), "3");
        EXPECT_EQ(meta.value("atlas/atlas_width", ""), std::to_string(kPage));
        EXPECT_EQ(meta.value("atlas/atlas_height", ""), std::to_string(kPage));
        EXPECT_GE(std::stod(meta.value("atlas/duration_blend", "-1")), 0.0);
    }
}

TEST_F(BuildTexture, PageCountIsTheGreatestPageIndexPlusOne) {
    TexturedBoxScene scene(dir_.string());
    for (MeshTexFace& f : scene.model->texMesh().texFaces)
        f.page = 2;
    scene.model->setTexture(5, makeTexture("stale"));
    TaskBuildTexture task = smallTask();
    ASSERT_TRUE(run(task, scene)) << log_;
    EXPECT_NE(log_.find("rendering 3 pages"), std::string::npos) << log_;
    EXPECT_EQ(scene.model->textureIndices(), (std::set<std::uint64_t>{0, 1, 2}));
    // Pages 0 and 1 hold no face: nothing covers them.
    std::unique_ptr<image<unsigned char>> empty(
        scene.model->textureRef(1)->decodeImage(ChannelLayout::fromPreset(ChannelLayout::RGBA)));
    ASSERT_TRUE(empty);
    for (std::uint64_t i = 0; i < empty->width * empty->height; ++i)
        ASSERT_EQ(empty->data[i * 4 + 3], 0);
    std::unique_ptr<image<unsigned char>> painted(
        scene.model->textureRef(2)->decodeImage(ChannelLayout::fromPreset(ChannelLayout::RGBA)));
    int covered = 0;
    EXPECT_LT(meanPageError(*painted, &covered), 6.0 / 255);
    EXPECT_GT(covered, 0);
}

// A texture vertex repeated at the coordinates of another, and one no face uses: the textured
// model holds the texture vertices a save keeps, so a count taken now holds after a reopen.
TEST_F(BuildTexture, TheTexturedModelHoldsTheTextureVerticesASaveKeeps) {
    TexturedBoxScene scene(dir_.string());
    TexMesh& uv = scene.model->texMesh();
    const std::size_t before = uv.texVertices.size();
    uv.texVertices.push_back(uv.texVertices[static_cast<std::size_t>(uv.texFaces[0].texVertices[0])]);
    uv.texFaces[0].texVertices[0] = static_cast<std::int32_t>(uv.texVertices.size() - 1);
    uv.texVertices.push_back(MeshTexVertex{0.5f, 0.5f});
    TaskBuildTexture task = smallTask();
    ASSERT_TRUE(run(task, scene)) << log_;
    EXPECT_LE(scene.model->texMesh().texVertices.size(), before);
    const std::shared_ptr<MeshModel> stored = scene.model->copy();
    EXPECT_FALSE(keepTexMeshAsStored(*stored));
    int covered = 0;
    std::unique_ptr<image<unsigned char>> page(
        scene.model->textureRef(0)->decodeImage(ChannelLayout::fromPreset(ChannelLayout::RGBA)));
    ASSERT_TRUE(page);
    EXPECT_LT(meanPageError(*page, &covered), 6.0 / 255);
}

TEST_F(BuildTexture, CamerasAreTheKnownAlignedOnesOfTheSet) {
    struct Case {
        const char* name;
        std::set<std::int32_t> keys;
        std::string marks;
    };
    // Camera 1 is unaligned; 99 is no camera of the frame.
    const Case cases[] = {{"all enabled", {}, "**"}, {"listed", {0, 1, 99}, "*"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TexturedBoxScene scene(dir_.string());
        scene.chunk->camera(1)->resetTransform();
        TaskBuildTexture task = smallTask();
        task.cameras = c.keys;
        ASSERT_TRUE(run(task, scene)) << log_;
        EXPECT_EQ(cameraMarks(), c.marks) << log_;
    }
    // No camera of the set: no photo contributes, and the old page stays.
    TexturedBoxScene scene(dir_.string());
    scene.model->setTexture(0, makeTexture("old page"));
    TaskBuildTexture task = smallTask();
    task.cameras = {99};
    EXPECT_FALSE(run(task, scene));
    EXPECT_EQ(log_, "can't build texture: no photo contributes\n");
    EXPECT_EQ(scene.model->textureRef(0)->bytes, "old page");
}

// Photos that cannot be loaded are named, one line each with the reason; when none is left, or
// none of those left decodes, the task fails and the old page and its metadata stay.
TEST_F(BuildTexture, PhotosThatCannotBeLoadedAreNamedAndNoneLeftKeepsTheOldPage) {
    enum Damage { Removed, NotAnImage, HeaderOnly };  // HeaderOnly: the pixels do not decode
    struct Case {
        const char* name;
        std::vector<std::pair<int, Damage>> photos;  // camera index, what happens to its photo
        bool ok;
        std::vector<std::string> reasons;  // per damaged photo, in camera order
        std::string last;                  // the last line
    };
    const Case cases[] = {
        {"one of three missing", {{1, Removed}}, true, {"no such file"}, ""},
        {"one not an image", {{0, NotAnImage}}, true, {"not an image file"}, ""},
        {"all missing",
         {{0, Removed}, {1, Removed}, {2, Removed}},
         false,
         {"no such file", "no such file", "no such file"},
         "can't build texture: none of the 3 photos can be loaded"},
        {"headers read, pixels do not",
         {{0, HeaderOnly}, {1, HeaderOnly}, {2, HeaderOnly}},
         false,
         {"can't decode image", "can't decode image", "can't decode image"},
         "can't build texture: no photo contributes"},
    };
    const int threads = omp_get_max_threads();
    // The lines come in camera order at any thread count.
    for (const auto& [c, n] :
         {std::make_pair(cases[0], 1), std::make_pair(cases[0], 4), std::make_pair(cases[1], 4),
          std::make_pair(cases[2], 4), std::make_pair(cases[3], 1), std::make_pair(cases[3], 4)}) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << n << " threads");
        omp_set_num_threads(n);
        TexturedBoxScene scene(dir_.string());
        scene.model->setTexture(0, makeTexture("old page"));
        std::vector<std::string> expected;
        for (const auto& [index, damage] : c.photos) {
            const std::string path = scene.cameras[index]->photo()->path();
            if (damage == Removed) {
                std::filesystem::remove(path);
            } else {
                std::string bytes;
                if (damage == HeaderOnly) {
                    // The header chunks as they were, the compressed pixels overwritten.
                    std::ifstream in(path, std::ios::binary);
                    bytes.assign(std::istreambuf_iterator<char>(in), {});
                    const std::size_t pixels = bytes.find("IDAT") + 4;
                    bytes.replace(pixels, 256, 256, '\xff');
                } else {
                    bytes = "plain text, no image";
                }
                std::ofstream(path, std::ios::binary) << bytes;
            }
            expected.push_back("Warning: can't load photo: " + path + " (" + c.reasons[expected.size()] +
                               ")");
        }
        TaskBuildTexture task = smallTask();
        const bool ok = run(task, scene);
        omp_set_num_threads(threads);
        EXPECT_EQ(ok, c.ok) << log_;
        std::vector<std::string> named;
        std::istringstream lines(log_);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("Warning: can't load photo: ", 0) == 0)
                named.push_back(line);
        EXPECT_EQ(named, expected) << log_;
        if (c.ok) {
            EXPECT_EQ(cameraMarks(), std::string(3 - c.photos.size(), '*')) << log_;
            EXPECT_NE(scene.model->textureRef(0)->bytes, "old page");
        } else {
            EXPECT_EQ(log_.substr(log_.rfind('\n', log_.size() - 2) + 1), c.last + "\n") << log_;
            ASSERT_EQ(scene.model->textureCount(), 1u);
            EXPECT_EQ(scene.model->textureRef(0)->bytes, "old page");
            EXPECT_FALSE(scene.model->meta()->contains("atlas/atlas_width"));
        }
    }
}

TEST_F(BuildTexture, ColourCorrectionNeedsTwoCamerasAndTakesTheFirstFifthOfTheProgress) {
    struct Case {
        bool correction;
        std::set<std::int32_t> keys;
        bool estimated;
        double halfway;  // the blend's 50 % after the first of two cameras, or -1
    };
    const Case cases[] = {
        {true, {0}, false, -1},               // one camera: no estimate, blending from 0
        {true, {0, 1}, true, 20 + 0.5 * 65},  // blending from 20 to 85
        {false, {0, 1}, false, 0.5 * 85},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.correction << " " << c.keys.size());
        TexturedBoxScene scene(dir_.string());
        TaskBuildTexture task = smallTask();
        task.color_correction = c.correction;
        task.cameras = c.keys;
        model_test::ProgressLog progress;
        ASSERT_TRUE(run(task, scene, &progress)) << log_;
        const bool statusShown =
            std::find(progress.texts.begin(), progress.texts.end(),
                      std::string("Calculating color correction...")) != progress.texts.end();
        EXPECT_EQ(statusShown, c.estimated);
        EXPECT_EQ(log_.find("collecting control points") != std::string::npos, c.estimated) << log_;
        EXPECT_EQ(!progress.subranges.empty() && progress.subranges.front() == std::make_pair(0.0, 20.0),
                  c.estimated);
        if (c.halfway >= 0)
            EXPECT_NE(std::find(progress.values.begin(), progress.values.end(), c.halfway),
                      progress.values.end());
        else
            EXPECT_NE(std::find(progress.values.begin(), progress.values.end(), 85.0), progress.values.end());
        EXPECT_EQ(progress.values.back(), 100);
        EXPECT_EQ(progress.texts.back(), "Blending textures...");
    }
}

TEST_F(BuildTexture, RefusedRunsKeepTheOldPagesAndMetadata) {
    struct Case {
        const char* name;
        std::int32_t size;
        int uvFacesRemoved;
        int page;          // of UV face 0
        const char* line;  // the one line that says why
    };
    const Case cases[] = {
        {"size 0", 0, 0, 0, "texture size out of range"},
        {"negative size", -4096, 0, 0, "texture size out of range"},
        {"size past the largest", TaskBuildTexture::kLargestTextureSize + 1, 0, 0,
         "texture size out of range"},
        {"fewer UV faces than faces", kPage, 1, 0, "damaged texture coordinates"},
        {"page index past the UV faces", kPage, 0, 12, "damaged texture coordinates"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TexturedBoxScene scene(dir_.string());
        scene.model->setTexture(0, makeTexture("old page"));
        scene.model->texMesh().texFaces.resize(scene.model->texMesh().texFaces.size() - c.uvFacesRemoved);
        scene.model->texMesh().texFaces[0].page = c.page;
        TaskBuildTexture task;
        task.texture_size = c.size;
        EXPECT_FALSE(run(task, scene));
        EXPECT_EQ(log_, std::string(c.line) + "\n");
        ASSERT_EQ(scene.model->textureCount(), 1u);
        EXPECT_EQ(scene.model->textureRef(0)->bytes, "old page");
        EXPECT_FALSE(scene.model->meta()->contains("atlas/atlas_width"));
    }
    // The smallest size is a page of one texel.
    TexturedBoxScene scene(dir_.string());
    TaskBuildTexture task;
    task.texture_size = 1;
    ASSERT_TRUE(run(task, scene)) << log_;
    EXPECT_EQ(scene.model->textureRef(0)->imageInfo().width, 1u);
}

// Encoding a large page takes longer than blending it: its rows report in the page's last share
// (92.5 to 100 for one page), and a cancel there leaves the old page and its metadata.
TEST_F(BuildTexture, ACancelWhileThePageIsEncodedKeepsTheOldPage) {
    struct CancelInEncoding : ProgressCallback {
        std::vector<double> values;
        void progress(double percent) override {
            values.push_back(percent);
            if (percent > 92.5 && percent < 100)
                throw aborted();
        }
        void subrange(double, double) override {}
        void status(const char*) override {}
    } cancel;
    TexturedBoxScene scene(dir_.string());
    scene.model->setTexture(0, makeTexture("old page"));
    TaskBuildTexture task = smallTask();
    EXPECT_THROW(run(task, scene, &cancel), aborted);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(cancel.values.empty());
    EXPECT_EQ(cancel.values.back(), 92.5 + 7.5 * 64 / kPage);
    ASSERT_EQ(scene.model->textureCount(), 1u);
    EXPECT_EQ(scene.model->textureRef(0)->bytes, "old page");
    EXPECT_FALSE(scene.model->meta()->contains("atlas/atlas_width"));
}

// Throws at the at-th report of `value`, counted from 0; at -1 it only counts them.
struct CancelAtReportOf : ProgressCallback {
    explicit CancelAtReportOf(double value, int at = -1) : value(value), at(at) {}
    double value;
    int at;
    int reports = 0;
    void progress(double percent) override {
        if (percent == value && reports++ == at)
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

// What a cancelled run must leave of a model given the page "old page": that page alone, no atlas
// size, and the texture mesh byte for byte as before.
void expectTheOldPageAndTexMesh(const MeshModel& model, const TexMesh& before) {
    ASSERT_EQ(model.textureCount(), 1u);
    EXPECT_EQ(model.textureRef(0)->bytes, "old page");
    EXPECT_FALSE(model.meta()->contains("atlas/atlas_width"));
    const TexMesh& after = model.texMesh();
    ASSERT_EQ(after.texVertices.size(), before.texVertices.size());
    ASSERT_EQ(after.texFaces.size(), before.texFaces.size());
    EXPECT_EQ(0, std::memcmp(after.texVertices.data(), before.texVertices.data(),
                             before.texVertices.size() * sizeof(MeshTexVertex)));
    EXPECT_EQ(0, std::memcmp(after.texFaces.data(), before.texFaces.data(),
                             before.texFaces.size() * sizeof(MeshTexFace)));
}

// The transparent-texel fill reports between its levels and every million pixels of a level (85
// for the first page's postprocessing): a cancel at any such report ends the line it began and
// leaves the old page, its texture mesh and the metadata as they were.
TEST_F(BuildTexture, ACancelWhileThePageIsPostprocessedKeepsTheOldPage) {
    const TaskBuildTexture task = smallTask();
    int eightyFives = 0;
    {
        TexturedBoxScene scene(dir_.string());
        CancelAtReportOf count(85);
        TaskBuildTexture whole = task;
        ASSERT_TRUE(run(whole, scene, &count)) << log_;
        eightyFives = count.reports;
    }
    int inTheFill = 0;
    for (int at = 0; at < eightyFives; ++at) {
        SCOPED_TRACE(at);
        TexturedBoxScene scene(dir_.string());
        scene.model->setTexture(0, makeTexture("old page"));
        const TexMesh before = scene.model->texMesh();
        CancelAtReportOf cancel(85, at);
        TaskBuildTexture cancelled = task;
        EXPECT_THROW(run(cancelled, scene, &cancel), aborted);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string line = "postprocessing atlas... \n";
        if (out.size() >= line.size() && out.compare(out.size() - line.size(), line.size(), line) == 0)
            ++inTheFill;
        expectTheOldPageAndTexMesh(*scene.model, before);
    }
    // Two reports a level of the 128 page's seven below it.
    EXPECT_GE(inTheFill, 14);
}

// The texture vertices a save keeps are welded beside the live model, a report every 65536
// corners or records: a model of 22,000 faces (66,000 corners) reports there, after the pages are
// encoded, and a cancel at any such report leaves the pages, the texture mesh and the metadata as
// they were.
TEST_F(BuildTexture, ACancelWhileTheTextureVerticesAreWeldedKeepsTheModel) {
    const auto enlarge = [](MeshModel& model) {
        // Copies of the box's faces, each with texture vertices of its own that the weld merges,
        // shrunk to a corner so that they cover no texel.
        const std::vector<MeshFace> faces = model.mesh().faces;
        const std::vector<MeshTexFace> uvFaces = model.texMesh().texFaces;
        TexMesh& uv = model.texMesh();
        while (model.mesh().faces.size() < 22000)
            for (std::size_t f = 0; f < faces.size(); ++f) {
                MeshFace point = faces[f];
                point.vertices[1] = point.vertices[2] = point.vertices[0];
                model.mesh().faces.push_back(point);
                MeshTexFace copy = uvFaces[f];
                for (std::int32_t& corner : copy.texVertices) {
                    uv.texVertices.push_back(uv.texVertices[static_cast<std::size_t>(corner)]);
                    corner = static_cast<std::int32_t>(uv.texVertices.size() - 1);
                }
                uv.texFaces.push_back(copy);
            }
    };
    const TaskBuildTexture task = smallTask();
    int hundreds = 0;
    {
        TexturedBoxScene scene(dir_.string());
        enlarge(*scene.model);
        CancelAtReportOf count(100);
        TaskBuildTexture whole = task;
        ASSERT_TRUE(run(whole, scene, &count)) << log_;
        hundreds = count.reports;
    }
    // The weld's reports, of its keys, its two spans' sorts, their merge and the sorted records,
    // and the last word before the pages change.
    const int weldReports = hundreds - 1;
    ASSERT_GE(weldReports, 5);
    for (const int at : {0, weldReports / 2, weldReports - 1}) {
        SCOPED_TRACE(at);
        TexturedBoxScene scene(dir_.string());
        enlarge(*scene.model);
        scene.model->setTexture(0, makeTexture("old page"));
        const TexMesh before = scene.model->texMesh();
        CancelAtReportOf cancel(100, at);
        TaskBuildTexture cancelled = task;
        EXPECT_THROW(run(cancelled, scene, &cancel), aborted);
        testing::internal::GetCapturedStdout();
        expectTheOldPageAndTexMesh(*scene.model, before);
    }
}

TEST_F(BuildTexture, MissingFrameModelOrAlignedCameraIsRefused) {
    TaskBuildTexture task = smallTask();
    EXPECT_FALSE(task.applyToFrame(nullptr, nullptr));
    TexturedBoxScene scene(dir_.string());
    for (const auto& camera : scene.cameras)
        camera->base()->resetTransform();
    EXPECT_FALSE(task.isApplicableToChunk(scene.chunk));
    scene.model->setTexture(0, makeTexture("old page"));
    EXPECT_FALSE(run(task, scene));
    EXPECT_EQ(scene.model->textureRef(0)->bytes, "old page");
    const auto chunk = Chunk::create();
    EXPECT_FALSE(task.applyToFrame(chunk->addFrame(), nullptr));
}

TEST_F(BuildTexture, PagesAreBitIdenticalAtOneAndFourThreads) {
    std::vector<std::string> bytes;
    const int threads = omp_get_max_threads();
    for (const int n : {1, 4}) {
        omp_set_num_threads(n);
        TexturedBoxScene scene(dir_.string());
        TaskBuildTexture task = smallTask();
        const bool ok = run(task, scene);
        omp_set_num_threads(threads);
        ASSERT_TRUE(ok) << log_;
        bytes.push_back(scene.model->textureRef(0)->bytes);
    }
    EXPECT_EQ(bytes[0], bytes[1]);
}

TEST_F(BuildTexture, DurationIsWallClockSeconds) {
    TexturedBoxScene scene(dir_.string());
    TaskBuildTexture task = smallTask();
    model_test::SleepAtFirstStatus pause(std::chrono::milliseconds(300));
    ASSERT_TRUE(run(task, scene, &pause)) << log_;
    const double seconds = std::stod(scene.model->meta()->value("atlas/duration_blend", "-1"));
    EXPECT_GE(seconds, 0.3);
    EXPECT_LT(seconds, 60.0);
}

TEST_F(BuildTexture, ParametersTravelInTheirKinds) {
    TaskParams params;
    TaskBuildTexture().encodeParams(params);
    EXPECT_TRUE(params.empty());
    TaskBuildTexture task;
    task.blending_mode = 0;
    task.texture_size = 2048;
    task.fill_holes = false;
    task.color_correction = true;
    task.cameras = {4, 2};
    task.encodeParams(params);
    EXPECT_EQ(params.size(), 5u);
    EXPECT_EQ(params.at("fill_holes").kind(), TypedValue::Int32);
    EXPECT_EQ(params.at("cameras").kind(), TypedValue::UInt32);
    EXPECT_EQ(params.at("cameras").toUIntVector(), (std::vector<std::uint32_t>{2, 4}));
    TaskBuildTexture back;
    back.decodeParams(params);
    EXPECT_EQ(back.blending_mode, 0);
    EXPECT_EQ(back.texture_size, 2048);
    EXPECT_FALSE(back.fill_holes);
    EXPECT_TRUE(back.color_correction);
    EXPECT_EQ(back.cameras, (std::set<std::int32_t>{2, 4}));
    back.decodeParams(TaskParams());
    EXPECT_TRUE(back.cameras.empty());
    EXPECT_EQ(back.texture_size, 2048);
}

}  // namespace
