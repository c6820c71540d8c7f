/*
 * Refines the similarity X = s·R·x + t from chunk to world coordinates by weighted least squares.
 * Aligned cameras and referenced markers are collected from the chunk, the current matrix seeds
 * the seven globals, and the solved globals are written back as a matrix if they are finite.
 * Camera centres and free markers are held to their references, and marker projections tie the
 * markers to the images. cost and linearize must keep the same residuals, weights and marker
 * order, because the blocks hold free markers only and are found by counting.
 */
#include "processing/align/georeferencing_adjustment.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "numerics/rotation.h"

namespace {

// Order of the globals: 0 to 2 rotation vector, 3 scale, 4 to 6 translation.
constexpr std::size_t kGlobals = 7;

// The similarity of a global parameter vector, with the rotation's derivatives when asked.
struct Similarity {
    matrix3d R;
    // Three 3 x 3 matrices in a row, the one at 9k being the derivative of R by globals[k]; left
    // unset without withDerivatives.
    double dR[27];
    double s;
    vector3d t;

    Similarity(const double* globals, bool withDerivatives)
        : s(globals[3]), t(globals[4], globals[5], globals[6]) {
        angleAxisToRotation(globals, R, withDerivatives ? dR : nullptr);
    }
    vector3d apply(const vector3d& x) const {
        vector3d Rx;
        transformVector3(R, x, false, Rx);
        return s * Rx + t;
    }
    // Rᵀ·(X − t) / s.
    vector3d chunkPoint(const vector3d& X) const {
        vector3d x;
        // The flag true applies the transpose, which is the inverse of a rotation. With R the
        // identity, s = 2 and t = (10, 0, 0), X = (14, 0, 0) gives x = (2, 0, 0), and apply leads
        // back to 14. The scale must not be zero.
        transformVector3(R, X - t, true, x);
        return (1.0 / s) * x;
    }
};

vector3d toVector(const double* v) {
    return {v[0], v[1], v[2]};
}

// The world position of a marker: its block when free, its reference when fixed.
const double* markerPosition(const GeoreferenceMarker& marker, const double* blocks, std::size_t block) {
    // Block numbers count free markers only: for free, fixed, free the offsets are 0, none and 3.
    return marker.fixed ? marker.reference : blocks + 3 * block;
}

// Adds JᵀJ and −Jᵀr of one residual row to the globals' normal equations.
void addGlobalRow(std::vector<double>& U, std::vector<double>& g, const double* J, double r) {
    // J and r must already carry the same weight. The minus sign makes g the right-hand side whose
    // solution steps downhill.
    for (std::size_t i = 0; i < kGlobals; ++i) {
        for (std::size_t j = 0; j < kGlobals; ++j)
            U[kGlobals * i + j] += J[i] * J[j];
        g[i] -= J[i] * r;
    }
}

}  // namespace

// Must run once markers is complete, since the number of free markers sets the number of blocks.
void GeoreferenceProblem::init() {
    std::size_t free = 0;
    for (const auto& marker : markers)
        free += marker.fixed ? 0 : 1;
    SparseLMSolver::init(kGlobals, free, 10, 0.0, 0);
}

double GeoreferenceProblem::cost(const double* globalParameters, const double* blockParameters) const {
    const Similarity S(globalParameters, false);
    double sum = 0.0;
    for (const auto& pair : cameraPairs) {
        const vector3d r = S.apply(toVector(pair.source)) - toVector(pair.target);
        // Weights multiply residuals, so they enter squared: weight 0.5 and distance 2 add 1.
        sum += cameraWeight * cameraWeight * dot(r, r);
    }
    std::size_t block = 0;
    for (const auto& marker : markers) {
        const vector3d X = toVector(markerPosition(marker, blockParameters, block));
        // A fixed marker sits on its reference, and its term must be skipped rather than computed
        // as zero: markerWeight is then infinite, and infinity times zero would turn the sum into
        // NaN.
        if (!marker.fixed) {
            const vector3d r = X - toVector(marker.reference);
            sum += markerWeight * markerWeight * dot(r, r);
            ++block;
        }
        // The cameras live in chunk coordinates, so the world position goes back through the
        // inverse similarity; projections therefore depend on the globals too.
        const vector3d x = S.chunkPoint(X);
        for (const auto& o : marker.observations) {
            const ImagePoint e =
                cameras[static_cast<std::size_t>(o.camera)].residual(x, ImagePoint(o.x, o.y));
            sum += projectionWeight * projectionWeight * (e.u * e.u + e.v * e.v);
        }
    }
    return sum;
}

