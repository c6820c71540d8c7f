/*
 * Moves cameras, markers and scalebars from a chunk into the index-linked arrays of a CameraBlock,
 * and brings calibrations, poses and the chunk transform back. loadCameras works through a
 * BlockLoader, whose maps turn document keys into array indices; cameras must go in before frames,
 * because marker projections and camera ends of scalebars are looked up there. appendCameras
 * extends a block already in use, first rebuilding the sensor and station maps. applyCameras finds
 * the document objects again by the keys kept in the records. The block holds rotations from chunk
 * to camera, so they are transposed on the way in and out.
 */
#include "processing/align/camera_block_loading.h"

#include <map>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "numerics/matrix.h"
#include "processing/sfm/reference_transform.h"

namespace {

// Weight relative to a tie point: a tie point accuracy of 1 and an accuracy of 0.5 give 2. An
// accuracy of 0 gives 0 instead of a division by zero, and markerRecord gives that value a special
// meaning.
double weightOf(double tiePointAccuracy, double accuracy) {
    return accuracy == 0.0 ? 0.0 : tiePointAccuracy / accuracy;
}

void store(const vector3d& v, double* p) {
    p[0] = v.x;
    p[1] = v.y;
    p[2] = v.z;
}

// The weights are ratios to the tie point accuracy, so scaling all accuracies by one factor leaves
// them unchanged.
struct Weights {
    explicit Weights(const FrameBase& f)
        : camera(weightOf(f.accuracyTiepoints, f.accuracyCameras)),
          marker(weightOf(f.accuracyTiepoints, f.accuracyMarkers)),
          projection(weightOf(f.accuracyTiepoints, f.accuracyProjections)),
          scalebar(weightOf(f.accuracyTiepoints, f.accuracyScalebars)) {}
    double camera, marker, projection, scalebar;
};

// Keeps references to the block and the frame base, so both must outlive it. The maps hold
// indices, which stay valid while the vectors grow; removing or reordering records during a load
// would break them.
class BlockLoader {
public:
    BlockLoader(CameraBlock& block, const FrameBase& frameBase)
        : block_(block), frameBase_(frameBase), weights_(frameBase_) {}

    // A camera without a sensor gets no record and no cameraIndex_ entry. Marker projections on it
    // are then skipped, and a scalebar that ends at it is rejected.
    void loadCamera(const std::shared_ptr<CameraBase>& camera) {
        const std::shared_ptr<Sensor> sensor = camera->sensor();
        if (!sensor)
            return;
        BlockCamera record;
        record.sensor = sensorIndex(*sensor);
        record.station = stationIndex(*camera);
        record.key = static_cast<std::uint32_t>(camera->key());
        // The rotation stays all zero for an unaligned camera, which has no pose to store.
        for (double& r : record.rotation)
            r = 0.0;
        if (camera->aligned()) {
            const matrix4d& T = camera->transform();
            // Taken only after stationIndex, which can grow the vector and so invalidate earlier
            // references into it.
            BlockStation& station = block_.stations[record.station];
            // The camera centre is the translation column divided by the homogeneous coordinate.
            // Cameras of one station group share the record, so the last aligned one loaded sets
            // the position.
            store({T(0, 3) / T(3, 3), T(1, 3) / T(3, 3), T(2, 3) / T(3, 3)}, station.position);
            station.valid = 1;
            // The transform goes from camera to chunk; without its scale and transposed, it
            // becomes the chunk-to-camera rotation.
            const matrix3d R = transposeMatrix3x3(rotationWithoutScale(T));
            for (int i = 0; i < 9; ++i)
                record.rotation[i] = R[i];
            record.valid = 1;
        }
        const CameraReference& reference = camera->reference;
        // Independent of the pose: an unaligned camera keeps its reference too.
        if (reference.locationSet && reference.enabled) {
            store(frameBase_.cameraReferencePosition(camera), record.reference);
            record.referenceWeight = weights_.camera;
            record.hasReference = 1;
        }
        // Read before the push, so the size is the index the record is about to get.
        cameraIndex_[camera->key()] = block_.cameras.size();
        block_.cameras.push_back(record);
    }

    // Maps the sensors and station groups the block already holds, so that appended cameras
    // share them.
    void takeExistingRecords() {
        for (std::size_t i = 0; i < block_.sensors.size(); ++i)
            sensorIndex_[static_cast<std::int32_t>(block_.sensors[i].key)] = i;
        // Stations with groupKey -1 belong to no station group and must not be shared, so they
        // stay out of the map.
        for (std::size_t i = 0; i < block_.stations.size(); ++i)
            if (block_.stations[i].groupKey != -1)
                groupStation_[block_.stations[i].groupKey] = i;
    }

