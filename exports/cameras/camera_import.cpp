#include "exports/cameras/camera_import.h"

#include <iostream>
#include <iterator>
#include <sstream>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/tie_points/point_cloud.h"
#include "exports/cameras/bingo_reader.h"
#include "foundation/utf8.h"
#include "numerics/matrix.h"
#include "processing/align/bundle_import.h"
#include "processing/align/chunk_transform_update.h"
#include "processing/align/detailed_report_import.h"
#include "project/exchange_xml_reader.h"

namespace camera_exchange {

namespace {

matrix4d translation(const vector3d& t) {
    matrix4d M;
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1;
    M(0, 3) = t.x;
    M(1, 3) = t.y;
    M(2, 3) = t.z;
    return M;
}

// Keeps large map coordinates out of the single-precision tie points.
vector3d recentre(Chunk& chunk) {
    vector3d mean;
    std::size_t aligned = 0;
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk.cameras();
    for (const std::shared_ptr<CameraBase>& camera : cameras)
        if (camera->aligned()) {
            mean = mean + camera->center();
            ++aligned;
        }
    if (aligned == 0)
        return mean;
    mean = (1.0 / double(aligned)) * mean;
    const matrix4d back = translation((-1.0) * mean);
    for (const std::shared_ptr<CameraBase>& camera : cameras)
        if (camera->aligned())
            camera->setTransform(multiplyMatrix4x4(back, camera->transform()));
    const float mx = float(mean.x), my = float(mean.y), mz = float(mean.z);
    for (const std::shared_ptr<Frame>& frame : chunk.frames()) {
        const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
        const std::shared_ptr<PointCloud::Points> points = cloud ? cloud->points() : nullptr;
        if (!points)
            continue;
        for (PointCloud::Point& p : points->records()) {
            p.x -= mx;
            p.y -= my;
            p.z -= mz;
        }
        points->setModified(true);
    }
    return mean;
}

std::string readWhole(std::istream& in) {
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bundle reader fills the chunk it is given; a trial run on a chunk with the same cameras
// and an empty frame tells whether the file reads before the target's orientation is dropped.
bool bundleFileReads(const Chunk& chunk, const std::string& text, std::string& why) {
    const std::shared_ptr<Chunk> trial = chunk.copyWithFrames({});
    trial->addFrame();
    std::istringstream in(text);
    return importBundlerFile(trial, in, &why);
}

// why: the reason of a refusal the format's reader gives, else empty.
bool readIntoChunk(const std::shared_ptr<Chunk>& chunk, std::istream& in, int format,
                   const std::vector<std::string>& distortionGrids, std::string& why) {
    switch (format) {
        case ImportBingo: {
            if (!chunk->frame())
                return false;
            BingoResults results;
            if (!loadDistortionGrids(distortionGrids, results))
                return false;
            if (!parseBingoResults(in, results, &why) || in.bad())
                return false;
            resetForCameraImport(*chunk);
            applyBingoResults(*chunk, results);
            return true;
        }
        case ImportBundler: {
            if (!chunk->frame())
                return false;
            const std::string text = readWhole(in);
            if (in.bad() || !bundleFileReads(*chunk, text, why))
                return false;
            resetForCameraImport(*chunk);
            std::istringstream again(text);
            return importBundlerFile(chunk, again);
        }
        case ImportSurveyReport: {
            if (!chunk->frame())
                return false;
            std::istringstream text(readWhole(in));
            if (in.bad())
                return false;
            resetForCameraImport(*chunk);
            return importDetailedReport(chunk, text);
        }
        default:
            return false;
    }
}

}  // namespace

bool importCameras(const std::shared_ptr<Chunk>& chunk, const std::string& path, int format,
                   const std::vector<std::string>& distortionGrids) {
    if (!chunk)
        return false;
    if (format < ImportXml || format > ImportSurveyReport) {
        std::cout << "Unsupported camera format: " << format << std::endl;
        return false;
    }
    // The stream opens regular files only: a folder or a FIFO is refused here, not read.
    utf8::ifstream in(path.c_str(), format == ImportXml ? std::ios::in | std::ios::binary : std::ios::in);
    if (!in.is_open()) {
        std::cout << "can't open file: " << path << std::endl;
        return false;
    }
    try {
        if (format == ImportXml) {
            ChunkXmlReader reader;
            if (reader.readCameras(in, chunk, &resetForCameraImport))
                return true;
            // Malformed text is left to the caller's line; a tree too deep or too large says so,
            // and so does a value that does not read.
            if (reader.parseResult() != XMLDocument::ParseResult::Parsed &&
                reader.parseResult() != XMLDocument::ParseResult::Malformed)
                std::cout << "can't import cameras: " << path << " "
                          << XMLDocument::describe(reader.parseResult()) << std::endl;
            else if (!reader.valueFault().empty())
                std::cout << "can't import cameras: " << path << " is damaged: " << reader.valueFault()
                          << std::endl;
            return false;
        }
        std::string why;
        if (!readIntoChunk(chunk, in, format, distortionGrids, why)) {
            if (!why.empty())
                std::cout << "can't import cameras: " << path << ": " << why << std::endl;
            return false;
        }
    } catch (const std::ios_base::failure&) {
        std::cout << "can't read file: " << path << std::endl;
        return false;
    }

    const vector3d mean = recentre(*chunk);
    // The references stay in the chunk's system: a georeferenced one is kept so that the fit
    // below takes them to geocentric metres, not degrees read as metres in the local system.
    const CoordinateSystem crs = chunk->crs();
    if (format == ImportBundler && !crs.isGeographic() && !crs.isProjected()) {
        ChunkTransform transform;
        transform.setMatrix(translation(mean));
        chunk->setCrs(CoordinateSystem::fromEpsg(0));
        chunk->setTransform(transform);
    }
    chunk->resetRegion();
    updateTransform(chunk);
    return true;
}

}  // namespace camera_exchange
