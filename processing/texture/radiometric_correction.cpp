/*
 * Fits a smooth gain per camera and colour channel so that cameras agree on the colour of shared
 * surface points. Control points are taken from the mesh, tested for visibility in each camera and
 * stored as projection lists, which are then filled with colours from the blurred photos. The
 * estimate alternates between rejecting points with large residuals and solving for gains and
 * point colours, one channel at a time. The projections map links the steps: collecting must come
 * before sampling, and sampling before fitting. The per-camera work runs in parallel and writes to
 * separate slots or lists, while progress and printed marks go through a lock.
 */
#include "processing/texture/radiometric_correction.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>
#include <set>
#include <tuple>

#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "foundation/elapsed.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "numerics/kernels/convolution.h"
#include "numerics/kernels/gaussian_kernel.h"
#include "processing/sfm/sba_rba.h"
#include "processing/texture/texture_blender.h"

namespace {

// Runs body(i) for every camera index on the OpenMP threads, one camera at a time; after the
// first error the remaining iterations do nothing and the error is raised again after the loop.
// report(i, result) runs under one lock.
template <class Body, class Report>
void forEachCamera(std::size_t count, Body body, Report report) {
    ParallelError error;
    std::mutex lock;
    const auto n = static_cast<std::int64_t>(count);
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t i = 0; i < n; ++i) {
        // An OpenMP loop cannot be left with break, so after a failure the remaining iterations
        // are run through without work.
        if (error.failed())
            continue;
        // An exception must not leave the body of an OpenMP loop, as that would end the program.
        // It is stored here and raised again once the threads have joined.
        try {
            const bool result = body(static_cast<std::size_t>(i));
            // Taken after the body has finished, so bodies overlap and only the reports wait for
            // one another. A report that throws is caught below as well, and unwinding releases
            // the lock.
            const std::lock_guard<std::mutex> guard(lock);
            report(result);
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
    }
    rethrowStoredError(error);
}

struct ControlPoint {
    double x, y, z;
};

// The control points the camera sees, in control-point order, with their pixel positions.
void visiblePoints(const MeshModel& model, const Camera& camera, const std::vector<ControlPoint>& points,
                   std::vector<std::int32_t>& seen, std::vector<std::array<float, 2>>& positions) {
    const auto base = camera.base();
    const std::int64_t W = base->width(), H = base->height();
    if (W <= 0 || H <= 0)
        return;
    const Calibration K = base->calibration();
    const matrix4d& T = base->transform();
    image<float> depth(static_cast<uint64_t>(W), static_cast<uint64_t>(H), 1);
    // Returning here or above leaves both lists empty, and the caller then creates no projection
    // list for the camera.
    if (!renderModelDepth(&model, &depth, T, K))
        return;
    // The transform takes camera coordinates to those of the model, so its inverse brings the
    // control points into the camera's frame, where z is the distance along the viewing axis.
    const matrix4d inv = invertMatrix4x4(T);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const ControlPoint& p = points[i];
        double q[4];
        for (int r = 0; r < 4; ++r)
            q[r] = inv(r, 0) * p.x + inv(r, 1) * p.y + inv(r, 2) * p.z + inv(r, 3);
        const vector3d c(q[0] / q[3], q[1] / q[3], q[2] / q[3]);
        // Written as a negation so that a NaN depth is rejected together with points behind the
        // camera. The bounds test on the projection does the same.
        if (!(c.z > 0))
            continue;
        const ImagePoint px = K.project(c);
        if (!(px.u >= 0 && px.u <= W && px.v >= 0 && px.v <= H))
            continue;
        const std::int64_t ix = static_cast<std::int64_t>(px.u), iy = static_cast<std::int64_t>(px.v);
        // The depth is interpolated from this pixel and its right and lower neighbours, so both
        // must exist. With W = 80 the largest accepted ix is 78, which keeps u below 79.
        if (ix + 1 >= W || iy + 1 >= H)
            continue;
        const float d00 = depth.row(iy)[ix], d10 = depth.row(iy)[ix + 1];
        const float d01 = depth.row(iy + 1)[ix], d11 = depth.row(iy + 1)[ix + 1];
        // A zero counts as no depth. Blending it in would pull d towards the camera and give a
        // wrong answer about occlusion, so a point next to an empty pixel is dropped.
        if (d00 == 0 || d10 == 0 || d01 == 0 || d11 == 0)
            continue;
        const double fx = px.u - ix, fy = px.v - iy;
        const double d =
            d00 * (1 - fy) * (1 - fx) + d10 * (1 - fy) * fx + d01 * fy * (1 - fx) + d11 * fy * fx;
        // The point is hidden when the rendered surface lies clearly in front of it. The factor
        // leaves a margin for rounding and interpolation: a point at depth 5 is kept unless the
        // surface is nearer than 4.9995.
        if (c.z * 0.9999 > d)
            continue;
        seen.push_back(static_cast<std::int32_t>(i));
        positions.push_back({static_cast<float>(px.u), static_cast<float>(px.v)});
    }
}

