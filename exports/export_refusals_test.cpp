// The import and export tasks by name, as a script or a processing node runs them, on what they
// cannot work with: each says why in one line naming the path, returns false, leaves the chunk as
// it was and leaves no file behind (an earlier output stays byte for byte).

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "exports/export_names.h"
#include "exports/export_tasks.h"
#include "formats/mesh/scene_mesh_test_models.h"
#include "foundation/image.h"
#include "foundation/imageio/image_io.h"
#include "foundation/project_lock_test_util.h"
#include "foundation/written_names.h"
#include "processing/dense/testing/rendered_scene.h"
#include "tasks/task_factory.h"

namespace {

namespace fs = std::filesystem;

// A 128 x 128 JPEG page of noise: larger than the model file that names it.
std::string noisePage() {
    // Three interleaved channels make 128 * 128 * 3 = 49152 bytes, the bound of the loop below.
    // The layout is set as well because the encoder needs to know that they are red, green and
    // blue.
    image<unsigned char> img(128, 128, 3);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    // The seed is a constant, so each call and each run gives the same page. The arithmetic wraps
    // modulo 2^32 by the rules of unsigned integers, which the generator relies on.
    std::uint32_t state = 1;
    for (std::uint64_t i = 0; i < 128 * 128 * 3; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // cycles, and a regular pattern would compress well. The first step gives 1 * 1664525 +
        // 1013904223 = 1015568748, whose top byte is 60.
        img.data[i] = static_cast<unsigned char>(state >> 24);
    }
    std::ostringstream out;
    // An ASSERT would not compile here, since it returns without a value and this function returns
    // a string. After a failed save the test is marked as failed and the caller still gets
    // whatever was written.
    EXPECT_TRUE(saveImage(out, ImageFormat::JPEG, img));
    return out.str();
}

// What a refusal must leave alone: the products and masks by identity, the transform.
struct ChunkState {
    // Taken from the chunk rather than its frame, so it is filled even when the chunk has no frame
    // and the members below keep their defaults.
    std::size_t cameras = 0;
    // The pointers are addresses to compare and are never followed. A product that is replaced by
    // an equal copy therefore counts as a change, while one edited in place does not show here.
    const void* tiePoints = nullptr;
    const void* denseCloud = nullptr;
    const void* model = nullptr;
    std::vector<const void*> masks;
    bool referenced = false;

    // Reads the chunk and keeps no reference to it, so one state can be taken before a task and
    // another after it, and the two compared with ==.
    explicit ChunkState(const Chunk& chunk) : cameras(chunk.cameraCount()) {
        if (const auto frame = chunk.frame()) {
            tiePoints = frame->pointCloud().get();
            denseCloud = frame->denseCloud().get();
            model = frame->model().get();
            // One entry for each camera in the order of cameraKeys, null where there is no mask.
            // Comparing the vectors thus notices a mask that was added, removed, or moved from one
            // camera to another.
            for (const auto& camera : frame->camerasByKeys(chunk.cameraKeys()))
                masks.push_back(camera->mask().get());
        }
        // The transform is represented by this one flag, not by its matrix. It is read outside the
        // frame check because it belongs to the frame base.
        referenced = chunk.frameBase()->transform().scaleSet;
    }
    bool operator==(const ChunkState& o) const {
        return cameras == o.cameras && tiePoints == o.tiePoints && denseCloud == o.denseCloud &&
               model == o.model && masks == o.masks && referenced == o.referenced;
    }
};

// Every file under a folder with its bytes.
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
    // Sorted by path, so two snapshots compare equal whatever order the folder is walked in.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string bytes;
        // Only regular files are opened. A FIFO without a writer, such as the pipe.xml of the
        // first test, would block the open, and a folder has no bytes. Both still get an entry
        // with empty contents, so creating or removing one shows in a comparison.
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // The key is the whole path below the folder given. For a walk of the out folder that is
        // the same string out(name) builds, which lets a test look up a single file.
        files[entry.path().string()] = bytes;
    }
    return files;
}

// Fixture of the tests below: each starts with its own temporary folder, freshly rendered scene
// and workspace. Photos lie outside the out folder, so a snapshot of out holds only what a test or
// a task put there.
class ExportRefusals : public TempFolderTest {
protected:
    void SetUp() override {
        // The base class goes first because everything after it works below dir_. The tasks have
        // to be registered before a test asks createTask for one by name.
        TempFolderTest::SetUp();
        registerExportTasks();
        fs::create_directories(dir_ / "photos");
        fs::create_directories(dir_ / "out");
        fs::create_directories(dir_ / "scratch");
        dense_testing::SceneSettings settings;
        // This size is repeated in full(), which builds a 64 x 48 mask for the first camera.
        // Change both together.
        settings.width = 64;
        settings.height = 48;
        // The tests take cameras 0 and 1 by index, and one needs them to have different photos, so
        // this cannot go below two.
        settings.frameCameras = 3;
        settings.tiePointCandidates = 200;
        scene_ = dense_testing::renderScene(settings, (dir_ / "photos").string());
    }
    void TearDown() override {
        if (fs::exists(dir_ / "out" / "locked"))
            fs::permissions(dir_ / "out" / "locked", fs::perms::owner_all);
        // Runs after the locked folder has its owner bits back, because entries of a folder
        // without write permission cannot be removed. Tests that never make that folder skip the
        // step above.
        TempFolderTest::TearDown();
    }

