// Fuzz target: the bundle file import on outside text, into a chunk of two cameras with a sensor
// (the file's cameras are matched to the chunk's in order).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "processing/align/bundle_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    chunk->addFrame();
    const auto sensor = chunk->addSensor();
    sensor->setResolution(64, 48);
    for (int i = 0; i < 2; ++i)
        chunk->addCamera()->setSensor(sensor);
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    importBundlerFile(chunk, in);
    return 0;
}
