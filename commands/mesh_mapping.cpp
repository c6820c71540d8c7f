#include "commands/mesh_mapping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "foundation/progress.h"
#include "foundation/rainbow_color.h"
#include "numerics/kernels/triangle_rasterizer.h"

namespace mesh_mapping {

constexpr float kNoValue = -3.4028235e38f;
constexpr uint64_t kTexels = uint64_t(UIMeshMapping::kGridSize) * UIMeshMapping::kGridSize;

std::shared_ptr<MeshModel> activeMesh(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return nullptr;
    const std::shared_ptr<Frame> frame = chunk->frame();
    return frame ? frame->model() : nullptr;
}

bool sameFaceCounts(const MeshModel& model) {
    return model.texMesh().texFaces.size() == model.mesh().faces.size();
}

// The corners of one face of the page, checked: positions and UVs in range and finite.
struct PageFace {
    const MeshVertex* corners[3];
    const MeshTexVertex* uvs[3];
};

bool finite(float value) {
    return std::isfinite(value);
}

bool pageFace(const MeshModel& model, size_t f, PageFace& out) {
    const MeshTexFace& uvFace = model.texMesh().texFaces[f];
    const std::vector<MeshVertex>& vertices = model.mesh().vertices;
    const std::vector<MeshTexVertex>& uvs = model.texMesh().texVertices;
    const MeshFace& face = model.mesh().faces[f];
    for (int k = 0; k < 3; ++k) {
        const int32_t v = face.vertices[k], t = uvFace.texVertices[k];
        if (v < 0 || static_cast<size_t>(v) >= vertices.size() || t < 0 ||
            static_cast<size_t>(t) >= uvs.size())
            return false;
        out.corners[k] = &vertices[static_cast<size_t>(v)];
        out.uvs[k] = &uvs[static_cast<size_t>(t)];
        if (!finite(out.corners[k]->x) || !finite(out.corners[k]->y) || !finite(out.corners[k]->z) ||
            !finite(out.uvs[k]->u) || !finite(out.uvs[k]->v))
            return false;
    }
    return true;
}

// 0.5 |(b - a) x (c - a)| in single precision.
float surfaceArea(const PageFace& face) {
    const MeshVertex &a = *face.corners[0], &b = *face.corners[1], &c = *face.corners[2];
    const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const float vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    const float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    return 0.5f * std::sqrt(nx * nx + ny * ny + nz * nz);
}

float uvArea(const PageFace& face) {
    const MeshTexVertex &t0 = *face.uvs[0], &t1 = *face.uvs[1], &t2 = *face.uvs[2];
    return 0.5f * std::fabs((t2.v - t0.v) * (t1.u - t0.u) - (t2.u - t0.u) * (t1.v - t0.v));
}

// The faces of every page below pageCount, in face order, that pageFace accepts.
std::vector<std::vector<size_t>> facesByPage(const MeshModel& model, uint64_t pageCount) {
    std::vector<std::vector<size_t>> pages(pageCount);
    PageFace face;
    const std::vector<MeshTexFace>& uvFaces = model.texMesh().texFaces;
    for (size_t f = 0; f < uvFaces.size(); ++f)
        if (uvFaces[f].page >= 0 && static_cast<uint64_t>(uvFaces[f].page) < pageCount &&
            pageFace(model, f, face))
            pages[static_cast<size_t>(uvFaces[f].page)].push_back(f);
    return pages;
}

// Low and high quantile of the collected scaling values by selection; 0 and 1 without values.
void quantiles(std::vector<float>& values, float& low, float& high) {
    if (values.empty()) {
        low = 0;
        high = 1;
        return;
    }
    const size_t k = static_cast<size_t>(static_cast<double>(values.size()) * 0.0001);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    low = values[k];
    const size_t upper = values.size() - 1 - k;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(upper), values.end());
    high = values[upper];
}

RgbPicture overlapPicture(const std::vector<uint8_t>& coverage, uint64_t& once, uint64_t& more) {
    const int n = UIMeshMapping::kGridSize;
    RgbPicture picture(n, n, 0, 0, 0);
    once = more = 0;
    for (int y = 0; y < n; ++y) {
        unsigned char* out = picture.row(y);
        const uint8_t* in = coverage.data() + static_cast<size_t>(y) * n;
        for (int x = 0; x < n; ++x, out += 3) {
            const uint8_t c = in[x];
            once += c == 1 ? 1 : 0;
            more += c > 1 ? 1 : 0;
            out[0] = c == 1 ? 0 : 255;
            out[1] = c > 1 ? 0 : 255;
            out[2] = c == 0 ? 255 : 0;
        }
    }
    return picture;
}

