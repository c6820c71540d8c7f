/*
 * Finds a camera's orientation in two variants, a full pose or a rotation about a known centre,
 * which run through the same stages. A starting solution comes from RANSAC or from trying every
 * minimal sample, is refined, is written to the caller's arrays and is then judged. An inlier mask
 * with one byte per correspondence links the stages: RANSAC and marking fill it, refinement
 * receives it, and the verdict is drawn from it. Inside, a pose is a row-major 3 × 4 matrix of
 * rotation and translation; the centre is derived only on output.
 */
#include "processing/sfm/camera_resection.h"

#include <algorithm>
#include <cmath>

#include "camera/camera_pose.h"

namespace {

constexpr double kRefineTolerance = 0.0005;
constexpr int kRefineIterations = 10;
// Caps the alternation of refining and marking, which otherwise ends only when marking returns 0.
constexpr int kRefineRounds = 5;

// Left squared because callers only add these values up and compare the sums, so a root would
// change no single term usefully.
double squaredError(const Calibration& calibration, const vector3d& Y, const ImagePoint& pixel) {
    const ImagePoint e = calibration.error(Y, pixel);
    return e.u * e.u + e.v * e.v;
}

// Maps a point into camera axes. The translation sits at indices 3, 7 and 11, the end of each row.
vector3d applyPose(const double* pose, const vector3d& X) {
    return {pose[0] * X.x + pose[1] * X.y + pose[2] * X.z + pose[3],
            pose[4] * X.x + pose[5] * X.y + pose[6] * X.z + pose[7],
            pose[8] * X.x + pose[9] * X.y + pose[10] * X.z + pose[11]};
}

std::uint64_t countSet(const std::vector<unsigned char>& mask) {
    // Only bytes equal to 1 count, so whatever fills a mask must write exactly 1 for an inlier,
    // not just a non-zero value.
    return static_cast<std::uint64_t>(std::count(mask.begin(), mask.end(), 1));
}

// The P3P pose of the triples with the least summed squared error over all n correspondences.
bool bestTriplePose(const Calibration& calibration, const std::vector<vector3d>& points,
                    const std::vector<ImagePoint>& pixels, std::size_t n, double* best) {
    // Each pixel is unprojected once here, since its ray is used again in many triples.
    std::vector<vector3d> rays(n);
    for (std::size_t k = 0; k < n; ++k)
        rays[k] = calibration.unproject(pixels[k]);
    double bestError = 0.0;
    // Tells the first candidate from later ones, as the initial bestError of 0 could never be
    // beaten. If it stays false, best is left unwritten.
    bool found = false;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            for (std::size_t k = j + 1; k < n; ++k) {
                const vector3d X[3] = {points[i], points[j], points[k]};
                const vector3d r[3] = {rays[i], rays[j], rays[k]};
                // Room for four poses of 12 numbers, the most that three points allow.
                double poses[48];
                const int count = solveP3P(X, r, poses);
                for (int p = 0; p < count; ++p) {
                    // The error runs over all n points, not just the triple, which its own poses
                    // fit exactly; the remaining points are what separates the up to four
                    // solutions. The cost grows with the fourth power of n: 5 points give 10
                    // triples and up to 40 poses, 20 points already 1140 triples. This suits short
                    // lists only.
                    double error = 0.0;
                    for (std::size_t m = 0; m < n; ++m)
                        error += squaredError(calibration, applyPose(poses + 12 * p, points[m]), pixels[m]);
                    // The earlier pose wins ties.
                    if (!found || error < bestError) {
                        bestError = error;
                        std::copy(poses + 12 * p, poses + 12 * p + 12, best);
                        found = true;
                    }
                }
            }
    return found;
}

// The rotation of the direction pairs with the least summed squared error.
bool bestPairRotation(const Calibration& calibration, const std::vector<vector3d>& directions,
                      const std::vector<ImagePoint>& pixels, std::size_t n, matrix3d& best) {
    std::vector<vector3d> rays(n);
    for (std::size_t k = 0; k < n; ++k)
        rays[k] = calibration.unproject(pixels[k]);
    double bestError = 0.0;
    bool found = false;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            matrix3d R;
            // A pair that yields no rotation is skipped; the search fails only if no pair yields
            // one.
            if (rotationFromTwoDirections(directions[i], directions[j], rays[i], rays[j], R) < 1)
                continue;
            // As for poses, all n directions are scored. No translation enters, because the
            // directions already start at the camera centre.
            double error = 0.0;
            for (std::size_t m = 0; m < n; ++m) {
                vector3d Y;
                transformVector3(R, directions[m], false, Y);
                error += squaredError(calibration, Y, pixels[m]);
            }
            if (!found || error < bestError) {
                bestError = error;
                best = R;
                found = true;
            }
        }
    return found;
}

