#include "numerics/geometry/robust_two_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "numerics/geometry/two_view_test_scene.h"
#include "numerics/random.h"

namespace {

enum class Member { Ransac7, Lmeds, Ransac5, Ransac5Rays };

const char* name(Member m) {
    switch (m) {
        case Member::Ransac7:
            return "ransacFundamentalSevenPoint";
        case Member::Lmeds:
            return "lmedsFundamental";
        case Member::Ransac5:
            return "ransacEssentialFivePoint";
        default:
            return "ransacEssentialFivePointRays";
    }
}

// Correspondences of a scene with a share of them replaced by random outliers
// that miss their epipolar lines by far. Fundamental members work in pixels
// (f = 800, principal point 0), essential members in normalised coordinates.
struct Data {
    Member member;
    double trueModel[9];
    std::vector<double> a, b;
    std::vector<unsigned char> inlier;
    double threshold;
    int n;
};

bool passesTrue(const double* M, const double* a, const double* b, double t) {
    double l[3], m[3];
    for (int r = 0; r < 3; ++r) {
        l[r] = M[3 * r] * a[0] + M[3 * r + 1] * a[1] + M[3 * r + 2] * a[2];
        m[r] = M[r] * b[0] + M[3 + r] * b[1] + M[6 + r] * b[2];
    }
    const double e = b[0] * l[0] + b[1] * l[1] + b[2] * l[2];
    return e * e < t * t * (l[0] * l[0] + l[1] * l[1]) && e * e < t * t * (m[0] * m[0] + m[1] * m[1]);
}

Data makeData(Member member, int n, double outlierShare, unsigned seed) {
    std::mt19937 rng(seed);
    const TwoViewScene s = makeTwoViewScene(rng, n);
    Data d;
    d.member = member;
    d.n = n;
    const bool rays = member == Member::Ransac5Rays;
    const bool pixels = member == Member::Ransac7 || member == Member::Lmeds;
    const double scale = pixels ? 800.0 : 1.0;
    d.threshold = pixels ? 1.0 : 1.0 / 800.0;
    for (int k = 0; k < 9; ++k)
        d.trueModel[k] = s.E[k];
    if (pixels)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                d.trueModel[3 * i + j] /= (i < 2 ? scale : 1.0) * (j < 2 ? scale : 1.0);
    std::uniform_real_distribution<double> u(-0.4, 0.4), unit(0.0, 1.0);
    const int dim = rays ? 3 : 2;
    for (int i = 0; i < n; ++i) {
        double a[3], b[3];
        for (int k = 0; k < 3; ++k) {
            a[k] = rays ? s.r1[3 * i + k] : (k < 2 ? scale * s.x1[2 * i + k] : 1.0);
            b[k] = rays ? s.r2[3 * i + k] : (k < 2 ? scale * s.x2[2 * i + k] : 1.0);
        }
        const bool in = unit(rng) >= outlierShare;
        while (!in) {
            // A random second point, kept only when it misses the line by far.
            b[0] = scale * u(rng);
            b[1] = scale * u(rng);
            b[2] = 1.0;
            if (!passesTrue(d.trueModel, a, b, 5 * d.threshold))
                break;
        }
        d.inlier.push_back(in);
        d.a.insert(d.a.end(), a, a + dim);
        d.b.insert(d.b.end(), b, b + dim);
    }
    return d;
}

int run(Member m, double* M, const Data& d, int n, unsigned char* mask, double t, double p) {
    switch (m) {
        case Member::Ransac7:
            return ransacFundamentalSevenPoint(M, d.a.data(), d.b.data(), n, mask, t, p);
        case Member::Lmeds:
            return lmedsFundamental(M, d.a.data(), d.b.data(), n, mask, t, p);
        case Member::Ransac5:
            return ransacEssentialFivePoint(M, d.a.data(), d.b.data(), n, mask, t, t, p);
        default:
            return ransacEssentialFivePointRays(M, d.a.data(), d.b.data(), n, mask, t, t, p);
    }
}

const Member kMembers[] = {Member::Ransac7, Member::Lmeds, Member::Ransac5, Member::Ransac5Rays};

TEST(RobustTwoView, FindsEveryInlierAmongThirtyPercentOutliers) {
    for (Member m : kMembers) {
        const Data d = makeData(m, 200, 0.3, 41);
        seedRandom15(1234);
        double M[9] = {};
        std::vector<unsigned char> mask(d.n, 7);
        const int count = run(m, M, d, d.n, mask.data(), d.threshold, 0.99);
        int trueInliers = 0;
        for (unsigned char in : d.inlier)
            trueInliers += in;
        EXPECT_EQ(count, trueInliers) << name(m);
        EXPECT_EQ(mask, d.inlier) << name(m);
        EXPECT_LT(distanceUpToScale(M, d.trueModel), 1e-6) << name(m);
    }
}

// The draws of `trials` samples of s distinct indices below n, replayed.
void replaySamples(int trials, int s, int n) {
    for (int t = 0; t < trials; ++t) {
        int idx[7];
        for (int k = 0; k < s; ++k) {
            bool repeated;
            do {
                idx[k] = random15() % n;
                repeated = false;
                for (int j = 0; j < k; ++j)
                    repeated = repeated || idx[j] == idx[k];
            } while (repeated);
        }
    }
}

TEST(RobustTwoView, TrialCountFollowsConfidence) {
    struct Case {
        Member member;
        double outliers;
        double confidence;
        int trials;
        int sampleSize;
    };
    const Case cases[] = {
        {Member::Ransac7, 0.0, 0.99, 1, 7},  // clean data: the first model takes all
        {Member::Ransac5, 0.0, 0.99, 1, 5},      {Member::Lmeds, 0.0, 0.99, 1, 7},
        {Member::Ransac7, 0.3, 0.0, 500, 7},  // p = 0 and p = 1 keep the limit
        {Member::Ransac5Rays, 0.3, 1.0, 500, 5},
    };
    for (const Case& c : cases) {
        const Data d = makeData(c.member, 60, c.outliers, 43);
        seedRandom15(99);
        double M[9];
        const int count = run(c.member, M, d, d.n, nullptr, d.threshold, c.confidence);
        if (c.outliers == 0.0) {
            EXPECT_EQ(count, d.n) << name(c.member);
        }
        const int next = random15();
        seedRandom15(99);
        replaySamples(c.trials, c.sampleSize, d.n);
        EXPECT_EQ(next, random15()) << name(c.member) << " should run " << c.trials << " trials";
    }
}

// The epipolar lines of a correspondence under M: l = M·a in the second view,
// m = Mᵀ·b in the first.
void epipolarLines(const double* M, const double* a, const double* b, double* l, double* m) {
    for (int r = 0; r < 3; ++r) {
        l[r] = M[3 * r] * a[0] + M[3 * r + 1] * a[1] + M[3 * r + 2] * a[2];
        m[r] = M[r] * b[0] + M[3 + r] * b[1] + M[6 + r] * b[2];
    }
}

// A group of correspondences miss their lines by a larger distance in one view than
// in the other. With one threshold between the two distances they are inliers only
// when each view gets the threshold meant for it.
TEST(RobustTwoView, EssentialThresholdsBelongToTheirViews) {
    for (Member member : {Member::Ransac5, Member::Ransac5Rays}) {
        SCOPED_TRACE(name(member));
        Data d = makeData(member, 60, 0.0, 53);
        const int dim = member == Member::Ransac5Rays ? 3 : 2;
        auto get = [&](const std::vector<double>& v, int i, double* q) {
            for (int k = 0; k < 3; ++k)
                q[k] = k < dim ? v[dim * i + k] : 1.0;
        };
        // The distances r/|m| and r/|l| (first two components) share the residual
        // r = bᵀ·l, so their ratio |l|/|m| is fixed by where the point lies, a
        // little above or below 1. Take the points of the side with more of them.
        std::vector<double> ratio(d.n);
        int above = 0, below = 0;
        for (int i = 0; i < d.n; ++i) {
            double a[3], b[3], l[3], m[3];
            get(d.a, i, a);
            get(d.b, i, b);
            epipolarLines(d.trueModel, a, b, l, m);
            ratio[i] = std::hypot(l[0], l[1]) / std::hypot(m[0], m[1]);  // d1 / d2
            above += ratio[i] > 1.1;
            below += ratio[i] < 1 / 1.1;
        }
        const bool firstLarger = above > below;
        ASSERT_GE(std::max(above, below), 5) << "too few points with distinct distances";

        // Shift each of them across its second-view line by twice the usual
        // threshold, in alternating directions so that no other model explains them.
        double smallMax = 0.0, largeMin = HUGE_VAL, largeMax = 0.0;
        for (int i = 0; i < d.n; ++i) {
            if (!(firstLarger ? ratio[i] > 1.1 : ratio[i] < 1 / 1.1))
                continue;
            double a[3], b[3], l[3], m[3];
            get(d.a, i, a);
            get(d.b, i, b);
            epipolarLines(d.trueModel, a, b, l, m);
            const double shift = (i % 2 ? 2.0 : -2.0) * d.threshold / std::hypot(l[0], l[1]);
            d.b[dim * i] += shift * l[0];
            d.b[dim * i + 1] += shift * l[1];
            get(d.b, i, b);
            epipolarLines(d.trueModel, a, b, l, m);
            const double r = std::fabs(b[0] * l[0] + b[1] * l[1] + b[2] * l[2]);
            const double d1 = r / std::hypot(m[0], m[1]), d2 = r / std::hypot(l[0], l[1]);
            smallMax = std::fmax(smallMax, std::fmin(d1, d2));
            largeMin = std::fmin(largeMin, std::fmax(d1, d2));
            largeMax = std::fmax(largeMax, std::fmax(d1, d2));
        }
        ASSERT_LT(smallMax, largeMin);

        // The view with the smaller distances gets a threshold between the two
        // kinds, the other view one above both. Without a confidence every trial
        // runs, so a model taking every correspondence is found when there is one.
        const double between = std::sqrt(smallMax * largeMin), loose = 2.0 * largeMax;
        const double t1 = firstLarger ? loose : between, t2 = firstLarger ? between : loose;
        for (bool swapped : {false, true}) {
            SCOPED_TRACE(swapped ? "thresholds swapped" : "thresholds as meant");
            seedRandom15(5);
            double E[9];
            std::vector<unsigned char> mask(d.n);
            const double first = swapped ? t2 : t1, second = swapped ? t1 : t2;
            const int count = member == Member::Ransac5
                                  ? ransacEssentialFivePoint(E, d.a.data(), d.b.data(), d.n, mask.data(),
                                                             first, second, 0.0)
                                  : ransacEssentialFivePointRays(E, d.a.data(), d.b.data(), d.n, mask.data(),
                                                                 first, second, 0.0);
            if (swapped) {
                EXPECT_LT(count, d.n);
            } else {
                EXPECT_EQ(count, d.n);
                EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), d.n) << "correspondences marked";
            }
        }
    }
}

TEST(RobustTwoView, DegenerateInputsLeaveTheOutputsAlone) {
    for (Member m : kMembers) {
        const Data d = makeData(m, 40, 0.0, 47);
        double M[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
        std::vector<unsigned char> mask(d.n, 3);
        // Seven correspondences are too few, even for the seven-point members.
        EXPECT_EQ(run(m, M, d, 7, mask.data(), d.threshold, 0.99), 0) << name(m);
        // With a zero threshold nothing passes the strict test.
        EXPECT_EQ(run(m, M, d, d.n, mask.data(), 0.0, 0.99), 0) << name(m);
        for (unsigned char v : mask)
            EXPECT_EQ(v, 3) << name(m);
        if (m != Member::Lmeds) {  // least median of squares keeps its selected model
            for (double v : M)
                EXPECT_EQ(v, 5.0) << name(m);
        }
    }
}

}  // namespace
