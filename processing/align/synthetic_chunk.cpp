/*
 * Builds test chunks whose true geometry is known, and records chunk contents as bits for
 * comparison. Cameras from a scene or placed by hand pass through addTrueCamera, which appends to
 * `truth.cameras` and `cameras` together, so one index k serves both. That shared index is what
 * alignAtTruth, addPlacedMarker and worstCentreError rely on. Lenses are handled the same way,
 * with `truth.lenses` and `sensors_` growing in step inside lensOf. AlignmentSnapshot flattens a
 * chunk into named sections of 64-bit values, and differenceFrom walks two such lists in parallel
 * to report the first mismatch.
 */
#include "processing/align/synthetic_chunk.h"
#include "processing/sfm/synthetic_block.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"

// Registering the lens up front gives addAlignedCamera its `truth.lenses.front()` before any
// camera exists.
SyntheticChunk::SyntheticChunk(const Calibration& lens) {
    lensOf(lens);
}

SyntheticChunk::SyntheticChunk(const synthetic::Scene& scene, bool aligned) {
    // addScene registers lenses only as its cameras use them, so without this step `sensor` would
    // follow the first camera's lens instead of the scene's first lens. A scene with no lenses
    // leaves `sensor` null.
    if (!scene.lenses.empty())
        lensOf(scene.lenses.front());
    addScene(scene, aligned);
}

// The returned index is valid in both `truth.lenses` and `sensors_`. An equal lens is found by
// linear search and reuses its sensor, so asking twice for the same lens adds nothing.
std::uint32_t SyntheticChunk::lensOf(const Calibration& lens) {
    for (std::uint32_t k = 0; k < truth.lenses.size(); ++k)
        if (truth.lenses[k] == lens)
            return k;
    // The sensor key equals the index the lens is about to take, because `sensors_` has not grown
    // yet: the third distinct lens gets key 2.
    const auto added = base->addSensorWithKey(static_cast<std::int32_t>(sensors_.size()));
    added->setResolution(static_cast<std::int64_t>(lens.width), static_cast<std::int64_t>(lens.height));
    added->setUserCalibration(lens);
    truth.lenses.push_back(lens);
    sensors_.push_back(added);
    if (!sensor)
        sensor = added;
    return static_cast<std::uint32_t>(truth.lenses.size() - 1);
}

// Copies scene camera i into the truth with its indices rewritten from the scene's numbering to
// the chunk's. The caller passes a station index that is already the chunk's, and alignment is
// left to the caller too.
std::shared_ptr<CameraBase> SyntheticChunk::addTrueCamera(const synthetic::Scene& scene, std::size_t i,
                                                          std::uint32_t station, const std::string& path,
                                                          const std::string& label) {
    synthetic::Camera c = scene.cameras[i];
    // The lens index is the scene's on the right and the chunk's on the left. If scene lens 0
    // equals the third lens of the chunk, c.lens goes from 0 to 2, which then also picks the
    // sensor below.
    c.lens = lensOf(scene.lenses[c.lens]);
    c.station = station;
    const auto camera = addCamera(path, label);
    camera->setSensor(sensors_[c.lens]);
    c.key = static_cast<std::uint32_t>(camera->key());
    // These two appends must stay paired: a camera present in only one list would shift the truth
    // of those added after it.
    truth.cameras.push_back(c);
    cameras.push_back(camera);
    keys.insert(camera->key());
    return camera;
}

