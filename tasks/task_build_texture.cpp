#include "tasks/task_build_texture.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_resize.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_ply.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "foundation/elapsed.h"
#include "foundation/image.h"
#include "foundation/imageio/channel_mapping.h"
#include "foundation/imageio/image_format.h"
#include "foundation/progress.h"
#include "processing/texture/photo_problems.h"
#include "processing/texture/radiometric_correction.h"
#include "processing/texture/texture_blender.h"
#include "tasks/task_decimate_model.h"
#include "tasks/task_params.h"

namespace {

// Pixels of the transparent-texel fill between two reports.
constexpr std::uint64_t kFillPixelsPerReport = std::uint64_t(1) << 20;

// The widest sample type of the cameras' photos: 8-bit, 16-bit or float.
int pageSampleType(const std::vector<std::shared_ptr<Camera>>& cameras) {
    int type = SampleType::UInt8;
    for (const auto& camera : cameras) {
        const std::shared_ptr<Photo> photo = camera->photo();
        if (!photo)
            continue;
        const int sample = photo->imageInfo().sampleType;
        if (sample == SampleType::UInt16 && type == SampleType::UInt8)
            type = SampleType::UInt16;
        else if (sample == SampleType::Float32 || sample == SampleType::Float64)
            type = SampleType::Float32;
    }
    return type;
}

// Hands what `held` owns to a blend's releaser (the default one without a blender) when the scope
// is left by an exception: after a cancel, a converted 16384 page (1 GB) or the pages encoded so
// far would take most of a second to free on the caller's thread.
template <class T>
class HandedAsideOnUnwind {
public:
    HandedAsideOnUnwind(T& held, const TextureBlender* blender) : held_(held), blender_(blender) {}
    HandedAsideOnUnwind(const HandedAsideOnUnwind&) = delete;
    HandedAsideOnUnwind& operator=(const HandedAsideOnUnwind&) = delete;
    ~HandedAsideOnUnwind() {
        if (std::uncaught_exceptions() <= exceptions_ || held_ == T())
            return;
        try {
            auto left = std::make_shared<T>(std::move(held_));
            const std::function<void()> job = [left] { *left = T(); };
            if (blender_)
                blender_->handAside(job);
            else
                TextureBlender::releaseAside(job);
        } catch (...) {
            // Freed here as the stack unwinds.
        }
    }

private:
    T& held_;
    const TextureBlender* blender_;
    const int exceptions_ = std::uncaught_exceptions();
};

// The page in samples of type T, kFillPixelsPerReport pixels between two calls of heard(): an 8192
// page takes most of a second at one thread.
template <class T>
std::unique_ptr<image<T>> convertedPage(const image<float>& page, const ChannelLayout& layout,
                                        const TextureBlender& blender, const std::function<void()>& heard) {
    ChannelMapping mapping;
    mapping.build(layout, layout);
    auto out = std::make_unique<image<T>>(page.width, page.height, page.channels);
    const HandedAsideOnUnwind<std::unique_ptr<image<T>>> converting(out, &blender);
    const std::uint64_t rows =
        std::max<std::uint64_t>(1, kFillPixelsPerReport / std::max<std::uint64_t>(page.width, 1));
    for (std::uint64_t y = 0; y < page.height; ++y) {
        if (y > 0 && y % rows == 0 && heard)
            heard();
        mapping.convert(page.row(y), out->row(y), static_cast<std::size_t>(page.width));
    }
    out->setChannelLayout(layout);
    return out;
}

// The page encoded in the sample type: 8- or 16-bit PNG, float OpenEXR.
std::shared_ptr<Texture> encodePage(const image<float>& page, int sampleType, const TextureBlender& blender,
                                    ProgressCallback* progress) {
    auto texture = std::make_shared<Texture>();
    const HandedAsideOnUnwind<std::shared_ptr<Texture>> encoded(texture, &blender);
    const ChannelLayout layout = page.channelLayout();
    const std::function<void()> heard = [progress] {
        if (progress)
            progress->progress(0);
    };
    bool ok = false;
    if (sampleType == SampleType::UInt8) {
        std::unique_ptr<image<unsigned char>> bytes =
            convertedPage<unsigned char>(page, layout, blender, heard);
        const HandedAsideOnUnwind<std::unique_ptr<image<unsigned char>>> converted(bytes, &blender);
        ok = texture->setImage(bytes.get(), ImageFormat::PNG, progress);
    } else if (sampleType == SampleType::UInt16) {
        std::unique_ptr<image<unsigned short>> words =
            convertedPage<unsigned short>(page, layout, blender, heard);
        const HandedAsideOnUnwind<std::unique_ptr<image<unsigned short>>> converted(words, &blender);
        ok = texture->setImage(words.get(), ImageFormat::PNG, progress);
    } else {
        ok = texture->setImage(&page, ImageFormat::EXR, progress);
    }
    return ok ? texture : nullptr;
}

// One UV face per face, every page index within 0 to UV faces − 1 (an atlas has no more pages
// than faces; a larger index from a damaged file would size the blender's page table).
bool atlasUsable(const MeshModel& model) {
    const auto& uvFaces = model.texMesh().texFaces;
    if (uvFaces.size() != model.mesh().faces.size())
        return false;
    return std::all_of(uvFaces.begin(), uvFaces.end(), [&](const MeshTexFace& f) {
        return f.page < 0 || static_cast<std::size_t>(f.page) < uvFaces.size();
    });
}

}  // namespace

