/*
 * Checks the registration on synthetic parts whose true placement is known. A Frame turns the
 * shared points into a part's observations, run has to recover the inverse mapping, and mapped
 * brings the observations back for comparison. The captured progress lines serve as a trace of the
 * passes, so two of the tests also depend on the number, order and wording of what is printed.
 */
#include "processing/sfm/part_aligner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/rotation.h"

namespace {

// Ground truth in the common frame, indexed by point number. The first three points are not on one
// line, so a part seeing just those still has a determined rotation.
const double kShared[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}, {-2, 1, 0.5}};

// part frame = s·R·(common frame) + t, so that the transform into the common frame undoes it.
struct Frame {
    // w is a rotation vector whose length is the angle in radians. With s = 2 the recovered
    // transform must scale by 0.5.
    double w[3];
    double s;
    double t[3];

    void observe(AlignerPart& part, std::uint64_t point) const {
        matrix3d R;
        angleAxisToRotation(w, R, nullptr);
        const double* X = kShared[point];
        double p[3];
        for (int i = 0; i < 3; ++i)
            p[i] = s * (R(i, 0) * X[0] + R(i, 1) * X[1] + R(i, 2) * X[2]) + t[i];
        part.observations.push_back({point, p[0], p[1], p[2]});
    }
};

// A final newline adds no empty entry, so the size equals the number of printed lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Maps a shared point's observation in part k into the common frame.
std::vector<double> mapped(const PartAligner& aligner, std::size_t k, std::size_t o) {
    // The fourth row is left out, which is valid for the similarities and rigid motions tested
    // here, where the divisor is 1.
    const auto& M = aligner.parts[k].transform;
    const PartObservation& p = aligner.parts[k].observations[o];
    std::vector<double> out(3);
    for (int i = 0; i < 3; ++i)
        out[i] = M[4 * i] * p.x + M[4 * i + 1] * p.y + M[4 * i + 2] * p.z + M[4 * i + 3];
    return out;
}

TEST(PartAligner, TranslatedPartIsPlacedByItsTranslation) {
    PartAligner aligner(2, 3);
    const Frame base{{0, 0, 0}, 1.0, {0, 0, 0}}, shifted{{0, 0, 0}, 1.0, {5, -2, 7}};
    for (std::uint64_t p = 0; p < 3; ++p) {
        base.observe(aligner.parts[0], p);
        shifted.observe(aligner.parts[1], p);
    }
    testing::internal::CaptureStdout();
    EXPECT_TRUE(aligner.run(0));
    const std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStdout());
    // Five optimize lines, one adding line, then five more optimize lines; the last addParts
    // places nothing and prints nothing.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[5].rfind("adding 1 parts, ", 0), 0u) << lines[5];
    // The prefix "adding 1 parts, " is 16 characters long, so the number starts at index 16, and
    // stod stops at the space after it.
    EXPECT_NEAR(std::stod(lines[5].substr(16)), 0.0, 1e-12);
    ASSERT_TRUE(aligner.parts[1].placed);
    // Part 1 saw the points moved by (5, -2, 7), so its transform moves them back by (-5, 2, -7),
    // held in the fourth column of the row-major matrix.
    const double expected[16] = {1, 0, 0, -5, 0, 1, 0, 2, 0, 0, 1, -7, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(aligner.parts[1].transform[i], expected[i], 1e-12) << i;
}

