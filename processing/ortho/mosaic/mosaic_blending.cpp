#include "processing/ortho/mosaic/mosaic_blending.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>

#include "document/chunk.h"
#include "document/images/stored_images.h"
#include "document/records/camera.h"
#include "foundation/elapsed.h"
#include "foundation/imageio/channel_mapping.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "numerics/kernels/binomial_halving.h"
#include "processing/ortho/mosaic/uv_mesh.h"
#include "processing/texture/photo_problems.h"

namespace {

vector3d cameraCentre(const matrix4d& T) {
    return {T(0, 3) / T(3, 3), T(1, 3) / T(3, 3), T(2, 3) / T(3, 3)};
}

// Rᵀ·(v − c): a model point in camera coordinates.
vector3d toCamera(const matrix3d& R, const vector3d& c, const vector3f& v) {
    const double dx = v.x - c.x, dy = v.y - c.y, dz = v.z - c.z;
    return {R(0, 0) * dx + R(1, 0) * dy + R(2, 0) * dz, R(0, 1) * dx + R(1, 1) * dy + R(2, 1) * dz,
            R(0, 2) * dx + R(1, 2) * dy + R(2, 2) * dz};
}

vector3d unitOrZero(const vector3d& v) {
    const double len = std::sqrt(dot(v, v));
    return len < 1e-20 ? vector3d() : (1.0 / len) * v;
}

// The colour layout of the photos: the output layout without a valid alpha role.
ChannelLayout colourLayoutOf(const ChannelLayout& out) {
    ChannelLayout c = out;
    if (c.alpha >= 0 && c.alpha < c.count) {
        c.count -= 1;
        c.alpha = -1;
    }
    return c;
}

// An image of the given size, reusing held's buffer when it already has that size: a fresh
// buffer of a photo's size costs more in page faults than the work done in it.
std::unique_ptr<image<float>>& sizedImage(std::unique_ptr<image<float>>& held, uint64_t width,
                                          uint64_t height, int channels) {
    if (!held || held->width != width || held->height != height || held->channels != channels ||
        held->stride != width * static_cast<uint64_t>(channels))
        held = std::make_unique<image<float>>(width, height, channels);
    return held;
}

// One camera in preparation, with the buffers it keeps for the next camera of its slot.
struct CameraSlot {
    BlendCamera camera;
    std::unique_ptr<image<float>> halves[2];  // intermediate levels of the coarse copy

