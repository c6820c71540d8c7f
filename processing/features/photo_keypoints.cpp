#include "processing/features/photo_keypoints.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/image_operations/image_resampling.h"
#include "document/image_operations/image_warp.h"
#include "document/images/image_quality.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "foundation/imageio/channel_mapping.h"
#include "foundation/imageio/image_io.h"
#include "foundation/utf8.h"
#include "numerics/matrix.h"

namespace {

constexpr std::int64_t kSubsetLimit = 2048;
constexpr std::uint64_t kSmallPhotoPixels = 5000000;
constexpr double kCapCosine = 0.70710678;  // cos(pi / 4): the band and the caps meet there

// The photo's header, from its in-memory copy (frame 0) or its file (its layer); prints
// "Can't load image: <path>" on failure.
bool readPhotoInfo(const Photo& photo, ImageInfo& info) {
    const std::string data = photo.data();
    bool ok = false;
    if (!data.empty()) {
        std::istringstream stream(data);
        ok = readImageInfo(stream, 0, 0, info);
    } else {
        utf8::ifstream stream(photo.path().c_str(), std::ios::binary);
        ok = stream.good() && readImageInfo(stream, 0, photo.layer(), info);
    }
    if (!ok)
        std::cout << "Can't load image: " << photo.path() << std::endl;
    return ok;
}

// The float intensity image that detection runs on and the 8-bit RGB image the colours come from.
// A damaged photo gives the rows its decoder delivered: rows says how many (from the top).
bool loadPhotoImages(const Camera& camera, std::int32_t sampleType, std::unique_ptr<image<float>>& intensity,
                     std::unique_ptr<image<unsigned char>>& colour, std::uint64_t& rows) {
    const ChannelLayout rgb = ChannelLayout::fromPreset(ChannelLayout::RGB);
    const ChannelLayout grey = ChannelLayout::fromPreset(ChannelLayout::Intensity);
    if (sampleType == SampleType::UInt8) {
        colour.reset(camera.image(rgb, &rows));
        if (colour)
            intensity.reset(convertImageChannels<float>(colour.get(), grey));
    } else {
        std::unique_ptr<image<float>> floatRgb(camera.imageFloat(rgb, &rows));
        if (floatRgb) {
            intensity.reset(convertImageChannels<float>(floatRgb.get(), grey));
            if (sampleType == SampleType::Float32 || sampleType == SampleType::Float64)
                colour.reset(floatImageToBytes(floatRgb.get()));
            else
                colour.reset(convertImageChannels<unsigned char>(floatRgb.get(), rgb));
        }
    }
    return intensity && colour;
}

// Drops the keypoints outside the camera's mask. A mask that cannot be decoded keeps them all.
void applyMask(const Camera& camera, FeatureSet& set) {
    const std::shared_ptr<Mask> mask = camera.mask();
    if (!mask || set.size() == 0)
        return;
    std::unique_ptr<image<unsigned char>> decoded(mask->decodeImage());
    if (!decoded || decoded->channels < 1) {
        std::cout << "Warning: can't decode mask, keypoints kept" << std::endl;
        return;
    }
    std::vector<unsigned char> samples(decoded->width * decoded->height);
    for (std::uint64_t r = 0; r < decoded->height; ++r)
        for (std::uint64_t c = 0; c < decoded->width; ++c)
            samples[r * decoded->width + c] =
                decoded->row(r)[c * static_cast<std::uint64_t>(decoded->channels)];
    set.filterByMask(samples.data(), decoded->width, decoded->height);
}

// Replaces set by a selection of at most limit keypoints when the limit is below its size. The
// limit is compared as an unsigned number, so a negative one never applies.
void applyLimit(KeypointDetector::FeatureDetector& detector, FeatureSet& set, std::int32_t limit) {
    if (limit == 0 || static_cast<std::uint64_t>(static_cast<std::int64_t>(limit)) >= set.size())
        return;
    FeatureSet limited;
    detector.select(set, limited, limit);
    set.swap(limited);
}

// Detects on the rows the photo delivered (all of them unless it is damaged): the zero rows below
// would add an edge that is not in the scene.
void detectOrdinaryPhoto(KeypointDetector::FeatureDetector& detector,
                         std::unique_ptr<image<float>>& intensity, std::uint64_t rows,
                         const DetectionSettings& settings, const Camera& camera, FeatureSet& main,
                         FeatureSet& subset) {
    if (!detector.detect(intensity->data, static_cast<std::ptrdiff_t>(intensity->stride), intensity->width,
                         std::min(rows, intensity->height), main))
        throw std::bad_alloc();
    intensity.reset();
    if (settings.filterMask)
        applyMask(camera, main);
    applyLimit(detector, main, settings.keypointLimit);
    if (!detector.describe(main, main))
        throw std::bad_alloc();
    detector.select(main, subset, kSubsetLimit);
    // Keypoints with several orientations come back repeated and can pass the limit again.
    applyLimit(detector, main, settings.keypointLimit);
    if (!main.sortByClass() || !subset.sortByClass())
        throw std::bad_alloc();
}

// One reprojected view of a spherical photo: its calibration and the rotation that takes a view
// direction d to the photo's direction R d.
struct SphericalView {
    Calibration calibration;
    matrix3d rotation;
    int side;  // 0 band (|p.y| below the limit), 1 the +y cap, -1 the -y cap
};

std::vector<SphericalView> sphericalViews(const Calibration& source) {
    const double W = static_cast<double>(source.width);
    const double f = W / (2.0 * M_PI);
    Calibration band;
    band.type = Calibration::Cylindrical;
    band.width = source.width;
    band.height = source.height;
    band.fx = band.fy = f;
    band.cx = W / 2.0;
    band.cy = static_cast<double>(source.height) / 2.0;
    band.distortionLimit = 1e9;
    Calibration cap;
    cap.type = Calibration::Frame;
    cap.fx = cap.fy = f;
    const auto S = static_cast<std::uint64_t>(4 + std::trunc(2.0 * f));
    cap.width = cap.height = S;
    cap.cx = cap.cy = static_cast<double>(S) / 2.0;
    cap.distortionLimit = 1e9;
    matrix3d identity, up, down;
    identityMatrix3x3(identity);
    const double upRows[9] = {-1, 0, 0, 0, 0, 1, 0, 1, 0};
    const double downRows[9] = {-1, 0, 0, 0, 0, -1, 0, -1, 0};
    std::copy(upRows, upRows + 9, up.m);
    std::copy(downRows, downRows + 9, down.m);
    return {{band, identity, 0}, {cap, up, 1}, {cap, down, -1}};
}

// Maps the view's keypoints into the photo, keeping those whose direction belongs to the view.
void mapViewToPhoto(const SphericalView& view, const Calibration& source, FeatureSet& set) {
    Keypoint* k = set.keypoints();
    const std::uint64_t D = set.descriptorSize();
    std::uint64_t kept = 0;
    for (std::uint64_t i = 0; i < set.size(); ++i) {
        vector3d d = view.calibration.unproject(k[i].x, k[i].y);
        const double length = std::sqrt(dot(d, d));
        if (!(length > 0.0))
            continue;
        d = (1.0 / length) * d;
        vector3d p;
        transformVector3(view.rotation, d, false, p);
        const bool inside = view.side == 0 ? std::fabs(p.y) < kCapCosine
                                           : (view.side > 0 ? p.y > kCapCosine : p.y < -kCapCosine);
        const ImagePoint pixel = source.project(p);
        if (!inside)
            continue;
        Keypoint moved = k[i];
        moved.x = static_cast<float>(pixel.u);
        moved.y = static_cast<float>(pixel.v);
        k[kept] = moved;
        if (D != 0 && kept != i)
            std::copy(set.descriptors() + i * D, set.descriptors() + (i + 1) * D,
                      set.descriptors() + kept * D);
        ++kept;
    }
    if (!set.resize(kept, D))
        throw std::bad_alloc();
}

void detectSphericalPhoto(KeypointDetector::FeatureDetector& detector,
                          std::unique_ptr<image<float>>& intensity, const DetectionSettings& settings,
                          const Camera& camera, const Sensor& sensor, FeatureSet& main, FeatureSet& subset) {
    const Calibration source = sensor.initialCalibration();
    matrix4d identity4;
    identity4(0, 0) = identity4(1, 1) = identity4(2, 2) = identity4(3, 3) = 1.0;
    for (const SphericalView& view : sphericalViews(source)) {
        std::unique_ptr<image<float>> viewImage = reprojectImageParallel(
            intensity.get(), identity4, matrix3x3ToMatrix4x4(view.rotation), source, view.calibration);
        FeatureSet found;
        if (!viewImage ||
            !detector.detect(viewImage->data, static_cast<std::ptrdiff_t>(viewImage->stride),
                             viewImage->width, viewImage->height, found) ||
            !detector.describe(found, found))
            throw std::bad_alloc();
        mapViewToPhoto(view, source, found);
        if (!main.appendSet(found))
            throw std::bad_alloc();
    }
    if (!main.sortByClass())
        throw std::bad_alloc();
    intensity.reset();
    if (settings.filterMask)
        applyMask(camera, main);
    detector.select(main, subset, kSubsetLimit);
    applyLimit(detector, main, settings.keypointLimit);
    if (!subset.sortByClass())
        throw std::bad_alloc();
}

}  // namespace