std::set<std::int32_t> SyntheticChunk::addScene(const synthetic::Scene& scene, bool aligned) {
    // Stations and their groups.
    std::vector<int> camerasOn(scene.stations.size(), 0);
    // The counts are needed before any camera is added, since a station's group is created only if
    // more than one camera stands on it.
    for (const synthetic::Camera& c : scene.cameras)
        ++camerasOn[c.station];
    // Scene stations are shifted by the number already in the truth. With 3 stations present,
    // scene station 1 becomes truth station 4.
    const std::uint32_t firstStation = static_cast<std::uint32_t>(truth.stations.size());
    std::vector<std::shared_ptr<CameraGroup>> groupOf(scene.stations.size());
    for (std::size_t s = 0; s < scene.stations.size(); ++s) {
        truth.stations.push_back(scene.stations[s]);
        // A station with a single camera keeps a null entry in groupOf, which the camera loop
        // tests before setting a group.
        if (camerasOn[s] > 1) {
            groupOf[s] = base->addCameraGroupWithKey(groups_++);
            groupOf[s]->setType(CameraGroup::Station);
        }
    }

    std::set<std::int32_t> added;
    // Maps a camera's index in the scene to its key in the chunk. Observations refer to cameras by
    // scene index, while projections are stored by key.
    std::vector<std::int32_t> keyOf;
    for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
        const std::uint32_t station = scene.cameras[i].station;
        // The path is built before the camera is appended, so cameras.size() is the index it will
        // have.
        const auto camera = addTrueCamera(scene, i, firstStation + station,
                                          "/synthetic/" + std::to_string(cameras.size()) + ".jpg", "");
        if (groupOf[station])
            camera->setGroup(groupOf[station]);
        if (aligned)
            alignAtTruth(cameras.size() - 1);
        added.insert(camera->key());
        keyOf.push_back(camera->key());
    }

    // The tracks of the points seen at least twice, numbered past the cloud's.
    std::vector<std::size_t> views(scene.points.size(), 0);
    for (const synthetic::Observation& o : scene.observations)
        ++views[o.item];
    // The cloud is created once and kept, so a later scene adds tracks to the same object and its
    // numbering continues from there.
    if (!cloud) {
        cloud = std::make_shared<PointCloud>();
        cloud->setTracks(std::make_shared<PointCloud::Tracks>());
        chunk->frameAt(0)->setPointCloud(cloud);
    }
    auto& trackRecords = cloud->tracks()->records();
    // Point j of this scene becomes track firstTrack + j: with 100 tracks already there, point 7
    // is track 107. The resize reserves a record for each point, including those with fewer than
    // two observations, so the numbering has gaps without projections instead of being compacted.
    const auto firstTrack = static_cast<std::uint32_t>(trackRecords.size());
    trackRecords.resize(firstTrack + scene.points.size());
    // Projections are gathered per camera first, because setProjections takes a camera's whole
    // list at once. A camera without any kept observation gets no entry.
    std::map<std::int32_t, std::shared_ptr<PointCloud::Projections>> projections;
    for (const synthetic::Observation& o : scene.observations) {
        if (views[o.item] < 2)
            continue;
        auto& list = projections[keyOf[o.camera]];
        if (!list)
            list = std::make_shared<PointCloud::Projections>();
        list->records().push_back({static_cast<float>(o.x), static_cast<float>(o.y), firstTrack + o.item});
    }
    for (auto& entry : projections) {
        auto& records = entry.second->records();
        // Projections are ordered by track within a camera, whatever order the scene lists its
        // observations in. The stable sort keeps that order among equal tracks, so the result is
        // repeatable.
        std::stable_sort(records.begin(), records.end(),
                         [](const auto& a, const auto& b) { return a.track < b.track; });
        cloud->setProjections(entry.first, entry.second);
    }
    return added;
}

// Gives the camera a station of its own, even if it shares one in the scene, and creates no group.
// The cloud is left alone. The station goes in first because its index is read from the size of
// the list.
std::shared_ptr<CameraBase> SyntheticChunk::addSceneCamera(const synthetic::Scene& scene, std::size_t i) {
    truth.stations.push_back(scene.centre(i));
    const auto camera =
        addTrueCamera(scene, i, static_cast<std::uint32_t>(truth.stations.size() - 1), "", std::to_string(i));
    alignAtTruth(cameras.size() - 1);
    return camera;
}

// Wraps the pose in a one-camera scene so that it takes the same path as scene cameras. Its lens
// is the chunk's first, which lensOf finds again at index 0, so no sensor is added. The chunk must
// already have a lens.
std::shared_ptr<CameraBase> SyntheticChunk::addAlignedCamera(const vector3d& centre,
                                                             const matrix3d* rotation) {
    synthetic::Scene one(truth.lenses.front());
    one.addCamera(centre, rotation);
    truth.stations.push_back(centre);
    const auto camera = addTrueCamera(one, 0, static_cast<std::uint32_t>(truth.stations.size() - 1),
                                      "/photos/" + std::to_string(nextKey) + ".jpg", "");
    alignAtTruth(cameras.size() - 1);
    return camera;
}

