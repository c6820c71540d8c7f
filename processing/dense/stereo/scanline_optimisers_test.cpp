#include "processing/dense/stereo/scanline_optimisers.h"

#include <gtest/gtest.h>

#include <vector>

#include "processing/dense/stereo/stereo_test_support.h"

namespace {

// Exact costs of a disparity step: 0 at the true label, 30 elsewhere, over a smooth image (every
// step costs P f = 20 to jump, cheaper than staying wrong).
struct StepScene {
    int width = 40, height = 6, L = 16;
    std::vector<std::uint8_t> image;
    std::vector<std::uint16_t> volume;
    std::vector<int> truth;  // per column

    StepScene(int leftLabel, int rightLabel) : image(width * height, 100), volume(width * height * L, 30) {
        for (int u = 0; u < width; ++u)
            truth.push_back(u < width / 2 ? leftLabel : rightLabel);
        for (int t = 0; t < height; ++t)
            for (int u = 0; u < width; ++u)
                volume[(t * width + u) * L + truth[u]] = 0;
    }
};

template <typename Opt>
void configure(Opt& opt, const StepScene& s) {
    opt.setImage(s.image.data(), s.width, s.height, 1);
    opt.setLabelRange(4, 4);
    opt.allocate(s.width);
}

TEST(ScanlineOptimisers, RecoverAStep) {
    struct Step {
        int left, right;
    };
    // A falling step needs no occluded pixel; the rising one occludes pixels for the three-state
    // programme, which is therefore run on the falling one only.
    for (const Step step : {Step{9, 3}, Step{3, 9}}) {
        SCOPED_TRACE(::testing::Message() << step.left << " -> " << step.right);
        const StepScene s(step.left, step.right);
        const int pixels = s.width * s.height;
        std::vector<float> so(pixels, -1), rdp(pixels, -1), dp(pixels, -1);
        std::vector<std::int32_t> margins(pixels), ordp(pixels, -1);
        StereoOptSO optSO(10, 5, 2);
        configure(optSO, s);
        optSO.run(0, 0, s.width, s.height, s.volume.data(), so.data());
        StereoOptRDP optRDP(10, 5, 2, 15);
        configure(optRDP, s);
        optRDP.run(0, 0, s.width, s.height, s.volume.data(), rdp.data(), margins.data());
        StereoOptORDP optORDP(10, 5, 2, 15);
        configure(optORDP, s);
        optORDP.run(0, 0, s.width, s.height, s.volume.data(), ordp.data());
        StereoOptDP optDP(10, 5, 2, 8);
        configure(optDP, s);
        optDP.run(0, 0, s.width, s.height, s.volume.data(), dp.data());
        for (int t = 0; t < s.height; ++t) {
            for (int u = 0; u < s.width; ++u) {
                const int i = t * s.width + u;
                const float truth = static_cast<float>(s.truth[u]);
                ASSERT_EQ(so[i], truth) << u << "," << t;
                ASSERT_EQ(rdp[i], truth) << u << "," << t;
                ASSERT_EQ(ordp[i], s.truth[u]) << u << "," << t;
                if (step.left > step.right) {
                    ASSERT_EQ(dp[i], truth) << u << "," << t;
                }
            }
        }
    }
}

// Where the costs do not tell labels apart, the margin stays below the confidence margin and the
// row dynamic programming gives label 0; the orthogonal one too.
TEST(ScanlineOptimisers, AmbiguousPixelsGetLabelZero) {
    StepScene s(6, 6);
    for (int t = 0; t < s.height; ++t)
        for (int l = 0; l < s.L; ++l)
            s.volume[(t * s.width + 30) * s.L + l] = l == 6 || l == 7 ? 0 : 30;  // column 30: 6 or 7
    std::vector<float> rdp(s.width * s.height);
    std::vector<std::int32_t> margins(rdp.size()), ordp(rdp.size());
    for (int margin : {1, 0}) {
        SCOPED_TRACE(margin);
        StereoOptRDP optRDP(10, 5, 0, margin);  // f = 0: no smoothness, so column 30 stays undecided
        configure(optRDP, s);
        optRDP.run(0, 0, s.width, s.height, s.volume.data(), rdp.data(), margins.data());
        EXPECT_EQ(margins[30], 0);
        EXPECT_EQ(margins[29], 30);
        EXPECT_EQ(rdp[30], margin == 1 ? 0.0f : 6.0f);
        EXPECT_EQ(rdp[29], 6.0f);
        StereoOptORDP optORDP(10, 5, 0, margin + 1);
        configure(optORDP, s);
        optORDP.run(0, 0, s.width, s.height, s.volume.data(), ordp.data());
        EXPECT_EQ(ordp[30], 0);
        EXPECT_EQ(ordp[29], 6);
    }
}

}  // namespace
