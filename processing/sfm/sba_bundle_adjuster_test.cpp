#include "processing/sfm/sba_bundle_adjuster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "processing/sfm/sba_rba.h"

namespace SBA {
namespace {

// A problem of additive parameters whose terms are plain functions of their blocks' values.
// A term's Jacobian is given, not derived, so a test can misstate it on purpose; its cost is
// half its squared residual unless the term gives one of its own. With quantised set, stored
// values are rounded to floats, as a problem storing floats would.
class ScriptedProblem : public Problem {
public:
    using Values = std::vector<std::vector<double>>;
    struct Term {
        std::vector<std::uint64_t> blocks;
        std::function<double(const Values&)> residual;  // predicted - measured, weighted
        std::vector<double> jacobian;                   // one row per parameter of the listed blocks
        std::function<double(const Values&)> cost;      // optional
    };

    std::uint64_t aBlocks = 0;
    Values values;
    Values saved;
    std::vector<Term> terms;
    bool quantised = false;
    std::atomic<int> costCalls{0};
    std::atomic<int> sizeCalls{0};
    std::atomic<int> updates{0};

    std::uint64_t blockCount() override { return values.size(); }
    std::uint64_t aBlockCount() override { return aBlocks; }
    std::uint64_t observationCount() override { return terms.size(); }
    std::uint64_t blockSize(std::uint64_t b) override {
        ++sizeCalls;
        return b < values.size() ? values[b].size() : 0;
    }
    std::uint64_t residualSize(std::uint64_t) override { return 1; }
    std::uint64_t observationBlockCount(std::uint64_t o) override { return terms[o].blocks.size(); }
    std::uint64_t observationBlock(std::uint64_t o, std::uint64_t i) override { return terms[o].blocks[i]; }
    void evaluate(std::uint64_t o, double* cost, double* residuals, double* jacobian) override {
        const Term& t = terms[o];
        const double r = t.residual(values);
        if (cost != nullptr) {
            ++costCalls;
            *cost = t.cost ? t.cost(values) : 0.5 * r * r;
        }
        if (residuals != nullptr)
            residuals[0] = -r;
        if (jacobian != nullptr)
            std::copy(t.jacobian.begin(), t.jacobian.end(), jacobian);
    }
    void applyUpdate(std::uint64_t b, const double* step) override {
        ++updates;
        saved[b] = values[b];
        for (std::size_t k = 0; k < values[b].size(); ++k) {
            values[b][k] += step[k];
            if (quantised)
                values[b][k] = static_cast<float>(values[b][k]);
        }
    }
    void revertUpdate(std::uint64_t b) override { values[b] = saved[b]; }
    bool unchangedByUpdate(std::uint64_t b) override { return quantised && values[b] == saved[b]; }