bool TaskBuildTexture::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasModel() && chunk->alignedCameraCount() > 0;
}

int TaskBuildTexture::pageCount(const MeshModel& model) {
    int greatest = 0;
    for (const MeshTexFace& f : model.texMesh().texFaces)
        greatest = std::max(greatest, f.page);
    return greatest + 1;
}

bool TaskBuildTexture::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk)
        return false;
    if (!isApplicableToChunk(chunk)) {
        std::cout << (chunk->hasModel() ? "no aligned cameras" : noModelLine(*frame)) << std::endl;
        return false;
    }
    const std::shared_ptr<MeshModel> model = modelToWorkOn(*frame, progress);
    if (!model)
        return false;
    // Checked before the old pages go: a size out of range (or a damaged atlas) fails anyway.
    if (texture_size < 1 || texture_size > kLargestTextureSize) {
        std::cout << "texture size out of range" << std::endl;
        return false;
    }
    if (!atlasUsable(*model)) {
        std::cout << (model->texMesh().texFaces.empty() ? "no texture coordinates"
                                                        : "damaged texture coordinates")
                  << std::endl;
        return false;
    }

    const auto start = std::chrono::steady_clock::now();
    // The pages are blended and encoded beside the model's old ones, which give way only when
    // every page is ready: a failed or cancelled run leaves the texture as it was.
    std::map<std::uint64_t, std::shared_ptr<Texture>> pages;
    const HandedAsideOnUnwind<std::map<std::uint64_t, std::shared_ptr<Texture>>> encoded(pages, nullptr);
    if (!blendTexture(frame, *model, pages, progress))
        return false;
    // The count a save keeps, as the atlas's own build leaves it. The weld takes seconds on
    // millions of faces: it runs beside the live model and hears a cancel, which leaves the model
    // as it was.
    TexMesh stored;
    const bool welded = texMeshAsStored(*model, stored, [progress] {
        if (progress)
            progress->progress(100);
    });
    // The last word of the cancel comes before the pages change: once they do, the run is done.
    if (progress)
        progress->progress(100);
    model->removeTextures();
    for (const auto& [index, texture] : pages)
        model->setTexture(index, texture);
    model->repairIndices();
    if (welded && model->texMesh().texFaces.size() == stored.texFaces.size()) {
        model->texMesh().texVertices.swap(stored.texVertices);
        model->texMesh().texFaces.swap(stored.texFaces);
    }
    const double seconds = secondsSince(start);
    MetaData& meta = *model->meta();
    meta.setValue("atlas/atlas_blend_mode", intToString(blending_mode));
    meta.setValue("atlas/atlas_width", intToString(texture_size));
    meta.setValue("atlas/atlas_height", intToString(texture_size));
    meta.setValue("atlas/duration_blend", doubleToString(seconds));
    return true;
}

