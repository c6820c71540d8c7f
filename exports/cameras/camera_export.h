// Cameras of a chunk written to one file in one of nine exchange formats, and the parameter form
// of the output transform the writers take.
#pragma once

#include <memory>
#include <streambuf>
#include <string>

#include "tasks/task.h"

class Chunk;
class CoordinateSystem;
class WorldTransform;

namespace camera_exchange {

enum CameraExportFormat : int {
    ExportXml = 0,
    ExportChan = 1,
    ExportBundler = 2,
    ExportBoujou = 3,
    ExportOpk = 4,
    ExportPatb = 5,
    ExportBingo = 6,
    ExportAeroSys = 7,
    ExportInpho = 8,
};

// Passes bytes on to another buffer, each "\n" as "\r\n": the text-mode line end of the files
// the outside tools read, written by writers that end their lines with "\n".
class CrLfBuffer : public std::streambuf {
public:
    explicit CrLfBuffer(std::streambuf* target) : target_(target) {}

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    std::streambuf* target_;
};

struct CameraExportSettings {
    int format = ExportXml;
    int precision = 6;      // digits of the boujou writer
    int rotationOrder = 0;  // Euler order of the CHAN writer
};

// Writes the chunk's cameras to path: format 0 as the camera exchange XML (bytes as the writer
// gives them; the transform is not used), formats 1 to 8 through their writers with the transform
// and CR LF line ends. False without a chunk, for a format outside 0..8 (printing
// "Unsupported camera format: " and it, the file untouched), a file that cannot be
// opened, or when the writer or the file fails.
bool exportCameras(const std::shared_ptr<Chunk>& chunk, const std::string& path,
                   const WorldTransform& transform, const CameraExportSettings& settings);

// The transform from internal to written coordinates for the formats 1 to 8. A chunk is
// georeferenced when its transform is complete and its system neither empty nor local. For such
// a chunk and a given projection: the chunk's datum converted to the projection's, then projected;
// without projection: the east-north-up frame of the chunk's system at the chunk origin; any other
// chunk: the chunk transform alone (a projection is then ignored). False, out untouched, when the
// chunk's datum cannot be converted to the projection's.
bool cameraExportTransform(const Chunk& chunk, const CoordinateSystem* projection, WorldTransform& out);

// "transform_prev" and "transform_post" always (a plain transform as its matrix and the
// identity), "projection" as WKT only for a projected transform.
void encodeWorldTransform(TaskParams& params, const WorldTransform& transform);
// Matrices of 16 values replace the identity (any other count is ignored); without "projection"
// the transform becomes post·prev, with it the projected form in that system.
void decodeWorldTransform(const TaskParams& params, WorldTransform& transform);

}  // namespace camera_exchange