    // The rendered scene with a textured model, a dense cloud, a mask on its first camera, that
    // camera a station, and a complete (identity) reference.
    std::shared_ptr<Chunk> full(bool masks = true) {
        // Works on scene_ in place and returns its one chunk, so a later call changes what an
        // earlier call returned. The model and the cloud are made anew each time, which gives them
        // new addresses: a ChunkState has to be taken after this call.
        const auto model = scene_mesh_test::grid(4, 3);
        model->setTexture(0, makeTexture(noisePage()));
        scene_.frame->setModel(model);
        scene_.frame->setDenseCloud(dense_testing::cloudFromTrueDepths(scene_, 0.01));
        // With masks false no mask is made, but one from an earlier call stays on the camera. A
        // caller that needs a chunk without masks after such a call has to clear it first, as the
        // loop of the first test does.
        if (masks) {
            image<unsigned char> m(64, 48, 1);
            m.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
            // 64 * 48 = 3072 pixels of one channel, each at the highest value, so the mask covers
            // the whole photo evenly.
            std::fill(m.data, m.data + 64 * 48, static_cast<unsigned char>(255));
            auto mask = std::make_shared<Mask>();
            mask->setImage(&m);
            scene_.cameras[0]->setMask(mask);
        }
        // Each call adds another group with the same label and moves the first camera into the
        // newest. The label is what {group} in a panorama's path becomes, hence the Station.jpg
        // expected by the first test.
        const auto station = scene_.chunk->addCameraGroup();
        station->setType(CameraGroup::Station);
        station->setLabel("Station");
        scene_.cameras[0]->base()->setGroup(station);
        ChunkTransform t;
        matrix4d I;
        // Only the diagonal is written; the rest relies on the matrix starting out as zeros.
        for (int i = 0; i < 4; ++i)
            I(i, i) = 1;
        t.setMatrix(I);
        scene_.chunk->setTransform(t);
        return scene_.chunk;
    }
    std::shared_ptr<Chunk> empty() {
        // A new chunk in workspace_ on each call, apart from the rendered scene, so no row sees
        // what another did to its chunk.
        const auto chunk = workspace_->createChunk();
        // The frame is added only where creation did not bring one. With a frame present, a task
        // has to notice that the products are missing from it, not that the frame itself is.
        if (chunk->frameCount() == 0)
            chunk->addFrame();
        return chunk;
    }

    // The refusals quote the path as it was given, so tests use this one string both as the task's
    // parameter and inside the expected line.
    std::string out(const std::string& name) const { return (dir_ / "out" / name).string(); }

    dense_testing::RenderedScene scene_;
    // Holds the chunks empty() makes. The test of names also gives it a document path and puts the
    // scene's chunk into it, which turns the temporary files into an open project.
    std::shared_ptr<Workspace> workspace_ = Workspace::create();
};

// The reason is the system's own text for the error number. With EACCES and m.obj the line ends in
// "m.obj: Permission denied" in the usual locale.
std::string cantCreate(const std::string& path, int error) {
    return "can't create file: " + path + ": " + std::strerror(error);
}

// Always the text for ENOENT, as the rows that use it name an input that does not exist. The rows
// for the FIFO and the folder spell out their own reasons.
std::string cantOpen(const std::string& path) {
    return "can't open file: " + path + ": " + std::strerror(ENOENT);
}

