#include "processing/texture/texture_blender.h"

#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "document/chunk.h"
#include "document/image_operations/image_resampling.h"
#include "document/image_operations/image_warp.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "foundation/aside_releases.h"
#include "foundation/elapsed.h"
#include "foundation/parallel_errors.h"
#include "foundation/parallel_loop.h"
#include "foundation/progress.h"
#include "numerics/ordered_reduction.h"
#include "processing/texture/footprint_fill.h"
#include "processing/texture/photo_problems.h"
#include "processing/texture/scan_triangle.h"
#include "processing/texture/view_projector.h"

namespace {

constexpr float kHoleWeight = 0.00001f;

// Bilinear sample of n channels at pixel position (px, py) (pixel centres on integers), the two
// neighbours of each axis clamped to the image; 8-bit samples are scaled to 0..1.
template <class T>
void sampleBilinear(const image<T>& img, double px, double py, float* out, int n) {
    const long long W = static_cast<long long>(img.width), H = static_cast<long long>(img.height);
    const double fx0 = std::floor(px), fy0 = std::floor(py);
    const double fx = px - fx0, fy = py - fy0;
    auto clampTo = [](double v, long long size) {
        if (!(v > 0))
            return 0LL;
        return v >= static_cast<double>(size - 1) ? size - 1 : static_cast<long long>(v);
    };
    const long long x0 = clampTo(fx0, W), x1 = clampTo(fx0 + 1, W);
    const long long y0 = clampTo(fy0, H), y1 = clampTo(fy0 + 1, H);
    const int C = img.channels;
    const T* r0 = img.row(y0);
    const T* r1 = img.row(y1);
    const double scale = std::is_same<T, unsigned char>::value ? 1.0 / 255.0 : 1.0;
    for (int c = 0; c < n; ++c) {
        const double v = (1 - fy) * ((1 - fx) * r0[x0 * C + c] + fx * r0[x1 * C + c]) +
                         fy * ((1 - fx) * r1[x0 * C + c] + fx * r1[x1 * C + c]);
        out[c] = static_cast<float>(v * scale);
    }
}

// The samples of one texel: depth D, resolution weight r, Mosaic weight m, colour c and the
// low-frequency colour L.
struct TexelSample {
    float depth, weight, mosaic;
    float colour[3];
    float low[3];
};

class TexelSampler {
public:
    TexelSampler(const BlendView& view, bool mosaic)
        : view_(view),
          mosaic_(mosaic),
          w_(static_cast<double>(view.calibration.width)),
          h_(static_cast<double>(view.calibration.height)) {}

