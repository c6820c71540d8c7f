/*
 * Maps cameras, control points, colour observations and priors onto the flat block and observation
 * numbers of the least-squares problem. updateCounts turns the vector sizes into range boundaries,
 * and the slots find their record by comparing an index with those boundaries, so the vectors must
 * keep their sizes from then on. evaluate passes an observation to one of three routines, which
 * form the weighted residual t and derive cost, negated residual and Jacobian rows from it.
 * applyUpdate saves a block before stepping it, and revertUpdate and unchangedByUpdate work from
 * that saved copy.
 */
#include "processing/sfm/sba_rba.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "numerics/lm_steps.h"
#include "processing/sfm/sba_bundle_adjuster.h"

namespace SBA {

namespace {

// Counts the terms of a full polynomial in two variables. monomials lists its terms by rising
// degree, so the first termCount(order) entries are exactly the ones in use.
std::uint64_t termCount(std::int32_t order) {
    if (order <= 0)
        return 1;
    if (order == 1)
        return 3;
    if (order == 2)
        return 6;
    return 10;
}

// The monomials the coefficients multiply, in their order.
void monomials(double x, double y, double* t) {
    t[0] = 1.0;
    t[1] = x;
    t[2] = y;
    t[3] = x * x;
    t[4] = y * y;
    t[5] = x * y;
    t[6] = x * x * x;
    t[7] = y * y * y;
    t[8] = x * x * y;
    t[9] = x * y * y;
}

// The static gives the empty case a reference that outlives the call. It is const and initialised
// once even under concurrent calls, which evaluate needs.
const ChannelCorrection& firstModel(const std::vector<ChannelCorrection>& models) {
    static const ChannelCorrection zero;
    return models.empty() ? zero : models.front();
}

// An empty vector and a one-element vector count as different even when the element is all zero,
// because the sizes are compared first. Floats widen to double without loss, so the copies keep
// any difference.
bool sameModel(const std::vector<ChannelCorrection>& a, const std::vector<ChannelCorrection>& b) {
    if (a.size() != b.size())
        return false;
    if (a.empty())
        return true;
    double da[20], db[20];
    std::copy(a[0].e, a[0].e + 10, da);
    std::copy(a[0].o, a[0].o + 10, da + 10);
    std::copy(b[0].e, b[0].e + 10, db);
    std::copy(b[0].o, b[0].o + 10, db + 10);
    return lmTrialChangesNothing(da, db, 20);
}

template <class T>
bool inRange(std::int32_t index, const std::vector<T>& v) {
    return index >= 0 && static_cast<std::size_t>(index) < v.size();
}

}  // namespace

void RBA::updateCounts() {
    for (const ColorObservation& o : observations) {
        if (!inRange(o.camera, cameras) || !inRange(o.point, points))
            throw std::out_of_range("colour observation of a camera or point that does not exist");
    }
    for (const PointPrior& p : pointPriors) {
        if (!inRange(p.point, points))
            throw std::out_of_range("point prior of a point that does not exist");
    }
    for (const CameraPrior& c : cameraPriors) {
        if (!inRange(c.camera, cameras))
            throw std::out_of_range("camera prior of a camera that does not exist");
    }
    // No count is assigned until the checks above have passed, so a throw leaves the former counts
    // in place. With 2 cameras, 1 point, no colour observations, 1 point prior and 2 camera
    // priors, the point is block 2, the camera priors start at observation 1 and the total is 3.
    firstCameraBlock = 0;
    firstPointBlock = cameras.size();
    blocks = cameras.size() + points.size();
    firstColorObservation = 0;
    firstPointPrior = observations.size();
    firstCameraPrior = firstPointPrior + pointPriors.size();
    observationTotal = firstCameraPrior + cameraPriors.size();
}

bool RBA::optimize() {
    updateCounts();

    // The counts must be set by now, since the sizes the adjuster asks for come from them.
    BundleAdjuster adjuster(*this);
    adjuster.verbosity = verbosity;
    adjuster.maxIterations = maxIterations;
    adjuster.tolerance = tolerance;
    return adjuster.bundle_adjust();
}

std::uint64_t RBA::blockSize(std::uint64_t block) {
    if (block < firstPointBlock) {
        const CameraModel& c = cameras[block];
        if (c.fixed)
            return 0;
        const std::uint64_t n = termCount(c.order);
        return (c.gain ? n : 0) + (c.offset ? n : 0);
    }
    if (block < blocks)
        return points[block - firstPointBlock].fixed ? 0 : 1;
    return 0;
}

// A camera prior has one residual per free set, gain or offset, and ignores the fixed flag: a
// fixed camera still adds its prior cost but no Jacobian rows.
std::uint64_t RBA::residualSize(std::uint64_t observation) {
    if (observation < firstCameraPrior)
        return 1;
    if (observation < observationTotal) {
        const CameraModel& c = cameras[cameraPriors[observation - firstCameraPrior].camera];
        return (c.gain ? 1 : 0) + (c.offset ? 1 : 0);
    }
    return 0;
}

std::uint64_t RBA::observationBlockCount(std::uint64_t observation) {
    if (observation < firstPointPrior)
        return 2;
    return observation < observationTotal ? 1 : 0;
}

// The camera comes before the point, and evaluateColor writes its Jacobian rows in the same order.
std::uint64_t RBA::observationBlock(std::uint64_t observation, std::uint64_t i) {
    if (observation < firstPointPrior) {
        const ColorObservation& o = observations[observation];
        if (i == 0)
            return o.camera;
        return i == 1 ? firstPointBlock + o.point : 0;
    }
    if (i != 0)
        return 0;
    if (observation < firstCameraPrior)
        return firstPointBlock + pointPriors[observation - firstPointPrior].point;
    if (observation < observationTotal)
        return cameraPriors[observation - firstCameraPrior].camera;
    return 0;
}

void RBA::evaluate(std::uint64_t observation, double* cost, double* residuals, double* jacobian) {
    if (observation < firstPointPrior)
        evaluateColor(observations[observation], cost, residuals, jacobian);
    else if (observation < firstCameraPrior)
        evaluatePointPrior(pointPriors[observation - firstPointPrior], cost, residuals, jacobian);
    else if (observation < observationTotal)
        evaluateCameraPrior(cameraPriors[observation - firstCameraPrior], cost, residuals, jacobian);
}

void RBA::evaluateColor(const ColorObservation& obs, double* cost, double* residuals,
                        double* jacobian) const {
    const CameraModel& camera = cameras[obs.camera];
    const PointValue& point = points[obs.point];
    // The gain and offset are evaluated without regard to camera.order, so a coefficient above the
    // order still shapes the prediction although it is not adjusted.
    const ChannelCorrection& model = firstModel(camera.current);
    const double E = std::exp(model.gainExponent(obs.x, obs.y));
    const double v = point.value;
    const double w = point.weight;
    // With zero coefficients, v = 0.5, a recorded 0.4 and w = 1, t is 0.1 and the cost 0.005.
    const double t = (v * E + model.offset(obs.x, obs.y) - obs.value) * w;
    if (cost != nullptr)
        *cost = 0.5 * t * t;
    if (residuals != nullptr)
        residuals[0] = -t;
    if (jacobian == nullptr)
        return;
    // The pointer moves past each row written, so the point's derivative lands directly after the
    // camera's rows, or first when the camera has none. Gain rows carry the factor E * v because
    // the polynomial sits inside the exponential.
    if (!camera.fixed) {
        double terms[10];
        monomials(obs.x, obs.y, terms);
        const std::uint64_t n = termCount(camera.order);
        if (camera.gain)
            for (std::uint64_t k = 0; k < n; ++k)
                *jacobian++ = E * v * w * terms[k];
        if (camera.offset)
            for (std::uint64_t k = 0; k < n; ++k)
                *jacobian++ = w * terms[k];
    }
    if (!point.fixed)
        *jacobian = E * w;
}

void RBA::evaluatePointPrior(const PointPrior& prior, double* cost, double* residuals,
                             double* jacobian) const {
    const PointValue& point = points[prior.point];
    const double t = (static_cast<double>(point.value) - prior.value) * prior.weight;
    if (cost != nullptr)
        *cost = 0.5 * t * t;
    if (residuals != nullptr)
        residuals[0] = -t;
    if (jacobian != nullptr && !point.fixed)
        jacobian[0] = prior.weight;
}

void RBA::evaluateCameraPrior(const CameraPrior& prior, double* cost, double* residuals,
                              double* jacobian) const {
    const CameraModel& camera = cameras[prior.camera];
    const ChannelCorrection& model = firstModel(camera.current);
    const double w = prior.weight;
    double t[2];
    // Residuals are packed: offset is entry 1 when gain is free too, and entry 0 when it is alone.
    std::uint64_t m = 0;
    if (camera.gain)
        t[m++] = model.e[0] * w;
    if (camera.offset)
        t[m++] = model.o[0] * w;
    if (cost != nullptr) {
        *cost = 0.0;
        for (std::uint64_t i = 0; i < m; ++i)
            *cost += 0.5 * t[i] * t[i];
    }
    if (residuals != nullptr)
        for (std::uint64_t i = 0; i < m; ++i)
            residuals[i] = -t[i];
    if (jacobian == nullptr || camera.fixed)
        return;
    // One row of m per parameter: only the two constant terms have a derivative.
    const std::uint64_t n = termCount(camera.order);
    const std::uint64_t rows = (camera.gain ? n : 0) + (camera.offset ? n : 0);
    // The buffer may hold old values, so the zero derivatives must be written as well.
    std::fill(jacobian, jacobian + rows * m, 0.0);
    std::uint64_t residual = 0;
    if (camera.gain)
        jacobian[residual++] = w;
    // The offset rows follow the n gain rows. At order 1 with both sets free, n = 3 and m = 2, so
    // the weight goes to entry 3 * 2 + 1 = 7 of 12.
    if (camera.offset)
        jacobian[(camera.gain ? n : 0) * m + residual] = w;
}

void RBA::applyUpdate(std::uint64_t block, const double* step) {
    if (block < firstPointBlock) {
        CameraModel& camera = cameras[block];
        // Saving comes before the early return, so that reverting a fixed block restores its
        // present value and unchangedByUpdate finds no difference. It also precedes the resize, so
        // a revert brings back an empty model.
        camera.saved = camera.current;
        if (camera.fixed || blockSize(block) == 0)
            return;
        if (camera.current.empty())
            camera.current.resize(1);
        ChannelCorrection& model = camera.current.front();
        const std::uint64_t n = termCount(camera.order);
        // The step is read in the order of the Jacobian rows, gain then offset. Each sum is formed
        // in double and rounded once to float, where a very small step can vanish.
        if (camera.gain)
            for (std::uint64_t k = 0; k < n; ++k)
                model.e[k] = static_cast<float>(model.e[k] + *step++);
        if (camera.offset)
            for (std::uint64_t k = 0; k < n; ++k)
                model.o[k] = static_cast<float>(model.o[k] + *step++);
    } else if (block < blocks) {
        PointValue& point = points[block - firstPointBlock];
        point.saved = point.value;
        if (!point.fixed)
            point.value = static_cast<float>(point.value + step[0]);
    }
}

void RBA::revertUpdate(std::uint64_t block) {
    if (block < firstPointBlock) {
        CameraModel& camera = cameras[block];
        // Copying rather than moving keeps the saved model intact for a later comparison or
        // revert.
        camera.current = camera.saved;
    } else if (block < blocks) {
        PointValue& point = points[block - firstPointBlock];
        point.value = point.saved;
    }
}

bool RBA::unchangedByUpdate(std::uint64_t block) {
    if (block < firstPointBlock) {
        const CameraModel& camera = cameras[block];
        return sameModel(camera.current, camera.saved);
    }
    if (block < blocks) {
        const PointValue& point = points[block - firstPointBlock];
        const double value = point.value;
        const double saved = point.saved;
        return lmTrialChangesNothing(&value, &saved, 1);
    }
    return true;
}

}  // namespace SBA