// The verdict on a final inlier set: the count, then for robust resection the spread.
std::uint64_t judge(const Calibration& calibration, const std::vector<ImagePoint>& pixels,
                    const std::vector<unsigned char>& mask, std::uint64_t needed, bool robust,
                    double minSpread, ResectionCheck& check) {
    // The counts are stored before any test, so a refusal also reports how many inliers there were
    // and how many were needed.
    check.inliers = countSet(mask);
    check.needed = needed;
    // The count is tested first; when it fails, the spread is not computed and keeps its "not
    // measured" value.
    if (check.inliers < needed) {
        check.outcome = ResectionOutcome::TooFewInliers;
        return 0;
    }
    if (robust && minSpread > 0.0) {
        check.neededSpread = minSpread;
        check.spread = inlierSpread(calibration, pixels, mask);
        // A negative spread means not measured and passes. With a minimum of 0.1, 0.08 is refused
        // while exactly 0.1 is accepted.
        if (check.spread >= 0.0 && check.spread < minSpread) {
            check.outcome = ResectionOutcome::Clustered;
            return 0;
        }
    }
    check.outcome = ResectionOutcome::Accepted;
    return check.inliers;
}

// A result with nothing to judge: too few inputs or no pose.
std::uint64_t refuse(ResectionCheck* check, ResectionOutcome outcome, std::uint64_t needed) {
    if (check) {
        check->outcome = outcome;
        check->needed = needed;
    }
    return 0;
}

}  // namespace

double inlierSpread(const Calibration& calibration, const std::vector<ImagePoint>& pixels,
                    const std::vector<unsigned char>& mask) {
    // The mean of width and height makes the spread independent of resolution: 4000 × 3000 gives
    // 3500.
    const double size = 0.5 * static_cast<double>(calibration.width + calibration.height);
    const std::size_t n = std::min(pixels.size(), mask.size());
    double su = 0.0, sv = 0.0;
    std::size_t m = 0;
    for (std::size_t k = 0; k < n; ++k)
        if (mask[k]) {
            su += pixels[k].u;
            sv += pixels[k].v;
            ++m;
        }
    // A panorama's pixels span its whole turn, whatever share of it the block covers.
    const bool frame =
        calibration.type >= Calibration::Pinhole && calibration.type <= Calibration::EquisolidFisheye;
    // Without a size or a set pixel, the divisions below would have a zero divisor.
    if (!frame || !(size > 0.0) || m == 0)
        return -1.0;
    const double mu = su / static_cast<double>(m), mv = sv / static_cast<double>(m);
    double s2 = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        if (mask[k])
            s2 += (pixels[k].u - mu) * (pixels[k].u - mu) + (pixels[k].v - mv) * (pixels[k].v - mv);
    // Example: two marked pixels 700 apart each lie 350 from their centroid, so in a 4000 × 3000
    // photo the spread is 350 / 3500 = 0.1.
    return std::sqrt(s2 / static_cast<double>(m)) / size;
}