bool TaskBuildTexture::blendTexture(const std::shared_ptr<Frame>& frame, const MeshModel& model,
                                    std::map<std::uint64_t, std::shared_ptr<Texture>>& pages,
                                    ProgressCallback* progress) {
    std::vector<std::shared_ptr<Camera>> kept;
    for (const auto& camera : frame->camerasByKeys(cameras.empty() ? frame->enabledCameraKeys() : cameras))
        if (camera && camera->base() && camera->base()->aligned())
            kept.push_back(camera);
    // Photos that cannot be read are named before any work; without any, the pages stay as they are.
    std::size_t unloaded = 0;
    kept = camerasWithReadablePhotos(kept, &unloaded);
    if (kept.empty()) {
        if (unloaded > 0)
            std::cout << "can't build texture: none of the " << unloaded << " photos can be loaded"
                      << std::endl;
        else
            std::cout << "can't build texture: no photo contributes" << std::endl;
        return false;
    }

    RadiometricCorrection correction;
    double blendStart = 0;
    if (color_correction && kept.size() >= 2) {
        if (progress)
            progress->status("Calculating color correction...");
        ProgressCallbackAdaptor estimation(progress, 0, 20, true);
        if (!correction.estimate(*frame, kept, &estimation))
            return false;
        blendStart = 20;
    }
    if (progress)
        progress->status("Blending textures...");
    const int sampleType = pageSampleType(kept);

    TextureBlender blender;
    const HandedAsideOnUnwind<std::map<std::uint64_t, std::shared_ptr<Texture>>> encoded(pages, &blender);
    blender.mode = blending_mode;
    blender.fillHoles = fill_holes;
    for (const auto& camera : kept)
        if (correction.hasCamera(camera))
            blender.setCorrection(camera, correction.correction(camera));

    const int count = pageCount(model);
    std::set<int> pageIndices;
    for (int i = 0; i < count; ++i)
        pageIndices.insert(i);
    {
        ProgressCallbackAdaptor blending(progress, blendStart, 85, false);
        if (!blender.blend(&model, kept, pageIndices, texture_size, texture_size, {0.0f, 0.0f, 1.0f, 1.0f},
                           &blending))
            return false;
    }
    if (blender.contributedCameras == 0) {
        std::cout << "can't build texture: no photo contributes" << std::endl;
        return false;
    }

    // Finishing and encoding a large page takes longer than blending it: each step reports, so
    // that a cancel is heard between them (85 to 100 over the pages, two steps a page).
    auto report = [progress, count](int step) {
        if (progress)
            progress->progress(85.0 + 15.0 * step / (2.0 * count));
    };
    for (int i = 0; i < count; ++i) {
        const std::shared_ptr<image<float>> page = blender.page(i);
        if (!page)
            continue;
        report(2 * i);
        const auto start = std::chrono::steady_clock::now();
        std::cout << "postprocessing atlas... " << std::flush;
        // The fill's levels over a large page take most of a second: their rows report in blocks,
        // and a cancel there ends the line, so that the next one starts on its own.
        try {
            // Its levels (1 GB below a 16384 page) are freed by the blend's releaser.
            fillTransparent(
                page.get(), kFillPixelsPerReport, [&report, i] { report(2 * i); },
                [&blender](std::function<void()> job) { blender.handAside(job); });
        } catch (...) {
            std::cout << std::endl;
            throw;
        }
        std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
        report(2 * i + 1);
        // An 8192 page compresses for tens of seconds: its rows report within the page's step.
        ProgressCallbackAdaptor encoding(progress, 85.0 + 15.0 * (2 * i + 1) / (2.0 * count),
                                         85.0 + 15.0 * (2 * i + 2) / (2.0 * count), false);
        const std::shared_ptr<Texture> texture = encodePage(*page, sampleType, blender, &encoding);
        if (!texture)
            return false;
        pages[static_cast<std::uint64_t>(i)] = texture;
        // Its floats (1 GB on an 8192 page) are given back a piece at a time.
        blender.releasePage(i, [&report, i] { report(2 * i + 2); });
    }
    return true;
}

const std::vector<TaskParamRow>& TaskBuildTexture::paramRows() const {
    using T = TaskBuildTexture;
    static const TaskParamRows rows = {
        param("blending_mode", &T::blending_mode)
            .stored("main/texture_blending_mode")
            .labelled("BuildTextureDialog", "Blending mode")
            .choices(
                {{"Mosaic", 3}, {"Average", 0}, {"Max intensity", 2}, {"Min intensity", 1}, {"Disabled", 4}},
                true),
        param("texture_size", &T::texture_size)
            .stored("main/texture_size")
            .labelled("BuildTextureDialog", "Texture size")
            .range(1, kLargestTextureSize),
        param("fill_holes", &T::fill_holes),
        param("color_correction", &T::color_correction)
            .stored("main/texture_color_correction")
            .labelled("BuildTextureDialog", "Color correction"),
        param("cameras", &T::cameras),
    };
    return rows;
}
