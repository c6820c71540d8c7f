#include "processing/features/harris.h"

#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "numerics/kernels/convolution.h"
#include "numerics/kernels/filter_kernels.h"
#include "numerics/kernels/gaussian_kernel.h"

Harris::Harris(int reductionFactor, float threshold, float k)
    : factor_(reductionFactor < 1 ? 1 : reductionFactor), k_(k), threshold_(threshold) {}

bool Harris::detect(const float* samples, std::ptrdiff_t rowStride, std::uint64_t width, std::uint64_t height,
                    FeatureSet& out) {
    if (!samples || width > static_cast<std::uint64_t>(INT_MAX) ||
        height > static_cast<std::uint64_t>(INT_MAX))
        return false;
    imageWidth_ = static_cast<int>(width);
    imageHeight_ = static_cast<int>(height);
    const int w = imageWidth_ / factor_, h = imageHeight_ / factor_;
    workingWidth_ = w;
    workingHeight_ = h;
    out.clear();
    out.width = static_cast<std::uint64_t>(w);
    out.height = static_cast<std::uint64_t>(h);
    if (w == 0 || h == 0)
        return true;

    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<float> image(n), ix(n), iy(n), xx(n), xy(n), yy(n);
    // Every e-th sample, as the corner pyramid's first octave takes them, so that working sample
    // i sits on image pixel i e and the mapping back below holds exactly.
    if (!decimateImage(samples, rowStride, image.data(), w, static_cast<std::uint64_t>(w) * factor_,
                       static_cast<std::uint64_t>(h) * factor_, 1, factor_))
        return false;
    // The single-precision column form on every processor: the choice must not change the bits.
    const bool sse = true;
    const float diff[3] = {-0.5f, 0.0f, 0.5f};
    const float box[3] = {1.0f / 3, 1.0f / 3, 1.0f / 3};
    if (!convolveSeparable(image.data(), w, ix.data(), w, w, h, 1, diff, 3, box, 3, sse) ||
        !convolveSeparable(image.data(), w, iy.data(), w, w, h, 1, box, 3, diff, 3, sse))
        throw std::bad_alloc();
    multiplyImages(ix.data(), w, ix.data(), w, xx.data(), w, w, h);
    multiplyImages(ix.data(), w, iy.data(), w, xy.data(), w, w, h);
    multiplyImages(iy.data(), w, iy.data(), w, yy.data(), w, w, h);
    const gaussian_kernel g(2.4f, 0);
    for (std::vector<float>* product : {&xx, &xy, &yy})
        if (!convolveSeparable(product->data(), w, product->data(), w, w, h, 1, g.data(), g.size, g.data(),
                               g.size, sse))
            throw std::bad_alloc();

    // The response overwrites the first derivative image.
    float* response = ix.data();
    const float s = 1.12f * 1.12f;
    for (std::size_t i = 0; i < n; ++i) {
        const float a = s * xx[i], b = s * yy[i], c = s * xy[i];
        response[i] = a * b - c * c - k_ * (a + b) * (a + b);
    }
    if (!findCorners(response, w, h, out))
        return false;
    const float G = static_cast<float>(factor_);
    Keypoint* k = out.keypoints();
    for (std::uint64_t i = 0; i < out.size(); ++i) {
        k[i].x = (k[i].x - 0.5f) * G + 0.5f;
        k[i].y = (k[i].y - 0.5f) * G + 0.5f;
        k[i].size *= G;
    }
    return true;
}

bool Harris::findCorners(const float* R, int w, int h, FeatureSet& out) const {
    auto at = [&](int x, int y) { return R[static_cast<std::ptrdiff_t>(y) * w + x]; };
    for (int r = 1; r < h - 2; r += 2)
        for (int c = 1; c < w - 2; c += 2) {
            int best = 0;
            float N = at(c, r);
            for (int i = 1; i < 4; ++i) {
                const float v = at(c + (i & 1), r + (i >> 1));
                if (v > N) {
                    N = v;
                    best = i;
                }
            }
            if (N < threshold_)
                continue;
            const int cx = c + (best & 1), ry = r + (best >> 1);
            // Not below any of the five samples of its 3 x 3 window outside the block.
            bool peak = true;
            for (int y = ry - 1; y <= ry + 1 && peak; ++y)
                for (int x = cx - 1; x <= cx + 1; ++x) {
                    const bool inBlock = x >= c && x <= c + 1 && y >= r && y <= r + 1;
                    if (!inBlock && at(x, y) > N) {
                        peak = false;
                        break;
                    }
                }
            if (!peak)
                continue;
            const float dx1 = (at(cx + 1, ry) - at(cx - 1, ry)) * 0.5f;
            const float dy1 = (at(cx, ry + 1) - at(cx, ry - 1)) * 0.5f;
            const float dxx = at(cx - 1, ry) + at(cx + 1, ry) - 2.0f * N;
            const float dyy = at(cx, ry - 1) + at(cx, ry + 1) - 2.0f * N;
            const float dxy =
                (at(cx + 1, ry + 1) - at(cx - 1, ry + 1) - at(cx + 1, ry - 1) + at(cx - 1, ry - 1)) * 0.25f;
            const float det = dxx * dyy - dxy * dxy;
            if (det == 0.0f)
                continue;
            const float dx = (dxy * dy1 - dyy * dx1) / det;
            const float dy = (dxy * dx1 - dxx * dy1) / det;
            if (std::fabs(dx) > 1.0f || std::fabs(dy) > 1.0f)
                continue;
            Keypoint k;
            k.x = static_cast<float>(cx) + dx + 0.5f;
            k.y = static_cast<float>(ry) + dy + 0.5f;
            k.size = 2.4f;
            k.orientation = -1.0f;
            k.response = N;
            k.octave = 0;
            k.layer = 1;
            k.classId = 0;
            if (!out.append(k, nullptr))
                return false;
        }
    return true;
}

bool Harris::detectBytes(const unsigned char* samples, std::ptrdiff_t rowStride, std::uint64_t width,
                         std::uint64_t height, FeatureSet& out) {
    if (!samples || width == 0 || height == 0 || height > SIZE_MAX / width)
        return false;
    std::vector<float> copy(width * height);
    for (std::uint64_t r = 0; r < height; ++r) {
        const unsigned char* s = samples + static_cast<std::ptrdiff_t>(r) * rowStride;
        float* d = copy.data() + r * width;
        for (std::uint64_t c = 0; c < width; ++c)
            d[c] = s[c] / 255.0f;
    }
    return detect(copy.data(), static_cast<std::ptrdiff_t>(width), width, height, out);
}