std::uint64_t resectCamera(const Calibration& calibration, const std::vector<vector3d>& points,
                           const std::vector<ImagePoint>& pixels, bool robust, const AlignSettings& settings,
                           double R[9], double C[3], ResectionCheck* check) {
    const std::size_t n = std::min(points.size(), pixels.size());
    // A robust setting below 5 is raised to it: 3 becomes 5, 12 stays 12.
    const std::uint64_t needed = robust ? std::max<std::uint64_t>(settings.minResectionInliers, 5) : 4;
    // Resets every field, so a check reused for several cameras carries nothing over from the
    // previous one.
    if (check)
        *check = ResectionCheck{ResectionOutcome::TooFewInputs, n, 0, needed, -1.0, 0.0};
    // Three points would leave up to four poses with nothing to choose between them. A robust call
    // with exactly 4 points gets past this test but cannot reach the 5 inliers needed.
    if (n < 4)
        return refuse(check, ResectionOutcome::TooFewInputs, needed);
    double pose[12];
    std::vector<unsigned char> mask(n, 0);
    if (robust) {
        // Fewer than 3 supporting points is less than one minimal sample, so there is no pose to
        // refine.
        if (ransacPose(pose, calibration, points, pixels, mask.data(), settings.filterThreshold, 1.0) < 3)
            return refuse(check, ResectionOutcome::NoPose, needed);
        // Each round refines with the current mask and then marks again with the moved pose.
        // Marking comes last, so the mask that is counted below belongs to the pose that is
        // returned.
        for (int round = 0; round < kRefineRounds; ++round) {
            refinePose(pose, calibration, points, pixels, mask.data(), kRefineTolerance, kRefineIterations);
            if (markPoseInliers(pose, calibration, points, pixels, mask.data(), settings.filterThreshold) ==
                0)
                break;
        }
    } else {
        if (!bestTriplePose(calibration, points, pixels, n, pose))
            return refuse(check, ResectionOutcome::NoPose, needed);
        // All correspondences take part in the refinement; the filter threshold is not applied in
        // this branch.
        std::fill(mask.begin(), mask.end(), 1);
        refinePose(pose, calibration, points, pixels, mask.data(), kRefineTolerance, kRefineIterations);
    }
    const std::uint64_t inliers = countSet(mask);
    // Written before the verdict, so a refused pose also reaches the caller, who must go by the
    // return value. Without inliers, R and C keep their old contents. For the centre, pose[c],
    // pose[4 + c] and pose[8 + c] form column c of the rotation: with an identity rotation and
    // translation (1, 2, 3), C is (−1, −2, −3).
    if (inliers > 0) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                R[3 * r + c] = pose[4 * r + c];
        // C = −Rᵀ·t.
        for (int c = 0; c < 3; ++c)
            C[c] = -(pose[c] * pose[3] + pose[4 + c] * pose[7] + pose[8 + c] * pose[11]);
    }
    // Lets the verdict be computed in the same way when the caller passes no check.
    ResectionCheck local;
    ResectionCheck& verdict = check ? *check : local;
    verdict.inputs = n;
    return judge(calibration, pixels, mask, needed, robust, settings.minInlierSpread, verdict);
}

std::uint64_t resectCameraRotation(const Calibration& calibration, const std::vector<vector3d>& directions,
                                   const std::vector<ImagePoint>& pixels, bool robust,
                                   const AlignSettings& settings, double R[9], ResectionCheck* check) {
    const std::size_t n = std::min(directions.size(), pixels.size());
    // Two directions fix a rotation, so the robust floor of 3 demands at least one more to confirm
    // it; the exhaustive branch accepts the bare two.
    const std::uint64_t needed = robust ? std::max<std::uint64_t>(settings.minRotationInliers, 3) : 2;
    if (check)
        *check = ResectionCheck{ResectionOutcome::TooFewInputs, n, 0, needed, -1.0, 0.0};
    if (n < 2)
        return refuse(check, ResectionOutcome::TooFewInputs, needed);
    matrix3d rotation;
    std::vector<unsigned char> mask(n, 0);
    if (robust) {
        if (ransacRotation(rotation, calibration, directions, pixels, mask.data(), settings.filterThreshold,
                           1.0) < 2)
            return refuse(check, ResectionOutcome::NoPose, needed);
        // The same alternation as for a full pose, again ending on a marking so that mask and
        // rotation match.
        for (int round = 0; round < kRefineRounds; ++round) {
            refineRotation(rotation, calibration, directions, pixels, mask.data(), kRefineTolerance,
                           kRefineIterations);
            if (markRotationInliers(rotation, calibration, directions, pixels, mask.data(),
                                    settings.filterThreshold) == 0)
                break;
        }
    } else {
        if (!bestPairRotation(calibration, directions, pixels, n, rotation))
            return refuse(check, ResectionOutcome::NoPose, needed);
        std::fill(mask.begin(), mask.end(), 1);
        refineRotation(rotation, calibration, directions, pixels, mask.data(), kRefineTolerance,
                       kRefineIterations);
    }
    const std::uint64_t inliers = countSet(mask);
    // The nine entries are copied as they stand. No centre is written, since the caller already
    // has it.
    if (inliers > 0)
        for (int i = 0; i < 9; ++i)
            R[i] = rotation[i];
    ResectionCheck local;
    ResectionCheck& verdict = check ? *check : local;
    verdict.inputs = n;
    // The spread limit is the same setting as for full poses; only the needed count differs.
    return judge(calibration, pixels, mask, needed, robust, settings.minInlierSpread, verdict);
}