    void sample(double x, double y, TexelSample& s) const {
        const double px = x * w_ - 0.5, py = y * h_ - 0.5;
        sampleBilinear(*view_.depth, px, py, &s.depth, 1);
        sampleBilinear(*view_.weight, px, py, &s.weight, 1);
        if (view_.photo)
            sampleBilinear(*view_.photo, px, py, s.colour, 3);
        else
            sampleBilinear(*view_.photoFloat, px, py, s.colour, 3);
        if (mosaic_) {
            sampleBilinear(*view_.mosaicWeight, px, py, &s.mosaic, 1);
            if (view_.lowRes)
                sampleBilinear(*view_.lowRes, px / 8, py / 8, s.low, 3);
            else
                sampleBilinear(*view_.lowResFloat, px / 8, py / 8, s.low, 3);
        }
    }

private:
    const BlendView& view_;
    bool mosaic_;
    double w_, h_;
};

// Whether a candidate of value `value` from camera `order` replaces the stored one of value
// `stored` from camera `owner`: better wins; on equal values the camera that comes first in the
// list does, which is what a one-threaded run keeps.
inline bool wins(bool better, bool equal, std::int32_t order, std::int32_t owner) {
    return better || (equal && order < owner);
}

struct TexelTarget {
    float* a;
    std::int32_t* owner;
};

void applyRule(int mode, bool fillHoles, const TexelSample& s, float z, std::int32_t order,
               const TexelTarget& t) {
    const bool occluded = z >= s.depth;
    float r = s.weight;
    float* a = t.a;
    switch (mode) {
        case AverageBlending: {
            if (occluded) {
                if (!fillHoles)
                    return;
                r = std::min(r, kHoleWeight);
            }
            if (r <= 0)
                return;
            for (int k = 0; k < 3; ++k)
                a[k] += r * s.colour[k];
            a[3] += r;
            return;
        }
        case MinBlending:
        case MaxBlending: {
            if (occluded || r <= 0)
                return;
            const float sum = s.colour[0] + s.colour[1] + s.colour[2];
            const float stored = a[0] + a[1] + a[2];
            const bool better = mode == MinBlending ? stored > sum : sum > stored;
            if (a[3] == 0 || wins(better, sum == stored, order, *t.owner)) {
                a[0] = s.colour[0], a[1] = s.colour[1], a[2] = s.colour[2];
                a[3] = 1;
                *t.owner = order;
            }
            return;
        }
        case DisabledBlending: {
            if (occluded) {
                if (!fillHoles)
                    return;
                r = std::min(r, kHoleWeight);
            }
            if (wins(r > a[3], r == a[3] && a[3] > 0, order, *t.owner)) {
                a[3] = r;
                for (int k = 0; k < 3; ++k)
                    a[k] = r * s.colour[k];
                *t.owner = order;
            }
            return;
        }
        case MosaicBlending: {
            float m = s.mosaic;
            if (occluded) {
                if (!fillHoles)
                    return;
                r = std::min(r, kHoleWeight);
                m = std::min(m, kHoleWeight);
            }
            if (wins(r > a[3], r == a[3] && a[3] > 0, order, *t.owner)) {
                for (int k = 0; k < 3; ++k)
                    a[k] = s.colour[k] - s.low[k];
                a[3] = r;
                *t.owner = order;
            }
            if (m > 0) {
                for (int k = 0; k < 3; ++k)
                    a[4 + k] += m * s.low[k];
                a[7] += m;
            }
            return;
        }
        default:
            return;
    }
}

// Cube-face rotations of a panorama, in order: looking along -x, +x, +z, -z, -y, +y.
const double kCubeFaces[6][9] = {
    {0, 0, -1, 0, 1, 0, 1, 0, 0},  {0, 0, 1, 0, 1, 0, -1, 0, 0},   {1, 0, 0, 0, 1, 0, 0, 0, 1},
    {-1, 0, 0, 0, 1, 0, 0, 0, -1}, {-1, 0, 0, 0, 0, -1, 0, -1, 0}, {-1, 0, 0, 0, 0, 1, 0, 1, 0},
};

// The decoding layout: RGB with the chunk's master channel as the colour source.
ChannelLayout decodingLayout(const Camera& camera) {
    ChannelLayout layout = ChannelLayout::fromPreset(ChannelLayout::RGB);
    const auto owner = camera.base()->frameBase();
    if (owner)
        layout.colorSource = owner->masterChannel();
    return layout;
}

// Why the photo did not decode: its file's problem, or a body that does not decode.
std::string decodeProblem(const Photo& photo) {
    const std::string problem = photoProblem(&photo);
    return problem.empty() ? "can't decode image" : problem;
}

std::unique_ptr<image<unsigned char>> decodeMask(const Camera& camera) {
    const auto mask = camera.mask();
    if (!mask)
        return nullptr;
    return std::unique_ptr<image<unsigned char>>(mask->decodeImage());
}

// Gives the memory of [data, data + bytes) back to the system a piece of about pieceBytes at a
// time, with between() called before every piece but the first; the bytes read as zero after. The
// free of an 8192 page's 2 GB of sums takes most of a second at one thread, all of it in the
// kernel, so a cancel is heard between the pieces and the final free has little left to do.
void releaseInPieces(void* data, uint64_t bytes, uint64_t pieceBytes, const std::function<void()>& between) {
    const uint64_t pageBytes = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Whole pages inside the buffer only: the allocator's own words around it stay untouched.
    const std::uintptr_t first = (begin + pageBytes - 1) / pageBytes * pageBytes;
    const std::uintptr_t last = (begin + bytes) / pageBytes * pageBytes;
    const uint64_t piece = std::max(pageBytes, pieceBytes / pageBytes * pageBytes);
    for (std::uintptr_t from = first; from < last; from += piece) {
        if (between && from > first)
            between();
        ::madvise(reinterpret_cast<void*>(from), std::min<uint64_t>(piece, last - from), MADV_DONTNEED);
    }
}

// Hands a decoder's reports to heard, so that a photo's decode is heard between its row blocks.
class HeardReports : public ProgressCallback {
public:
    explicit HeardReports(const std::function<void()>& heard) : heard_(heard) {}
    void progress(double) override { heard_(); }
    void subrange(double, double) override {}
    void status(const char*) override {}

private:
    const std::function<void()>& heard_;
};

// Thrown by a batch's preparation on a thread other than blend()'s once the batch has failed: the
// camera is left, and the stored failure is what the blend raises.
struct LeaveCamera {};

AsideReleases& asideReleases() {
    static AsideReleases releases;
    return releases;
}

// What a blend holds while it runs: on its way out by an exception, handed whole to the blender's
// releaser, so that the seconds its free takes do not hold the caller.
struct BlendHoldings {
    BlendAccumulators acc;
    std::vector<std::shared_ptr<image<float>>> done;
    std::vector<std::uint8_t> footprint;  // of the page whose holes are being filled
};

class ReleasedAsideOnUnwind {
public:
    ReleasedAsideOnUnwind(BlendHoldings& held, const std::function<void(std::function<void()>)>& releaser)
        : held_(held), releaser_(releaser) {}
    ReleasedAsideOnUnwind(const ReleasedAsideOnUnwind&) = delete;
    ReleasedAsideOnUnwind& operator=(const ReleasedAsideOnUnwind&) = delete;
    ~ReleasedAsideOnUnwind() {
        if (std::uncaught_exceptions() <= exceptions_)
            return;
        try {
            auto left = std::make_shared<BlendHoldings>(std::move(held_));
            const std::function<void()> job = [left] {
                left->acc.pages.clear();
                left->acc.owners.clear();
                left->done.clear();
                std::vector<std::uint8_t>().swap(left->footprint);
            };
            if (releaser_)
                releaser_(job);
            else
                TextureBlender::releaseAside(job);
        } catch (...) {
            // Freed here as the stack unwinds.
        }
    }

private:
    BlendHoldings& held_;
    const std::function<void(std::function<void()>)>& releaser_;
    const int exceptions_ = std::uncaught_exceptions();
};

// Fills out (RGBA, the accumulator's size) with the page of an accumulator: colour over weight
// (Mosaic: low-frequency mean plus detail) and alpha 1 where a weight was gathered, all 0
// elsewhere. Rows in parallel, with heard(), when set, called from this thread after about every
// texelsPerReport texels.
void normalisePage(const image<float>& a, image<float>& out, std::uint64_t texelsPerReport,
                   const std::function<void()>& heard) {
    const uint64_t W = a.width, H = a.height;
    const int floats = a.channels;
    const auto rows = static_cast<std::int64_t>(H);
    const auto step =
        static_cast<std::int64_t>(std::max<uint64_t>(1, texelsPerReport / std::max<uint64_t>(W, 1)));
    parallel::parallelForHeard(omp_get_max_threads(), 0, rows, step, heard, [&](std::int64_t y) {
        const float* in = a.row(y);
        float* o = out.row(y);
        for (uint64_t x = 0; x < W; ++x, in += floats, o += 4) {
            const float w = floats == 8 ? in[7] : in[3];
            if (w == 0) {
                o[0] = o[1] = o[2] = o[3] = 0.0f;
            } else if (floats == 8) {
                for (int k = 0; k < 3; ++k)
                    o[k] = in[4 + k] / w + in[k];
                o[3] = 1.0f;
            } else {
                for (int k = 0; k < 3; ++k)
                    o[k] = in[k] / w;
                o[3] = 1.0f;
            }
        }
    });
}

}  // namespace