    void setBlocks(std::uint64_t a, Values v) {
        aBlocks = a;
        values = std::move(v);
        saved = values;
    }
};

std::string adjust(Problem& problem, int verbosity, int maxIterations, double tolerance, bool* result,
                   std::uint64_t* singularB = nullptr) {
    BundleAdjuster adjuster(problem);
    adjuster.verbosity = verbosity;
    adjuster.maxIterations = maxIterations;
    adjuster.tolerance = tolerance;
    testing::internal::CaptureStdout();
    *result = adjuster.bundle_adjust();
    if (singularB != nullptr)
        *singularB = adjuster.singularBBlockCount();
    return testing::internal::GetCapturedStdout();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(BlockTableMatrix, LaysOutPresentBlocksInRowOrder) {
    BlockTableMatrix S;
    const std::uint8_t mask[] = {1, 0, 1, 1};
    S.setPattern({2, 3}, {2, 3}, mask);
    EXPECT_EQ(S.values.size(), 4u + 6u + 9u);
    EXPECT_EQ(S.offsets, (std::vector<std::int64_t>{0, -1, 4, 10}));
    const SFM::DenseMatrix absent = S.block(0, 1);
    EXPECT_EQ(absent.data, nullptr);
    EXPECT_EQ(absent.rows, 2u);
    EXPECT_EQ(absent.cols, 3u);
    const SFM::DenseMatrix b10 = S.block(1, 0);
    EXPECT_EQ(b10.data, S.values.data() + 4);
    EXPECT_EQ(b10.rows, 3u);
    EXPECT_EQ(b10.cols, 2u);
    // An offset not below the length of the values has no block.
    std::vector<double> shorter(10);
    EXPECT_NE(S.blockIn(shorter, 1, 0).data, nullptr);
    EXPECT_EQ(S.blockIn(shorter, 1, 1).data, nullptr);
}

// Runs refused before any iteration: the problem is unchanged and only the message is printed.
TEST(SbaBundleAdjuster, RefusesProblemsWithoutDataOrWithTwoBBlocks) {
    struct Case {
        const char* name;
        std::uint64_t aBlocks;
        std::vector<std::vector<std::uint64_t>> observations;
        const char* message;
    };
    const char* const noData = "not enough data for optimization\n";
    const char* const twoB = "observations for multiple B groups are not supported\n";
    const Case cases[] = {
        {"no observations", 1, {}, noData},
        {"same B block twice", 1, {{0, 1}, {0, 1, 1}}, twoB},
        {"two B blocks", 1, {{1, 2}}, twoB},
        {"B blocks only, twice", 0, {{0, 0}}, twoB},
    };
    for (const Case& c : cases) {
        ScriptedProblem problem;
        problem.setBlocks(c.aBlocks, {{1.0}, {2.0}, {3.0}});
        for (const auto& blocks : c.observations)
            problem.terms.push_back({blocks, [](const ScriptedProblem::Values&) { return 1.0; },
                                     std::vector<double>(blocks.size(), 1.0), nullptr});
        bool result = true;
        EXPECT_EQ(adjust(problem, 2, 10, 0.0, &result), c.message) << c.name;
        EXPECT_FALSE(result) << c.name;
        EXPECT_EQ(problem.values, (ScriptedProblem::Values{{1.0}, {2.0}, {3.0}})) << c.name;
        EXPECT_EQ(problem.updates, 0) << c.name;
        if (c.message == noData) {
            EXPECT_EQ(problem.sizeCalls, 0) << c.name << ": asked for sizes";
        }
    }
    ScriptedProblem empty;
    bool result = true;
    EXPECT_EQ(adjust(empty, 0, 10, 0.0, &result), noData);
    EXPECT_FALSE(result);
}

TEST(SbaBundleAdjuster, ColourModelWithoutObservationsIsNotOptimised) {
    RBA rba(RBA::Settings{1, 0.0, 10});
    rba.cameras.resize(2);
    rba.cameras[0].setModel({ChannelCorrection{}});
    rba.cameras[0].model()[0].e[0] = 0.25f;
    rba.points.resize(1);
    rba.points[0].set(0.5f, 1.0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(rba.optimize());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "not enough data for optimization\n");
    EXPECT_EQ(rba.cameras[0].model()[0].e[0], 0.25f);
    EXPECT_EQ(rba.points[0].value, 0.5f);
}

// A colour problem with one observation of t = 0.5 - 0.3 (cost 0.02) and a point prior of
// t = 0: two observations, so the error per point is sqrt(0.02 / 2) = 0.1. Camera 1 sees
// nothing, so the reduced system lacks its diagonal block and cannot be solved.
RBA singularColourProblem(int maxIterations) {
    RBA rba(RBA::Settings{2, 0.0, maxIterations});
    rba.cameras.resize(2);
    rba.points.resize(1);
    rba.points[0].set(0.5f, 1.0);
    rba.observations.push_back({0, 0, 0.25, 0.5, 0.3f});
    rba.pointPriors.push_back({0, 0.5f, 1.0});
    return rba;
}

TEST(SbaBundleAdjuster, ReportsOfRunsThatChangeNothing) {
    struct Case {
        int maxIterations;
        const char* output;
    };
    const Case cases[] = {
        {0, "LM start, error 0.1 per point\nLM end, error 0.1 per point\nbundle_adjust: 0.1 -> 0.1\n"},
        {5,
         "LM start, error 0.1 per point\ncompute_dpa: singular matrix\nLM singular S\n"
         "LM end, error 0.1 per point\nbundle_adjust: 0.1 -> 0.1\n"},
    };
    for (const Case& c : cases) {
        RBA rba = singularColourProblem(c.maxIterations);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(rba.optimize());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_TRUE(rba.cameras[0].model().empty());
        EXPECT_EQ(rba.points[0].value, 0.5f);
    }
    // At verbosity 1 a singular system is a "!", and the figures are those of sqrt(2 f / n).
    RBA rba = singularColourProblem(5);
    rba.verbosity = 1;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(rba.optimize());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "bundle_adjust: compute_dpa: singular matrix\n! 0.141421 -> 0.141421\n");
}

// One A block x with the residual max(x, 0.3), whose derivative is misstated as 2: from x = 1
// the steps go half the way, to 0.5 and to 0.25 (costs 0.125, then 0.045); there the residual
// is flat, every trial along the next step costs 0.045 again, and the search ends refused.
void twoUpdatesAndASkip(ScriptedProblem& problem) {
    problem.setBlocks(1, {{1.0}});
    problem.terms.push_back(
        {{0}, [](const ScriptedProblem::Values& v) { return std::max(v[0][0], 0.3); }, {2.0}, nullptr});
}

TEST(SbaBundleAdjuster, ReportLinesByVerbosity) {
    struct Case {
        int verbosity;
        std::vector<std::string> prefixes;  // of the lines, in order
    };
    const Case cases[] = {
        {0, {}},
        {1, {"bundle_adjust: xx- 1 -> 0.3"}},
        {2,
         {"LM start, error 0.707107 per point", "LM update, f=0.353553, df=0.353553, da=0.5, db=",
          "LM update, f=0.212132, df=0.141421, da=0.25, db=", "LM skip, f=0.212132, df=0",
          "LM end, error 0.212132 per point", "bundle_adjust: 0.707107 -> 0.212132"}},
        {3,
         {"LM start", "LM update", "time: ", "LM update", "time: ", "LM skip", "LM end",
          "bundle_adjust: 0.707107 -> 0.212132"}},
    };
    for (const Case& c : cases) {
        ScriptedProblem problem;
        twoUpdatesAndASkip(problem);
        bool result = false;
        const std::vector<std::string> out = lines(adjust(problem, c.verbosity, 10, 0.0, &result));
        EXPECT_TRUE(result);
        ASSERT_EQ(out.size(), c.prefixes.size()) << "verbosity " << c.verbosity;
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i].rfind(c.prefixes[i], 0), 0u) << out[i];
        if (c.verbosity == 1) {
            EXPECT_EQ(out[0], c.prefixes[0]);
        }
        EXPECT_EQ(problem.values[0][0], 0.25) << "the refused trials were not taken back";
    }
}

