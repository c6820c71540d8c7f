/*
 * Prepares camera pictures for texturing and blends the textures of tiles from such pictures.
 * preprocessTileImages writes one multi-picture file per camera, holding the image and its halved
 * copies. blendTileTextures picks one layer of each file by scale, joins the tiles into one model
 * through appendTileModel, blends the pages of the inside tiles and puts them back on those tiles.
 * Both run a parallel loop whose exceptions are stored and thrown again after it.
 */
#include "exports/tiled_model/tile_textures.h"

#include <chrono>
#include <iostream>
#include <mutex>
#include <set>

#include "document/frame.h"
#include "document/images/image_resize.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "exports/multi_picture_file.h"
#include "foundation/elapsed.h"
#include "foundation/imageio/channel_mapping.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"
#include "processing/texture/texture_blender.h"

namespace {

// The whole part of the binary logarithm: 8 gives 3, 6 gives 2, and 1 or less gives 0.
int32_t log2Of(int32_t scale) {
    int32_t k = 0;
    while (scale > 1) {
        scale >>= 1;
        ++k;
    }
    return k;
}

}  // namespace

int32_t tileTextureFormat(int32_t textureFormat) {
    return textureFormat == 4 ? 3 : textureFormat;
}

// The unsigned cast keeps a minus sign out of the name and different keys apart: -1 gives
// camera4294967295.jpg.
std::string tileImagePath(const std::string& cacheFolder, int32_t key) {
    return cacheFolder + "/camera" + std::to_string(static_cast<uint32_t>(key)) + ".jpg";
}