// Position of a scaling value on the ramp relative to the mean: 0.5 at the mean, 0 at low, 1 at
// high; 0.5 where the span to the mean is empty.
float rampPosition(float value, float low, float mean, float high) {
    if (value < mean)
        return mean - low > 0 ? (value - low) * 0.5f / (mean - low) : 0.5f;
    return high - mean > 0 ? (value - mean) * 0.5f / (high - mean) + 0.5f : 0.5f;
}

RgbPicture scalingPicture(const std::vector<float>& scaling, float low, float mean, float high) {
    const int n = UIMeshMapping::kGridSize;
    RgbPicture picture(n, n, 0, 0, 0);
    const bool meanKnown = std::isfinite(mean) && mean > 0;
    // A triangle gives its texels one value: the colour of the last value is reused along a run.
    float last = kNoValue;
    std::array<unsigned char, 3> lastRgb = {255, 255, 255};
    for (int y = 0; y < n; ++y) {
        unsigned char* out = picture.row(y);
        const float* in = scaling.data() + static_cast<size_t>(y) * n;
        for (int x = 0; x < n; ++x, out += 3) {
            if (in[x] != last) {
                last = in[x];
                const float q = meanKnown ? rampPosition(last, low, mean, high) : 0.5f;
                lastRgb = last == kNoValue ? std::array<unsigned char, 3>{255, 255, 255}
                                           : rainbowColor(std::clamp(1.0f - q, 0.0f, 1.0f));
            }
            std::copy(lastRgb.begin(), lastRgb.end(), out);
        }
    }
    return picture;
}

}  // namespace mesh_mapping

RgbPicture::RgbPicture(int width, int height, unsigned char red, unsigned char green, unsigned char blue)
    : width(width), height(height) {
    pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = red;
        pixels[i + 1] = green;
        pixels[i + 2] = blue;
    }
}

bool UIMeshMapping::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<MeshModel> model = mesh_mapping::activeMesh(chunk);
    return model && mesh_mapping::sameFaceCounts(*model);
}

bool UIMeshMapping::showMapping(UiServices& ui, const std::shared_ptr<Chunk>& chunk) {
    UIMeshMapping mapping;
    mapping.model = mesh_mapping::activeMesh(chunk).get();
    return ui.runGuarded([&ui, &mapping] { return mapping.run(ui); });
}

bool UIMeshMapping::run(UiServices& ui) {
    if (!model || !mesh_mapping::sameFaceCounts(*model))
        return false;
    if (!ui.runWithProgress([this](ProgressCallback* progress) { return analyze(progress); })) {
        ui.showWarning(ui_services::errorsText("Can't analyze UV mapping"));
        return false;
    }
    ui.showMeshMapping(*this);
    return true;
}

uint64_t UIMeshMapping::pageCount() const {
    if (!model)
        return 0;
    int64_t largest = 0;
    for (const MeshTexFace& face : model->texMesh().texFaces)
        largest = std::max<int64_t>(largest, face.page);
    return std::min<uint64_t>(static_cast<uint64_t>(largest) + 1,
                              std::max<uint64_t>(model->textureCount(), 1));
}

bool UIMeshMapping::analyze(ProgressCallback* progress) {
    if (!model || !mesh_mapping::sameFaceCounts(*model))
        return false;
    const uint64_t n = pageCount();
    const std::vector<std::vector<size_t>> pages = mesh_mapping::facesByPage(*model, n);
    for (uint64_t i = 0; i < n; ++i) {
        const double lo = 100.0 * static_cast<double>(i) / static_cast<double>(n);
        const double hi = 100.0 * static_cast<double>(i + 1) / static_cast<double>(n);
        if (progress) {
            ProgressCallbackAdaptor share(progress, lo, hi, false);
            if (!analyzePageFaces(static_cast<int32_t>(i), pages[i], &share))
                return false;
            progress->progress(hi);
        } else if (!analyzePageFaces(static_cast<int32_t>(i), pages[i], nullptr)) {
            return false;
        }
    }
    return true;
}

bool UIMeshMapping::analyzePage(int32_t page, ProgressCallback* progress) {
    if (!model)
        return false;
    std::vector<size_t> faces;
    mesh_mapping::PageFace face;
    const std::vector<MeshTexFace>& uvFaces = model->texMesh().texFaces;
    for (size_t f = 0; f < uvFaces.size() && f < model->mesh().faces.size(); ++f)
        if (uvFaces[f].page == page && mesh_mapping::pageFace(*model, f, face))
            faces.push_back(f);
    return analyzePageFaces(page, faces, progress);
}