// x is an A block and y a B block of their own, each with the residual of its value and a
// derivative misstated as 2, so every update halves both: the RMS steps are 2^-i in update i.
// The tolerance ends the run after the first update whose steps are both strictly below it.
TEST(SbaBundleAdjuster, ToleranceEndsTheRunAfterTheFirstSmallUpdate) {
    struct Case {
        double tolerance;
        int maxIterations;
        const char* marks;
    };
    const Case cases[] = {
        {0.2, 10, "xxx"},
        {0.125, 10, "xxxx"},
        {0.0, 6, "xxxxxx"},
    };
    for (const Case& c : cases) {
        ScriptedProblem problem;
        problem.setBlocks(1, {{1.0}, {1.0}});
        auto own = [](std::uint64_t b) { return [b](const ScriptedProblem::Values& v) { return v[b][0]; }; };
        problem.terms.push_back({{0}, own(0), {2.0}, nullptr});
        problem.terms.push_back({{1}, own(1), {2.0}, nullptr});
        bool result = false;
        const std::string out = adjust(problem, 1, c.maxIterations, c.tolerance, &result);
        EXPECT_EQ(out.substr(0, 15 + std::string(c.marks).size() + 1),
                  std::string("bundle_adjust: ") + c.marks + " ")
            << "tolerance " << c.tolerance;
        const double left = std::ldexp(1.0, -static_cast<int>(std::string(c.marks).size()));
        EXPECT_EQ(problem.values[0][0], left);
        EXPECT_EQ(problem.values[1][0], left) << "the B step is V⁻¹·g of the B block";
    }
}