    // An unaligned camera without reference; skipped without a sensor.
    void appendCamera(const CameraBase& camera) {
        const std::shared_ptr<Sensor> sensor = camera.sensor();
        if (!sensor)
            return;
        BlockCamera record;
        record.sensor = sensorIndex(*sensor);
        record.station = stationIndex(camera);
        record.key = static_cast<std::uint32_t>(camera.key());
        for (double& r : record.rotation)
            r = 0.0;
        // cameraIndex_ is not updated, as appendCameras loads no frames that would look a camera
        // up.
        block_.cameras.push_back(record);
    }

    // Markers go in before scalebars, whose marker ends are resolved through markerIndex. The map
    // is new for each frame, so a scalebar links to the markers of its own frame even if another
    // frame uses the same keys.
    void loadFrame(const Frame& frame) {
        std::map<std::int32_t, std::int32_t> markerIndex;
        for (const auto& marker : frame.markers()) {
            markerIndex[marker->key()] = static_cast<std::int32_t>(block_.markers.size());
            block_.markers.push_back(markerRecord(*marker));
        }
        for (const auto& scalebar : frame.scalebars()) {
            BlockScalebar record;
            if (scalebarRecord(*scalebar, markerIndex, record))
                block_.scalebars.push_back(record);
        }
    }

private:
    // Adds a record the first time a sensor is met and returns that index afterwards, so all its
    // cameras share one calibration.
    std::uint64_t sensorIndex(const Sensor& sensor) {
        const auto found = sensorIndex_.find(sensor.key());
        if (found != sensorIndex_.end())
            return found->second;
        BlockSensor record;
        record.calibration = sensor.calibration();
        record.key = static_cast<std::uint32_t>(sensor.key());
        record.fixed = sensor.fixed ? 1 : 0;
        block_.sensors.push_back(record);
        return sensorIndex_[sensor.key()] = block_.sensors.size() - 1;
    }

    // Cameras of a Station group get one common record and hence one position. Any other camera,
    // also one in a group of another type, gets a new record at each call, so this must run once
    // per camera.
    std::uint64_t stationIndex(const CameraBase& camera) {
        const std::shared_ptr<CameraGroup> group = camera.group();
        const bool station = group && group->type() == CameraGroup::Station;
        if (station) {
            const auto found = groupStation_.find(group->key());
            if (found != groupStation_.end())
                return found->second;
        }
        BlockStation record;
        record.groupKey = station ? group->key() : -1;
        block_.stations.push_back(record);
        if (station)
            groupStation_[group->key()] = block_.stations.size() - 1;
        return block_.stations.size() - 1;
    }

    BlockMarker markerRecord(const Marker& marker) {
        BlockMarker record;
        // Set with or without a reference, since it belongs to the image projections.
        record.projectionWeight = weights_.projection;
        const MarkerReference& reference = marker.base()->reference;
        if (reference.locationSet && reference.enabled) {
            store(frameBase_.markerReferencePosition(marker.base()), record.reference);
            record.referenceWeight = weights_.marker;
            record.hasReference = 1;
            // Tells a reference with weight 0, as an accuracy of 0 produces, apart from one that
            // merely has no influence.
            record.referenceExact = record.referenceWeight == 0.0 ? 1 : 0;
        }
        // Cameras that were not loaded are passed over, so a marker can end up with no
        // projections; its record is still added to keep markerIndex correct.
        for (const std::int32_t key : marker.cameraKeys()) {
            const auto found = cameraIndex_.find(key);
            if (found == cameraIndex_.end())
                continue;
            const MarkerProjection p = marker.projectionByKey(key);
            record.projections.push_back({found->second, p.x, p.y});
        }
        return record;
    }

    // The ends as the block knows them; false when the bar cannot be loaded.
    bool scalebarRecord(const Scalebar& scalebar, const std::map<std::int32_t, std::int32_t>& markerIndex,
                        BlockScalebar& record) const {
        const ScalebarReference& reference = scalebar.base()->reference;
        if (!reference.distanceSet || !reference.enabled)
            return false;
        const std::shared_ptr<Marker> markers[2] = {scalebar.marker0(), scalebar.marker1()};
        const std::shared_ptr<Camera> cameras[2] = {scalebar.camera0(), scalebar.camera1()};
        std::int32_t* ends[2] = {&record.end0, &record.end1};
        std::int32_t* kinds[2] = {&record.end0IsCamera, &record.end1IsCamera};
        for (int side = 0; side < 2; ++side) {
            // An end needs a marker or a camera. When this or a later check fails, the record may
            // be half filled, and loadFrame discards it.
            if (!markers[side] && !cameras[side])
                return false;
            *ends[side] = -1;
            *kinds[side] = 0;
            if (markers[side]) {
                const auto found = markerIndex.find(markers[side]->key());
                if (found == markerIndex.end())
                    return false;
                *ends[side] = found->second;
            }
            // A camera end names its station and replaces a marker end.
            if (cameras[side]) {
                // If the camera is at index 5 and its station at index 2, the end becomes 2 with
                // the camera flag set; without the flag, 2 would name a marker.
                const auto found = cameraIndex_.find(cameras[side]->key());
                if (found == cameraIndex_.end())
                    return false;
                *ends[side] = static_cast<std::int32_t>(block_.cameras[found->second].station);
                *kinds[side] = 1;
            }
        }
        record.distance = reference.distance;
        record.weight = weights_.scalebar;
        return true;
    }