// Bilinear sample of every channel at pixel position (px, py), neighbours clamped to the image.
void samplePixelBilinear(const image<float>& img, double px, double py, float* out) {
    const std::int64_t W = static_cast<std::int64_t>(img.width), H = static_cast<std::int64_t>(img.height);
    const double x0f = std::floor(px), y0f = std::floor(py);
    const double fx = px - x0f, fy = py - y0f;
    // The comparison is done in double before the cast, because casting a value outside the
    // integer's range is undefined. Negative values and NaN give 0. For px = -0.5 both neighbours
    // become column 0, so the result is that column's value whatever the weights.
    auto clampTo = [](double v, std::int64_t size) {
        if (!(v > 0))
            return std::int64_t(0);
        return v >= static_cast<double>(size - 1) ? size - 1 : static_cast<std::int64_t>(v);
    };
    const std::int64_t x0 = clampTo(x0f, W), x1 = clampTo(x0f + 1, W);
    const std::int64_t y0 = clampTo(y0f, H), y1 = clampTo(y0f + 1, H);
    const int C = img.channels;
    for (int c = 0; c < C; ++c)
        out[c] = static_cast<float>((1 - fy) *
                                        ((1 - fx) * img.row(y0)[x0 * C + c] + fx * img.row(y0)[x1 * C + c]) +
                                    fy * ((1 - fx) * img.row(y1)[x0 * C + c] + fx * img.row(y1)[x1 * C + c]));
}

// Normalised position of a projection: x = (px - W/2) / (W/2), y likewise.
std::array<double, 2> normalised(const std::array<float, 2>& position, double W, double H) {
    // In an image 640 wide, px = 0 gives -1, 320 gives 0 and 640 gives 1. The fitted gain
    // polynomials are expressed in these coordinates, so whoever applies a record must normalise
    // in the same way.
    return {(position[0] - W / 2) / (W / 2), (position[1] - H / 2) / (H / 2)};
}

}  // namespace

RadiometricCorrection::RadiometricCorrection() : layout(ChannelLayout::fromPreset(ChannelLayout::RGB)) {
    // Projection values and records are sized by channels, while the photos are requested with
    // layout, so changing one calls for changing the other.
    channels = layout.count;
}

bool RadiometricCorrection::hasCamera(const std::shared_ptr<Camera>& camera) const {
    return corrections.count(camera) != 0;
}

std::vector<ChannelCorrection> RadiometricCorrection::correction(
    const std::shared_ptr<Camera>& camera) const {
    const auto it = corrections.find(camera);
    if (it != corrections.end())
        return it->second;
    return std::vector<ChannelCorrection>(static_cast<std::size_t>(channels));
}

