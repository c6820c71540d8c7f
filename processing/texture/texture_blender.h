// Texture pages of a UV-mapped mesh filled with colour from the photos of aligned cameras. Every
// camera is rendered on its own: the mesh is rasterised into the camera's image for a depth image
// and a per-pixel resolution weight, then every face the camera sees is rasterised in the UV space
// of its page and each covered texel takes the photo's colour at its projection through the texel
// rule of the blending mode. After all cameras the accumulators are normalised into RGBA pages.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "camera/channel_correction.h"
#include "foundation/image.h"
#include "numerics/matrix.h"
#include "processing/texture/blending_mode.h"

class Camera;
class MeshModel;
class Photo;
class ProgressCallback;

// One camera's (or one cube face's) prepared image data. Exactly one of the two photos is present
// in a finished view.
struct BlendView {
    std::shared_ptr<image<unsigned char>> mask;  // one channel, 0 marks a pixel to ignore
    std::shared_ptr<image<float>> photoFloat;    // RGB, when the photo's samples are not 8-bit
    std::shared_ptr<image<float>> lowResFloat;   // Mosaic only: photoFloat halved three times
    std::shared_ptr<image<unsigned char>> photo;
    std::shared_ptr<image<unsigned char>> lowRes;
    // Camera-space z of the nearest surface, 3.4028235e38 where there is none.
    std::shared_ptr<image<float>> depth;
    // Pixels per unit of surface length across the view ray; -1 where there is no surface or the
    // pixel is invalid.
    std::shared_ptr<image<float>> weight;
    std::shared_ptr<image<float>> mosaicWeight;  // Mosaic only
    matrix4d transform;                          // camera to world
    Calibration calibration;
    std::vector<std::int32_t> visibleFaces;

    BlendView();
};

// Per requested page the accumulator and, for the replacing rules, the index of the camera whose
// colour a texel holds, so that equal values resolve to the earlier camera whatever order the
// views arrive in. Folds into one set of accumulators run one after another; each splits its texels
// over the threads itself.
struct BlendAccumulators {
    std::vector<std::unique_ptr<image<float>>> pages;  // null for pages not requested
    std::vector<std::vector<std::int32_t>> owners;
};

class TextureBlender {
public:
    std::int32_t mode = MosaicBlending;
    // Occluded samples still contribute with a weight capped at 0.00001, filling texels that no
    // camera sees directly; texels of a face's footprint, and the ring of texels within one texel
    // of it, that no view reached at all then take the colour of the nearest covered texel
    // (footprint_fill), so a page has no transparent texel where a face samples it.
    bool fillHoles = false;
    // Photos are reduced by this integer factor before blending.
    std::int32_t downscale = 1;
    // Texels a fold's faces may cover (their boxes on the page) between two reports: a fold of a
    // few large faces over a large page takes seconds (a 2048 page's Mosaic fold from a 12 MP
    // photo, one block of four million texels, ran 0.8 s on a loaded core), so its rows go in
    // blocks of about this many. Tests lower it; the pages do not depend on it.
    std::uint64_t foldTexelsPerReport = std::uint64_t(1) << 20;
    // Texels of a finished page's passes (normalising, footprints, hole filling) between two
    // reports: each pass over an 8192 page takes most of a second. Tests lower it; the pages do
    // not depend on it.
    std::uint64_t finishTexelsPerReport = std::uint64_t(1) << 20;
    // Floats of a page's sums, and entries of its owners, cleared as the blend starts and given
    // back once the page is normalised between two reports: an 8192 page's sums are 2 GB, which
    // take seconds to clear and most of a second to free at one thread. Tests lower it; the pages
    // do not depend on it.
    std::uint64_t sumFloatsPerReport = std::uint64_t(1) << 24;
    // Runs the free of the sums, owners and part-finished pages a failed or cancelled blend leaves
    // (several GB for a large page, seconds at one thread), so that the blend's exception reaches
    // its caller at once. Empty: a thread of its own, joined as the next blend starts and as the
    // process ends (awaitAsideReleases). A set one gets the job and must run it once.
    std::function<void(std::function<void()>)> asideReleaser;
    // Waits for the releases that blends left to their own threads; heard, when set, is called
    // between short waits meanwhile (a cancel thrown there leaves the releases running).
    static void awaitAsideReleases(const std::function<void()>& heard = {});
    // Runs job on a thread of the releases awaitAsideReleases waits for (in place when no thread
    // starts), as a cancelled blend's default releaser does.
    static void releaseAside(const std::function<void()>& job);
    std::map<std::shared_ptr<Camera>, std::vector<ChannelCorrection>> corrections;
    // Decoded instead of the camera's photo; must already be reduced by the downscale factor.
    std::map<std::shared_ptr<Camera>, std::shared_ptr<Photo>> substitutePhotos;
    std::vector<std::shared_ptr<image<float>>> pages;
    std::size_t contributedCameras = 0;  // cameras that blended into some page
    std::size_t unloadedPhotos = 0;      // cameras whose photo did not load

