// Fuzz target: the ground-control XML reader (roots "ground_control" and "keypoints") on outside
// bytes, into a chunk with a camera and a marker whose labels the seeds use.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "project/ground_control_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    chunk->addFrame();
    chunk->addCamera()->setLabel("IMG_0001.JPG");
    chunk->addMarker()->setLabel("point 1");
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    loadReferenceXml(in, chunk);
    return 0;
}