bool RadiometricCorrection::collectControlPoints(const Frame& frame,
                                                 const std::vector<std::shared_ptr<Camera>>& cameras) {
    const auto model = frame.model();
    if (!model)
        return false;
    std::cout << "collecting control points... " << std::flush;
    const auto start = std::chrono::steady_clock::now();
    const double resolution = frame.mosaicResolution(nullptr);
    // Also catches NaN. The resolution sets the cell size, which is a divisor below, so it has to
    // be positive.
    if (!(resolution > 0))
        return false;
    const auto& vertices = model->mesh().vertices;
    // The smallest vertex coordinates become the origin of the cell grid; the first vertex
    // replaces the zeros.
    double lo[3] = {0, 0, 0};
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const double v[3] = {vertices[i].x, vertices[i].y, vertices[i].z};
        for (int a = 0; a < 3; ++a)
            lo[a] = i == 0 ? v[a] : std::min(lo[a], v[a]);
    }
    const double cell = 16 * resolution;
    std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>> used;
    std::vector<ControlPoint> points;
    for (const MeshFace& f : model->mesh().faces) {
        const MeshVertex& A = vertices[f.vertices[0]];
        const MeshVertex& B = vertices[f.vertices[1]];
        const MeshVertex& C = vertices[f.vertices[2]];
        for (int k = 0; k <= 10; ++k)
            for (int i = 0; i <= 10; ++i) {
                // Steps of a tenth in a and b with c >= 0 give 11 + 10 + ... + 1 = 66 samples. On
                // the edge a + b = 1 rounding can make c slightly negative, as for k = 3 and i =
                // 7, and that sample is lost. The first sample has c = 1 and is the face's third
                // corner.
                const double a = 0.1 * k, b = 0.1 * i, c = (1 - a) - b;
                if (c < 0)
                    continue;
                const ControlPoint p{a * A.x + b * B.x + c * C.x, a * A.y + b * B.y + c * C.y,
                                     a * A.z + b * B.z + c * C.z};
                // Measured from the smallest corner the quotients are not negative, apart from
                // rounding, so truncation acts as floor. Without the shift the cells on both sides
                // of zero would merge into one of double width.
                const auto key = std::make_tuple(static_cast<std::int64_t>((p.x - lo[0]) / cell),
                                                 static_cast<std::int64_t>((p.y - lo[1]) / cell),
                                                 static_cast<std::int64_t>((p.z - lo[2]) / cell));
                // The first sample to reach a cell represents it, so the order of the faces
                // decides which point is kept.
                if (used.insert(key).second)
                    points.push_back(p);
            }
    }
    std::cout << "collected " << points.size() << " points in " << secondsSince(start) << " sec" << std::endl;

    // Sized before the loop, so that each thread writes to its own camera's entries and needs no
    // lock.
    std::vector<std::vector<std::int32_t>> seen(cameras.size());
    std::vector<std::vector<std::array<float, 2>>> positions(cameras.size());
    forEachCamera(
        cameras.size(),
        [&](std::size_t i) {
            if (cameras[i])
                visiblePoints(*model, *cameras[i], points, seen[i], positions[i]);
            return true;
        },
        [](bool) {});

    // Renumbers the points without gaps, leaving out those no camera sees. The entries start at
    // -1, seen ones are marked 0, and the marks are then replaced by a running count: with points
    // 0, 3 and 4 of five seen, the result is 0, -1, -1, 1, 2.
    std::vector<std::int32_t> number(points.size(), -1);
    for (const auto& list : seen)
        for (const std::int32_t p : list)
            number[p] = 0;
    pointCount = 0;
    for (std::int32_t& n : number)
        if (n == 0)
            n = static_cast<std::int32_t>(pointCount++);
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // A camera that sees nothing has no entry in projections, which the later steps tell apart
        // from an entry whose photo did not load.
        if (seen[i].empty())
            continue;
        auto list = std::make_shared<ProjectionList>();
        list->channels = static_cast<std::int32_t>(channels);
        list->count = static_cast<std::int32_t>(seen[i].size());
        for (std::size_t k = 0; k < seen[i].size(); ++k) {
            list->points.push_back(number[seen[i][k]]);
            list->positions.push_back(positions[i][k]);
        }
        // Zeros hold the place until sampling. They must not be read as colours, which is why
        // users of the values check sampled first.
        list->values.assign(seen[i].size() * static_cast<std::size_t>(channels), 0.0f);
        projections[cameras[i]] = list;
    }
    return true;
}