bool preprocessTileImages(const TiledModelExporter& exporter, const Frame& frame, int32_t levelCount,
                          const std::string& cacheFolder, ProgressCallback* progress) {
    if (progress)
        progress->status("Preprocessing images...");
    const auto cameras = frame.camerasByKeys(exporter.cameras);
    std::cout << "preprocessing images... " << std::flush;
    const auto start = std::chrono::steady_clock::now();
    ParallelError error;
    std::mutex progressMutex;
    bool writeFailed = false;
    size_t done = 0;
    const long long count = static_cast<long long>(cameras.size());
#pragma omp parallel for schedule(static)
    for (long long i = 0; i < count; ++i) {
        {
            // writeFailed and done are shared by the threads and guarded by this mutex. An OpenMP
            // loop cannot be left with break, so after a failure the remaining passes just skip
            // their work.
            std::lock_guard<std::mutex> lock(progressMutex);
            if (error.failed() || writeFailed)
                continue;
        }
        // An exception must not leave the body of a parallel loop, since that would end the
        // program.
        try {
            const auto& camera = cameras[static_cast<size_t>(i)];
            const auto photo = camera->photo();
            if (!photo)
                continue;
            std::vector<std::unique_ptr<image<unsigned char>>> pyramid;
            pyramid.emplace_back(photo->image(ChannelLayout::fromPreset(ChannelLayout::RGB)));
            if (!pyramid.back())
                continue;
            // Each picture is made from the one before, so layer k is 1 / 2^k of the full size:
            // four levels give 1, 1/2, 1/4 and 1/8.
            for (int32_t k = 1; k < levelCount; ++k)
                pyramid.emplace_back(halveImage(pyramid.back().get()));
            // Borrowed pointers; the pyramid owns the pictures and has to outlive the write below.
            std::vector<const image<unsigned char>*> images;
            for (const auto& img : pyramid)
                images.push_back(img.get());
            const std::string path = tileImagePath(cacheFolder, camera->key());
            utf8::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
            const bool written = file.is_open() && writeMultiPictureFile(file, images);
            // Locked only after the file is written, so encoding runs in parallel while progress
            // calls come one at a time.
            std::lock_guard<std::mutex> lock(progressMutex);
            if (!written) {
                std::cout << "can't save image: " << path << std::endl;
                writeFailed = true;
            } else if (!error.failed()) {
                ++done;
                if (progress)
                    progress->progress(100.0 * static_cast<double>(done) / static_cast<double>(count));
            }
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
    }
    rethrowStoredError(error);
    if (writeFailed)
        return false;
    // Cameras without a photo or image are skipped and not counted, so the loop itself may end
    // below 100.
    if (progress)
        progress->progress(100);
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
    return true;
}

// Copies the tile to the end of the combined model and shifts its indices to match. The tile's
// pages get the next free numbers, which go into pageList, and pageBase moves on past them, so
// calls that share a pageBase never hand out the same page twice.
void appendTileModel(const TiledModelExporter&, MeshModel& combined, const MeshModel& tile,
                     std::vector<int32_t>& pageList, int32_t& pageBase) {
    Mesh& out = combined.mesh();
    TexMesh& outTex = combined.texMesh();
    const Mesh& in = tile.mesh();
    const TexMesh& inTex = tile.texMesh();
    // Taken before the insertions: with 100 vertices already there, a face (0, 1, 2) becomes (100,
    // 101, 102).
    const int32_t v = static_cast<int32_t>(out.vertices.size());
    const int32_t u = static_cast<int32_t>(outTex.texVertices.size());
    // The highest page in use plus one, and at least 1, so a tile without textured faces still
    // takes up a page.
    int32_t n = 1;
    for (const MeshTexFace& t : inTex.texFaces)
        n = std::max(n, t.page + 1);
    out.vertices.insert(out.vertices.end(), in.vertices.begin(), in.vertices.end());
    outTex.texVertices.insert(outTex.texVertices.end(), inTex.texVertices.begin(), inTex.texVertices.end());
    if (in.faces.size() != inTex.texFaces.size())
        std::cout << "nfaces: " << in.faces.size() << " ntexfaces: " << inTex.texFaces.size() << std::endl;
    for (MeshFace f : in.faces) {
        for (int32_t& k : f.vertices)
            k += v;
        out.faces.push_back(f);
    }
    for (MeshTexFace t : inTex.texFaces) {
        for (int32_t& k : t.texVertices)
            k += u;
        t.page += pageBase;
        outTex.texFaces.push_back(t);
    }
    // With pageBase 3 and two pages the list receives 3 and 4, and the next tile starts at 5.
    for (int32_t k = 0; k < n; ++k)
        pageList.push_back(pageBase + k);
    pageBase += n;
}

bool blendTileTextures(const TiledModelExporter& exporter,
                       const std::vector<std::shared_ptr<MeshModel>>& insideTiles,
                       const std::vector<std::shared_ptr<MeshModel>>& outsideTiles,
                       const std::vector<std::shared_ptr<Camera>>& cameras,
                       const std::vector<std::string>& imagePaths, int32_t scale,
                       ProgressCallback* progress) {
    auto combined = MeshModel::create();
    // One list per inside tile, by the same index; a null tile keeps an empty list and is passed
    // over when textures are handed out.
    std::vector<std::vector<int32_t>> pageLists(insideTiles.size());
    std::cout << "initializing renderer... " << std::flush;
    auto start = std::chrono::steady_clock::now();
    int32_t pageBase = 0;
    for (size_t i = 0; i < insideTiles.size(); ++i)
        if (insideTiles[i])
            appendTileModel(exporter, *combined, *insideTiles[i], pageLists[i], pageBase);
    // Inside tiles go in first, so their pages are exactly 0 to P - 1. Outside tiles follow with
    // higher pages: they are part of the combined mesh, but their pages are not asked for.
    const int32_t P = pageBase;
    std::vector<int32_t> unused;
    for (const auto& tile : outsideTiles)
        if (tile)
            appendTileModel(exporter, *combined, *tile, unused, pageBase);
    std::set<int> pages;
    for (int32_t p = 0; p < P; ++p)
        pages.insert(p);
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;

    TextureBlender blender;
    blender.mode = MosaicBlending;
    blender.fillHoles = true;
    blender.downscale = scale;
    std::vector<std::shared_ptr<Camera>> withPhotos;
    // cameras and imagePaths go by the same index; the loop ends with the shorter of the two.
    for (size_t i = 0; i < cameras.size() && i < imagePaths.size(); ++i) {
        // The blender reads a camera's own photo for its sample type; one without is of no use.
        if (!cameras[i] || !cameras[i]->photo())
            continue;
        // A separate Photo carries the cached path and layer, so the camera's own photo is left as
        // it is.
        auto photo = std::make_shared<Photo>();
        photo->setPath(imagePaths[i]);
        // Scale 4 selects layer 2, the quarter-size picture, so the file must hold at least three
        // pictures.
        photo->setLayer(log2Of(scale));
        blender.setCameraPhoto(cameras[i], photo);
        withPhotos.push_back(cameras[i]);
    }
    if (progress)
        progress->status("Blending textures...");
    if (!blender.blend(combined.get(), withPhotos, pages, exporter.tile_size, exporter.tile_size,
                       {0.0f, 0.0f, 1.0f, 1.0f}, progress))
        return false;

    ParallelError error;
    const long long count = static_cast<long long>(insideTiles.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (long long i = 0; i < count; ++i) {
        if (error.failed())
            continue;
        try {
            const auto& tile = insideTiles[static_cast<size_t>(i)];
            const auto& list = pageLists[static_cast<size_t>(i)];
            if (!tile || list.empty())
                continue;
            tile->blockSignals(true);
            for (size_t j = 0; j < list.size(); ++j) {
                // j is the page number within the tile and list[j] the one in the combined model:
                // for a list of 3 and 4, combined page 4 becomes texture 1.
                const auto page = blender.page(list[j]);
                // A page that is missing or cannot be converted is left out, and the tile's other
                // pages are still set.
                if (!page)
                    continue;
                std::unique_ptr<image<unsigned char>> bytes(
                    convertImageChannels<unsigned char>(page.get(), page->channelLayout()));
                if (!bytes)
                    continue;
                fillTransparent(bytes.get());
                auto texture = std::make_shared<Texture>();
                if (texture->setImage(bytes.get(), tileTextureFormat(exporter.texture_format)))
                    tile->setTexture(j, texture);
            }
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
    }
    rethrowStoredError(error);
    return true;
}
