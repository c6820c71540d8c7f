// Fuzz target: a ".3dv" playlist of outside bytes read by the viewer's scene, in a folder holding
// an octree point file a.oc3 and a tile archive a.zip described by its tiles.xml; a playlist it
// accepts has its sites' bounds, views and orbit computed, and is written and read back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "project/zip_writer.h"
#include "viewer/datasets/oc3_test_files.h"
#include "viewer/scene/scene.h"

namespace {

// The folder of the datasets the playlists name, written once per process.
const std::string& folder() {
    static const std::string made = [] {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("lumak_playlist_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        std::vector<oc3_test::Node> nodes(2);
        nodes[0] = {-1, 0, {{10, 20, 30, 0, 0, 127, 200, 100, 50, 0}}};
        nodes[1] = {0, 3, {{1, 2, 3, 0, 127, 0, 10, 20, 30, 1}, {200, 100, 50, 127, 0, 0, 1, 2, 3, 0}}};
        oc3_test::writeFile((path / "a.oc3").string(), nodes, {0, 0, 0}, {8, 8, 8});
        ZipWriter zip;
        if (zip.open((path / "a.zip").string()) && zip.beginEntry("tiles.xml", false))
            zip.writeString(
                "<document><folder><extent><xmin>0</xmin><xmax>1</xmax><ymin>0</ymin><ymax>1</ymax>"
                "<zmin>0</zmin><zmax>1</zmax></extent><folder/></folder></document>");
        zip.close();
        return path.string();
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string playlist = folder() + "/in.3dv";
    std::ofstream(playlist, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    viewer::Scene scene;
    std::vector<std::string> refusals;
    if (scene.loadPlaylist(playlist, &refusals)) {
        for (const auto& site : scene.sites()) {
            site->bounds();
            site->homeMatrix();
            site->orbitTrack();
            site->thumbnail();
        }
        const std::string written = folder() + "/out.3dv";
        if (scene.savePlaylist(written)) {
            viewer::Scene back;
            back.loadPlaylist(written);
        }
    }
    return 0;
}