void TextureBlender::setCorrection(const std::shared_ptr<Camera>& camera,
                                   const std::vector<ChannelCorrection>& list) {
    corrections[camera] = list;
}

void TextureBlender::setCameraPhoto(const std::shared_ptr<Camera>& camera,
                                    const std::shared_ptr<Photo>& photo) {
    substitutePhotos[camera] = photo;
}

std::shared_ptr<image<float>> TextureBlender::page(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= pages.size())
        return nullptr;
    return pages[i];
}

void TextureBlender::awaitAsideReleases(const std::function<void()>& heard) {
    asideReleases().joinAll(heard);
}

void TextureBlender::releaseAside(const std::function<void()>& job) {
    if (!asideReleases().start(job))
        job();
}

TextureBlender::~TextureBlender() {
    if (std::uncaught_exceptions() <= exceptionsAtStart_ ||
        std::none_of(pages.begin(), pages.end(), [](const auto& p) { return p != nullptr; }))
        return;
    try {
        auto left = std::make_shared<std::vector<std::shared_ptr<image<float>>>>(std::move(pages));
        handAside([left] { left->clear(); });
    } catch (...) {
        // Freed here as the stack unwinds.
    }
}

void TextureBlender::handAside(const std::function<void()>& job) const {
    try {
        if (asideReleaser)
            asideReleaser(job);
        else
            releaseAside(job);
    } catch (...) {
        job();
    }
}

void TextureBlender::releasePage(int i, const std::function<void()>& heard) {
    if (i < 0 || static_cast<std::size_t>(i) >= pages.size() || !pages[i])
        return;
    const image<float>& page = *pages[i];
    if (page.buffer)
        releaseInPieces(page.buffer,
                        page.width * page.height * static_cast<uint64_t>(page.channels) * sizeof(float),
                        std::max<uint64_t>(sumFloatsPerReport, 1) * sizeof(float), heard);
    pages[i].reset();
}

bool TextureBlender::visibleFaces(const MeshModel& mesh, const matrix4d& transform,
                                  const Calibration& calibration, const std::vector<bool>& pagePresent,
                                  std::vector<std::int32_t>& out) {
    return ::visibleFaces(mesh, transform, calibration, pagePresent, out);
}

std::unique_ptr<image<unsigned char>> TextureBlender::loadPhotoImage(const Photo& photo,
                                                                     const ChannelLayout& layout,
                                                                     const std::function<void()>& heard) {
    HeardReports reports(heard);
    return std::unique_ptr<image<unsigned char>>(photo.image(layout, nullptr, heard ? &reports : nullptr));
}