void UIMeshMapping::shadePixel(const RasterVertex& v, RasterContext* ctx, RasterTarget* pixel) {
    *pixel->aux = std::max(*pixel->aux, v[3]);
    if (ctx->texture) {
        ctx->texture->sampleToByte(v[9] / v[11], v[10] / v[11], pixel->colorByte, 3);
    } else {
        for (int c = 0; c < 3; ++c)
            pixel->colorByte[c] = static_cast<unsigned char>(std::clamp(v[5 + c], 0.0f, 1.0f) * 255.0f);
    }
    if (*pixel->auxByte < 255)
        ++*pixel->auxByte;
}

bool UIMeshMapping::analyzePageFaces(int32_t page, const std::vector<size_t>& faces,
                                     ProgressCallback* progress) {
    using namespace mesh_mapping;
    if (!model)
        return false;
    const MeshModel& mesh = *model;
    std::unique_ptr<image<unsigned char>> texture;
    // The view goes on in vertex colours without a page that does not decode, and says why.
    std::string fault;
    if (page >= 0 && mesh.hasTexture(static_cast<uint64_t>(page)))
        if (const std::shared_ptr<Texture> stored = mesh.texture(static_cast<uint64_t>(page))) {
            texture.reset(stored->decodeImageGamma(ChannelLayout::fromPreset(ChannelLayout::RGBA)));
            if (!texture && !stored->bytes.empty())
                fault = stored->origin.empty() && stored->path.empty() ? "its texture does not decode"
                                                                       : stored->decodeFault();
        }
    const RasterView textureView = texture ? RasterView(*texture) : RasterView();

    const int n = kGridSize;
    RgbPicture color(n, n, 255, 255, 255);
    std::vector<float> scaling(kTexels, kNoValue);
    std::vector<uint8_t> coverage(kTexels, 0);
    RasterTarget target;
    target.aux = scaling.data();
    target.auxByte = coverage.data();
    target.colorByte = color.pixels.data();
    target.width = target.height = static_cast<uint64_t>(n);
    target.channels = 3;
    RasterContext context;
    context.texture = texture ? &textureView : nullptr;

    float largest = 0;
    PageFace face;
    for (size_t f : faces)
        if (pageFace(mesh, f, face))
            largest = std::max(largest, surfaceArea(face));
    const float threshold = largest * 1e-5f;

    double surfaceSum = 0, uvSum = 0;
    for (size_t i = 0; i < faces.size(); ++i) {
        if (progress && i % 65536 == 0)
            progress->progress(90.0 * static_cast<double>(i) / static_cast<double>(faces.size()));
        if (!pageFace(mesh, faces[i], face))
            continue;
        const float area = surfaceArea(face);
        const float uv = uvArea(face);
        surfaceSum += area;
        uvSum += uv;
        const float s = area > threshold ? uv / area : kNoValue;
        RasterVertex corners[3];
        for (int k = 0; k < 3; ++k) {
            const MeshTexVertex& t = *face.uvs[k];
            RasterVertex& r = corners[k];
            r[0] = float(n) * t.u - 0.5f;
            r[1] = float(n) * (1.0f - t.v) - 0.5f;
            r[3] = s;
            if (texture) {
                r[9] = t.u;
                r[10] = 1.0f - t.v;
                r[11] = 1.0f;
            } else {
                r[5] = face.corners[k]->red / 255.0f;
                r[6] = face.corners[k]->green / 255.0f;
                r[7] = face.corners[k]->blue / 255.0f;
                r[8] = 1.0f;
            }
        }
        rasterizeTriangle(corners[0], corners[1], corners[2], &context, target, &UIMeshMapping::shadePixel);
    }

    const float mean = static_cast<float>(uvSum) / static_cast<float>(surfaceSum);
    std::vector<float> values;
    values.reserve(kTexels);
    for (float value : scaling)
        if (value != kNoValue)
            values.push_back(value);
    float low = 0, high = 1;
    quantiles(values, low, high);
    values = std::vector<float>();

    uint64_t once = 0, more = 0;
    RgbPicture overlap = overlapPicture(coverage, once, more);
    const bool meanKnown = std::isfinite(mean) && mean > 0;
    colorImages.push_back(std::move(color));
    scalingImages.push_back(scalingPicture(scaling, low, mean, high));
    overlapImages.push_back(std::move(overlap));
    fillRatios.push_back(static_cast<double>(once) / static_cast<double>(kTexels));
    overlapRatios.push_back(once > 0 ? static_cast<double>(more) / static_cast<double>(once) : 0.0);
    minScalings.push_back(meanKnown ? static_cast<double>(low / mean) : 0.0);
    maxScalings.push_back(meanKnown ? static_cast<double>(high / mean) : 0.0);
    textureFaults.push_back(fault);
    return true;
}