bool RadiometricCorrection::sampleCamera(const std::shared_ptr<Camera>& camera) {
    // Runs on several threads at once: the map is only searched here, and the writes go to the
    // list found.
    const auto it = projections.find(camera);
    const auto photo = camera->photo();
    if (it == projections.end() || !photo)
        return false;
    std::unique_ptr<image<float>> img(camera->imageFloat(layout));
    if (!img) {
        std::cout << "Can't load image: " << photo->path() << std::endl;
        return false;
    }
    // The blur makes a sample a local average, so a small misalignment between photos changes it
    // less than it would change a single pixel. It runs in place on the loaded copy.
    const gaussian_kernel kernel(4.0f, 19);
    convolveSeparable(img->data, static_cast<std::ptrdiff_t>(img->stride), img->data,
                      static_cast<std::ptrdiff_t>(img->stride), static_cast<int>(img->width),
                      static_cast<int>(img->height), img->channels, kernel.data(), kernel.size, kernel.data(),
                      kernel.size, true);
    ProjectionList& list = *it->second;
    std::vector<float> sample(static_cast<std::size_t>(img->channels));
    for (std::int32_t k = 0; k < list.count; ++k) {
        // Projected positions have pixel centres at one half, the sampler has them at whole
        // numbers. Position 10.5 thus becomes 10.0 and reads column 10 with full weight.
        samplePixelBilinear(*img, list.positions[k][0] - 0.5, list.positions[k][1] - 0.5, sample.data());
        // Bounded by both counts, so an image with fewer channels leaves the remaining values at
        // zero instead of reading past the sample.
        for (std::int32_t c = 0; c < list.channels && c < img->channels; ++c)
            list.values[static_cast<std::size_t>(k) * list.channels + c] = sample[c];
    }
    // Set last, after all values are in place.
    list.sampled = true;
    return true;
}

bool RadiometricCorrection::sampleImages(const std::vector<std::shared_ptr<Camera>>& cameras,
                                         ProgressCallback* progress) {
    std::cout << "analyzing " << cameras.size() << " images... " << std::flush;
    const auto start = std::chrono::steady_clock::now();
    std::size_t finished = 0;
    // A null camera yields false and is reported with a question mark, like a photo that fails to
    // load.
    forEachCamera(
        cameras.size(), [&](std::size_t i) { return cameras[i] && sampleCamera(cameras[i]); },
        [&](bool sampled) {
            std::cout << (sampled ? "*" : "?") << std::flush;
            // Safe without an atomic because the reports run under the lock of forEachCamera.
            ++finished;
            if (progress)
                progress->progress(static_cast<double>(finished) * 100 / static_cast<double>(cameras.size()));
        });
    if (progress)
        progress->progress(100);
    std::cout << " done in " << secondsSince(start) << " sec" << std::endl;
    return true;
}

namespace {

// The cameras' state during the passes.
struct CameraState {
    const RadiometricCorrection::ProjectionList* list = nullptr;  // sampled lists only
    double W = 0, H = 0;
    std::vector<ChannelCorrection> records;
};

}  // namespace