    TextureBlender() = default;
    // Left by an exception (a cancel while the pages are converted or encoded), hands the finished
    // pages still held (4 GB for a 16384 page) to the releaser, as a cancelled blend does.
    ~TextureBlender();
    // Runs job through asideReleaser (the default one when empty), in place if that fails.
    void handAside(const std::function<void()>& job) const;

    void setCorrection(const std::shared_ptr<Camera>& camera, const std::vector<ChannelCorrection>& list);
    void setCameraPhoto(const std::shared_ptr<Camera>& camera, const std::shared_ptr<Photo>& photo);

    // Blends the pages of pageSet (negative indices ignored) at width x height texels; uvBox is
    // umin, vmin, umax, vmax. Prints "rendering N pages" for N != 1; then, in camera order, one
    // line per camera whose photo does not load (photoProblemLine: its path and the reason, "can't
    // decode image" when the header reads); then one line "blending textures... " with one "*"
    // (contributed) or "?" per camera and " done in S sec", printed whole once every camera is
    // done, so that no other line runs into it. contributedCameras and unloadedPhotos count the
    // cameras of the last blend. False only for a missing mesh or unequal face and UV-face counts
    // (before printing anything). An exception of a camera (a cancel included) is raised again
    // after the loop, leaving no pages and no "blending textures... " line; one raised by a report
    // of the passes over the finished pages leaves no pages either.
    bool blend(const MeshModel* mesh, const std::vector<std::shared_ptr<Camera>>& cameras,
               const std::set<int>& pageSet, int width, int height, const std::array<float, 4>& uvBox,
               ProgressCallback* progress);
    // The RGBA float page i of the last blend; null when i was not requested.
    std::shared_ptr<image<float>> page(int i) const;
    // Gives page i's memory back to the system sumFloatsPerReport floats at a time, with heard()
    // (may be empty) before every piece but the first, and drops the page from `pages`; its floats read as
    // zero to any other holder. An 8192 page is 1 GB, whose free takes a fraction of a second.
    void releasePage(int i, const std::function<void()>& heard);

    // One camera: true when at least one of its views was blended. order breaks ties between
    // cameras (the lower wins).
    bool renderCamera(const MeshModel& mesh, const std::shared_ptr<Camera>& camera,
                      const std::array<float, 4>& uvBox, BlendAccumulators& accumulators,
                      std::int32_t order) const;
    // The camera's views ready to fold (decoded, corrected, with depth and weights), one for a frame
    // camera, up to six cube faces for a panorama; empty when it sees none of the present pages or
    // its photo cannot be used; then problem, when given, holds the reason a photo did not load
    // (empty for the other causes). Safe to run for several cameras at once.
    std::vector<BlendView> prepareCamera(const MeshModel& mesh, const std::shared_ptr<Camera>& camera,
                                         const std::vector<bool>& pagePresent,
                                         std::string* problem = nullptr) const;
    // Prepares and folds a view whose photo, mask, transform, calibration and visible faces are set.
    bool renderView(const MeshModel& mesh, BlendView& view, const std::array<float, 4>& uvBox,
                    BlendAccumulators& accumulators, std::int32_t order) const;
    // Depth, resolution weight (border and masked pixels -1) and, for Mosaic, its weights and the
    // low-frequency photo; false for a photo of another size than the calibration.
    bool prepareView(const MeshModel& mesh, BlendView& view) const;
    // Rasterises the view's visible faces into its depth and resolution-weight images. heard (may
    // be empty) is called from this thread between pieces of the pass; the images do not depend on it.
    static bool renderDepth(const MeshModel& mesh, BlendView& view, const std::function<void()>& heard = {});
    // Fills the Mosaic weight and caps the resolution weight by its smoothed local minimum, with
    // heard (may be empty) between its passes.
    static bool prepareMosaicWeights(BlendView& view, const std::function<void()>& heard = {});
    // Folds the view's samples into the accumulators; false for unequal face and UV-face counts.
    // Texels are split over the threads (outside a parallel region), each updated in face order.
    // progress (may be null) hears percent from the calling thread before every block of rows
    // (foldTexelsPerReport), where a cancel leaves the accumulators part folded.
    bool blendView(const MeshModel& mesh, const BlendView& view, const std::array<float, 4>& uvBox,
                   BlendAccumulators& accumulators, std::int32_t order, ProgressCallback* progress = nullptr,
                   double percent = 0) const;