std::unique_ptr<image<float>> TextureBlender::loadPhotoImageFloat(const Photo& photo,
                                                                  const ChannelLayout& layout,
                                                                  const std::function<void()>& heard) {
    HeardReports reports(heard);
    return std::unique_ptr<image<float>>(photo.imageFloat(layout, nullptr, heard ? &reports : nullptr));
}

bool TextureBlender::blend(const MeshModel* mesh, const std::vector<std::shared_ptr<Camera>>& cameras,
                           const std::set<int>& pageSet, int width, int height,
                           const std::array<float, 4>& uvBox, ProgressCallback* progress) {
    if (!mesh || mesh->mesh().faces.size() != mesh->texMesh().texFaces.size())
        return false;
    pages.clear();
    if (pageSet.size() != 1)
        std::cout << "rendering " << pageSet.size() << " pages" << std::endl;
    // An empty or all-negative set has no page to fill.
    if (pageSet.empty() || *pageSet.rbegin() < 0)
        return true;
    const int maxPage = *pageSet.rbegin();
    const int floats = mode == MosaicBlending ? 8 : 4;
    // The sums a cancelled blend left freeing on their own thread go before this one takes as much;
    // the wait reports, so that a cancel is heard while they go.
    awaitAsideReleases(progress ? std::function<void()>([progress] { progress->progress(0); })
                                : std::function<void()>());
    BlendHoldings held;
    const ReleasedAsideOnUnwind aside(held, asideReleaser);
    BlendAccumulators& acc = held.acc;
    acc.pages.resize(static_cast<std::size_t>(maxPage) + 1);
    acc.owners.resize(acc.pages.size());
    const uint64_t W = static_cast<uint64_t>(std::max(width, 0)),
                   H = static_cast<uint64_t>(std::max(height, 0));
    const uint64_t piece = std::max<uint64_t>(sumFloatsPerReport, 1);
    for (const int p : pageSet) {
        if (p < 0)
            continue;
        acc.pages[p] = std::make_unique<image<float>>(W, H, floats);
        // An 8192 page's sums are 2 GB: cleared a slice at a time, so that a cancel is heard.
        float* const sums = acc.pages[p]->data;
        const uint64_t length = W * H * static_cast<uint64_t>(floats);
        for (uint64_t from = 0; from < length; from += piece) {
            if (progress && from > 0)
                progress->progress(0);
            std::fill(sums + from, sums + std::min(length, from + piece), 0.0f);
        }
        // Its owners, a quarter of that, are filled the same way.
        if (mode != AverageBlending) {
            std::vector<std::int32_t>& owners = acc.owners[p];
            owners.reserve(W * H);
            while (owners.size() < W * H) {
                if (progress && !owners.empty())
                    progress->progress(0);
                owners.resize(std::min<uint64_t>(W * H, owners.size() + piece), -1);
            }
        }
    }

    const auto start = std::chrono::steady_clock::now();
    contributedCameras = 0;
    unloadedPhotos = 0;
    std::string marks;
    std::vector<bool> pagePresent(acc.pages.size());
    for (std::size_t i = 0; i < pagePresent.size(); ++i)
        pagePresent[i] = acc.pages[i] != nullptr;
    const std::size_t total = cameras.size();
    ParallelError error;
    std::size_t finished = 0;
    // Cameras are prepared in batches as wide as the thread pool (the photos, depth and weights of
    // one batch are held at a time) and folded in list order, each fold split over the texels, so
    // that every texel sees its additions in camera order at any thread count.
    const std::size_t batch = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
    for (std::size_t b0 = 0; b0 < total && !error.failed(); b0 += batch) {
        const std::size_t b1 = std::min(total, b0 + batch);
        std::vector<std::vector<BlendView>> prepared(b1 - b0);
        std::vector<std::string> problems(b1 - b0);
        const auto n = static_cast<std::int64_t>(b1 - b0);
        // Decoding a photo and rendering its depth over a large model take a few tenths of a second
        // each: the cameras this thread prepares report between their stages and the pieces of
        // them, and the other threads leave theirs there once a cancel or failure is stored, so
        // that the batch is not held for the rest of their decoding and rendering.
        const double percentNow = static_cast<double>(finished) * 100 / static_cast<double>(total);
        const std::thread::id caller = std::this_thread::get_id();
        const std::function<void()> preparing = [progress, percentNow, caller, &error] {
            if (std::this_thread::get_id() != caller) {
                if (error.failed())
                    throw LeaveCamera{};
            } else if (progress) {
                progress->progress(percentNow);
            }
        };
        preparing_ = n > 1 || progress ? &preparing : nullptr;
        // A lone camera is prepared outside a parallel region, so that its depth pass uses the threads.
#pragma omp parallel for schedule(dynamic, 1) if (n > 1)
        for (std::int64_t i = 0; i < n; ++i) {
            if (error.failed())
                continue;
            try {
                if (cameras[b0 + i])
                    prepared[i] = prepareCamera(*mesh, cameras[b0 + i], pagePresent, &problems[i]);
            } catch (const LeaveCamera&) {
                // The stored failure is what the blend raises.
            } catch (const std::exception& e) {
                reportException(error, e);
            } catch (...) {
                reportUnknownException(error);
            }
        }
        preparing_ = nullptr;
        for (std::size_t i = 0; i < prepared.size() && !error.failed(); ++i) {
            try {
                // Named here, in camera order, whatever thread prepared the camera.
                if (!problems[i].empty()) {
                    std::cout << photoProblemLine(cameras[b0 + i]->photo().get(), problems[i]) << std::endl;
                    ++unloadedPhotos;
                }
                // A batch's preparation and a fold into a large page take most of a second each
                // under load: a cancel is heard between them.
                if (progress)
                    progress->progress(static_cast<double>(finished) * 100 / static_cast<double>(total));
                bool contributed = false;
                const double percent = static_cast<double>(finished) * 100 / static_cast<double>(total);
                for (const BlendView& view : prepared[i])
                    contributed |= blendView(*mesh, view, uvBox, acc, static_cast<std::int32_t>(b0 + i),
                                             progress, percent);
                prepared[i].clear();
                marks += contributed ? '*' : '?';
                contributedCameras += contributed ? 1 : 0;
                ++finished;
                if (progress)
                    progress->progress(static_cast<double>(finished) * 100 / static_cast<double>(total));
            } catch (const std::exception& e) {
                reportException(error, e);
            } catch (...) {
                reportUnknownException(error);
            }
        }
    }
    rethrowStoredError(error);
    if (progress)
        progress->progress(100);
    std::cout << "blending textures... " << marks << " done in " << secondsSince(start) << " sec"
              << std::endl;

    // Each pass over a finished page (normalising, then for hole filling the footprints and the
    // fill) takes most of a second on a large page: each reports after every block of about
    // finishTexelsPerReport texels, so that a cancel is heard within it. The pages are kept only
    // once all are finished, so that a cancel leaves none.
    std::function<void()> heard;
    if (progress)
        heard = [progress] { progress->progress(100); };
    std::vector<std::shared_ptr<image<float>>>& done = held.done;
    done.resize(static_cast<std::size_t>(maxPage) + 1);
    bool first = true;
    for (const int p : pageSet) {
        if (p < 0)
            continue;
        if (heard && !first)
            heard();
        first = false;
        // Held before it is filled, so that a cancel there hands its 4 GB (at 16384) aside too.
        done[p] = std::make_shared<image<float>>(W, H, 4);
        done[p]->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGBA));
        normalisePage(*acc.pages[p], *done[p], finishTexelsPerReport, heard);
        // Its sums (2 GB for a Mosaic 8192 page) and owners go before the hole filling takes more
        // memory, a piece at a time.
        releaseInPieces(acc.pages[p]->data, W * H * static_cast<uint64_t>(floats) * sizeof(float),
                        piece * sizeof(float), heard);
        acc.pages[p].reset();
        if (!acc.owners[p].empty()) {
            releaseInPieces(acc.owners[p].data(), acc.owners[p].size() * sizeof(std::int32_t),
                            piece * sizeof(std::int32_t), heard);
            std::vector<std::int32_t>().swap(acc.owners[p]);
        }
        // Texels of a face, or a texel beside it that a bilinear lookup on the face's edge reads,
        // that no view reached would show as holes and seams in every render.
        if (fillHoles) {
            if (heard)
                heard();
            held.footprint =
                footprint_fill::faceFootprints(*mesh, p, W, H, uvBox, 1.0, finishTexelsPerReport, heard);
            if (heard)
                heard();
            footprint_fill::fillFootprints(*done[p], held.footprint, finishTexelsPerReport, heard);
            std::vector<std::uint8_t>().swap(held.footprint);
        }
    }
    pages = std::move(done);
    return true;
}

