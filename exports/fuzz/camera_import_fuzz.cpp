// Fuzz target: the camera import on an outside file, read as each of its formats (camera exchange
// XML, BINGO results, bundle file, aerial survey report) into a chunk of two aligned cameras on
// one sensor with tie points and a marker.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "exports/cameras/camera_import.h"
#include "exports/cameras/match_test_scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The import reads a file; one per process, rewritten for each input.
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("lumak_camera_import_fuzz_" + std::to_string(::getpid())))
            .string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    for (int format : {camera_exchange::ImportXml, camera_exchange::ImportBingo,
                       camera_exchange::ImportBundler, camera_exchange::ImportSurveyReport}) {
        match_test_scene::Scene scene;
        matrix4d nadir;
        nadir(0, 0) = 1, nadir(1, 1) = -1, nadir(2, 2) = -1, nadir(3, 3) = 1;
        nadir(0, 3) = 100, nadir(2, 3) = 50;
        scene.first->setTransform(nadir);
        nadir(0, 3) = 200;
        scene.second->setTransform(nadir);
        camera_exchange::importCameras(scene.chunk, path, format, {});
    }
    std::filesystem::remove(path);
    return 0;
}