// Runs in three stages: export once without limits to measure file sizes, put earlier outputs and
// unusable inputs in place, then run a table of rows that must each be refused. The folder's
// snapshot is taken between the last two, so nothing may be added to out after it.
TEST_F(ExportRefusals, EveryTaskSaysWhyKeepsTheChunkAndLeavesNoFile) {
    // Root writes into a folder without write bits: there a folder the kernel refuses to
    // everyone stands in for a read-only one.
    const bool root = ::geteuid() == 0;
    fs::create_directories(dir_ / "out" / "locked");
    // Read and execute stay on, since filesUnder walks into this folder and the iterator throws on
    // one it may not list. Only the write bit matters to the exports.
    fs::permissions(dir_ / "out" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string locked = root ? "/sys" : out("locked");
    // The two folders fail with different numbers: a missing write bit gives EACCES, while the
    // kernel's own file system answers EPERM to root. The expected lines are built from this
    // value.
    const int lockedError = root ? EPERM : EACCES;
    const auto ro = [&](const std::string& name) { return locked + "/" + name; };
    // Never created, so a name below it fails with ENOENT both for writing and for reading.
    const std::string missing = out("missing");

    // The sizes a limit cuts short, from the same export under the same names elsewhere: the model
    // and material files fit and the texture page does not; half the point file and the report.
    std::uint64_t modelLimit = 0, pointsLimit = 0, reportLimit = 0;
    {
        full();
        const std::string scratch = (dir_ / "scratch").string();
        auto model = createTask("ExportModel");
        // The base name is the one used later under the limit. An OBJ names its material file and
        // that names the texture page, so a name of another length would change the sizes measured
        // here.
        model->decodeParams({{"path", TypedValue::fromString(scratch + "/earlier.obj")}});
        auto points = createTask("ExportPoints");
        points->decodeParams({{"path", TypedValue::fromString(scratch + "/earlier.ply")}});
        auto report = createTask("ExportReport");
        report->decodeParams({{"path", TypedValue::fromString(scratch + "/earlier.pdf")}});
        // Captured only to keep the progress of these successful exports out of the test's output;
        // the text is dropped.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(model->applyToChunk(scene_.chunk, nullptr));
        ASSERT_TRUE(points->applyToChunk(scene_.chunk, nullptr));
        ASSERT_TRUE(report->applyToChunk(scene_.chunk, nullptr));
        testing::internal::GetCapturedStdout();
        // The limit holds for each file, not for their sum, so the larger of the two plus one byte
        // lets both through. With an OBJ of 900 bytes and materials of 120 it is 901, and the
        // first file to hit it is the page.
        modelLimit =
            std::max(fs::file_size(scratch + "/earlier.obj"), fs::file_size(scratch + "/earlier.mtl")) + 1;
        // Guards the premise of that row: if the page were small enough to fit, the export would
        // succeed and the row would test nothing.
        ASSERT_GT(fs::file_size(scratch + "/earlier.jpg"), modelLimit);
        // Half of the full size is certain to be reached in the middle of writing: for 10001 bytes
        // the limit is 5000. It must not become 0, which a row reads as no limit.
        pointsLimit = fs::file_size(scratch + "/earlier.ply") / 2;
        reportLimit = fs::file_size(scratch + "/earlier.pdf") / 2;
        fs::remove_all(scratch);
    }
    // Short texts that no exporter would produce, put where the limited exports will write. If a
    // failed export left a truncated file or removed the old one, the snapshot comparison would
    // show it.
    std::ofstream(out("earlier.obj")) << "an earlier model";
    // Serves as the input of two rows, for cameras and for a model: it opens and reads well, so
    // the refusal has to come from its contents or extension.
    std::ofstream(out("notes.txt")) << "neither a model nor cameras";
    std::ofstream(out("earlier.ply")) << "earlier points";
    std::ofstream(out("earlier.pdf")) << "an earlier report";
    // Inputs that are no regular files: a FIFO without a writer would hold an open for ever.
    ASSERT_EQ(::mkfifo(out("pipe.xml").c_str(), 0600), 0);
    fs::create_directories(dir_ / "out" / "folder.xml");
    const std::string notRegular = "can't open file: " + out("pipe.xml") + ": not a regular file";
    const std::string aFolder = "can't open file: " + out("folder.xml") + ": " + std::strerror(EISDIR);

    using Params = TaskParams;
    const auto text = [](const std::string& s) { return TypedValue::fromString(s); };
    const auto at = [&](const std::string& path) { return Params{{"path", text(path)}}; };
    // The parameters are taken by value, so the caller's set stays as it was. Passing {} gives a
    // record with a format and no path, as the rows without a path need.
    const auto withFormat = [](Params p, int format) {
        p["export_format"] = TypedValue::fromInt(format);
        return p;
    };
    // The depth maps have a path parameter of their own. The other two outputs are switched off,
    // so the row depends on that one path.
    const auto depthAt = [&](const std::string& path) {
        return Params{{"path_depth", text(path)},
                      {"export_diffuse", TypedValue::fromInt(0)},
                      {"export_normals", TypedValue::fromInt(0)}};
    };
    const auto masksFrom = [&](const std::string& path) {
        return Params{{"path", text(path)}, {"method", TypedValue::fromInt(1)}};
    };
    // Full and NoMasks both use the rendered scene and differ in the argument to full(); Empty
    // takes a new chunk from empty().
    enum Setting { Full, Empty, NoMasks };
    // One refused run. The expected line has no line break at its end, the loop adds it. onlyLine
    // is false for the model and point exports under a size limit, where other output may come
    // before the refusal.
    struct Row {
        const char* task;
        const char* what;
        Setting setting;
        Params params;
        std::string line;         // the last line printed
        bool onlyLine;            // and the only one
        std::uint64_t sizeLimit;  // 0: none
    };
    // Placeholders are expected in their expanded form: {filename} becomes camera_0, the first
    // camera's, since a task stops at the first file it cannot create. Rows for an empty chunk
    // give a path that could be written, so the missing data is the only reason left to refuse.
    const Row rows[] = {
        {"ExportCameras", "empty chunk", Empty, at(out("c.xml")), "no aligned cameras", true, 0},
        {"ExportCameras", "no path", Full, {}, "no output path", true, 0},
        {"ExportCameras", "read-only folder", Full, at(ro("c.xml")), cantCreate(ro("c.xml"), lockedError),
         true, 0},
        {"ExportCameras", "missing folder", Full, at(missing + "/c.xml"),
         cantCreate(missing + "/c.xml", ENOENT), true, 0},
        {"ExportDem", "empty chunk", Empty, withFormat(at(out("d.tif")), 4), "no model", true, 0},
        {"ExportDem", "no path", Full, withFormat({}, 4), "Error: no output path", true, 0},
        {"ExportDem", "read-only folder", Full, withFormat(at(ro("d.tif")), 4),
         cantCreate(ro("d.tif"), lockedError), true, 0},
        {"ExportDem", "no format given, a name of another kind", Full, at(out("d.obj")),
         "can't export " + out("d.obj") +
             ": the name's extension is not the export format's; give the name the extension .tif, as this "
             "export names its files",
         true, 0},
        {"ExportDepth", "empty chunk", Empty, depthAt(out("{filename}_depth.png")), "no model", true, 0},
        {"ExportDepth", "read-only folder", Full, depthAt(ro("{filename}_depth.png")),
         cantCreate(ro("camera_0_depth.png"), lockedError), true, 0},
        {"ExportMasks", "empty chunk", Empty, at(out("{filename}_mask.png")), "no cameras", true, 0},
        {"ExportMasks", "no masks", NoMasks, at(out("{filename}_mask.png")), "no masks", true, 0},
        {"ExportMasks", "read-only folder", Full, at(ro("{filename}_mask.png")),
         cantCreate(ro("camera_0_mask.png"), lockedError), true, 0},
        {"ExportMatches", "empty chunk", Empty, at(out("m.txt")), "no tie points", true, 0},
        {"ExportMatches", "no path", Full, {}, "no output path", true, 0},
        {"ExportMatches", "missing folder", Full, at(missing + "/m.txt"),
         cantCreate(missing + "/m.txt", ENOENT), true, 0},
        {"ExportModel", "empty chunk", Empty, at(out("m.obj")), "no model", true, 0},
        {"ExportModel", "no path", Full, {}, "no output path", true, 0},
        {"ExportModel", "read-only folder", Full, at(ro("m.obj")), cantCreate(ro("m.obj"), lockedError), true,
         0},
        {"ExportModel", "missing folder", Full, at(missing + "/m.obj"),
         cantCreate(missing + "/m.obj", ENOENT), true, 0},
        {"ExportModel", "no format given, an extension of none", Full, at(out("m.xyz")),
         "Unsupported model format: " + out("m.xyz"), true, 0},
        {"ExportModel", "size limit at the texture page", Full, at(out("earlier.obj")),
         "can't write file: " + out("earlier.obj") +
             ": File too large (this process may write files of up to " + std::to_string(modelLimit) +
             " bytes)",
         false, modelLimit},
        {"ExportModelTiles", "empty chunk", Empty, at(out("t.tls")), "no dense cloud", true, 0},
        {"ExportModelTiles", "no path", Full, {}, "no output path", true, 0},
        {"ExportModelTiles", "a name of another model format", Full, at(out("t.ply")),
         "can't export " + out("t.ply") +
             ": the name's extension is not the export format's; give the name the extension .tls",
         true, 0},
        {"ExportModelTiles", "read-only folder", Full, at(ro("t.tls")), cantCreate(ro("t.tls"), lockedError),
         true, 0},
        {"ExportOrthophoto", "empty chunk", Empty, at(out("o.tif")), "no model", true, 0},
        {"ExportOrthophoto", "no path", Full, {}, "Error: no output path", true, 0},
        {"ExportOrthophoto", "read-only folder", Full, at(ro("o.tif")), cantCreate(ro("o.tif"), lockedError),
         true, 0},
        {"ExportOrthophoto", "missing folder", Full, at(missing + "/o.tif"),
         cantCreate(missing + "/o.tif", ENOENT), true, 0},
        {"ExportOrthophoto", "name of another kind", Full, at(out("o.obj")),
         "can't export " + out("o.obj") +
             ": the name's extension is not the export format's; give the name the extension .jpg, as this "
             "export names its files",
         true, 0},
        {"ExportPanorama", "empty chunk", Empty, at(out("{group}.jpg")), "no aligned camera stations", true,
         0},
        {"ExportPanorama", "read-only folder", Full, at(ro("{group}.jpg")),
         cantCreate(ro("Station.jpg"), lockedError), true, 0},
        {"ExportPoints", "empty chunk", Empty, at(out("p.ply")), "no dense cloud", true, 0},
        {"ExportPoints", "no path", Full, {}, "no output path", true, 0},
        {"ExportPoints", "read-only folder", Full, at(ro("p.ply")), cantCreate(ro("p.ply"), lockedError),
         true, 0},
        {"ExportPoints", "no format given, an extension of none", Full, at(out("p.pts")),
         "Unsupported point format: " + out("p.pts"), true, 0},
        {"ExportPoints", "size limit half-way", Full, at(out("earlier.ply")),
         "can't write file: " + out("earlier.ply") +
             ": File too large (this process may write files of up to " + std::to_string(pointsLimit) +
             " bytes)",
         false, pointsLimit},
        {"ExportReport", "empty chunk", Empty, at(out("r.pdf")), "no tie points", true, 0},
        {"ExportReport", "no path", Full, {}, "no output path", true, 0},
        {"ExportReport", "read-only folder", Full, at(ro("r.pdf")), cantCreate(ro("r.pdf"), lockedError),
         true, 0},
        {"ExportReport", "size limit half-way", Full, at(out("earlier.pdf")),
         "can't write file: " + out("earlier.pdf") +
             ": File too large (this process may write files of up to " + std::to_string(reportLimit) +
             " bytes)",
         true, reportLimit},
        {"ImportCameras", "empty chunk", Empty, at(out("c.xml")), "no cameras", true, 0},
        {"ImportCameras", "no path", Full, {}, "no input path", true, 0},
        {"ImportCameras", "missing file", Full, at(out("c.xml")), cantOpen(out("c.xml")), true, 0},
        {"ImportCameras", "a FIFO", Full, at(out("pipe.xml")), notRegular, true, 0},
        {"ImportCameras", "a folder", Full, at(out("folder.xml")), aFolder, true, 0},
        {"ImportCameras", "a file that holds no cameras", Full, at(out("notes.txt")),
         "can't import cameras from " + out("notes.txt"), true, 0},
        {"ImportMasks", "empty chunk", Empty, masksFrom(out("{filename}_mask.png")), "no cameras", true, 0},
        {"ImportMasks", "missing folder", Full, masksFrom(missing + "/{filename}_mask.png"),
         cantOpen(missing + "/camera_0_mask.png"), true, 0},
        {"ImportModel", "no path", Full, {}, "no input path", true, 0},
        {"ImportModel", "missing file", Full, at(missing + "/m.obj"), cantOpen(missing + "/m.obj"), true, 0},
        {"ImportModel", "a FIFO", Full, at(out("pipe.xml")), notRegular, true, 0},
        {"ImportModel", "a file of no model format", Full, at(out("notes.txt")),
         "Unsupported model format: " + out("notes.txt"), true, 0},
        {"InvertMasks", "empty chunk", Empty, {}, "no cameras", true, 0},
        {"InvertMasks", "no masks", NoMasks, {}, "no masks", true, 0},
        {"UndistortPhotos", "empty chunk", Empty, at(out("{filename}.png")), "no cameras", true, 0},
        {"UndistortPhotos", "read-only folder", Full, at(ro("{filename}.png")),
         cantCreate(ro("camera_0.png"), lockedError), true, 0},
        {"UndistortPhotos", "missing folder", Full, at(missing + "/{filename}.png"),
         cantCreate(missing + "/camera_0.png", ENOENT), true, 0},
    };
    // Taken once for the whole table. A file that one row leaves behind therefore fails that row
    // and also the ones after it; look at the first failure.
    const auto filesBefore = filesUnder(dir_ / "out");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.task) + ", " + row.what);
        // A new task for each row, so no parameter carries over from the row before.
        const std::shared_ptr<AbstractTask> task = createTask(row.task);
        ASSERT_TRUE(task);
        task->decodeParams(row.params);
        // Needed for the NoMasks rows: full(false) makes no mask but does not remove the one an
        // earlier row put on this camera of the shared scene.
        scene_.cameras[0]->setMask(nullptr);
        const std::shared_ptr<Chunk> chunk = row.setting == Empty ? empty() : full(row.setting == Full);
        // Taken after the chunk is complete and before the task runs, because building it replaces
        // the products whose addresses are compared.
        const ChunkState before(*chunk);
        rlimit limitBefore{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limitBefore), 0);
        // By default this signal ends the process when a write passes the limit. Ignored, the
        // write fails with EFBIG instead, whose text is the "File too large" of the expected
        // lines.
        const auto signalBefore = ::signal(SIGXFSZ, SIG_IGN);
        if (row.sizeLimit) {
            rlimit limit = limitBefore;
            // Only the soft limit is lowered. An unprivileged process may raise that again up to
            // the hard limit, but could not get a lowered hard limit back, and later rows need the
            // old value.
            limit.rlim_cur = row.sizeLimit;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        testing::internal::CaptureStdout();
        // A task of the document level is not run on a chunk. It counts as refused with an empty
        // log, so such a row still fails, at the comparison of its line.
        const bool ok = task->level() == DocumentLevel ? false : task->applyToChunk(chunk, nullptr);
        // The limit covers the whole process and is lifted right after this, before any check
        // runs, so that neither the checks nor the next row's setup are subject to it.
        const std::string log = testing::internal::GetCapturedStdout();
        ::setrlimit(RLIMIT_FSIZE, &limitBefore);
        ::signal(SIGXFSZ, signalBefore);
        EXPECT_FALSE(ok) << log;
        // Finds the start of the last line by searching backwards from before the final line
        // break. For "a\nbc\n", of size 5, the search starts at 3 and finds the break at 1, so the
        // last line starts at 2. With a single line nothing is found and the whole log is taken.
        const std::size_t lastStart = log.rfind('\n', log.size() >= 2 ? log.size() - 2 : 0);
        EXPECT_EQ(log.substr(lastStart == std::string::npos ? 0 : lastStart + 1), row.line + "\n") << log;
        // Compares the whole log, so a line of progress printed before the refusal fails the row.
        // A task must check its input before it reports any work.
        if (row.onlyLine) {
            EXPECT_EQ(log, row.line + "\n");
        }
        EXPECT_TRUE(ChunkState(*chunk) == before);
        // Compares names and bytes together: this covers partly written files, companions beside
        // the main file and the earlier outputs at once.
        EXPECT_EQ(filesUnder(dir_ / "out"), filesBefore);
    }
}

