#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/image.h"
#include "network/jobs/camera_groups.h"
#include "numerics/matrix.h"
#include "processing/dense/dense_cloud_builder.h"
#include "processing/dense/depth_device_context.h"

class Camera;
class DepthMaps;

// The files through which the stages of the dense cloud job hand work to each other: the depth
// map groups ("depth.grp"), the camera volumes ("volumes.dat"), the dense cloud regions
// ("regions.dat"), the depth filtering groups ("filtered.grp"), and per camera its depth map,
// the depth map's calibration and its resampled colour image. Packed little-endian without
// magic or version; the readers bound every count and index by the file's bytes, since a failed
// attempt leaves partial files on the shared storage.
namespace network::jobs {

using CameraVolumes = DenseCloudBuilder::CameraVolumes;

// Sizes of the packed records.
constexpr std::uint64_t kCalibrationRecordSize = 120;
constexpr std::uint64_t kWarpParamsRecordSize = 584;
constexpr std::uint64_t kCameraVolumeRecordSize = 272;
constexpr std::uint64_t kRegionRecordSize = 120;

// The four files of the job itself, named by their path. Each opens the file itself (writers
// truncate), prints nothing and returns false on any stream error.
bool writeDepthGroups(const std::string& path, const std::vector<DepthMapGroup>& groups);
// Group g only, through the offset table; false for g at or beyond the stored count.
bool readDepthGroup(const std::string& path, std::uint64_t g, DepthMapGroup& items);
bool readDepthGroups(const std::string& path, std::vector<DepthMapGroup>& groups);
// Records in ascending key order; the reader clears the map first, a repeated key keeps the
// later record.
bool writeCameraVolumes(const std::string& path, const CameraVolumes& volumes);
bool readCameraVolumes(const std::string& path, CameraVolumes& volumes);
bool writeRegions(const std::string& path, const std::vector<Region>& regions);
bool readRegions(const std::string& path, std::vector<Region>& regions);
// Camera keys per group in the group partition format, each group in ascending order.
bool writeFilterGroups(const std::string& path, const std::vector<CameraKeyGroup>& groups);
bool readFilterGroups(const std::string& path, std::vector<CameraKeyGroup>& groups);

// "<folder>/depth<k>.exr", "<folder>/depth<k>.xml", "<folder>/color<k>.jpg".
std::string depthMapFile(const std::string& folder, std::int32_t key);
std::string depthCalibrationFile(const std::string& folder, std::int32_t key);
std::string colorImageFile(const std::string& folder, std::int32_t key);

// Both files of every key: the encoded depth map bytes unchanged, then the calibration XML.
// Print "can't save depth maps" / "can't save calibrations" or their timing lines.
bool writeDepthMapFiles(const std::string& folder, const DepthMaps& maps, const std::set<std::int32_t>& keys);
// Fills maps from both files of every key; prints "can't load depth maps" / "can't load
// calibrations" or the timing lines.
bool readDepthMapFiles(const std::string& folder, DepthMaps& maps, const std::set<std::int32_t>& keys);
// Fills maps with an entry per key that reads its depth map file on first use, with the
// calibration read now: a frame given the set saves the maps into its own folder without holding
// all of them at once. False, printing "can't load depth maps" / "can't load calibrations", when
// a key's depth map file is not there or its calibration does not read.
bool listDepthMapFiles(const std::string& folder, DepthMaps& maps, const std::set<std::int32_t>& keys);
// The colour image of every camera as RGB, one per camera in order; prints "can't load color
// maps" or the timing line.
bool readColorImages(const std::string& folder, const std::vector<std::shared_ptr<Camera>>& cameras,
                     std::vector<std::shared_ptr<image<unsigned char>>>& images);

}  // namespace network::jobs