bool TextureBlender::renderCamera(const MeshModel& mesh, const std::shared_ptr<Camera>& camera,
                                  const std::array<float, 4>& uvBox, BlendAccumulators& accumulators,
                                  std::int32_t order) const {
    std::vector<bool> pagePresent(accumulators.pages.size());
    for (std::size_t i = 0; i < pagePresent.size(); ++i)
        pagePresent[i] = accumulators.pages[i] != nullptr;
    bool contributed = false;
    for (const BlendView& view : prepareCamera(mesh, camera, pagePresent))
        contributed |= blendView(mesh, view, uvBox, accumulators, order);
    return contributed;
}

std::vector<BlendView> TextureBlender::prepareCamera(const MeshModel& mesh,
                                                     const std::shared_ptr<Camera>& camera,
                                                     const std::vector<bool>& pagePresent,
                                                     std::string* problem) const {
    std::vector<BlendView> views;
    if (problem)
        problem->clear();
    if (!camera->chunk() || !camera->photo())
        return views;
    const ChannelLayout layout = decodingLayout(*camera);
    const Calibration K = camera->base()->calibration();
    std::string reason;
    if (!K.isPanoramic())
        prepareFrameCamera(mesh, *camera, camera, pagePresent, layout, views, reason);
    else
        preparePanoramaCamera(mesh, *camera, pagePresent, layout, views, reason);
    if (problem)
        *problem = std::move(reason);
    return views;
}

