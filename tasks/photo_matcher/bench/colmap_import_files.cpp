/*
 * Turns a CameraBlock into keypoint and match text for COLMAP, and a Calibration into its
 * parameter string. Both writers check the block with valid(), build their text in memory and
 * store it through saveText(). They agree on one numbering: a keypoint's index is its
 * observation's rank among those of its camera in block.obs, so both must be given the block with
 * obs in the same order.
 */
#include "tasks/photo_matcher/bench/colmap_import_files.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "foundation/number_format.h"

namespace {

// The text written beside the path, then renamed over it.
bool saveText(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary);
        out << text;
        // Flushing before the test brings out errors of buffered writes; on failure the file at
        // path stays as it was. The scope then closes the stream before the rename.
        out.flush();
        if (!out)
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// The index of every observation of block.obs among the keypoints of its camera.
std::vector<std::uint32_t> keypointIndices(const CameraBlock& block) {
    // Observations of cameras 0, 1, 0 get the indices 0, 0, 1.
    std::vector<std::uint32_t> next(block.cameras.size(), 0), index(block.obs.size(), 0);
    for (std::size_t k = 0; k < block.obs.size(); ++k)
        index[k] = next[block.obs[k].camera]++;
    return index;
}

// Both writers index per-camera arrays and names by o.camera without further checks, so this must
// pass first.
bool valid(const CameraBlock& block, const std::vector<std::string>& names) {
    if (names.size() != block.cameras.size())
        return false;
    for (const BlockObservation& o : block.obs)
        if (o.camera >= block.cameras.size())
            return false;
    return true;
}

}  // namespace

bool writeColmapFeatures(const CameraBlock& block, const std::vector<std::string>& names,
                         const std::string& folder) {
    if (!valid(block, names))
        return false;
    std::string zeros;
    for (int d = 0; d < 128; ++d)
        zeros += " 0";
    std::vector<std::ostringstream> rows(block.cameras.size());
    std::vector<std::uint64_t> counts(block.cameras.size(), 0);
    for (const BlockObservation& o : block.obs) {
        rows[o.camera] << formatGeneral(o.x, 9) << ' ' << formatGeneral(o.y, 9) << " 1 0" << zeros << '\n';
        ++counts[o.camera];
    }
    // A camera without observations still gets a file, with the header "0 128". A failed write
    // stops here and leaves the earlier files in place.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!saveText(folder + "/" + names[i] + ".txt", std::to_string(counts[i]) + " 128\n" + rows[i].str()))
            return false;
    return true;
}

bool writeColmapMatches(const CameraBlock& block, const std::vector<std::string>& names,
                        const std::string& path) {
    if (!valid(block, names))
        return false;
    const std::vector<std::uint32_t> keypoint = keypointIndices(block);
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::ostringstream> pairs;
    // Track t spans ofs[t] to ofs[t + 1]. Written as t + 1 < size, the test also holds for an
    // empty ofs, where size - 1 would wrap around.
    for (std::uint32_t t = 0; t + 1 < block.ofs.size(); ++t) {
        const auto range = block.trackObservations(t);
        for (std::uint64_t a = range.first; a < range.second; ++a)
            for (std::uint64_t b = a + 1; b < range.second; ++b) {
                const BlockObservation &p = block.obs[a], &q = block.obs[b];
                if (p.camera == q.camera)
                    continue;
                // The lower camera goes first and its keypoint moves with it, so a pair has one
                // map key however the track lists it. Camera 5 keypoint 2 with camera 3 keypoint 7
                // gives key {3, 5} and the line "7 2".
                const bool ordered = p.camera < q.camera;
                const std::uint64_t first = ordered ? a : b, second = ordered ? b : a;
                pairs[{block.obs[first].camera, block.obs[second].camera}] << keypoint[first] << ' '
                                                                           << keypoint[second] << '\n';
            }
    }
    std::string text;
    for (const auto& entry : pairs)
        text += names[entry.first.first] + ' ' + names[entry.first.second] + '\n' + entry.second.str() + '\n';
    return saveText(path, text);
}

// Focal lengths fx 1000 and fy 1010 become the single value 1005.
std::string colmapRadialParams(const Calibration& c) {
    return formatGeneral(0.5 * (c.fx + c.fy), 12) + ',' + formatGeneral(c.cx, 12) + ',' +
           formatGeneral(c.cy, 12) + ',' + formatGeneral(c.k1, 12) + ',' + formatGeneral(c.k2, 12);
}
