// Writes the same-matches cases of the mapper comparisons for COLMAP's importers:
//   <folder>/ring/     images/ (blank PNGs of the ring's photo size), features/, matches.txt,
//                      camera_params.txt
//   <folder>/strip/    the same for the strip of the alignment driver benchmark
//   <folder>/monstree/ features/, matches.txt, camera_params.txt, image_list.txt and
//                      image_path.txt (the folder of the photos, which stay where they are)
// from the blocks our alignment starts from: the generated ring and strip chunks and the monstree
// photos matched with the match task's settings, each loaded with loadCameras and loadPoints.
// camera_params.txt holds the block's starting calibration as RADIAL parameters.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/image.h"
#include "foundation/imageio/image_io.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/align/synthetic_chunk.h"
#include "tasks/photo_matcher/bench/colmap_import_files.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace {

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// Features, matches and the camera parameters of a loaded block, its cameras named by key.
bool writeCase(const CameraBlock& block, const std::vector<std::string>& names, const std::string& folder) {
    std::filesystem::create_directories(folder + "/features");
    if (!writeColmapFeatures(block, names, folder + "/features") ||
        !writeColmapMatches(block, names, folder + "/matches.txt") || block.sensors.empty())
        return false;
    return writeText(folder + "/camera_params.txt", colmapRadialParams(block.sensors[0].calibration) + "\n");
}

// A generated chunk, its photos blank PNGs named <prefix>_<camera key>.png.
bool writeGenerated(const synthetic::SceneOptions& options, const std::string& prefix,
                    const std::string& folder) {
    SyntheticChunk scene(synthetic::makeScene(options));
    CameraBlock block;
    loadCameras(block, scene.chunk, scene.keys);
    loadPoints(block, scene.chunk);
    std::filesystem::create_directories(folder + "/images");
    const Calibration& calibration = options.lens;
    const image<unsigned char> blank(calibration.width, calibration.height, 1);
    std::vector<std::string> names;
    for (const BlockCamera& camera : block.cameras) {
        names.push_back(prefix + "_" + std::to_string(camera.key) + ".png");
        std::ofstream out(folder + "/images/" + names.back(), std::ios::binary);
        if (!saveImage(out, ImageFormat::PNG, blank))
            return false;
    }
    return writeCase(block, names, folder);
}

bool writeMonstree(const std::string& folder) {
    MonstreeChunk scene;
    if (!scene.complete() || !matchTaskMatcher().matchAllPairs(scene.cameras, scene.cloud, nullptr))
        return false;
    CameraBlock block;
    loadCameras(block, scene.chunk, scene.keys);
    loadPoints(block, scene.chunk);
    std::vector<std::string> names;
    std::string list;
    for (const BlockCamera& camera : block.cameras) {
        if (camera.key >= kMonstreePhotoCount)
            return false;
        names.push_back(kMonstreePhotos[camera.key]);
        list += names.back() + "\n";
    }
    return writeCase(block, names, folder) && writeText(folder + "/image_list.txt", list) &&
           writeText(folder + "/image_path.txt", monstreeFolder() + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_colmap_import <folder>\n";
        return 2;
    }
    const std::string folder = argv[1];
    if (!writeGenerated(synthetic::SceneOptions(), "ring", folder + "/ring") ||
        !writeGenerated(synthetic::longStrip(), "strip", folder + "/strip")) {
        std::cerr << "the ring or the strip could not be written\n";
        return 1;
    }
    if (!writeMonstree(folder + "/monstree")) {
        std::cerr << "the monstree photos could not be matched or written (" << monstreeFolder() << ")\n";
        return 1;
    }
    return 0;
}