// A B block whose normal matrix cannot be inverted (rank 1 of size 2, or larger than 4) is held
// fixed: with x + Σu = 3 and x = 1 the A block alone then settles at x = 2, and u keeps its
// value. Used un-inverted, the matrix would make the reduced system indefinite.
TEST(SbaBundleAdjuster, BBlockThatCannotBeInvertedIsHeldFixed) {
    struct Case {
        std::size_t size;
        const char* message;
    };
    const Case cases[] = {{2, "matrix_invert: singular matrix\n"}, {5, "matrix_invert: wrong dimensions\n"}};
    for (const Case& c : cases) {
        ScriptedProblem problem;
        problem.setBlocks(1, {{0.0}, std::vector<double>(c.size, 0.0)});
        std::vector<double> jacobian(c.size + 1, 1.0);
        problem.terms.push_back({{0, 1},
                                 [](const ScriptedProblem::Values& v) {
                                     double sum = v[0][0] - 3.0;
                                     for (double u : v[1])
                                         sum += u;
                                     return sum;
                                 },
                                 jacobian,
                                 nullptr});
        problem.terms.push_back(
            {{0}, [](const ScriptedProblem::Values& v) { return v[0][0] - 1.0; }, {1.0}, nullptr});
        bool result = false;
        std::uint64_t singular = 0;
        const std::string out = adjust(problem, 0, 5, 0.0, &result, &singular);
        EXPECT_TRUE(result);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(out.find("compute_dpa"), std::string::npos) << out;
        EXPECT_EQ(singular, 1u) << "size " << c.size;
        EXPECT_NEAR(problem.values[0][0], 2.0, 1e-12) << "size " << c.size;
        EXPECT_EQ(problem.values[1], std::vector<double>(c.size, 0.0));
    }
}

// The cost falls along the step, but by less than the Armijo test asks at every trial, so
// the search is exhausted with its last trial below f0: the iteration is a skip, the blocks
// are taken back and f0 stays.
TEST(SbaBundleAdjuster, ExhaustedSearchIsASkipEvenBelowTheStartingCost) {
    ScriptedProblem problem;
    problem.setBlocks(1, {{0.0}});
    problem.terms.push_back({{0},
                             [](const ScriptedProblem::Values&) { return 1.0; },
                             {-1.0},
                             [](const ScriptedProblem::Values& v) { return 0.5 - 0.0005 * v[0][0]; }});
    bool result = false;
    EXPECT_EQ(adjust(problem, 1, 10, 0.0, &result), "bundle_adjust: - 1 -> 1\n");
    EXPECT_TRUE(result);
    EXPECT_EQ(problem.values[0][0], 0.0);
    EXPECT_EQ(problem.costCalls, 1 + 34) << "the start and 34 trials";
}

// Trials that cannot change any block are not costed: a zero step is not tried at all, and a
// step below the resolution of the stored values is the last, refused, trial.
TEST(SbaBundleAdjuster, TrialsThatChangeNothingEndTheRunUncosted) {
    {
        ScriptedProblem atMinimum;
        atMinimum.setBlocks(1, {{0.5}});
        atMinimum.terms.push_back(
            {{0}, [](const ScriptedProblem::Values& v) { return v[0][0] - 0.5; }, {1.0}, nullptr});
        bool result = false;
        EXPECT_EQ(adjust(atMinimum, 1, 50, 0.0, &result), "bundle_adjust: - 0 -> 0\n");
        EXPECT_EQ(atMinimum.costCalls, 1);
        EXPECT_EQ(atMinimum.updates, 0);
    }
    {
        // 0.1 has no float: the first update lands on the nearest float, the second step is
        // below its resolution.
        ScriptedProblem floats;
        floats.quantised = true;
        floats.setBlocks(1, {{0.0}});
        floats.terms.push_back(
            {{0}, [](const ScriptedProblem::Values& v) { return v[0][0] - 0.1; }, {1.0}, nullptr});
        bool result = false;
        const std::string out = adjust(floats, 1, 50, 0.0, &result);
        EXPECT_EQ(out.rfind("bundle_adjust: x- ", 0), 0u) << out;
        EXPECT_EQ(floats.values[0][0], static_cast<double>(0.1f));
        EXPECT_EQ(floats.costCalls, 2) << "the start and the first trial";
    }
}

}  // namespace
}  // namespace SBA
