// Fuzz target: the detailed survey report import on outside text, into a chunk with two labelled
// cameras sharing a sensor.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "processing/align/detailed_report_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    chunk->addFrame();
    const auto sensor = chunk->addSensor();
    sensor->setResolution(64, 48);
    for (const char* label : {"IMG_0001", "IMG_0002"}) {
        const auto camera = chunk->addCamera();
        camera->setLabel(label);
        camera->setSensor(sensor);
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::istringstream in(text);
        readDetailedReport(in);
    }
    std::istringstream in(text);
    importDetailedReport(chunk, in);
    return 0;
}