// Three passes share one scheme: measure the residuals under the current gains, drop points that
// disagree too much, then solve again from the current state. Nothing is written to corrections
// until the passes are over.
bool RadiometricCorrection::estimate(const Frame& frame, const std::vector<std::shared_ptr<Camera>>& cameras,
                                     ProgressCallback* progress) {
    if (!collectControlPoints(frame, cameras))
        return false;
    // A failed photo does not stop the estimate; it shows up below as a list with sampled unset.
    sampleImages(cameras, progress);

    const std::size_t N = static_cast<std::size_t>(pointCount);
    const std::size_t K = static_cast<std::size_t>(channels);
    std::vector<CameraState> state(cameras.size());
    std::vector<double> mean(N * K, 0.0);
    std::vector<std::size_t> seenCount(N, 0);
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        state[i].records.assign(K, ChannelCorrection{});
        const auto it = cameras[i] ? projections.find(cameras[i]) : projections.end();
        if (it == projections.end() || !it->second->sampled)
            continue;
        // A borrowed pointer, valid because projections keeps the list alive and is not changed
        // for the rest of the function.
        state[i].list = it->second.get();
        state[i].W = static_cast<double>(cameras[i]->base()->width());
        state[i].H = static_cast<double>(cameras[i]->base()->height());
        const ProjectionList& list = *state[i].list;
        for (std::int32_t k = 0; k < list.count; ++k) {
            const std::size_t p = static_cast<std::size_t>(list.points[k]);
            ++seenCount[p];
            for (std::size_t c = 0; c < K; ++c)
                mean[p * K + c] += list.values[k * K + c];
        }
    }
    // Points seen only by cameras whose photos did not load have a count of zero; they keep a mean
    // of 0 and are disabled in the first pass.
    for (std::size_t p = 0; p < N; ++p)
        if (seenCount[p] > 0)
            for (std::size_t c = 0; c < K; ++c)
                mean[p * K + c] /= static_cast<double>(seenCount[p]);
    // X holds the current estimate of the point colours and moves with every solve, while mean
    // stays fixed and serves as the prior.
    std::vector<double> X = mean;

    std::cout << "estimating corrections... " << std::endl;
    const auto start = std::chrono::steady_clock::now();
    // Points are never enabled again, so the rejections add up from pass to pass.
    std::vector<bool> enabled(N, true);
    for (int pass = 0; pass < 3; ++pass) {
        // Residuals of the enabled points under the current records.
        std::vector<double> pointSum(N, 0.0);
        std::vector<std::size_t> pointObs(N, 0);
        double total = 0;
        std::size_t observations = 0;
        for (const CameraState& cs : state) {
            if (!cs.list)
                continue;
            for (std::int32_t k = 0; k < cs.list->count; ++k) {
                const std::size_t p = static_cast<std::size_t>(cs.list->points[k]);
                if (!enabled[p])
                    continue;
                const auto xy = normalised(cs.list->positions[k], cs.W, cs.H);
                double s = 0;
                for (std::size_t c = 0; c < K; ++c) {
                    const ChannelCorrection& r = cs.records[c];
                    // The predicted value is exp(gain) times the point's colour plus the offset. A
                    // colour of 100 with a gain exponent of 0.1 predicts about 110.5.
                    const double e = std::exp(r.gainExponent(xy[0], xy[1])) * X[p * K + c] +
                                     r.offset(xy[0], xy[1]) - cs.list->values[k * K + c];
                    s += e * e;
                }
                pointSum[p] += s;
                ++pointObs[p];
                total += s;
                ++observations;
            }
        }
        // Nothing left to fit: the records stay as they are.
        if (observations == 0)
            break;
        const double m = total / static_cast<double>(observations);
        std::size_t disabled = 0;
        for (std::size_t p = 0; p < N; ++p) {
            // Keeps a point while its mean squared error is below nine times the overall one, that
            // is, while its rms error is under three times the average. With m = 4, a point at 36
            // or more goes. Points without observations and those with a NaN error go too.
            if (enabled[p] && !(pointObs[p] > 0 && 9 * m > pointSum[p] / static_cast<double>(pointObs[p])))
                enabled[p] = false;
            disabled += enabled[p] ? 0 : 1;
        }
        // m sums the squared errors of all channels, so dividing by K gives the error per channel.
        std::cout << "disabled " << disabled << " out of " << N << " points (rms error " << std::sqrt(m / K)
                  << ")" << std::endl;
        // The solver's arrays hold enabled points only, so these get consecutive numbers again in
        // each pass and the rest keep -1.
        std::vector<std::int32_t> number(N, -1);
        std::int32_t numbered = 0;
        for (std::size_t p = 0; p < N; ++p)
            if (enabled[p])
                number[p] = numbered++;
        // Blocks only for cameras that observe an enabled point: a block without observations
        // leaves the system singular.
        std::vector<std::int32_t> block(state.size(), -1);
        std::int32_t blocks = 0;
        for (std::size_t i = 0; i < state.size(); ++i) {
            if (!state[i].list)
                continue;
            for (std::int32_t k = 0; k < state[i].list->count; ++k)
                if (enabled[state[i].list->points[k]]) {
                    block[i] = blocks++;
                    break;
                }
        }
        if (numbered == 0 || blocks == 0)
            break;
        // The channels are solved separately but share the points chosen above, since the
        // rejection looks at all channels together.
        for (std::size_t c = 0; c < K; ++c) {
            SBA::RBA rba(SBA::RBA::Settings{1, 1e-6, 50});
            rba.cameras.resize(static_cast<std::size_t>(blocks));
            for (std::size_t i = 0; i < state.size(); ++i)
                if (block[i] >= 0) {
                    SBA::RBA::CameraModel& model = rba.cameras[block[i]];
                    model.fixed = false;
                    model.gain = true;
                    model.offset = false;
                    model.order = 2;
                    // Starts from the result of the previous pass; the first pass starts from the
                    // identity.
                    model.setModel({state[i].records[c]});
                }
            rba.points.resize(static_cast<std::size_t>(numbered));
            for (std::size_t p = 0; p < N; ++p)
                if (number[p] >= 0) {
                    // No camera is fixed, and scaling all colours while lowering all gains to
                    // match would leave the predictions unchanged. The prior pulls the colours
                    // towards their observed means and so settles that common factor.
                    rba.points[number[p]].set(static_cast<float>(X[p * K + c]), 1.0);
                    rba.pointPriors.push_back({number[p], static_cast<float>(mean[p * K + c]), 1.0});
                }
            for (std::size_t i = 0; i < state.size(); ++i) {
                if (block[i] < 0)
                    continue;
                const ProjectionList& list = *state[i].list;
                for (std::int32_t k = 0; k < list.count; ++k) {
                    const std::int32_t p = number[list.points[k]];
                    if (p < 0)
                        continue;
                    const auto xy = normalised(list.positions[k], state[i].W, state[i].H);
                    rba.observations.push_back({block[i], p, xy[0], xy[1], list.values[k * K + c]});
                }
            }
            rba.optimize();
            for (std::size_t i = 0; i < state.size(); ++i)
                if (block[i] >= 0) {
                    state[i].records[c] = rba.cameras[block[i]].model()[0];
                }
            // Disabled points keep their last value, which is not read again.
            for (std::size_t p = 0; p < N; ++p)
                if (number[p] >= 0)
                    X[p * K + c] = rba.points[number[p]].value;
        }
    }
    std::cout << "finished RBA in " << secondsSince(start) << " seconds" << std::endl;
    // A camera whose photo did not load gets no correction.
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const auto it = cameras[i] ? projections.find(cameras[i]) : projections.end();
        // A camera that saw no control point is stored with identity records, so hasCamera is true
        // for it. One that has a list but no sampled photo stays out, and a null camera is
        // skipped.
        if (cameras[i] && (it == projections.end() || it->second->sampled))
            corrections[cameras[i]] = state[i].records;
    }
    return true;
}