    // Frees what belongs to the camera and keeps the buffers.
    void release() {
        camera.mask.reset();
        camera.colorFloat.reset();
        camera.colorByte.reset();
        camera.reducedByte.reset();
        camera.faces = std::vector<uint32_t>();
    }
};

// The coarse copy: levels halvings of the photo (a copy of it for none), through the slot's
// buffers.
void reduceCameraPhoto(CameraSlot& slot, int levels) {
    const image<float>& photo = *slot.camera.colorFloat;
    if (levels <= 0) {
        slot.camera.reducedFloat = std::make_unique<image<float>>(photo);
        return;
    }
    const image<float>* from = &photo;
    for (int i = 0; i < levels; ++i) {
        const int64_t w = binomial_halving::halvedLength(static_cast<int64_t>(from->width));
        const int64_t h = binomial_halving::halvedLength(static_cast<int64_t>(from->height));
        image<float>& to = *sizedImage(i + 1 == levels ? slot.camera.reducedFloat : slot.halves[i % 2],
                                       static_cast<uint64_t>(w), static_cast<uint64_t>(h), from->channels);
        binomial_halving::halve(from->data, static_cast<std::ptrdiff_t>(from->stride),
                                static_cast<int64_t>(from->width), static_cast<int64_t>(from->height),
                                from->channels, to.data, static_cast<std::ptrdiff_t>(to.stride), true);
        from = &to;
    }
}

// Loads, corrects and prepares one camera into its slot; false when it cannot contribute, with
// the reason in problem when its photo did not load.
// heard() runs between the stages (each a good part of a second on a large photo beside a busy
// program), where a cancel may be thrown.
bool prepareCamera(CameraSlot& slot, const Camera& camera, const BlendRequest& request,
                   const ChannelLayout& colour, size_t frameIndex, int bands, std::string& problem,
                   const std::function<void()>& heard) {
    BlendCamera& bc = slot.camera;
    const auto& base = camera.base();
    bc.transform = base->transform();
    bc.calibration = base->calibration();
    bc.faces = selectVisibleFaces(*request.mesh, bc.transform, bc.calibration);
    if (bc.faces.empty())
        return false;
    heard();
    const auto chunk = camera.chunk();
    if (!chunk || !chunk->frameAt(frameIndex))
        return false;
    bc.colorFloat.reset(camera.imageFloat(colour));
    if (!bc.colorFloat) {
        const auto photo = camera.photo();
        if (photo) {
            problem = photoProblem(photo.get());
            if (problem.empty())
                problem = "can't decode image";
        }
        return false;
    }
    const auto correction = request.colorCorrections.find(base);
    if (correction != request.colorCorrections.end())
        applyChannelCorrection(correction->second, *bc.colorFloat);
    heard();
    if (const auto mask = camera.mask())
        bc.mask.reset(mask->decodeImage());
    if (bc.colorFloat->width != bc.calibration.width || bc.colorFloat->height != bc.calibration.height)
        return false;
    if (blendCapacityFor(bands) == 0)
        return false;
    heard();
    renderCameraBuffers(bc, *request.mesh, request.upDirection);
    heard();
    if (request.blendingMode == MosaicBlending)
        reduceCameraPhoto(slot, request.mosaicReduction);
    return true;
}

// The output row r: colour k = sum_k / total weight (plus the detail in mosaic mode), coverage
// in channel bands when there are more channels.
void normalizeMosaicRow(const image<float>& acc, int mode, int bands, uint64_t r, uint64_t width,
                        int channels, float* out) {
    for (uint64_t c = 0; c < width; ++c) {
        const float* P = acc.row(r) + c * acc.channels;
        float* o = out + c * channels;
        const float w = P[bands + 1];
        const float coverage = w != 0 ? 1.0f : 0.0f;
        for (int k = 0; k < bands && k < channels; ++k) {
            float value = 0;
            if (w != 0) {
                value = P[1 + k] / w;
                if (mode == MosaicBlending)
                    value += P[bands + 2 + k];
            }
            o[k] = value;
        }
        for (int k = bands; k < channels; ++k)
            o[k] = k == bands ? coverage : 0.0f;
    }
}

// normalizeMosaic into the output's sample type row by row, each row converted as
// convertImageChannels converts a float image of the output layout, without the whole float tile.
template <class T>
std::unique_ptr<image<T>> normalizedTile(const image<float>& acc, int mode, int bands,
                                         const ChannelLayout& layout) {
    const uint64_t W = acc.width;
    const int64_t H = static_cast<int64_t>(acc.height);
    const int channels = layout.count;
    image<float> probe(1, 1, channels);
    probe.setChannelLayout(layout);
    ChannelMapping mapping;
    mapping.build(probe.channelLayout(), layout);
    auto out = std::make_unique<image<T>>(W, acc.height, channels);
    out->setChannelLayout(layout);
#pragma omp parallel
    {
        std::vector<float> row(static_cast<size_t>(W * channels));
#pragma omp for schedule(static)
        for (int64_t r = 0; r < H; ++r) {
            normalizeMosaicRow(acc, mode, bands, static_cast<uint64_t>(r), W, channels, row.data());
            mapping.convert(row.data(), out->row(static_cast<uint64_t>(r)), static_cast<size_t>(W));
        }
    }
    return out;
}

}  // namespace

std::vector<uint32_t> selectVisibleFaces(const UVMesh& mesh, const matrix4d& transform,
                                         const Calibration& calibration) {
    const matrix3d R = rotationWithoutScale(transform);
    const vector3d C = cameraCentre(transform);
    const bool frameType = !calibration.isPanoramic();
    const double W = static_cast<double>(calibration.width), H = static_cast<double>(calibration.height);
    std::vector<uint32_t> faces;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        double x0 = DBL_MAX, y0 = DBL_MAX, x1 = -DBL_MAX, y1 = -DBL_MAX;
        bool keep = true;
        for (int k = 0; k < 3 && keep; ++k) {
            const vector3d p = toCamera(R, C, mesh.vertices[mesh.faces[f].vertices[k]].position);
            if (frameType && p.z <= 0) {
                keep = false;
                break;
            }
            const ImagePoint q = calibration.project(p);
            x0 = std::min(x0, q.u), x1 = std::max(x1, q.u);
            y0 = std::min(y0, q.v), y1 = std::max(y1, q.v);
        }
        if (keep && !(x0 > W || y0 > H || x1 < 0 || y1 < 0))
            faces.push_back(static_cast<uint32_t>(f));
    }
    return faces;
}