void TextureBlender::prepareFrameCamera(const MeshModel& mesh, const Camera& camera,
                                        const std::shared_ptr<Camera>& key,
                                        const std::vector<bool>& pagePresent, const ChannelLayout& layout,
                                        std::vector<BlendView>& views, std::string& problem) const {
    const Calibration K = camera.base()->calibration();
    const matrix4d& T = camera.base()->transform();
    BlendView view;
    if (!visibleFaces(mesh, T, K, pagePresent, view.visibleFaces) || view.visibleFaces.empty())
        return;
    preparationHeard();
    const auto photo = camera.photo();
    const int f = downscale;
    const std::function<void()> heard = preparationHeardFunction();
    if (photo->imageInfo().sampleType != SampleType::UInt8) {
        auto decoded = loadPhotoImageFloat(*photo, layout, heard);
        if (!decoded) {
            problem = decodeProblem(*photo);
            return;
        }
        if (f != 1)
            decoded = reduceByFactor(*decoded, f);
        if (!decoded)
            return;
        view.photoFloat = std::move(decoded);
    } else {
        std::unique_ptr<image<unsigned char>> decoded;
        const auto substitute = substitutePhotos.find(key);
        if (substitute != substitutePhotos.end() && substitute->second) {
            // Already at the reduced size.
            decoded =
                loadPhotoImage(*substitute->second, ChannelLayout::fromPreset(ChannelLayout::RGB), heard);
            if (!decoded)
                problem = decodeProblem(*substitute->second);
        } else {
            decoded = loadPhotoImage(*photo, layout, heard);
            if (!decoded)
                problem = decodeProblem(*photo);
            else if (f != 1)
                decoded = reduceByFactor(*decoded, f);
        }
        if (!decoded)
            return;
        view.photo = std::move(decoded);
    }
    preparationHeard();
    if (auto mask = decodeMask(camera)) {
        if (f != 1) {
            const uint64_t uf = static_cast<uint64_t>(f);
            mask = resizeImage(mask.get(), (mask->width + uf - 1) / uf, (mask->height + uf - 1) / uf);
        }
        view.mask = std::move(mask);
    }
    const auto correction = corrections.find(key);
    if (correction != corrections.end()) {
        if (view.photo)
            applyChannelCorrection(correction->second, *view.photo);
        else
            applyChannelCorrection(correction->second, *view.photoFloat);
    }
    view.transform = T;
    view.calibration = f != 1 ? reducedCalibration(K, f) : K;
    if (prepareView(mesh, view))
        views.push_back(std::move(view));
}

void TextureBlender::preparePanoramaCamera(const MeshModel& mesh, const Camera& camera,
                                           const std::vector<bool>& pagePresent, const ChannelLayout& layout,
                                           std::vector<BlendView>& views, std::string& problem) const {
    const Calibration K = camera.base()->calibration();
    const matrix4d& T = camera.base()->transform();
    const auto photo = camera.photo();
    std::unique_ptr<image<unsigned char>> photo8;
    std::unique_ptr<image<float>> photoF;
    const std::function<void()> heard = preparationHeardFunction();
    if (photo->imageInfo().sampleType != SampleType::UInt8)
        photoF = loadPhotoImageFloat(*photo, layout, heard);
    else
        photo8 = loadPhotoImage(*photo, layout, heard);
    if (!photo8 && !photoF) {
        problem = decodeProblem(*photo);
        return;
    }
    const auto mask = decodeMask(camera);
    const Calibration face = cubeFaceCalibration(K);
    for (const auto& rows : kCubeFaces) {
        matrix3d R;
        for (int i = 0; i < 9; ++i)
            R[i] = rows[i];
        BlendView view;
        view.transform = multiplyMatrix4x4(T, matrix3x3ToMatrix4x4(R));
        if (!visibleFaces(mesh, view.transform, face, pagePresent, view.visibleFaces) ||
            view.visibleFaces.empty())
            continue;
        if (photo8)
            view.photo = reprojectImage(photo8.get(), T, view.transform, K, face);
        else
            view.photoFloat = reprojectImage(photoF.get(), T, view.transform, K, face);
        if (mask) {
            auto faceMask = reprojectImage(mask.get(), T, view.transform, K, face);
            for (uint64_t y = 0; y < faceMask->height; ++y) {
                unsigned char* row = faceMask->row(y);
                for (uint64_t x = 0; x < faceMask->width * faceMask->channels; ++x)
                    row[x] = row[x] > 128 ? 255 : 0;
            }
            view.mask = std::move(faceMask);
        }
        view.calibration = face;
        if (prepareView(mesh, view))
            views.push_back(std::move(view));
    }
}