    CameraBlock& block_;
    const FrameBase& frameBase_;
    // Declared after frameBase_, because the constructor initialises it from that member and
    // members are initialised in declaration order.
    const Weights weights_;
    std::map<std::int32_t, std::uint64_t> sensorIndex_;
    std::map<std::int32_t, std::uint64_t> groupStation_;
    std::map<std::int32_t, std::uint64_t> cameraIndex_;
};

}  // namespace

void loadCameras(CameraBlock& block, const std::shared_ptr<Chunk>& chunk,
                 const std::set<std::int32_t>& cameraKeys) {
    if (!chunk)
        return;
    // The maps start empty here, so sensors and stations already in the block would not be found
    // and would be added again.
    BlockLoader loader(block, *chunk->frameBase());
    for (const auto& camera : chunk->frameBase()->camerasByKeys(cameraKeys))
        loader.loadCamera(camera);
    for (const auto& frame : chunk->frames())
        loader.loadFrame(*frame);
    // Comes after both loops, as it needs the cameras and the markers of all frames in the block.
    triangulateMarkers(block);
    block.transform = setParts(chunk->frameBase()->transform());
}

void appendCameras(CameraBlock& block, const std::shared_ptr<Chunk>& chunk,
                   const std::set<std::int32_t>& cameraKeys) {
    if (!chunk)
        return;
    BlockLoader loader(block, *chunk->frameBase());
    loader.takeExistingRecords();
    // New records go to the end of the arrays, so indices already in use in the block stay valid.
    for (const auto& camera : chunk->frameBase()->camerasByKeys(cameraKeys))
        loader.appendCamera(*camera);
}

// A part not flagged as set keeps the default of a new ChunkTransform, whatever value the source
// still stores for it. Used both when loading and when applying.
ChunkTransform setParts(const ChunkTransform& source) {
    ChunkTransform transform;
    if (source.translationSet) {
        transform.storedTranslation = source.storedTranslation;
        transform.translationSet = true;
    }
    if (source.rotationSet) {
        transform.storedRotation = source.storedRotation;
        transform.rotationSet = true;
    }
    if (source.scaleSet) {
        transform.storedScale = source.storedScale;
        transform.scaleSet = true;
    }
    return transform;
}

void applyCameras(const CameraBlock& block, const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return;
    const std::shared_ptr<FrameBase> base = chunk->frameBase();
    // A record whose key no longer finds a sensor in the chunk is skipped.
    for (const BlockSensor& record : block.sensors)
        if (const std::shared_ptr<Sensor> sensor = base->sensor(static_cast<std::int32_t>(record.key)))
            sensor->setCalibration(record.calibration);
    for (const BlockCamera& record : block.cameras) {
        const std::shared_ptr<CameraBase> camera = base->camera(static_cast<std::int32_t>(record.key));
        if (!camera)
            continue;
        // Clears the transform even of a camera that was aligned before. This comes ahead of the
        // check for held cameras, so they are not exempt.
        if (!record.valid || record.station >= block.stations.size()) {
            camera->resetTransform();
            continue;
        }
        // A held camera keeps the pose it came with, bit for bit: the solvers' rotation updates
        // can move the last bits of the block's copy even though it is never adjusted.
        if (record.fixed && camera->aligned())
            continue;
        const double* c = block.stations[record.station].position;
        matrix4d T;
        // T(0, 1) reads rotation[3], which is row 1, column 0 of the block's matrix. A scale
        // removed on loading is not put back.
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                T(i, j) = record.rotation[j * 3 + i];  // the transpose: camera to chunk
            T(i, 3) = c[i];
        }
        T(3, 3) = 1.0;
        camera->setTransform(T);
    }
    // Written even when the block holds no cameras.
    chunk->setTransform(setParts(block.transform));
}