void renderCameraBuffers(BlendCamera& camera, const UVMesh& mesh, const double upDirection[3]) {
    const Calibration& cal = camera.calibration;
    const uint64_t W = cal.width, H = cal.height;
    sizedImage(camera.depth, W, H, 1);
    sizedImage(camera.weight, W, H, 1);
    std::fill(camera.depth->data, camera.depth->data + W * H, FLT_MAX);
    std::fill(camera.weight->data, camera.weight->data + W * H, -1.0f);

    const vector3d d(static_cast<float>(upDirection[0]), static_cast<float>(upDirection[1]),
                     static_cast<float>(upDirection[2]));
    const matrix3d R = rotationWithoutScale(camera.transform);
    const vector3d C = cameraCentre(camera.transform);
    const double f = 0.5 * (cal.fx + cal.fy);
    const double hw = 0.5 * static_cast<double>(W), hh = 0.5 * static_cast<double>(H);
    const bool frameType = !cal.isPanoramic();

    for (uint32_t index : camera.faces) {
        const auto& face = mesh.faces[index];
        vector3d pos[3];
        for (int k = 0; k < 3; ++k) {
            const vector3f& p = mesh.vertices[face.vertices[k]].position;
            pos[k] = {p.x, p.y, p.z};
        }
        const vector3d n = unitOrZero(cross(pos[1] - pos[0], pos[2] - pos[0]));
        mosaic::ScanVertex<2> corner[3];
        bool keep = true;
        double x0 = DBL_MAX, y0 = DBL_MAX, x1 = -DBL_MAX, y1 = -DBL_MAX;
        for (int k = 0; k < 3 && keep; ++k) {
            const vector3d w = unitOrZero(C - pos[k]);
            const vector3d p = toCamera(R, C, mesh.vertices[face.vertices[k]].position);
            const ImagePoint q = cal.project(p);
            double depth;
            if (frameType) {
                if (p.z <= 0) {
                    keep = false;
                    break;
                }
                depth = p.z;
            } else {
                depth = std::sqrt(dot(p, p));
            }
            const double bx = (q.u - hw) / hw, by = (q.v - hh) / hh;
            double weight = std::max(0.0, 1 - bx * bx) * std::max(0.0, 1 - by * by) * f / depth;
            vector3d np = n;
            vector3d k3 = cross(w, d);
            if (dot(k3, k3) > 1.1920929e-7) {
                k3 = unitOrZero(k3);
                np = n - dot(k3, n) * k3;
            }
            const double dn = dot(d, np);
            if (dn > 1.1920928955078125e-7)
                weight *= std::min(1.0, std::max(0.0, dot(w, np) / dn));
            corner[k].x = q.u - 0.5;
            corner[k].y = q.v - 0.5;
            corner[k].a[0] = depth;
            corner[k].a[1] = weight;
            x0 = std::min(x0, corner[k].x), x1 = std::max(x1, corner[k].x);
            y0 = std::min(y0, corner[k].y), y1 = std::max(y1, corner[k].y);
        }
        if (!keep || x0 > static_cast<double>(W) || y0 > static_cast<double>(H) || x1 < 0 || y1 < 0)
            continue;
        rasterizeCameraDepth(corner[0], corner[1], corner[2], *camera.depth, *camera.weight);
    }

    // Border and masked pixels never weigh: bilinear samples fade out toward them.
    image<float>& wt = *camera.weight;
    const image<unsigned char>* mask = camera.mask.get();
    const bool useMask = mask && mask->width == W && mask->height == H;
    if (useMask)
        for (uint64_t r = 0; r < H; ++r) {
            float* row = wt.row(r);
            const unsigned char* m = mask->row(r);
            const uint64_t step = static_cast<uint64_t>(mask->channels);
            for (uint64_t c = 0; c < W; ++c)
                if (m[c * step] == 0)
                    row[c] = -1.0f;
        }
    if (W > 0 && H > 0) {
        std::fill(wt.row(0), wt.row(0) + W, -1.0f);
        std::fill(wt.row(H - 1), wt.row(H - 1) + W, -1.0f);
        for (uint64_t r = 0; r < H; ++r)
            wt.row(r)[0] = wt.row(r)[W - 1] = -1.0f;
    }
}

