/*
 * Checks the adaptors against in-memory doubles that record forwarded percents or serve two points
 * and count resets. Progress goes through single, chained and null-target adaptors. The stream
 * test reads past the end, then restarts, reusing one pair of output arrays so that stray writes
 * show.
 */
#include "processing/poisson/solver_adaptors.h"

#include <gtest/gtest.h>

#include <vector>

namespace poisson6 {
namespace {

class RecordingProgress : public Progress {
public:
    std::vector<double> reports;
    void report(double percent) override { reports.push_back(percent); }
};

class RecordingSink : public PoissonProgressInterface {
public:
    std::vector<double> reports;
    void progress(double percent) override { reports.push_back(percent); }
};

TEST(ProgressAdaptorTest, MapsIntoItsRange) {
    RecordingProgress parent;
    ProgressAdaptor adaptor(&parent, 10, 75);
    adaptor.report(50);
    adaptor.report(0);
    adaptor.report(100);
    EXPECT_EQ(parent.reports, std::vector<double>({42.5, 10, 75}));

    // Adaptors chain, and without a target nothing is passed on.
    ProgressAdaptor inner(&adaptor, 0, 50);
    // inner maps 100 to 50, which adaptor maps to 42.5, so parent gets its fourth report.
    inner.report(100);
    EXPECT_EQ(parent.reports.back(), 42.5);
    ProgressAdaptor detached(nullptr, 10, 75);
    detached.report(50);
    EXPECT_EQ(parent.reports.size(), 4u);

    RecordingSink sink;
    PoissonProgressAdaptor forward(&sink);
    forward.report(12.25);
    EXPECT_EQ(sink.reports, std::vector<double>({12.25}));
    PoissonProgressAdaptor silent(nullptr);
    // Nothing to compare here: the call must simply return without dereferencing the null target.
    silent.report(12.25);
}

class TwoPointSource : public PoissonPointStreamInterface {
public:
    int next = 0;
    int resets = 0;
    void reset() override {
        next = 0;
        ++resets;
    }
    bool nextPoint(float point[3], float normal[3], unsigned char colour[3]) override {
        // Writes its outputs even at the end, which the adaptor must not pass on.
        for (int a = 0; a < 3; ++a) {
            point[a] = -1;
            normal[a] = -1;
            colour[a] = 255;
        }
        // next counts the points handed out, so a third call fails and leaves it at 2 until reset.
        if (next == 2) {
            return false;
        }
        ++next;
        for (int a = 0; a < 3; ++a) {
            // next is already incremented, so the first point is (0.1, 1.1, 2.1) with normal (0,
            // 0, 1).
            point[a] = next * 0.1f + a;
            normal[a] = a == 2 ? next : 0;
        }
        return true;
    }
};

TEST(PoissonPointStreamAdaptorTest, ForwardsPointsAndLeavesOutputsAtTheEnd) {
    TwoPointSource source;
    PoissonPointStreamAdaptor adaptor(&source);
    float p[3], n[3];
    ASSERT_TRUE(adaptor.readPoint(p, n));
    EXPECT_EQ(p[0], 0.1f);
    EXPECT_EQ(p[2], 2.1f);
    EXPECT_EQ(n[2], 1.0f);
    ASSERT_TRUE(adaptor.readPoint(p, n));
    EXPECT_EQ(p[0], 0.2f);
    EXPECT_FALSE(adaptor.readPoint(p, n));
    // p still holds the second point; reading straight into it would have left the source's -1.
    EXPECT_EQ(p[0], 0.2f);
    EXPECT_EQ(n[2], 2.0f);

    adaptor.restart();
    EXPECT_EQ(source.resets, 1);
    ASSERT_TRUE(adaptor.readPoint(p, n));
    EXPECT_EQ(p[0], 0.1f);
}

}  // namespace
}  // namespace poisson6
