// The panorama export run by its name, as a network job would run it, on the rendered scene's
// spherical camera: the written panorama is checked against the scene itself, and read back by an
// independent reader.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/images/image_files.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "exports/export_tasks.h"
#include "processing/dense/testing/rendered_scene.h"
#include "tasks/task_factory.h"

namespace panorama_end_to_end {

// The standard output of a program run without a shell, or "" when it cannot be started.
std::string programOutput(const char* program, const std::string& argument) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execlp(program, program, argument.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

matrix3d quarterTurnAboutZ() {
    matrix3d C;
    C(0, 1) = -1;
    C(1, 0) = 1;
    C(2, 2) = 1;
    return C;
}

vector3d times(const matrix3d& A, const vector3d& d, bool transposed) {
    vector3d r;
    for (int i = 0; i < 3; ++i)
        r[i] = transposed ? A(0, i) * d.x + A(1, i) * d.y + A(2, i) * d.z
                          : A(i, 0) * d.x + A(i, 1) * d.y + A(i, 2) * d.z;
    return r;
}

class PanoramaExportEndToEnd : public TempFolderTest {};

TEST_F(PanoramaExportEndToEnd, SphericalStationByTaskNameShowsTheScene) {
    dense_testing::SceneSettings settings;
    settings.width = 160;
    settings.height = 120;
    settings.frameCameras = 2;
    settings.sphericalCamera = true;
    // fx = 401 / 2π and fy = 200 / π: the mean focal length times π is 200.25, so 400 x 200.
    settings.sphericalWidth = 401;
    settings.textureCell = 0.15;
    const dense_testing::RenderedScene scene = dense_testing::renderScene(settings, dir_.string());
    const auto& chunk = scene.chunk;
    const auto sphere = scene.cameras.at(2);
    auto station = chunk->addCameraGroupWithKey(5);
    station->setType(CameraGroup::Station);
    station->setLabel("Tower");
    sphere->base()->setGroup(station);
    // The world is the chunk turned a quarter about z: the panorama is aligned with the world.
    ChunkTransform transform = chunk->frameBase()->transform();
    transform.storedRotation = quarterTurnAboutZ();
    transform.rotationSet = true;
    chunk->frameBase()->setTransform(transform);

    registerExportTasks();
    const auto task = createTask("ExportPanorama");
    ASSERT_TRUE(task);
    ASSERT_TRUE(task->isApplicableToChunk(chunk));
    TaskParams params;
    params["path"] = TypedValue::fromString(path("{group}-{frame}.jpg"));
    task->decodeParams(params);
    testing::internal::CaptureStdout();
    const bool ok = task->applyToChunk(chunk, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << log;
    EXPECT_EQ(log.find("blending 1 images... *"), 0u) << log;

    const std::string file = path("Tower-1.jpg");
    ASSERT_EQ(imageFormatFromFile(file), 1);
    const std::unique_ptr<image<unsigned char>> pano(
        loadImage(file, ChannelLayout::fromPreset(ChannelLayout::RGB), 0));
    ASSERT_TRUE(pano);
    ASSERT_EQ(pano->width, 400u);
    ASSERT_EQ(pano->height, 200u);

    // Truth: the scene shaded along each pixel's world direction, taken back into the chunk. The
    // camera's poles and the seam behind it (its photo's unusable border) are left out.
    const matrix4d& T = sphere->base()->transform();
    const vector3d centre(T(0, 3), T(1, 3), T(2, 3));
    matrix3d R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R(i, j) = T(i, j);
    const double fx = 400 / (2 * M_PI), fy = 200 / M_PI;
    const double margin = 3 / fx;
    double error = 0, unturnedError = 0;
    int compared = 0;
    for (uint64_t y = 0; y < 200; ++y)
        for (uint64_t x = 0; x < 400; ++x) {
            const double lambda = (x + 0.5 - 200) / fx, phi = (y + 0.5 - 100) / fy;
            const vector3d world(std::sin(lambda) * std::cos(phi), std::sin(phi),
                                 std::cos(lambda) * std::cos(phi));
            const vector3d inChunk = times(quarterTurnAboutZ(), world, true);
            const vector3d inCamera = times(R, inChunk, true);
            if (std::abs(std::atan2(inCamera.x, inCamera.z)) > M_PI - margin ||
                std::abs(std::asin(inCamera.y)) > M_PI / 2 - margin)
                continue;
            double truth[3], unturned[3];
            scene.geometry->shade(centre, inChunk, truth);
            scene.geometry->shade(centre, world, unturned);
            const unsigned char* p = pano->row(y) + 3 * x;
            for (int k = 0; k < 3; ++k) {
                error += std::abs(p[k] - truth[k]);
                unturnedError += std::abs(p[k] - unturned[k]);
            }
            ++compared;
        }
    ASSERT_GT(compared, 400 * 200 * 9 / 10);
    error /= 3.0 * compared;
    unturnedError /= 3.0 * compared;
    // About 0.4 levels of JPEG and resampling; the panorama left in chunk axes is off by over 4.
    EXPECT_LT(error, 1.5);
    EXPECT_GT(unturnedError, 4 * error);

    // Without the station's photo the panorama is not made again: the photo is named, the task
    // fails and the earlier file stays.
    const auto readAll = [](const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string earlier = readAll(file);
    const std::string photo = sphere->photo()->path();
    ASSERT_TRUE(std::filesystem::remove(photo));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(task->applyToChunk(chunk, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: can't load photo: " + photo +
                  " (no such file)\ncan't export panorama of Tower: none of the 1 photos can be loaded\n");
    EXPECT_EQ(readAll(file), earlier);

    // An independent reader sees a JPEG of the same size.
    const std::string info = programOutput("gdalinfo", file);
    if (info.empty())
        GTEST_SKIP() << "gdalinfo is not installed: the file was not read back independently";
    EXPECT_NE(info.find("Driver: JPEG/JPEG"), std::string::npos) << info;
    EXPECT_NE(info.find("Size is 400, 200"), std::string::npos) << info;
}

}  // namespace panorama_end_to_end
