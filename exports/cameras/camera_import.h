// Camera orientations replaced from a file: the camera exchange XML, BINGO adjustment results
// (with distortion grids), a bundle file or an aerial survey report.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Chunk;

namespace camera_exchange {

enum CameraImportFormat : int {
    ImportXml = 0,
    ImportBingo = 1,
    ImportBundler = 2,
    ImportSurveyReport = 3,
};

// Reads path in the format into the chunk. The file is read and checked before the chunk is
// touched; only then is the old orientation dropped (every camera unaligned, point clouds
// cleaned, region, depth maps, dense clouds and models cleared) and the new one applied. After a
// BINGO, bundle or report import the aligned cameras and every frame's tie points are moved so
// that the mean camera centre lies at the origin; a bundle import into a chunk whose system is
// neither geographic nor projected then takes the local coordinate system with the move as its
// chunk transform (a georeferenced chunk keeps its system, in which its references are given);
// the region is reset and the chunk transform updated from the reference data.
//
// False, with the chunk untouched, without a chunk, for a format outside 0..3 (printing
// "Unsupported camera format: " and it), a file that cannot be opened or read (a folder among
// them; printing "can't open file: " or "can't read file: " and the path), a distortion grid
// that cannot be loaded (format 1), or a chunk without an active frame (formats 1 to 3); a bundle
// file that does not read prints "can't import cameras: ", the path, ": " and the reason.
bool importCameras(const std::shared_ptr<Chunk>& chunk, const std::string& path, int format,
                   const std::vector<std::string>& distortionGrids);

}  // namespace camera_exchange
