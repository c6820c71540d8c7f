// The playlist file and the camera track against peers doing the same work.
//  - Reading and writing a playlist of 1,000 sites, each with its texts, a ten-point camera track,
//    a default camera and a 192 x 108 PNG thumbnail (about 1 MB of XML), through Scene::loadPlaylist
//    and Scene::savePlaylist, against `xmllint --stream --noout` parsing the same file (libxml2's
//    streaming reader, the parser under our XML layer, without building anything from it).
//  - Sampling a 360-point looping track at 10^6 times with CameraTrack::pointAt, against
//    osg::AnimationPath::getInterpolatedControlPoint on the same points in LOOP mode.
//  - Reading the largest playlist the reader accepts: 10,000 dataset entries (1,000 sites of ten
//    entries each, naming 100 octree point files), each file opened once and shared.
// Run pinned and interleaved, with `uptime` noted, for example:
//   uptime; taskset -c 2 bench_viewer_scene --benchmark_enable_random_interleaving=true
//   --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <osg/AnimationPath>

#include "viewer/datasets/oc3_test_files.h"
#include "viewer/scene/scene.h"

namespace {

constexpr int kSites = 1000;
constexpr int kSamples = 1000000;

// The benchmark's files, removed with the folder at exit.
struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("bench_viewer_scene_" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& folder() {
    static const Folder made;
    return made.path;
}

std::string playlistPath() {
    return (folder() / "tour.3dv").string();
}

// Written once: the file both sides read.
const std::string& playlist() {
    static const std::string path = [] {
        viewer::Scene scene;
        image<unsigned char> picture(192, 108, 4);
        for (int i = 0; i < kSites; ++i) {
            const auto site = scene.addSite();
            site->setTitle("Site " + std::to_string(i));
            site->setDescription("Seen from the south at dawn, number " + std::to_string(i));
            site->setAuthor("Velmoro");
            auto track = std::make_shared<viewer::CameraTrack>();
            for (int k = 0; k < 10; ++k)
                track->insert(k * 0.7 + i * 1e-3,
                              {osg::Vec3d(k, i * 0.5, std::sin(k)), osg::Quat(k * 0.1, osg::Vec3d(0, 0, 1)),
                               k == 3 ? "lighting=off" : ""});
            site->setCameraTrack(track);
            site->setDefaultCamera(site->defaultView());
            // A gradient with a site-dependent ripple: thumbnails of a few kilobytes, all different.
            for (uint64_t y = 0; y < 108; ++y)
                for (uint64_t x = 0; x < 192; ++x)
                    for (int c = 0; c < 4; ++c)
                        picture.row(y)[4 * x + c] =
                            static_cast<unsigned char>(c == 3 ? 255 : x + y * c + (x * y + i) % 7);
            site->setThumbnail(&picture);
        }
        if (!scene.savePlaylist(playlistPath()))
            std::abort();
        return playlistPath();
    }();
    return path;
}

void BM_PlaylistRead(benchmark::State& state) {
    const std::string& path = playlist();
    viewer::Scene scene;
    for (auto _ : state)
        if (!scene.loadPlaylist(path))
            state.SkipWithError("the playlist did not read");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}
BENCHMARK(BM_PlaylistRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 sites listing ten of 100 small octree point files each: the 10,000 entries a playlist may
// hold at most.
const std::string& largestPlaylist() {
    static const std::string path = [] {
        const std::filesystem::path dir = folder() / "clouds";
        std::filesystem::create_directories(dir);
        std::vector<oc3_test::Node> nodes(1);
        nodes[0] = {-1, 0, {{1, 2, 3, 0, 0, 127, 200, 100, 50, 0}}};
        for (int f = 0; f < 100; ++f)
            if (!oc3_test::writeFile((dir / ("c" + std::to_string(f) + ".oc3")).string(), nodes, {0, 0, 0},
                                     {10, 10, 10}))
                std::abort();
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document>\n";
        for (int i = 0; i < 1000; ++i) {
            text += "  <site>\n    <title>Site " + std::to_string(i) + "</title>\n    <datasets>\n";
            for (int k = 0; k < 10; ++k)
                text += "      <dataset path=\"clouds/c" + std::to_string((i * 7 + k) % 100) + ".oc3\"/>\n";
            text += "    </datasets>\n  </site>\n";
        }
        text += "</document>\n";
        const std::string file = (folder() / "largest.3dv").string();
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }();
    return path;
}

void BM_PlaylistRead_LargestAccepted(benchmark::State& state) {
    const std::string& path = largestPlaylist();
    viewer::Scene scene;
    for (auto _ : state)
        if (!scene.loadPlaylist(path))
            state.SkipWithError("the playlist did not read");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}
BENCHMARK(BM_PlaylistRead_LargestAccepted)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlaylistWrite(benchmark::State& state) {
    const std::string& path = playlist();
    viewer::Scene scene;
    scene.loadPlaylist(path);
    const std::string out = (folder() / "written.3dv").string();
    for (auto _ : state)
        if (!scene.savePlaylist(out))
            state.SkipWithError("the playlist did not write");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}
BENCHMARK(BM_PlaylistWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XmllintStream(benchmark::State& state) {
    const std::string command = "xmllint --stream --noout " + playlist();
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("xmllint failed (install libxml2-utils)");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(playlist())));
}
BENCHMARK(BM_XmllintStream)->Unit(benchmark::kMillisecond)->UseRealTime();

// A circle of 360 points 0.01 s apart, facing its centre, as a site's orbit is.
std::shared_ptr<viewer::CameraTrack> orbit() {
    auto track = std::make_shared<viewer::CameraTrack>();
    for (int l = 0; l < 360; ++l) {
        const double a = l * 2 * M_PI / 360;
        track->insert(
            l * 0.01,
            {osg::Vec3d(std::sin(a) * 30, -std::cos(a) * 30, 5),
             osg::Quat(std::sqrt(0.5), 0, 0, std::sqrt(0.5)) * osg::Quat(a, osg::Vec3d(0, 0, 1)), ""});
    }
    track->setLoopMode(viewer::CameraTrack::LoopOn);
    return track;
}

void BM_TrackPointAt(benchmark::State& state) {
    const auto track = orbit();
    for (auto _ : state) {
        viewer::TrackPoint point;
        double sum = 0;
        for (int i = 0; i < kSamples; ++i) {
            track->pointAt(i * 1.3e-5, point);
            sum += point.position.x() + point.rotation.w();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
}
BENCHMARK(BM_TrackPointAt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OsgAnimationPath(benchmark::State& state) {
    const auto track = orbit();
    osg::ref_ptr<osg::AnimationPath> path = new osg::AnimationPath;
    path->setLoopMode(osg::AnimationPath::LOOP);
    for (const auto& [time, point] : track->points())
        path->insert(time, osg::AnimationPath::ControlPoint(point.position, point.rotation));
    for (auto _ : state) {
        osg::AnimationPath::ControlPoint point;
        double sum = 0;
        for (int i = 0; i < kSamples; ++i) {
            path->getInterpolatedControlPoint(i * 1.3e-5, point);
            sum += point.getPosition().x() + point.getRotation().w();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
}
BENCHMARK(BM_OsgAnimationPath)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
