#pragma once

// Radiometric bundle adjustment: the per-camera colour models of one channel and the true
// values of control points, fitted to the values the cameras recorded. Camera c, looking at
// control point p at normalised image position (x, y), records
//     v_obs = value_p * exp(gain_c(x, y)) + offset_c(x, y),
// with gain and offset the two polynomials of the camera's ChannelCorrection. The camera
// models are the A blocks of an SBA::Problem, the point values its B blocks.
//
// The caller fills the vectors, calls optimize once, and copies the first model of each
// camera and each point value back. Blocks are numbered cameras first, then points;
// observations colour observations first, then point priors, then camera priors.

#include <cstdint>
#include <utility>
#include <vector>

#include "camera/channel_correction.h"
#include "processing/sfm/sba_problem.h"

namespace SBA {

class RBA : public Problem {
public:
    struct Settings {
        std::int32_t verbosity = 1;
        double tolerance = 0.0;
        std::int32_t maxIterations = 10;
    };

    // One camera's colour model. Of the model vector only the first element is adjusted; an
    // empty vector stands for the all-zero model.
    struct CameraModel {
        bool fixed = false;   // the block has no free parameters
        bool gain = true;     // the gain coefficients in use are free
        bool offset = false;  // the offset coefficients in use are free
        // Terms in use: 1 for order 0 or less, 3 for 1, 6 for 2, all 10 for 3 or more.
        std::int32_t order = 0;

        void setModel(std::vector<ChannelCorrection> models) { current = std::move(models); }
        std::vector<ChannelCorrection>& model() { return current; }
        const std::vector<ChannelCorrection>& model() const { return current; }

    private:
        friend class RBA;
        std::vector<ChannelCorrection> current;
        std::vector<ChannelCorrection> saved;  // by applyUpdate
    };

    // A control point's true channel value; weight scales its colour observations.
    struct PointValue {
        float value = 0.0f;
        float saved = 0.0f;  // by applyUpdate
        double weight = 0.0;
        bool fixed = false;

        void set(float v, double w) {
            value = v;
            weight = w;
        }
    };

    // Position normalised about the image centre by half the image width and height, so the
    // image spans [-1, 1] in both directions.
    struct ColorObservation {
        std::int32_t camera = 0;
        std::int32_t point = 0;
        double x = 0.0;
        double y = 0.0;
        float value = 0.0f;
    };

    // Pulls a point's value towards a reference.
    struct PointPrior {
        std::int32_t point = 0;
        float value = 0.0f;
        double weight = 0.0;
    };

    // Pulls a camera's constant gain and offset coefficients towards 0.
    struct CameraPrior {
        std::int32_t camera = 0;
        double weight = 0.0;
    };

    explicit RBA(const Settings& settings)
        : verbosity(settings.verbosity),
          tolerance(settings.tolerance),
          maxIterations(settings.maxIterations) {}

    std::int32_t verbosity;
    double tolerance;
    std::int32_t maxIterations;

    std::vector<CameraModel> cameras;
    std::vector<PointValue> points;
    std::vector<ColorObservation> observations;
    std::vector<PointPrior> pointPriors;
    std::vector<CameraPrior> cameraPriors;

    // Sets the counts and runs SBA::BundleAdjuster over this problem with the settings above.
    // Returns its result: false without blocks or observations. The estimates stay in the
    // camera and point blocks whatever the result.
    bool optimize();

    // Sets the block and observation counts and first indices from the vectors, which the
    // slots below go by. Throws std::out_of_range, changing nothing, when an observation or
    // prior names a camera or point that does not exist.
    void updateCounts();

    // Problem slots. Indices past their range give 0 from the queries and are ignored by the
    // other slots.
    std::uint64_t blockCount() override { return blocks; }
    std::uint64_t aBlockCount() override { return firstPointBlock; }
    std::uint64_t observationCount() override { return observationTotal; }
    std::uint64_t blockSize(std::uint64_t block) override;
    std::uint64_t residualSize(std::uint64_t observation) override;
    std::uint64_t observationBlockCount(std::uint64_t observation) override;
    std::uint64_t observationBlock(std::uint64_t observation, std::uint64_t i) override;
    void evaluate(std::uint64_t observation, double* cost, double* residuals, double* jacobian) override;
    void applyUpdate(std::uint64_t block, const double* step) override;
    void revertUpdate(std::uint64_t block) override;
    bool unchangedByUpdate(std::uint64_t block) override;

private:
    void evaluateColor(const ColorObservation& obs, double* cost, double* residuals, double* jacobian) const;
    void evaluatePointPrior(const PointPrior& prior, double* cost, double* residuals, double* jacobian) const;
    void evaluateCameraPrior(const CameraPrior& prior, double* cost, double* residuals,
                             double* jacobian) const;

    std::uint64_t blocks = 0;
    std::uint64_t firstCameraBlock = 0;
    std::uint64_t firstPointBlock = 0;
    std::uint64_t observationTotal = 0;
    std::uint64_t firstColorObservation = 0;
    std::uint64_t firstPointPrior = 0;
    std::uint64_t firstCameraPrior = 0;
};

}  // namespace SBA