std::shared_ptr<MarkerBase> SyntheticChunk::addPlacedMarker(
    const std::string& label, const vector3d& X, std::initializer_list<std::shared_ptr<CameraBase>> on) {
    const auto marker = addMarker(label);
    for (const auto& camera : on) {
        // The position in `cameras` is used as the index into the truth, so a camera has to be in
        // that list for its pixel to be computed.
        const std::size_t k =
            static_cast<std::size_t>(std::find(cameras.begin(), cameras.end(), camera) - cameras.begin());
        // The pixel comes from the true pose, not from the camera's current transform, and is
        // rounded to float when stored.
        const ImagePoint pixel = truth.pixel(k, X);
        for (const auto& frame : chunk->frames())
            frame->marker(marker->key())
                ->setProjectionByKey(camera->key(), {float(pixel.u), float(pixel.v), true});
    }
    return marker;
}

// The true rotation takes world to camera, while the camera's transform goes the other way, hence
// the transpose. A camera point p maps to Rᵀp + C, so the camera's origin lands on its centre C.
void SyntheticChunk::alignAtTruth(std::size_t k) {
    const vector3d& C = truth.centre(k);
    const matrix3d& R = truth.cameras[k].rotation;
    matrix4d T;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            T(r, c) = R(c, r);
        T(r, 3) = C[r];
    }
    T(3, 3) = 1.0;
    cameras[k]->setTransform(T);
}

// Centres are listed as x, y, z per camera in the order of `cameras`, which must match
// truth.centres() because the comparison pairs them by position.
double SyntheticChunk::worstCentreError() const {
    std::vector<double> estimated;
    for (const auto& camera : cameras) {
        // A single unaligned camera decides the result, so a test that checks for a small error
        // also fails when a camera was left out.
        if (!camera->aligned())
            return std::numeric_limits<double>::infinity();
        // The translation is divided by T(3, 3), so a transform with a homogeneous scale other
        // than 1 still gives its real centre.
        const matrix4d& T = camera->transform();
        estimated.insert(estimated.end(), {T(0, 3) / T(3, 3), T(1, 3) / T(3, 3), T(2, 3) / T(3, 3)});
    }
    return synthetic::worstCentreError(estimated, truth.centres());
}

std::shared_ptr<PointCloud> addCloud(
    const std::shared_ptr<Frame>& frame, std::size_t trackCount,
    const std::map<std::int32_t, std::vector<std::uint32_t>>& tracksOfCamera) {
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->records().resize(trackCount);
    cloud->setTracks(tracks);
    for (const auto& entry : tracksOfCamera) {
        auto projections = std::make_shared<PointCloud::Projections>();
        // For camera key 7 and track 3 this stores x = 3, y = 7, track 3. Projections keep the
        // order of the given list. A float holds whole numbers exactly up to 2^24, which bounds
        // the indices and keys a test can read back.
        for (const std::uint32_t t : entry.second)
            projections->records().push_back({float(t), float(entry.first), t});
        cloud->setProjections(entry.first, projections);
    }
    frame->setPointCloud(cloud);
    return cloud;
}

namespace {

// Copies the bytes instead of converting the value, so 0.0 and -0.0 differ while a NaN equals
// another with the same bits. Starting from zero matters for types narrower than 64 bits, whose
// copy leaves the remaining bytes as they were.
template <class T>
std::uint64_t bitsOf(T value) {
    static_assert(sizeof(T) <= sizeof(std::uint64_t), "one value per slot");
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    return bits;
}

// Appends five values per point, which has to agree with the stride of 5 given to the sections it
// fills.
template <class Records>
void addPointRecords(std::vector<std::uint64_t>& bits, const Records& records) {
    for (const PointCloudPoint& p : records)
        bits.insert(bits.end(), {bitsOf(p.x), bitsOf(p.y), bitsOf(p.z), p.flags, p.track});
}

}  // namespace

// The reference points into `sections_`, so the next call may invalidate it when the vector grows.
// The constructor therefore finishes filling one section before it opens the next.
AlignmentSnapshot::Section& AlignmentSnapshot::section(const std::string& name, std::size_t stride) {
    sections_.push_back({name, stride, {}});
    return sections_.back();
}

