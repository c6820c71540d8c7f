// Fuzz target: the flight-log readers (telemetry ".tel", MAVinci CSV and Bramor logs) on outside
// bytes, each reading the input as its file into a chunk with two cameras.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "crs/reference/flight_logs.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file =
        (std::filesystem::temp_directory_path() / ("lumak_flight_log_fuzz_" + std::to_string(::getpid())))
            .string();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    const std::shared_ptr<Frame> frame = chunk->addFrame();
    for (const char* label : {"IMG_0001.JPG", "IMG_0002.JPG"}) {
        const std::shared_ptr<CameraBase> camera = chunk->addCamera();
        camera->setLabel(label);
        const auto photo = std::make_shared<Photo>();
        photo->setPath(std::string("/photos/") + label);
        frame->camera(camera->key())->setPhoto(photo);
    }
    loadReferenceTel(file, chunk);
    loadReferenceMavinci(file, chunk);
    loadReferenceBramor(file, chunk);
    return 0;
}