void GeoreferenceProblem::linearize(const double* globalParameters, const double* blockParameters) {
    const Similarity S(globalParameters, true);
    // Everything below accumulates, so the sums of the previous call have to go first.
    std::fill(U.begin(), U.end(), 0.0);
    std::fill(V.begin(), V.end(), 0.0);
    std::fill(W.begin(), W.end(), 0.0);
    std::fill(g.begin(), g.end(), 0.0);
    std::fill(h.begin(), h.end(), 0.0);

    for (const auto& pair : cameraPairs) {
        const vector3d c = toVector(pair.source);
        const vector3d r = S.apply(c) - toVector(pair.target);
        vector3d Rc, dRc[3];
        transformVector3(S.R, c, false, Rc);
        for (int k = 0; k < 3; ++k) {
            matrix3d dR;
            std::copy(S.dR + 9 * k, S.dR + 9 * k + 9, dR.m);
            transformVector3(dR, c, false, dRc[k]);
        }
        // One row per coordinate a of s·R·c + t − target: s·dR·c for the rotation, R·c for the
        // scale and 1 for the matching translation.
        for (int a = 0; a < 3; ++a) {
            double J[kGlobals] = {S.s * dRc[0][a], S.s * dRc[1][a], S.s * dRc[2][a], Rc[a], 0, 0, 0};
            J[4 + a] = 1.0;
            for (double& v : J)
                v *= cameraWeight;
            addGlobalRow(U, g, J, cameraWeight * r[a]);
        }
    }

    const double wm2 = markerWeight * markerWeight;
    const double wp = projectionWeight;
    std::size_t block = 0;
    for (const auto& marker : markers) {
        const vector3d X = toVector(markerPosition(marker, blockParameters, block));
        // Null pointers mark a fixed marker, which has no unknowns of its own.
        double* Vk = marker.fixed ? nullptr : V.data() + 9 * block;
        double* Wk = marker.fixed ? nullptr : W.data() + kGlobals * 3 * block;
        double* hk = marker.fixed ? nullptr : h.data() + 3 * block;
        if (Vk) {
            for (int i = 0; i < 3; ++i) {
                // The derivative of X − reference is the identity, so only the diagonal entries 0,
                // 4 and 8 grow. With weight 10 and X 0.1 above the reference, V gains 100 and h
                // gains −10.
                Vk[4 * i] += wm2;
                hk[i] += wm2 * (marker.reference[i] - X[i]);
            }
        }
        const vector3d x = S.chunkPoint(X);
        // Derivatives of the chunk point x: columns per global, and per block coordinate.
        vector3d dx[kGlobals], dxdX[3];
        for (int k = 0; k < 3; ++k) {
            matrix3d dR;
            std::copy(S.dR + 9 * k, S.dR + 9 * k + 9, dR.m);
            transformVector3(dR, X - S.t, true, dx[k]);
            dx[k] = (1.0 / S.s) * dx[k];
        }
        // x is proportional to 1/s, hence the derivative −x/s.
        dx[3] = (-1.0 / S.s) * x;
        for (int j = 0; j < 3; ++j) {
            const vector3d row(S.R(j, 0), S.R(j, 1), S.R(j, 2));  // column j of Rᵀ
            // Moving t and moving X have opposite effects, because x depends only on X − t.
            dx[4 + j] = (-1.0 / S.s) * row;
            dxdX[j] = (1.0 / S.s) * row;
        }
        for (const auto& o : marker.observations) {
            const ProblemCamera& camera = cameras[static_cast<std::size_t>(o.camera)];
            const ImagePoint e = camera.residual(x, ImagePoint(o.x, o.y));
            vector3d jc[2];
            camera.residualJacobian(x, jc[0], jc[1]);
            const double r[2] = {wp * e.u, wp * e.v};
            for (int a = 0; a < 2; ++a) {
                double Jg[kGlobals], Jb[3];
                // Chain rule: the gradient of the residual by x, times the derivative of x by each
                // global.
                for (std::size_t k = 0; k < kGlobals; ++k)
                    Jg[k] = wp * dot(jc[a], dx[k]);
                addGlobalRow(U, g, Jg, r[a]);
                // A fixed marker's projections still constrain the globals, so its row is added
                // before leaving.
                if (!Vk)
                    continue;
                for (int j = 0; j < 3; ++j)
                    Jb[j] = wp * dot(jc[a], dxdX[j]);
                for (int i = 0; i < 3; ++i) {
                    for (int j = 0; j < 3; ++j)
                        Vk[3 * i + j] += Jb[i] * Jb[j];
                    hk[i] -= Jb[i] * r[a];
                }
                // W, 7 x 3 per free marker, couples globals and marker. Only projections
                // contribute, as no other residual depends on both.
                for (std::size_t i = 0; i < kGlobals; ++i)
                    for (int j = 0; j < 3; ++j)
                        Wk[3 * i + j] += Jg[i] * Jb[j];
            }
        }
        if (!marker.fixed)
            ++block;
    }
}

