/*
 * Converts between BAL text and a CameraBlock in both directions. readProblem loads the whole
 * text, takes its numbers in file order through Numbers, checks them, and only then builds
 * sensors, stations, cameras and tracks. writeProblem first picks the cameras and points it keeps,
 * because the header line needs their totals, then writes observations, cameras and points in that
 * order. Both directions flip the camera axes with flipRows and negate y, so a change to one
 * conversion needs the inverse change in the other.
 */
#include "processing/sfm/bench/bal_problem.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include <zlib.h>

#include "numerics/rotation.h"

namespace bal {

namespace {

// The flip between the BAL camera (looking along −z, y up) and ours.
void flipRows(double* R) {
    // Entries 3 to 8 are the second and third rows. Negating two rows keeps the determinant, so
    // the result is still a rotation, and a second call undoes the first.
    for (int k = 3; k < 9; ++k)
        R[k] = -R[k];
}

struct Observation {
    std::uint32_t camera;
    std::uint32_t point;
    double x, y;
};

// The whole file, inflated when it is gzip-compressed (zlib reads plain files as they are).
bool readFile(const std::string& path, std::string& text) {
    const gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char buffer[1 << 16];
    int n = 0;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    // gzread returns 0 at the end of the data and a negative value on an error, so a damaged
    // stream is not taken for a short file.
    const bool ok = n == 0;
    gzclose(file);
    return ok;
}

// Whitespace-separated numbers of a text, in turn; false at the end or at anything else.
class Numbers {
public:
    // Keeps a pointer into the text, which must outlive this object and stay unmodified.
    explicit Numbers(const std::string& text) : p(text.c_str()) {}
    bool next(unsigned long long& v) {
        char* end = nullptr;
        // strtoull would skip blanks itself, but the sign test below has to see the first
        // character of the number.
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            ++p;
        // strtoull accepts a minus sign and wraps the value, so "-1" would come back as a huge
        // count.
        if (*p == '-' || *p == '+')
            return false;
        // strtoull reports overflow only through errno and never clears it, so an old error would
        // reject a good number.
        errno = 0;
        v = std::strtoull(p, &end, 10);
        return advance(end);
    }
    bool next(double& v) {
        char* end = nullptr;
        errno = 0;
        v = std::strtod(p, &end);
        // strtod also parses "inf" and "nan", which the finite test turns away.
        return advance(end) && std::isfinite(v);
    }

private:
    bool advance(char* end) {
        // An end still at p means no digits were converted; the position then stays where it was.
        if (end == p || errno != 0)
            return false;
        p = end;
        return true;
    }
    const char* p;
};

bool readCounts(Numbers& in, std::uint64_t& cameras, std::uint64_t& points, std::uint64_t& observations) {
    unsigned long long c = 0, p = 0, o = 0;
    if (!in.next(c) || !in.next(p) || !in.next(o))
        return false;
    cameras = c;
    points = p;
    observations = o;
    // Beyond these the indices of a block do not fit.
    return c > 0 && p > 0 && c < (1u << 31) && p < (1u << 31) && o >= 2 * p && o < (1ull << 40);
}

}  // namespace

// Every check comes before the first assignment to block, so a failed read leaves the caller's
// block as it was.
bool readProblem(const std::string& path, CameraBlock& block, std::string& error) {
    std::string text;
    if (!readFile(path, text)) {
        error = "cannot read " + path;
        return false;
    }
    Numbers in(text);
    std::uint64_t nc = 0, np = 0, no = 0;
    if (!readCounts(in, nc, np, no)) {
        error = "bad counts";
        return false;
    }
    // Each observation takes at least eight characters: no more can be in the text.
    if (no > text.size() / 8) {
        error = "bad counts";
        return false;
    }
    std::vector<Observation> observations(no);
    std::vector<std::uint32_t> seen(np, 0), cameraViews(nc, 0);
    for (Observation& o : observations) {
        unsigned long long c = 0, p = 0;
        // The indices are compared with the counts while still 64 bits wide, before they are
        // narrowed and used to index seen and cameraViews.
        if (!in.next(c) || !in.next(p) || !in.next(o.x) || !in.next(o.y) || c >= nc || p >= np) {
            error = "bad observation";
            return false;
        }
        o.camera = static_cast<std::uint32_t>(c);
        o.point = static_cast<std::uint32_t>(p);
        ++seen[p];
        ++cameraViews[c];
    }
    std::vector<double> cameraValues(9 * nc), pointValues(3 * np);
    for (double& v : cameraValues) {
        if (!in.next(v)) {
            error = "missing camera value";
            return false;
        }
    }
    for (double& v : pointValues) {
        if (!in.next(v)) {
            error = "missing point value";
            return false;
        }
    }
    // The total checked in readCounts does not settle this: 2 points with 4 observations may be
    // split 3 and 1.
    for (std::uint64_t p = 0; p < np; ++p) {
        if (seen[p] < 2) {
            error = "a point seen fewer than twice";
            return false;
        }
    }
    for (std::uint64_t c = 0; c < nc; ++c) {
        if (cameraViews[c] == 0) {
            error = "a camera without observations";
            return false;
        }
    }

    block = CameraBlock();
    for (std::uint64_t c = 0; c < nc; ++c) {
        const double* v = &cameraValues[9 * c];
        BlockSensor sensor;
        sensor.key = static_cast<std::uint32_t>(c);
        Calibration& k = sensor.calibration;
        k.type = Calibration::Frame;
        // The format carries no image size.
        k.width = k.height = 0;
        k.fx = k.fy = v[6];
        k.k1 = v[7];
        k.k2 = v[8];
        k.distortionLimit = 1e9;
        block.sensors.push_back(sensor);

        matrix3d R;
        angleAxisToRotation(v, R, nullptr);
        BlockStation station;
        station.valid = 1;
        // The centre is -Rᵀt, hence the sum down column i. It needs the rotation as read, before
        // the flip: with R the identity, t = (1, 2, 3) gives (-1, -2, -3).
        for (int i = 0; i < 3; ++i)
            station.position[i] = -(R(0, i) * v[3] + R(1, i) * v[4] + R(2, i) * v[5]);
        block.stations.push_back(station);

        BlockCamera camera;
        std::copy(R.m, R.m + 9, camera.rotation);
        flipRows(camera.rotation);
        camera.sensor = c;
        camera.station = c;
        camera.key = static_cast<std::uint32_t>(c);
        camera.valid = 1;
        block.cameras.push_back(camera);
    }

    // One track per point, its observations in camera order.
    std::vector<std::uint64_t> start(np + 1, 0);
    // Counts are stored one place up so that the running sum turns them into offsets: points with
    // 2 and 3 observations give 0, 2, 5.
    for (const Observation& o : observations)
        ++start[o.point + 1];
    for (std::uint64_t p = 0; p < np; ++p)
        start[p + 1] += start[p];
    block.obs.resize(no);
    // A separate write cursor per point, because start itself is still needed for the sorts and
    // for ofs.
    std::vector<std::uint64_t> next(start.begin(), start.end() - 1);
    for (const Observation& o : observations) {
        BlockObservation& b = block.obs[next[o.point]++];
        b.camera = o.camera;
        b.track = o.point;
        b.x = static_cast<float>(o.x);
        b.y = static_cast<float>(-o.y);
    }
    for (std::uint64_t p = 0; p < np; ++p)
        std::sort(block.obs.begin() + start[p], block.obs.begin() + start[p + 1],
                  [](const BlockObservation& a, const BlockObservation& b) { return a.camera < b.camera; });
    block.ofs = start;
    block.tracks.resize(np);
    block.points.resize(np);
    for (std::uint64_t p = 0; p < np; ++p) {
        block.tracks[p] = static_cast<std::uint32_t>(p);
        BlockPoint& point = block.points[p];
        std::copy(&pointValues[3 * p], &pointValues[3 * p] + 3, point.position);
        point.track = static_cast<std::uint32_t>(p);
        point.flags = kBlockValid;
    }
    return true;
}

bool writeProblem(const CameraBlock& block, const std::string& path) {
    // Valid cameras are renumbered without gaps and the others marked -1: valid, invalid, valid
    // gives 0, -1, 1.
    std::vector<std::int64_t> cameraIndex(block.cameras.size(), -1);
    std::uint64_t nc = 0;
    for (std::size_t c = 0; c < block.cameras.size(); ++c) {
        if (block.cameras[c].valid)
            cameraIndex[c] = static_cast<std::int64_t>(nc++);
    }
    struct Kept {
        std::size_t point;
        std::vector<std::uint64_t> views;
    };
    std::vector<Kept> kept;
    std::uint64_t no = 0;
    for (std::size_t i = 0; i < block.points.size(); ++i) {
        const BlockPoint& p = block.points[i];
        if ((p.flags & kBlockValid) == 0 || (p.flags & kBlockFixed) != 0)
            continue;
        Kept k{i, {}};
        const auto range = block.trackObservations(p.track);
        for (std::uint64_t o = range.first; o < range.second; ++o) {
            const std::uint32_t c = block.obs[o].camera;
            // An observation whose camera index lies outside the block is passed over like one of
            // an invalid camera.
            if (c < cameraIndex.size() && cameraIndex[c] >= 0)
                k.views.push_back(o);
        }
        // readProblem rejects a point with fewer than two observations.
        if (k.views.size() < 2)
            continue;
        no += k.views.size();
        kept.push_back(std::move(k));
    }

    std::ofstream out(path, std::ios::binary);
    char line[256];
    std::snprintf(line, sizeof line, "%llu %llu %llu\n", static_cast<unsigned long long>(nc),
                  static_cast<unsigned long long>(kept.size()), static_cast<unsigned long long>(no));
    out << line;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        for (std::uint64_t o : kept[k].views) {
            const BlockObservation& ob = block.obs[o];
            // Offsets are taken from the principal point with y turned upwards: cy = 375 and y =
            // 400 give -25. The point index written is the position in kept, not the one in the
            // block.
            const Calibration& cal = block.sensors[block.cameras[ob.camera].sensor].calibration;
            std::snprintf(line, sizeof line, "%lld %zu %.4f %.4f\n",
                          static_cast<long long>(cameraIndex[ob.camera]), k, ob.x - cal.cx, cal.cy - ob.y);
            out << line;
        }
    }
    for (std::size_t c = 0; c < block.cameras.size(); ++c) {
        if (cameraIndex[c] < 0)
            continue;
        const BlockCamera& camera = block.cameras[c];
        matrix3d R;
        std::copy(camera.rotation, camera.rotation + 9, R.m);
        // Back to the BAL axes before the angles and the translation are taken from R.
        flipRows(R.m);
        double w[3];
        rotationToAngleAxis(R, w);
        const double* C = block.stations[camera.station].position;
        const Calibration& cal = block.sensors[camera.sensor].calibration;
        // The translation is -R·C, the inverse of the centre computed in readProblem.
        const double values[9] = {w[0],
                                  w[1],
                                  w[2],
                                  -(R(0, 0) * C[0] + R(0, 1) * C[1] + R(0, 2) * C[2]),
                                  -(R(1, 0) * C[0] + R(1, 1) * C[1] + R(1, 2) * C[2]),
                                  -(R(2, 0) * C[0] + R(2, 1) * C[1] + R(2, 2) * C[2]),
                                  cal.fx,
                                  cal.k1,
                                  cal.k2};
        for (double v : values) {
            std::snprintf(line, sizeof line, "%.12g\n", v);
            out << line;
        }
    }
    // Same order as the observation loop, since a point's index in the file is its place in this
    // list.
    for (const Kept& k : kept) {
        for (int i = 0; i < 3; ++i) {
            std::snprintf(line, sizeof line, "%.12g\n", block.points[k.point].position[i]);
            out << line;
        }
    }
    // Buffered output may fail only when it is written out, so the flush must precede the stream
    // test. A file that could not be opened also ends up false here.
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace bal
