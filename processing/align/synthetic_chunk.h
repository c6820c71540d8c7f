#pragma once

// Chunks of synthetic scenes (processing/sfm/synthetic_scene.h) for the tests and benchmarks of
// alignment and photo matching: SyntheticChunk, a chunk of one frame holding a scene's cameras
// with their sensors and station groups, aligned at the truth or not, and a point cloud of the
// scene's tracks without points; cameras and markers placed by hand; addCloud, a point cloud
// of chosen tracks; and AlignmentSnapshot, what an alignment wrote into a chunk, for comparing runs
// bit for bit. Built only with the tests or benchmarks (library lumak_align_synthetic).

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crs/reference/reference_test_chunk.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/tie_points/point_cloud.h"
#include "processing/sfm/synthetic_scene.h"

// The chunk keeps the truth of every camera added through it (SyntheticChunk::truth, in the order
// of `cameras`). Sensors start with their lens as the user calibration, none adjusted yet.
class SyntheticChunk : public ReferenceTestChunk {
public:
    // An empty chunk with a sensor of the lens (by default 1000 × 1000 pixels, f = 1000, no
    // distortion), for cameras and markers placed by hand.
    explicit SyntheticChunk(const Calibration& lens = synthetic::frameLens(1000, 1000, 1000.0));
    // The chunk of the scene (see addScene).
    explicit SyntheticChunk(const synthetic::Scene& scene, bool aligned = false);

    // Appends the scene's cameras, at their true poses when aligned, with photos at
    // /synthetic/<index in cameras>.jpg; cameras of one lens share a sensor (one sensor per distinct
    // lens in the chunk), and each station of two or more cameras becomes a station group of its
    // own. Frame 0's cloud gets the scene's points seen by two or more cameras as tracks numbered
    // past those of the scenes before, with every camera's projections and no points. Returns the
    // keys of the scene's cameras.
    std::set<std::int32_t> addScene(const synthetic::Scene& scene, bool aligned = false);
    // Scene camera i alone on its lens's sensor, at its true pose, labelled "<i>".
    std::shared_ptr<CameraBase> addSceneCamera(const synthetic::Scene& scene, std::size_t i);
    // An aligned camera of the first sensor at the centre, with the rotation (world to camera; by
    // default the identity, looking along +z).
    std::shared_ptr<CameraBase> addAlignedCamera(const vector3d& centre, const matrix3d* rotation = nullptr);
    // A marker at X placed in every frame on the cameras (added through this chunk) at their exact
    // projections.
    std::shared_ptr<MarkerBase> addPlacedMarker(const std::string& label, const vector3d& X,
                                                std::initializer_list<std::shared_ptr<CameraBase>> on);

    // Aligns cameras[k] at its true pose: [Rᵀ | C] over [0 0 0 1].
    void alignAtTruth(std::size_t k);
    // The largest distance of a camera's centre, carried by the best similarity onto the truth,
    // from its true centre; infinite when a camera is not aligned.
    double worstCentreError() const;

    synthetic::Scene truth;             // the lenses, stations and cameras of `cameras`, in order; no points
    std::shared_ptr<Sensor> sensor;     // the sensor of the first lens
    std::shared_ptr<PointCloud> cloud;  // frame 0's, made by the first scene added
    std::vector<std::shared_ptr<CameraBase>> cameras;
    std::set<std::int32_t> keys;

private:
    // The truth lens index and sensor of the lens, added when new.
    std::uint32_t lensOf(const Calibration& lens);
    std::shared_ptr<CameraBase> addTrueCamera(const synthetic::Scene& scene, std::size_t i,
                                              std::uint32_t station, const std::string& path,
                                              const std::string& label);

    std::vector<std::shared_ptr<Sensor>> sensors_;  // per truth lens
    std::int32_t groups_ = 0;
};

// Sets frame's cloud to trackCount tracks and, per camera key, projections of the listed tracks:
// a projection's x is its track index and y the camera key, so that a test can tell where each came
// from.
std::shared_ptr<PointCloud> addCloud(
    const std::shared_ptr<Frame>& frame, std::size_t trackCount,
    const std::map<std::int32_t, std::vector<std::uint32_t>>& tracksOfCamera);

// What matching and alignment wrote into a chunk, as raw bits, so that two runs compare bit for
// bit: each section holds records of `stride` values. Cameras in key order (aligned flag, then the
// 16 transform elements), sensors in key order (type, size and every calibration value of the
// adjusted calibration, with its flag), and per frame its tie points (x, y, z, flags, track), the
// points of its station groups by group, its tracks' colours and every camera's projections by
// camera key (key, x, y, track).
class AlignmentSnapshot {
public:
    explicit AlignmentSnapshot(const Chunk& chunk);

    // "" when both hold the same bits; otherwise the section and record of the first difference,
    // or the section whose length differs, with both values.
    std::string differenceFrom(const AlignmentSnapshot& other) const;
    // The number of records in the named section, 0 for a name it does not have.
    std::size_t records(const std::string& section) const;

private:
    struct Section {
        std::string name;
        std::size_t stride = 1;
        std::vector<std::uint64_t> bits;
    };
    Section& section(const std::string& name, std::size_t stride);
    std::vector<Section> sections_;
};