int detectionFactor(int downscale, std::uint64_t width, std::uint64_t height) {
    return width * height < kSmallPhotoPixels ? downscale / 2 : downscale;
}

void sampleKeypointColours(Keypoints& keypoints, const image<unsigned char>& reduced) {
    if (reduced.channels < 3 || reduced.width == 0 || reduced.height == 0)
        return;
    const auto n = static_cast<std::int64_t>(keypoints.points.size());
    const auto lastColumn = static_cast<double>(reduced.width - 1);
    const auto lastRow = static_cast<double>(reduced.height - 1);
    const auto channels = static_cast<std::uint64_t>(reduced.channels);
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; ++i) {
        KeypointRecord& r = keypoints.points[static_cast<std::size_t>(i)];
        // Clamp the position, so that edge keypoints and one-pixel-wide images read inside.
        const double u = std::clamp(static_cast<double>(r.x) / 4.0, 0.0, lastColumn);
        const double v = std::clamp(static_cast<double>(r.y) / 4.0, 0.0, lastRow);
        const auto c0 = static_cast<std::uint64_t>(u), r0 = static_cast<std::uint64_t>(v);
        const std::uint64_t c1 = std::min(c0 + 1, reduced.width - 1),
                            r1 = std::min(r0 + 1, reduced.height - 1);
        const double fu = u - static_cast<double>(c0), fv = v - static_cast<double>(r0);
        const unsigned char* top = reduced.row(r0);
        const unsigned char* bottom = reduced.row(r1);
        std::uint8_t rgb[3];
        for (std::uint64_t ch = 0; ch < 3; ++ch) {
            const double value =
                (1 - fu) * (1 - fv) * top[c0 * channels + ch] + fu * (1 - fv) * top[c1 * channels + ch] +
                (1 - fu) * fv * bottom[c0 * channels + ch] + fu * fv * bottom[c1 * channels + ch];
            rgb[ch] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
        }
        r.red = rgb[0];
        r.green = rgb[1];
        r.blue = rgb[2];
    }
}

