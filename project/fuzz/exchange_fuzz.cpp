// Fuzz target: the calibration file and the camera and marker exchange file readers on outside
// bytes; the exchange imports run into a small chunk with a frame, a camera and a marker.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "project/calibration_xml.h"
#include "project/exchange_xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::istringstream stream(text);
        Calibration calibration;
        readCalibrationXml(stream, calibration);
    }
    const std::shared_ptr<Chunk> target = Chunk::create();
    target->addFrame();
    const auto sensor = target->addSensor();
    sensor->setResolution(60, 40);
    const auto camera = target->addCamera();
    camera->setLabel("a");
    camera->setSensor(sensor);
    target->addMarker();
    {
        std::istringstream stream(text);
        ChunkXmlReader().readCameras(stream, target);
    }
    {
        std::istringstream stream(text);
        ChunkXmlReader().readMarkers(stream, target);
    }
    return 0;
}