// Of four parts, part 2 shares points only with part 1, so it is reached one round later; part
// 3 shares two points (0 and 4) and is never placed; point 5, seen by part 3 alone, never
// becomes known.
TEST(PartAligner, GrowsFromTheReferenceRoundByRound) {
    PartAligner aligner(4, 6);
    const Frame frames[4] = {{{0, 0, 0}, 1.0, {0, 0, 0}},
                             {{0.3, -0.1, 0.2}, 1.0, {1, 2, 3}},
                             {{-0.2, 0.4, 0.1}, 1.0, {-3, 0, 2}},
                             {{0, 0, 0}, 1.0, {9, 9, 9}}};
    for (std::uint64_t p : {0, 1, 2})
        frames[0].observe(aligner.parts[0], p);
    // Part 1 is the bridge: points 0, 1 and 2 tie it to the reference, and once placed it makes 3
    // and 4 known.
    for (std::uint64_t p : {0, 1, 2, 3, 4})
        frames[1].observe(aligner.parts[1], p);
    for (std::uint64_t p : {3, 4})
        frames[2].observe(aligner.parts[2], p);
    // Point 1 is known from the start, but one pair is too few for a fit. Part 2 reaches three
    // pairs after part 1 has contributed points 3 and 4.
    frames[2].observe(aligner.parts[2], 1);
    for (std::uint64_t p : {0, 4, 5})
        frames[3].observe(aligner.parts[3], p);

    testing::internal::CaptureStdout();
    aligner.run(0);
    const std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStdout());
    std::string order;
    // Each line becomes one letter. A pass that placed two parts at once would print "adding 2
    // parts" and show up as '?', failing the comparison.
    for (const std::string& line : lines)
        order +=
            line.rfind("optimize: ", 0) == 0 ? 'o' : (line.rfind("adding 1 parts, ", 0) == 0 ? 'a' : '?');
    // Three passes: the first places part 1, the second part 2, and the third finds only part 3
    // with two known pairs, so it ends without an 'a'. Part 2 follows part 1 in the list yet waits
    // a pass, because addParts does not update the points.
    EXPECT_EQ(order, "oooooaoooooaooooo");

    EXPECT_TRUE(aligner.parts[1].placed && aligner.parts[2].placed);
    EXPECT_FALSE(aligner.parts[3].placed);
    EXPECT_FALSE(aligner.known[5]);
    // Every placed part maps its observations onto the shared points.
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t o = 0; o < aligner.parts[k].observations.size(); ++o) {
            const std::vector<double> p = mapped(aligner, k, o);
            const double* X = kShared[aligner.parts[k].observations[o].point];
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(p[i], X[i], 1e-9) << k << " " << o;
        }
}

// Parts at different scales: with fitScale off every transform stays rigid and the difference
// shows as error; with it on the parts fit. The reference (part 1 here) ends at the identity.
TEST(PartAligner, FitScaleAndReference) {
    for (bool fitScale : {false, true}) {
        SCOPED_TRACE(fitScale ? "with scale" : "rigid");
        PartAligner aligner(3, 5);
        aligner.fitScale = fitScale;
        aligner.verbose = 0;
        // Part 1 observes the shared points unchanged, so as the reference its frame is the true
        // common frame.
        const Frame frames[3] = {{{0.1, 0.2, 0.3}, 2.0, {1, 0, 0}},
                                 {{0, 0, 0}, 1.0, {0, 0, 0}},
                                 {{-0.3, 0.1, 0.0}, 0.5, {0, 4, 1}}};
        for (std::size_t k = 0; k < 3; ++k)
            for (std::uint64_t p = 0; p < 5; ++p)
                frames[k].observe(aligner.parts[k], p);
        aligner.run(1);
        // Indices 0, 5, 10 and 15 are the diagonal. This also covers the final step of run, as the
        // reference is refitted along with the others.
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(aligner.parts[1].transform[i], i % 5 == 0 ? 1.0 : 0.0, 1e-12) << i;
        double worst = 0.0;
        for (std::size_t k = 0; k < 3; ++k) {
            ASSERT_TRUE(aligner.parts[k].placed);
            const auto& M = aligner.parts[k].transform;
            for (int c = 0; c < 3; ++c) {
                // The length of a column of the upper 3x3 block is the transform's scale: 0.5, 1
                // and 2 for the three parts when scale is fitted, and 1 for each when it is not.
                const double length = std::sqrt(M[c] * M[c] + M[4 + c] * M[4 + c] + M[8 + c] * M[8 + c]);
                const double scale = fitScale ? 1.0 / frames[k].s : 1.0;
                EXPECT_NEAR(length, scale, 1e-9) << k << " " << c;
            }
            for (std::size_t o = 0; o < 5; ++o) {
                const std::vector<double> p = mapped(aligner, k, o);
                // Part 1 serves as the yardstick. Every part lists its points in the same order,
                // so index o names the same point in both.
                const std::vector<double> q = mapped(aligner, 1, o);
                for (int i = 0; i < 3; ++i)
                    worst = std::max(worst, std::fabs(p[i] - q[i]));
            }
        }
        if (fitScale)
            EXPECT_LT(worst, 1e-9);
        else
            EXPECT_GT(worst, 0.1);
    }
}

}  // namespace