DetectionBuffers::DetectionBuffers() = default;
DetectionBuffers::~DetectionBuffers() = default;

bool detectPhotoKeypoints(const DetectionSettings& settings, const std::shared_ptr<Camera>& camera,
                          Keypoints& all, Keypoints& subset, DetectionBuffers* buffers) {
    if (!camera)
        return false;
    const std::shared_ptr<Photo> photo = camera->photo();
    if (!photo)
        return false;
    ImageInfo info;
    if (!readPhotoInfo(*photo, info))
        return false;
    // Refused from its header, before anything is decoded.
    const std::string tooLarge = imageSizeRefusal(info.width, info.height);
    if (!tooLarge.empty()) {
        std::cout << "Can't load image: " << photo->path() << ": " << tooLarge << std::endl;
        return false;
    }
    std::unique_ptr<image<float>> intensity;
    std::unique_ptr<image<unsigned char>> colour;
    std::uint64_t rows = 0;
    if (!loadPhotoImages(*camera, info.sampleType, intensity, colour, rows))
        return false;
    // Colours are sampled at a quarter of the size: the photo-sized copy goes before detection,
    // which takes the most memory.
    const std::uint64_t photoHeight = colour->height;
    const std::unique_ptr<image<unsigned char>> small = downsampleImageBox(colour.get(), 4);
    colour.reset();

    const int factor = detectionFactor(settings.downscale, intensity->width, intensity->height);
    const std::int32_t type = settings.detectorType == 1 ? 1 : 0;
    std::unique_ptr<KeypointDetector::FeatureDetector> detector;
    if (buffers && buffers->detector_ && buffers->type_ == type && buffers->factor_ == factor &&
        buffers->threshold_ == settings.threshold)
        detector = std::move(buffers->detector_);
    else if (type == 1)
        detector = std::make_unique<BlobDetector>(factor, settings.threshold);
    else
        detector = std::make_unique<CornerDetector>(factor, settings.threshold);
    // Back to the buffers however detection ends; a failed build leaves a pyramid the next
    // build replaces.
    struct GiveBack {
        DetectionBuffers* buffers;
        std::unique_ptr<KeypointDetector::FeatureDetector>& detector;
        std::int32_t type;
        float threshold;
        int factor;
        ~GiveBack() {
            if (!buffers)
                return;
            buffers->detector_ = std::move(detector);
            buffers->type_ = type;
            buffers->threshold_ = threshold;
            buffers->factor_ = factor;
        }
    } giveBack{buffers, detector, type, settings.threshold, factor};
    FeatureSet main, reduced;
    main.width = reduced.width = intensity->width;
    main.height = reduced.height = intensity->height;

    const std::shared_ptr<Sensor> sensor = camera->sensor();
    if (sensor && sensor->type() == Calibration::Spherical)
        detectSphericalPhoto(*detector, intensity, settings, *camera, *sensor, main, reduced);
    else
        detectOrdinaryPhoto(*detector, intensity, rows, settings, *camera, main, reduced);
    // Keypoints of a damaged photo's upper rows are still keypoints of the whole photo.
    main.height = reduced.height = photoHeight;

    compactFeatureSet(all, main);
    compactFeatureSet(subset, reduced);
    if (small)
        sampleKeypointColours(all, *small);
    return true;
}