    static bool visibleFaces(const MeshModel& mesh, const matrix4d& transform, const Calibration& calibration,
                             const std::vector<bool>& pagePresent, std::vector<std::int32_t>& out);
    // The photo decoded in the layout (its in-memory copy when it has one, else its file); null on
    // failure. heard (may be empty) is called from this thread between blocks of the decoder's rows
    // or tiles (a 12 MP photo takes most of a second under load); a throw there frees the image.
    static std::unique_ptr<image<unsigned char>> loadPhotoImage(const Photo& photo,
                                                                const ChannelLayout& layout,
                                                                const std::function<void()>& heard = {});
    static std::unique_ptr<image<float>> loadPhotoImageFloat(const Photo& photo, const ChannelLayout& layout,
                                                             const std::function<void()>& heard = {});

private:
    void prepareFrameCamera(const MeshModel& mesh, const Camera& camera, const std::shared_ptr<Camera>& key,
                            const std::vector<bool>& pagePresent, const ChannelLayout& layout,
                            std::vector<BlendView>& views, std::string& problem) const;
    void preparePanoramaCamera(const MeshModel& mesh, const Camera& camera,
                               const std::vector<bool>& pagePresent, const ChannelLayout& layout,
                               std::vector<BlendView>& views, std::string& problem) const;
    // Heard between the stages and pieces of a camera's preparation (decoding, depth, weights)
    // while blend() prepares a batch: it reports on blend()'s own thread and, on the other threads,
    // leaves the camera once the batch has failed. Null otherwise.
    const std::function<void()>* preparing_ = nullptr;
    int exceptionsAtStart_ = std::uncaught_exceptions();
    void preparationHeard() const {
        if (preparing_)
            (*preparing_)();
    }
    std::function<void()> preparationHeardFunction() const {
        return preparing_ ? *preparing_ : std::function<void()>();
    }
};

// One pyramid step: ⌊(w + 3) / 2⌋ x ⌊(h + 3) / 2⌋, output pixel k centred on input pixel 2k, the
// 1 4 6 4 1 kernel on each axis with taps outside the input left out and the sum divided by the
// weights used (integer division for 8-bit images). Channels are filtered independently; the
// channel roles are copied.
std::unique_ptr<image<unsigned char>> reduceHalf(const image<unsigned char>& src);
std::unique_ptr<image<float>> reduceHalf(const image<float>& src);

// The image reduced by an integer factor to ⌈w / f⌉ x ⌈h / f⌉ pixels, each the mean of its block
// (blocks at the right and bottom borders may be partial); 8-bit means are truncated. Null for a
// factor below 1 or larger than a side.
template <class T>
std::unique_ptr<image<T>> reduceByFactor(const image<T>& src, int factor);

// The calibration of a photo reduced by f: ⌈w / f⌉ x ⌈h / f⌉ pixels, fx, fy, cx, cy, skew / f.
Calibration reducedCalibration(const Calibration& calibration, int factor);

// The frame calibration of the six cube faces of a panorama: g = width / 2π of the panorama,
// fx = fy = g, S = 4 + ⌊2g⌋ pixels square, centre S / 2, no distortion.
Calibration cubeFaceCalibration(const Calibration& panorama);

// Clears a one-channel float image and rasterises the model into it for the camera-to-world
// transform and calibration, keeping per pixel the camera-space depth of the nearest surface and 0
// where there is none. Pixel (i, j) samples image position (j, i) (not the pixel centre), so that
// a bilinear look-up at a projected position (px, py) between pixels trunc(px) and trunc(px) + 1
// reads the depth at that very position. False when the image is missing or not one channel, or
// the model has no faces.
bool renderModelDepth(const MeshModel* model, image<float>* depth, const matrix4d& transform,
                      const Calibration& calibration);