std::unique_ptr<image<float>> renderTileElevation(const UVMesh& mesh, uint64_t width, uint64_t height,
                                                  const double first[2], const double second[2]) {
    auto elevation = std::make_unique<image<float>>(width, height, 1);
    std::fill(elevation->data, elevation->data + width * height, -FLT_MAX);
    const double sx = static_cast<double>(width) / (second[0] - first[0]);
    const double sy = static_cast<double>(height) / (second[1] - first[1]);
    const int64_t count = static_cast<int64_t>(mesh.faces.size());
#pragma omp parallel for schedule(static) if (count >= 1024)
    for (int64_t f = 0; f < count; ++f) {
        mosaic::ScanVertex<1> v[3];
        for (int k = 0; k < 3; ++k) {
            const vector3f& m = mesh.vertices[mesh.faces[f].vertices[k]].mapped;
            v[k].x = sx * (m.x - first[0]) - 0.5;
            v[k].y = sy * (m.y - first[1]) - 0.5;
            v[k].a[0] = m.z;
        }
        rasterizeElevation(v[0], v[1], v[2], *elevation);
    }
    return elevation;
}

void normalizeMosaic(const image<float>& acc, int mode, int bands, image<float>& out) {
    const int64_t H = static_cast<int64_t>(out.height);
#pragma omp parallel for schedule(static)
    for (int64_t r = 0; r < H; ++r)
        normalizeMosaicRow(acc, mode, bands, static_cast<uint64_t>(r), out.width, out.channels,
                           out.row(static_cast<uint64_t>(r)));
}

