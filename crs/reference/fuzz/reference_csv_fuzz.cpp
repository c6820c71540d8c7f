// Fuzz target: the character-separated reference reader on outside text, into a chunk with a
// camera and a marker. The first byte chooses the reader's options (delimiter, merged
// delimiters, an enabled column, rotation), the rest is the file.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "crs/reference/reference_csv.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/marker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t choice = data[0];
    ReferenceFormat format;
    static const char* const kDelimiters[] = {"\t", ",", " ", ";"};
    format.delimiter = kDelimiters[choice & 3];
    format.groupDelimiters = (choice & 4) != 0;
    format.enabledColumn = (choice & 8) ? 7 : -1;
    format.importRotation = (choice & 16) != 0;
    format.ignoreExtension = (choice & 32) != 0;
    format.skipRows = (choice >> 6) & 1;

    const std::shared_ptr<Chunk> chunk = Chunk::create();
    const std::shared_ptr<Frame> frame = chunk->addFrame();
    const std::shared_ptr<CameraBase> camera = chunk->addCamera();
    camera->setLabel("IMG_0001.JPG");
    const auto photo = std::make_shared<Photo>();
    photo->setPath("/photos/IMG_0001.JPG");
    frame->camera(camera->key())->setPhoto(photo);
    chunk->addMarker()->setLabel("point 1");
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    loadReferenceCsv(format, in, chunk);
    return 0;
}