// A record that names no format, as a script or another sender may write it, writes the format its
// file's extension names, not the task's default under that name.
TEST_F(ExportRefusals, ARecordNamingNoFormatWritesTheOneItsFileNames) {
    // One chunk serves every case, since a successful export is not expected to change it. Masks
    // play no part in these formats.
    const std::shared_ptr<Chunk> chunk = full(false);
    struct Case {
        const char* task;
        const char* name;
        // Empty for the XYZ case, which has no fixed beginning and gets a check of its own at the
        // end of the loop.
        std::string head;  // the file's first bytes
    } const cases[] = {
        {"ExportModel", "m.ply", "ply\n"},  {"ExportModel", "m.dae", "<?xml"},
        {"ExportPoints", "p.ply", "ply\n"}, {"ExportPoints", "p.xyz", ""},
        {"ExportDem", "d.asc", "ncols"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.task) + " " + c.name);
        const std::shared_ptr<AbstractTask> task = createTask(c.task);
        // The second model writes its page over the first's, as agreed.
        task->decodeParams({{"path", TypedValue::fromString(out(c.name))},
                            {"replace_files", TypedValue::fromString("m.jpg")}});
        testing::internal::CaptureStdout();
        const bool ok = task->applyToChunk(chunk, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        // Stops the test here, because the file read next may not exist after a failed export.
        ASSERT_TRUE(ok) << log;
        std::ifstream in(out(c.name), std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        // A file shorter than the expected head gives a shorter string and fails. With an empty
        // head this compares two empty strings and passes, so it says nothing about XYZ.
        EXPECT_EQ(bytes.substr(0, c.head.size()), c.head);
        // An XYZ file is text of numbers: no OBJ "v" lines or comments.
        if (c.head.empty()) {
            // Has to stop the test when the file is empty, as the next line reads its first byte.
            ASSERT_FALSE(bytes.empty());
            EXPECT_TRUE(bytes[0] == '-' || (bytes[0] >= '0' && bytes[0] <= '9')) << bytes.substr(0, 40);
        }
    }
}

// Each export checks the names it writes itself, so a script, the window, a batch and a node meet
// one rule: a name of another format's extension is refused before any file is written, also a
// material or companion of the format beside it, and a side file that would fall on the file named
// is refused by both names. A name without extension, bare or hidden, is written as given.
TEST_F(ExportRefusals, EveryExportChecksItsNamesAndSideFilesBeforeWriting) {
    // Two files with names that rows come close to: refused exports ask for keep.ply, keep.txt or
    // keep.obj, and one that is written is called KEEP.OBJ. Neither file may change.
    std::ofstream(out("keep.mtl")) << "the user's materials";
    std::ofstream(out("keep.txt")) << "the user's notes";
    const auto text = [](const std::string& s) { return TypedValue::fromString(s); };
    const auto number = [](int v) { return TypedValue::fromInt(v); };
    // wanted is the end of the sentence as the refusal words it, so a format with two extensions
    // is passed as ".txt or .xyz".
    const auto wrong = [](const std::string& path, const std::string& wanted) {
        return "can't export " + path +
               ": the name's extension is not the export format's; give the name the extension " + wanted;
    };
    struct Row {
        const char* task;
        TaskParams params;
        std::string line;  // empty: written, under the name given
    };
    // The rows share this chunk, and everything done to it below, the second page and the open
    // project, holds for each of them.
    const std::shared_ptr<Chunk> chunk = full(false);
    // A second page makes the exporter number it in its file name, which the row with the longest
    // name depends on.
    chunk->frame()->model()->setTexture(1, makeTexture(noisePage()));
    // The longest file name the writers have room for (a 255-byte name limit), with ".obj".
    const std::string longBase(255 - written_names::kLongerWhileWritten - 4, 'n');
    // With k for kLongerWhileWritten, the base has 251 - k characters. The model's name is then
    // 255 - k long and just fits, while "1.jpg" makes the second page 256 - k, one too many.
    const std::string tooLongPage =
        written_names::tooLongRefusal(written_names::tooLongNameAmong({out(longBase + "1.jpg")}));
    // An empty line in a row means that the export must succeed, so an empty text here would
    // silently turn the refusal row into its opposite.
    ASSERT_NE(tooLongPage, "");
    // The other half of the premise: the model's own name has room, so the refusal can only be
    // about the page.
    ASSERT_TRUE(written_names::tooLongNameAmong({out(longBase + ".obj")}).name.empty());
    // A file another program holds open, as a window on the node's machine holds its project.
    std::ofstream(out("held.obj")) << "held";
    std::ofstream(out("held.tif")) << "held";
    // Both objects have to live until the rows have run, since they are what keeps the files held.
    // The next line makes sure that they are, before anything depends on it.
    const OtherProcessHolding holdsModel(out("held.obj")), holdsMosaic(out("held.tif"));
    ASSERT_TRUE(holdsModel.held() && holdsMosaic.held());
    const auto heldLine = [](const std::string& path) {
        return written_names::heldRefusal(written_names::heldNameAmong({path}, nullptr));
    };
    // The expected lines come from written_names itself, so this pins the beginning of the text by
    // hand. A find result of 0 means that the line starts with these words, without a folder
    // before the file name.
    ASSERT_EQ(heldLine(out("held.obj")).find("held.obj is open in another window ("), 0u)
        << heldLine(out("held.obj"));
    // The chunk's open project, unpacked, and its photos: by name, through a hard link, and under
    // the name a texture page or a companion would take.
    const fs::path project = dir_ / "p";
    // Laid out as an unpacked project, the .lkx document with its chunk folders beside it. One
    // file lies three folders deep, so a check of the first level alone would not protect it.
    fs::create_directories(project / "chunk0" / "frame0" / "point_cloud");
    std::ofstream(project / "m.lkx") << "the document";
    std::ofstream(project / "chunk0" / "chunk.xml") << "the chunk";
    std::ofstream(project / "chunk0" / "frame0" / "point_cloud" / "tracks.ply") << "the tracks";
    workspace_->setPath((project / "m.lkx").string());
    // From here on the chunk belongs to a saved document, which is how an export learns the files
    // it may not replace. The workspace needs its path for that, so this comes before the rows
    // run.
    chunk->setWorkspace(workspace_, 0);
    const std::string photo = scene_.cameras[0]->photo()->path();
    const std::string page = scene_.cameras[1]->photo()->path();
    // A row names its model after this photo and expects the texture page to fall on it. That
    // works only if the page's extension is the photo's, so a scene rendered to another format
    // must fail here and not there.
    ASSERT_EQ(fs::path(page).extension(), ".png");
    // A second name for the same file in another folder with another extension. Comparing paths
    // would not recognise it; only comparing the files themselves does.
    fs::create_hard_link(photo, out("photo.obj"));
    // The refusal names the file without its folder, so a whole path and a bare name give the same
    // line: p/chunk0/chunk.xml gives "chunk.xml is a file of the open project ...".
    const auto ownFile = [](const std::string& file) {
        return fs::path(file).filename().string() +
               " is a file of the open project and cannot be replaced. Choose another name.";
    };
    const auto ownPhoto = [](const std::string& file) {
        return fs::path(file).filename().string() +
               " is a photo of the open project and cannot be replaced. Choose another name.";
    };
    const std::string inProject = (project / "chunk0" / "chunk.xml").string();
    // Side files an earlier export left, which nobody names now.
    for (const char* left : {"dem.prj", "o.tfw", "t-0-0.tif", "p-0-0.xyz"})
        std::ofstream(out(left)) << "left before";
    // Takes the bare name, as the refusal prints it. The files left above are what the formats put
    // beside dem.asc, o.tif, t.tif and p.xyz; for blocks it is the first one, column 0 and row 0.
    const auto unasked = [&](const std::string& name) {
        return name +
               " already exists and the export would replace it beside the file named. Move it away or "
               "choose another name.";
    };
    // The rows run in this order in one folder and the written ones leave their files there. That
    // p.xyz exists from an earlier row does not matter when it is exported again in blocks: the
    // file named by the user may be replaced, and the refusal is about p-0-0.xyz.
    const Row rows[] = {
        {"ExportModel", {{"path", text(out("held.obj"))}, {"format", number(1)}}, heldLine(out("held.obj"))},
        {"ExportOrthophoto",
         {{"path", text(out("held.tif"))}, {"export_format", number(2)}},
         heldLine(out("held.tif"))},
        {"ExportModel",
         {{"path", text(out("keep.ply"))}, {"format", number(1)}},
         wrong(out("keep.ply"), ".obj")},
        {"ExportModel",
         {{"path", text(out("keep.txt"))}, {"format", number(4)}},
         wrong(out("keep.txt"), ".ply")},
        {"ExportModel", {{"path", text(out("KEEP.OBJ"))}, {"format", number(1)}}, ""},
        {"ExportModel",
         {{"path", text(out(".mtl"))}, {"format", number(1)}},
         "can't export " + out(".mtl") + ": the file " + out(".mtl") +
             " the format writes beside it is the file itself; choose another name"},
        {"ExportModel", {{"path", text(out("bare"))}, {"format", number(4)}}, ""},
        {"ExportModel", {{"path", text(out(".hidden.obj"))}, {"format", number(1)}}, ""},
        {"ExportModel", {{"path", text(out(".ply"))}}, ""},
        {"ExportPoints",
         {{"path", text(out("keep.obj"))}, {"format", number(2)}},
         wrong(out("keep.obj"), ".ply")},
        {"ExportPoints",
         {{"path", text(out("p.las"))}, {"format", number(4)}},
         wrong(out("p.las"), ".txt or .xyz")},
        {"ExportPoints", {{"path", text(out("p.xyz"))}, {"format", number(4)}}, ""},
        {"ExportPoints", {{"path", text(out("p.txt"))}, {"format", number(4)}}, ""},
        {"ExportCameras",
         {{"path", text(out("keep.txt"))}, {"format", number(0)}},
         wrong(out("keep.txt"), ".xml")},
        {"ExportCameras", {{"path", text(out("c.out"))}, {"format", number(2)}}, ""},
        {"ExportReport", {{"path", text(out("keep.txt"))}}, wrong(out("keep.txt"), ".pdf")},
        {"ExportMatches",
         {{"path", text(out("geoin.dat"))}, {"format", number(0)}},
         "can't export " + out("geoin.dat") + ": the file " + out("geoin.dat") +
             " the format writes beside it is the file itself; choose another name"},
        {"ExportMatches",
         {{"path", text(out("m.dat"))},
          {"format", number(0)},
          {"bingo_export_gps", number(1)},
          {"bingo_path_gps", text("geoin.dat")}},
         "can't export " + out("m.dat") + ": the format would write " + out("geoin.dat") + " twice"},
        // A format number no writer has is refused naming the file too.
        {"ExportModel",
         {{"path", text(out("m.obj"))}, {"format", number(99)}},
         "Unsupported model format: 99: " + out("m.obj")},
        {"ExportPoints",
         {{"path", text(out("p.ply"))}, {"format", number(99)}},
         "Unsupported point format: 99: " + out("p.ply")},
        {"ExportCameras",
         {{"path", text(out("c.xml"))}, {"format", number(99)}},
         "Unsupported camera format: 99: " + out("c.xml")},
        {"ExportMatches",
         {{"path", text(out("m.dat"))}, {"format", number(99)}},
         "Unsupported match format: 99: " + out("m.dat")},
        {"ExportOrthophoto",
         {{"path", text(out("o.tif"))}, {"export_format", number(99)}},
         "Error: export format 99 holds no orthophoto: " + out("o.tif")},
        {"ExportDem",
         {{"path", text(out("d.tif"))}, {"export_format", number(99)}},
         "Error: export format 99 holds no elevation data: " + out("d.tif")},
        // The open project's files and photos, as the main file or beside it.
        {"ExportCameras", {{"path", text(inProject)}, {"format", number(0)}}, ownFile(inProject)},
        {"ExportPoints",
         {{"path", text((project / "chunk0" / "frame0" / "point_cloud" / "tracks.ply").string())},
          {"format", number(2)}},
         ownFile("tracks.ply")},
        {"ExportOrthophoto",
         {{"path", text((project / "chunk0" / "o.tif").string())}, {"export_format", number(2)}},
         ownFile("o.tif")},
        {"ExportMatches",
         {{"path", text(out("m.dat"))},
          {"format", number(0)},
          {"bingo_export_geoin", number(1)},
          {"bingo_path_geoin", text((project / "m.lkx").string())}},
         ownFile("m.lkx")},
        {"ExportModel", {{"path", text(out("photo.obj"))}, {"format", number(1)}}, ownPhoto("photo.obj")},
        {"ExportModel",
         {{"path", text(fs::path(page).replace_extension(".obj").string())},
          {"format", number(1)},
          {"texture_format", number(3)}},
         ownPhoto(page)},
        // Side files there already, which no one named or was asked about, are kept.
        {"ExportDem", {{"path", text(out("dem.asc"))}, {"export_format", number(5)}}, unasked("dem.prj")},
        {"ExportOrthophoto",
         {{"path", text(out("o.tif"))}, {"export_format", number(2)}, {"write_world", number(1)}},
         unasked("o.tfw")},
        {"ExportOrthophoto",
         {{"path", text(out("t.tif"))}, {"export_format", number(2)}, {"write_tiles", number(1)}},
         unasked("t-0-0.tif")},
        {"ExportPoints",
         {{"path", text(out("p.xyz"))}, {"format", number(4)}, {"write_tiles", number(1)}},
         unasked("p-0-0.xyz")},
        // A second page's name, a digit longer than the model's, that has no room to be written.
        {"ExportModel", {{"path", text(out(longBase + ".obj"))}, {"format", number(1)}}, tooLongPage},
    };
    for (const Row& row : rows) {
        // at() throws for a missing key, so each row has to give a path, also one that expects a
        // refusal.
        const std::string name = row.params.at("path").toString();
        SCOPED_TRACE(std::string(row.task) + " " + name);
        // Taken anew for each row because earlier rows may have written files, and over the whole
        // temporary folder because some rows aim at the project and the photos, which lie outside
        // out.
        const auto before = filesUnder(dir_);
        const std::shared_ptr<AbstractTask> task = createTask(row.task);
        task->decodeParams(row.params);
        testing::internal::CaptureStdout();
        const bool ok = task->applyToChunk(chunk, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        if (row.line.empty()) {
            EXPECT_TRUE(ok) << log;
            // Checks the exact name given, so an export that added an extension to "bare" or
            // ".ply" would fail here.
            EXPECT_TRUE(fs::exists(name));
            // The export to KEEP.OBJ writes materials too. They must follow the case of the name
            // given and not land on this file, which assumes a file system that tells the two
            // apart.
            EXPECT_EQ(filesUnder(dir_ / "out")[out("keep.mtl")], "the user's materials");
        } else {
            EXPECT_FALSE(ok);
            // The refusal must be the whole log: the names are checked before the task prints any
            // progress.
            EXPECT_EQ(log, row.line + "\n");
            EXPECT_EQ(filesUnder(dir_), before);
        }
    }
    // A side file the window asked about, and was answered Yes for, is replaced.
    export_names::allowReplacing({out("dem.prj")});
    // The same record that the table saw refused over dem.prj. Only the list passed to
    // allowReplacing differs, so that list is what lets the export through.
    const std::shared_ptr<AbstractTask> asked = createTask("ExportDem");
    asked->decodeParams({{"path", text(out("dem.asc"))}, {"export_format", number(5)}});
    testing::internal::CaptureStdout();
    const bool replaced = asked->applyToChunk(chunk, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    // The list belongs to the process and outlives the task. It is emptied before the checks, so
    // that a later test does not find this file still allowed.
    export_names::allowReplacing({});
    EXPECT_TRUE(replaced) << log;
    // The export has to write its own projection file over the old text; reporting success while
    // keeping the old file would fail here.
    EXPECT_NE(filesUnder(dir_ / "out")[out("dem.prj")], "left before");
}

}  // namespace