bool TextureBlender::renderView(const MeshModel& mesh, BlendView& view, const std::array<float, 4>& uvBox,
                                BlendAccumulators& accumulators, std::int32_t order) const {
    return prepareView(mesh, view) && blendView(mesh, view, uvBox, accumulators, order);
}

bool TextureBlender::prepareView(const MeshModel& mesh, BlendView& view) const {
    const uint64_t w = view.calibration.width, h = view.calibration.height;
    if ((view.photo && (view.photo->width != w || view.photo->height != h)) ||
        (view.photoFloat && (view.photoFloat->width != w || view.photoFloat->height != h)))
        return false;
    if (!view.photo && !view.photoFloat)
        return false;
    const std::function<void()> heard = preparationHeardFunction();
    if (!renderDepth(mesh, view, heard))
        return false;
    preparationHeard();
    image<float>& r = *view.weight;
    for (uint64_t y = 0; y < h; ++y) {
        float* row = r.row(y);
        if (y == 0 || y + 1 == h) {
            std::fill(row, row + w, -1.0f);
            continue;
        }
        if (w > 0)
            row[0] = row[w - 1] = -1.0f;
    }
    if (view.mask && view.mask->width == w && view.mask->height == h)
        for (uint64_t y = 0; y < h; ++y) {
            const unsigned char* m = view.mask->row(y);
            float* row = r.row(y);
            for (uint64_t x = 0; x < w; ++x)
                if (m[x * view.mask->channels] == 0)
                    row[x] = -1.0f;
        }
    if (mode == MosaicBlending) {
        prepareMosaicWeights(view, heard);
        preparationHeard();
        if (view.photo) {
            auto low = reduceHalf(*reduceHalf(*reduceHalf(*view.photo)));
            low->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
            view.lowRes = std::move(low);
        } else {
            auto low = reduceHalf(*reduceHalf(*reduceHalf(*view.photoFloat)));
            low->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
            view.lowResFloat = std::move(low);
        }
    }
    return true;
}

namespace {

// A clipped triangle in page texels with its attributes (depth, image x and y over the image size)
// and the rows it can reach.
struct PageTriangle {
    texture::ScanVertex<3> v[3];
    std::int32_t page;
    long long row0, row1;  // [row0, row1)
};

// Faces clipped per pass of a fold: bounds the triangle list held at a time.
constexpr std::int64_t kFoldFaces = 16384;

}  // namespace