AlignmentSnapshot::AlignmentSnapshot(const Chunk& chunk) {
    // This is a copy, so sorting it by key does not reorder the chunk. Sorting lets two chunks
    // compare equal when they list the same cameras in different orders.
    auto cameras = chunk.cameras();
    std::sort(cameras.begin(), cameras.end(),
              [](const auto& a, const auto& b) { return a->key() < b->key(); });
    // 18 values per camera: the key, the aligned flag and 16 matrix elements. The matrix is
    // written for unaligned cameras too, so that the stride holds.
    Section& cameraBits = section("cameras", 18);
    for (const auto& camera : cameras) {
        cameraBits.bits.push_back(static_cast<std::uint64_t>(camera->key()));
        cameraBits.bits.push_back(camera->aligned() ? 1 : 0);
        for (const double v : camera->transform().m)
            cameraBits.bits.push_back(bitsOf(v));
    }
    auto sensors = chunk.sensors();
    std::sort(sensors.begin(), sensors.end(),
              [](const auto& a, const auto& b) { return a->key() < b->key(); });
    Section& sensorBits = section("sensors", 17);
    for (const auto& sensor : sensors) {
        // The adjusted calibration is recorded, not the user one, along with the flag that tells
        // whether it is set. Key, flag and 15 calibration values make the stride of 17.
        const Calibration& c = sensor->adjustedCalibration;
        sensorBits.bits.insert(sensorBits.bits.end(),
                               {static_cast<std::uint64_t>(sensor->key()), sensor->calibrationSet ? 1u : 0u,
                                bitsOf(c.type), c.width, c.height, bitsOf(c.fx), bitsOf(c.fy), bitsOf(c.cx),
                                bitsOf(c.cy), bitsOf(c.skew), bitsOf(c.k1), bitsOf(c.k2), bitsOf(c.k3),
                                bitsOf(c.k4), bitsOf(c.p1), bitsOf(c.p2), bitsOf(c.distortionLimit)});
    }
    std::size_t f = 0;
    for (const auto& frame : chunk.frames()) {
        // The counter advances for frames without a cloud as well, so a name carries the frame's
        // position. Such a frame adds no sections, whereas a cloud that lacks points or tracks
        // still adds empty ones.
        const std::string prefix = "frame " + std::to_string(f++) + " ";
        const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
        if (!cloud)
            continue;
        Section& points = section(prefix + "points", 5);
        if (const auto part = cloud->points())
            addPointRecords(points.bits, part->records());
        Section& groupPoints = section(prefix + "group points", 5);
        for (const std::int32_t group : cloud->groupIds())
            if (const auto part = cloud->groupPoints(group))
                addPointRecords(groupPoints.bits, part->records());
        Section& colours = section(prefix + "track colours", 3);
        if (const auto tracks = cloud->tracks())
            for (const PointCloudTrack& t : tracks->records())
                colours.bits.insert(colours.bits.end(), {t.red, t.green, t.blue});
        Section& projections = section(prefix + "projections", 4);
        for (const std::int32_t key : cloud->cameraKeys())
            if (const auto part = cloud->projections(key))
                for (const PointCloudProjection& p : part->records())
                    projections.bits.insert(projections.bits.end(), {static_cast<std::uint64_t>(key),
                                                                     bitsOf(p.x), bitsOf(p.y), p.track});
    }
}

std::size_t AlignmentSnapshot::records(const std::string& name) const {
    // Dividing by the stride turns values into records: 36 values in "cameras" are 2 cameras.
    for (const Section& s : sections_)
        if (s.name == name)
            return s.bits.size() / s.stride;
    return 0;
}

// Checks go from coarse to fine, and the first difference ends the search. Names are compared
// before contents, so values are only matched between sections of the same kind and frame.
std::string AlignmentSnapshot::differenceFrom(const AlignmentSnapshot& other) const {
    if (sections_.size() != other.sections_.size())
        return "sections: " + std::to_string(sections_.size()) + " against " +
               std::to_string(other.sections_.size());
    for (std::size_t k = 0; k < sections_.size(); ++k) {
        const Section& a = sections_[k];
        const Section& b = other.sections_[k];
        if (a.name != b.name)
            return "section " + a.name + " against " + b.name;
        // Equal lengths are also a precondition of the std::mismatch call below, which is given no
        // end for the second range.
        if (a.bits.size() != b.bits.size())
            return a.name + ": " + std::to_string(a.bits.size() / a.stride) + " records against " +
                   std::to_string(b.bits.size() / b.stride);
        const auto mismatch = std::mismatch(a.bits.begin(), a.bits.end(), b.bits.begin());
        if (mismatch.first != a.bits.end()) {
            // The flat index splits into record and value by the stride. In "cameras", index 40
            // gives record 40 / 18 = 2 and value 40 % 18 = 4, which is transform element 2 after
            // the key and the flag.
            const auto i = static_cast<std::size_t>(mismatch.first - a.bits.begin());
            return a.name + ": record " + std::to_string(i / a.stride) + ", value " +
                   std::to_string(i % a.stride) + ": bits " + std::to_string(*mismatch.first) + " against " +
                   std::to_string(*mismatch.second);
        }
    }
    return "";
}