namespace {

// Aligned cameras with sensors as problem cameras (remembering their positions by key), and
// the camera pairs of those with an enabled reference.
void collectCameras(const std::shared_ptr<Chunk>& chunk, GeoreferenceProblem& problem,
                    std::map<int32_t, int64_t>& cameraIndex) {
    for (std::size_t i = 0; i < chunk->cameraCount(); ++i) {
        const auto camera = chunk->cameraAt(i);
        if (!camera || !camera->aligned() || !camera->hasSensor())
            continue;
        vector3d reference;
        // A camera without a reference adds no pair but is still collected, since its marker
        // projections count.
        if (cameraReferenceIfSet(chunk, camera, reference)) {
            const vector3d centre = camera->center();
            problem.cameraPairs.push_back(
                {{centre.x, centre.y, centre.z}, {reference.x, reference.y, reference.z}});
        }
        // Taken before the push, so the size is the index the camera is about to get.
        cameraIndex[camera->key()] = static_cast<int64_t>(problem.cameras.size());
        problem.cameras.push_back(makeProblemCamera(camera->transform(), camera->calibration()));
    }
}

// One entry per frame and marker with an enabled reference and at least one observation.
void collectMarkers(const std::shared_ptr<Chunk>& chunk, bool fixed,
                    const std::map<int32_t, int64_t>& cameraIndex, GeoreferenceProblem& problem) {
    for (std::size_t f = 0; f < chunk->frameCount(); ++f) {
        const auto frame = chunk->frameAt(f);
        if (!frame)
            continue;
        for (std::size_t m = 0; m < frame->markerCount(); ++m) {
            const auto marker = frame->markerAt(m);
            vector3d reference;
            if (!marker || !markerReferenceIfSet(chunk, marker->base(), reference))
                continue;
            GeoreferenceMarker entry;
            entry.reference[0] = reference.x;
            entry.reference[1] = reference.y;
            entry.reference[2] = reference.z;
            entry.fixed = fixed;
            for (const auto& camera : frame->camerasByKeys(marker->cameraKeys())) {
                if (!camera)
                    continue;
                // Projections in cameras that collectCameras left out are dropped, which keeps
                // each stored index valid for cameras.
                const auto found = cameraIndex.find(camera->key());
                if (found == cameraIndex.end())
                    continue;
                const MarkerProjection p = marker->projectionByKey(camera->key());
                entry.observations.push_back({found->second, p.x, p.y});
            }
            if (!entry.observations.empty())
                problem.markers.push_back(std::move(entry));
        }
    }
}

}  // namespace

void setUpGeoreferenceProblem(const std::shared_ptr<Chunk>& chunk, GeoreferenceProblem& problem) {
    const auto frameBase = chunk->frameBase();
    problem.cameraWeight = accuracyWeight(frameBase->accuracyCameras);
    problem.markerWeight = 1.0 / frameBase->accuracyMarkers;
    problem.projectionWeight = accuracyWeight(frameBase->accuracyProjections);
    std::map<int32_t, int64_t> cameraIndex;
    collectCameras(chunk, problem, cameraIndex);
    // Needs the filled cameraIndex, so the cameras come first. A marker accuracy of exactly 0
    // fixes all markers, and the infinite weight it gives is never used.
    collectMarkers(chunk, frameBase->accuracyMarkers == 0.0, cameraIndex, problem);
    problem.init();
}

// matrix is both start value and result; it stays unchanged when the function returns false.
bool adjustChunkTransform(const std::shared_ptr<Chunk>& chunk, matrix4d& matrix) {
    if (!chunk)
        return false;
    GeoreferenceProblem problem;
    setUpGeoreferenceProblem(chunk, problem);
    rotationToAngleAxis(rotationWithoutScale(matrix), problem.globals.data());
    problem.globals[3] = matrixScale(matrix);
    // Dividing by the corner element makes the translation independent of the homogeneous scale:
    // 20 over 2 starts at 10.
    for (int i = 0; i < 3; ++i)
        problem.globals[4 + i] = matrix(i, 3) / matrix(3, 3);
    std::size_t block = 0;
    for (const auto& marker : problem.markers)
        if (!marker.fixed) {
            // Free markers start on their references, in the order in which cost and linearize
            // count the blocks.
            std::copy(marker.reference, marker.reference + 3, problem.blocks.begin() + 3 * block);
            ++block;
        }
    problem.solve();

    const Similarity S(problem.globals.data(), false);
    matrix4d result;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            result(i, j) = S.s * S.R(i, j);
        result(i, 3) = S.t[i];
    }
    result(3, 3) = 1.0;
    // Checked on the local result, so a diverged solution never reaches the caller's matrix.
    for (double v : result.m)
        if (!std::isfinite(v))
            return false;
    matrix = result;
    return true;
}