bool TextureBlender::blendView(const MeshModel& mesh, const BlendView& view,
                               const std::array<float, 4>& uvBox, BlendAccumulators& accumulators,
                               std::int32_t order, ProgressCallback* progress, double percent) const {
    const auto& uvFaces = mesh.texMesh().texFaces;
    if (mesh.mesh().faces.size() != uvFaces.size())
        return false;
    const Calibration& K = view.calibration;
    ViewProjector projector(mesh, view.transform, K);
    projector.uvBox = uvBox;
    projector.backFaceTest = true;
    projector.subdivisionThreshold =
        (static_cast<double>(K.width) + static_cast<double>(K.height)) * 0.01 * 0.5;
    const double w = static_cast<double>(K.width), h = static_cast<double>(K.height);
    const TexelSampler sampler(view, mode == MosaicBlending);
    long long rows = 0, width = 1;
    for (const auto& page : accumulators.pages)
        if (page) {
            rows = std::max(rows, static_cast<long long>(page->height));
            width = std::max(width, static_cast<long long>(page->width));
        }
    const bool parallel = !omp_in_parallel() && omp_get_max_threads() > 1;
    const int threads = parallel ? omp_get_max_threads() : 1;
    // Row bands only divide the work: every texel is written by its own band's walk of the
    // triangles in face order, so it sees the same sequence of updates at any band count.
    const long long bands = std::max<long long>(1, std::min<long long>(4LL * threads, rows));

    const auto faceCount = static_cast<std::int64_t>(view.visibleFaces.size());
    std::array<std::vector<PageTriangle>, kReductionSlabs> slabs;
    std::vector<const PageTriangle*> inBlock;
    std::vector<double> rowCover;
    std::vector<long long> blockEnds;
    for (std::int64_t f0 = 0; f0 < faceCount; f0 += kFoldFaces) {
        const std::int64_t chunk = std::min(kFoldFaces, faceCount - f0);
        // Clipping in slabs of faces, each slab's triangles in face order.
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
        for (std::int64_t s = 0; s < kReductionSlabs; ++s) {
            std::vector<PageTriangle>& out = slabs[static_cast<std::size_t>(s)];
            out.clear();
            const auto range = slabRange(chunk, kReductionSlabs, s);
            if (range.first == range.second)
                continue;
            ViewProjector local = projector;
            ClippedFace clipped;
            for (std::int64_t i = f0 + range.first; i < f0 + range.second; ++i) {
                const std::int32_t f = view.visibleFaces[static_cast<std::size_t>(i)];
                const std::int32_t p = uvFaces[f].page;
                if (p < 0 || static_cast<std::size_t>(p) >= accumulators.pages.size() ||
                    !accumulators.pages[p])
                    continue;
                const image<float>& page = *accumulators.pages[p];
                const double W = static_cast<double>(page.width), H = static_cast<double>(page.height);
                local.clipFace(f, clipped);
                for (const auto& tri : clipped.triangles) {
                    PageTriangle t;
                    t.page = p;
                    for (int k = 0; k < 3; ++k) {
                        const ClippedVertex& c = clipped.vertices[tri[k]];
                        t.v[k].x = static_cast<double>(c.s) * W - 0.5;
                        t.v[k].y = static_cast<double>(c.t) * H - 0.5;
                        t.v[k].a[0] = c.z * 0.999;
                        t.v[k].a[1] = c.px / w;
                        t.v[k].a[2] = c.py / h;
                    }
                    const double y0 = std::min({t.v[0].y, t.v[1].y, t.v[2].y});
                    const double y1 = std::max({t.v[0].y, t.v[1].y, t.v[2].y});
                    // Rows the scan can visit (it clamps far-off and non-finite values alike).
                    t.row0 = y0 > 0 ? static_cast<long long>(std::min(y0, 1e18)) : 0;
                    t.row1 = y1 >= 0 ? static_cast<long long>(std::min(y1, 1e18)) + 2 : 0;
                    out.push_back(t);
                }
            }
        }
        // The rows go in blocks of about foldTexelsPerReport texels the chunk's triangles may
        // cover (their bounding boxes, summed per row), with a report before each: a fold of a
        // few large faces over a large page takes seconds, and a chunk's faces may crowd into a
        // few rows of it. Chunks of small faces stay one block.
        blockEnds.clear();
        if (progress) {
            rowCover.assign(static_cast<std::size_t>(rows) + 1, 0.0);
            for (const std::vector<PageTriangle>& slab : slabs)
                for (const PageTriangle& t : slab) {
                    const long long r0 = std::min(t.row0, rows), r1 = std::min(t.row1, rows);
                    if (r0 >= r1)
                        continue;
                    const double x0 = std::min({t.v[0].x, t.v[1].x, t.v[2].x});
                    const double x1 = std::max({t.v[0].x, t.v[1].x, t.v[2].x});
                    const double across = std::min(double(width), std::max(0.0, x1 - x0) + 2);
                    rowCover[static_cast<std::size_t>(r0)] += across;
                    rowCover[static_cast<std::size_t>(r1)] -= across;
                }
            const double limit = double(std::max<std::uint64_t>(foldTexelsPerReport, 1));
            double rowAcross = 0, gathered = 0;
            for (long long r = 0; r < rows; ++r) {
                rowAcross += rowCover[static_cast<std::size_t>(r)];
                if (gathered > 0 && gathered + rowAcross > limit) {
                    blockEnds.push_back(r);
                    gathered = 0;
                }
                gathered += rowAcross;
            }
        }
        if (rows > 0)
            blockEnds.push_back(rows);
        long long b0 = 0;
        for (const long long b1 : blockEnds) {
            if (progress)
                progress->progress(percent);
            const long long block = b1 - b0;
            const long long blockBands = std::max(1LL, std::min(bands, block));
            // The block's triangles in face order, so that its bands walk only those.
            inBlock.clear();
            for (const std::vector<PageTriangle>& slab : slabs)
                for (const PageTriangle& t : slab)
                    if (t.row1 > b0 && t.row0 < b0 + block)
                        inBlock.push_back(&t);
#pragma omp parallel for schedule(dynamic, 1) if (parallel && blockBands > 1)
            for (long long b = 0; b < blockBands; ++b) {
                const long long r0 = b0 + block * b / blockBands, r1 = b0 + block * (b + 1) / blockBands;
                for (const PageTriangle* triangle : inBlock) {
                    const PageTriangle& t = *triangle;
                    if (t.row1 <= r0 || t.row0 >= r1)
                        continue;
                    image<float>& page = *accumulators.pages[t.page];
                    std::int32_t* owners = accumulators.owners.size() > static_cast<std::size_t>(t.page) &&
                                                   !accumulators.owners[t.page].empty()
                                               ? accumulators.owners[t.page].data()
                                               : nullptr;
                    const long long W = static_cast<long long>(page.width);
                    const long long H = static_cast<long long>(page.height);
                    texture::scanTriangle(
                        t.v[0], t.v[1], t.v[2], W, r0, std::min(r1, H),
                        [&](long long col, long long row, const double* a) {
                            TexelSample s;
                            sampler.sample(a[1], a[2], s);
                            const std::size_t texel = static_cast<std::size_t>(row * W + col);
                            TexelTarget target{page.row(row) + col * page.channels,
                                               owners ? owners + texel : nullptr};
                            applyRule(mode, fillHoles, s, static_cast<float>(a[0]), order, target);
                        });
                }
            }
            b0 = b1;
        }
    }
    return true;
}