template <class T>
std::unique_ptr<image<T>> blendMosaic(const BlendRequest& request,
                                      const std::vector<std::shared_ptr<Camera>>& cameras, size_t frameIndex,
                                      uint64_t width, uint64_t height, const double first[2],
                                      const double second[2], ProgressCallback* progress,
                                      size_t* contributed) {
    const ChannelLayout outLayout = request.channelLayout;
    const ChannelLayout colour = colourLayoutOf(outLayout);
    const int bands = colour.count;
    const int mode = request.blendingMode;
    const int accChannels = mode == MosaicBlending ? 2 * bands + 3 : bands + 2;

    // The accumulator is written once, by rows on all threads: its pages are new, and faulting
    // them in costs more than the zeros.
    image<float> acc(width, height, accChannels);
    ProgressCallbackAdaptor adaptor(progress, 0, 100, false);
    adaptor.progress(0);
    const auto elevation =
        request.mesh ? renderTileElevation(*request.mesh, width, height, first, second) : nullptr;
    adaptor.progress(0);
    const int64_t rows = static_cast<int64_t>(height);
#pragma omp parallel for schedule(static)
    for (int64_t r = 0; r < rows; ++r) {
        float* P = acc.row(static_cast<uint64_t>(r));
        std::fill(P, P + width * accChannels, 0.0f);
        if (elevation) {
            const float* e = elevation->row(static_cast<uint64_t>(r));
            for (uint64_t c = 0; c < width; ++c)
                P[c * accChannels] = e[c];
        }
    }

    const size_t total = cameras.size();
    const auto start = std::chrono::steady_clock::now();
    std::string marks;
    size_t blended = 0;

    BlendSettings settings;
    settings.mode = mode;
    settings.fillHoles = request.fillHoles != 0;
    settings.level = request.mosaicReduction;
    ParallelError error;
    size_t done = 0;
    // Between the stages of each camera the preparing thread counts a step, and the calling
    // thread (thread 0 of the team) reports once for every step of any thread: between its own
    // stages and, once no camera of the batch is left for it, while it waits for the others', so
    // that a cancel is heard while other threads still decode and render. The others leave their
    // camera once a cancel or failure is stored, so that the batch is not held for the rest of
    // their decoding and rendering. The count of reports depends on the cameras alone.
    struct LeaveCamera {};
    std::mutex stepMutex;  // guards steps and prepared
    std::condition_variable stepped;
    int64_t steps = 0, reported = 0;  // reported: of the calling thread
    int64_t prepared = 0;             // cameras of the batch done with, whatever their outcome
    const auto report = [&] {
        adaptor.progress(100.0 * static_cast<double>(done) / static_cast<double>(total));
    };
    // On the calling thread: a report for every step counted and not yet reported.
    const auto reportSteps = [&] {
        int64_t counted;
        {
            std::lock_guard<std::mutex> lock(stepMutex);
            counted = steps;
        }
        for (; reported < counted; ++reported)
            report();
    };
    const std::function<void()> heard = [&] {
        if (omp_get_thread_num() != 0 && error.failed())
            throw LeaveCamera{};
        {
            std::lock_guard<std::mutex> lock(stepMutex);
            ++steps;
        }
        if (omp_get_thread_num() == 0)
            reportSteps();
        else
            stepped.notify_all();
    };
    // A camera's blend over a large tile takes seconds on a loaded thread: it reports between its
    // bands of rows.
    const std::function<void()> blendHeard = [&] {
        adaptor.progress(100.0 * static_cast<double>(done) / static_cast<double>(total));
    };
    // Cameras are prepared in batches as wide as the thread pool (the photos and maps of one batch
    // are held at a time) and folded in list order.
    const size_t batch = static_cast<size_t>(std::max(1, omp_get_max_threads()));
    std::vector<CameraSlot> slots(std::min(batch, total));
    for (size_t b0 = 0; b0 < total && !error.failed(); b0 += batch) {
        const size_t b1 = std::min(total, b0 + batch);
        enum : uint8_t { kSkipped = 0, kReady = 1, kFailed = 2 };
        std::vector<uint8_t> ready(b1 - b0, kSkipped);
        std::vector<std::string> problems(b1 - b0);
        const int64_t n = static_cast<int64_t>(b1 - b0);
        prepared = 0;
#pragma omp parallel
        {
#pragma omp for schedule(dynamic, 1) nowait
            for (int64_t i = 0; i < n; ++i) {
                if (!error.failed()) {
                    try {
                        const auto& camera = cameras[b0 + i];
                        if (camera && request.mesh)
                            ready[i] = prepareCamera(slots[i], *camera, request, colour, frameIndex, bands,
                                                     problems[i], heard);
                    } catch (const LeaveCamera&) {
                        // The stored error is what the tile throws.
                    } catch (const std::exception& e) {
                        reportException(error, e);
                        ready[i] = kFailed;
                    } catch (...) {
                        reportUnknownException(error);
                        ready[i] = kFailed;
                    }
                }
                {
                    std::lock_guard<std::mutex> lock(stepMutex);
                    ++prepared;
                }
                stepped.notify_all();
            }
            if (omp_get_thread_num() == 0 && progress) {
                try {
                    std::unique_lock<std::mutex> lock(stepMutex);
                    while (!error.failed()) {
                        stepped.wait(lock,
                                     [&] { return error.failed() || steps > reported || prepared == n; });
                        if (error.failed() || steps == reported)
                            break;
                        lock.unlock();
                        reportSteps();
                        lock.lock();
                    }
                } catch (const std::exception& e) {
                    reportException(error, e);
                } catch (...) {
                    reportUnknownException(error);
                }
            }
        }
        for (size_t i = 0; i < ready.size(); ++i) {
            if (ready[i] == kFailed)
                marks += '?';
            if (error.failed())
                continue;
            try {
                // Named here, in camera order, whatever thread prepared the camera.
                if (!problems[i].empty())
                    std::cout << photoProblemLine(cameras[b0 + i]->photo().get(), problems[i]) << std::endl;
                if (ready[i] == kReady)
                    blendCameraFacesForBands(bands, settings, request.mesh.get(), &acc, first[0], first[1],
                                             second[0], second[1], slots[i].camera,
                                             progress ? blendHeard : std::function<void()>());
                slots[i].release();
                marks += ready[i] == kReady ? '*' : '?';
                blended += ready[i] == kReady ? 1 : 0;
                ++done;
                adaptor.progress(100.0 * static_cast<double>(done) / static_cast<double>(total));
            } catch (const std::exception& e) {
                reportException(error, e);
            } catch (...) {
                reportUnknownException(error);
            }
        }
    }
    rethrowStoredError(error);
    adaptor.progress(100);
    std::cout << "blending " << total << " images... " << marks << " done in " << secondsSince(start)
              << " sec" << std::endl;
    if (contributed)
        *contributed = blended;

    return normalizedTile<T>(acc, mode, bands, outLayout);
}

template std::unique_ptr<image<unsigned char>> blendMosaic<unsigned char>(
    const BlendRequest&, const std::vector<std::shared_ptr<Camera>>&, size_t, uint64_t, uint64_t,
    const double[2], const double[2], ProgressCallback*, size_t*);
template std::unique_ptr<image<unsigned short>> blendMosaic<unsigned short>(
    const BlendRequest&, const std::vector<std::shared_ptr<Camera>>&, size_t, uint64_t, uint64_t,
    const double[2], const double[2], ProgressCallback*, size_t*);
template std::unique_ptr<image<float>> blendMosaic<float>(const BlendRequest&,
                                                          const std::vector<std::shared_ptr<Camera>>&, size_t,
                                                          uint64_t, uint64_t, const double[2],
                                                          const double[2], ProgressCallback*, size_t*);
