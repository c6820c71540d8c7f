/*
 * Moves a model's texture pages between memory and image files, archive entries or a map of named
 * bytes. The writers share one path: pageAndFormat finds the page and the format its output name
 * asks for, encodePage makes the complete bytes, and only then is the destination touched. The
 * readers run the other way and call setTexture last, so a page that fails to read leaves the
 * model's page as it was. exportTexture and importTexture loop over the single-page members and
 * agree on file names through pageFileName.
 */
#include "document/products/texture_pages.h"

#include <algorithm>
#include <memory>
#include <sstream>

#include "document/images/image_files.h"
#include "document/products/archive_entries.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"

namespace texture_pages {

PathParts splitExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // In "out.v2/model" the dot is at 3 and the slash at 6, so there is no extension. Only "/"
    // separates folders. A name that starts with its only dot is all extension: "dir/.png" gives
    // "dir/" and ".png".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {path, std::string()};
    return {path.substr(0, dot), path.substr(dot)};
}

std::string pageFileName(const std::string& path, uint64_t page) {
    if (page == 0)
        return path;
    const PathParts parts = splitExtension(path);
    // Distinct pages of one path get distinct names, so the files of one export cannot overwrite
    // each other.
    return parts.base + std::to_string(page) + parts.extension;
}

namespace {

// The page encoded in `format`: its stored bytes when they are in that format already, else the
// image decoded at its own depth (8-bit, 16-bit or float RGBA) and encoded anew. False for a
// page that does not decode (stored bytes are copied only once they are known to decode), a
// sample type that has no RGBA decoding or when encoding fails.
bool encodePage(const Texture& texture, int format, std::string& bytes) {
    if (!texture.decodes())
        return false;
    // Copying spares a JPEG page a second lossy compression and keeps its channel count, where
    // encoding anew gives RGBA.
    if (texture.storedFormat() == format) {
        bytes = texture.bytes;
        return true;
    }
    const ChannelLayout rgba = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    std::ostringstream out;
    bool ok = false;
    // Float64 has no case, so such a page can be written only in the format it is stored in. The
    // decoded pointer is tested although decodes() was true, because a decode can still be
    // refused, for instance past the decoded page bound.
    switch (texture.imageInfo().sampleType) {
        case SampleType::UInt8: {
            const std::unique_ptr<image<unsigned char>> img(texture.decodeImageGamma(rgba));
            ok = img && saveImage(out, format, *img);
            break;
        }
        case SampleType::UInt16: {
            const std::unique_ptr<image<unsigned short>> img(texture.decodeImage16(rgba));
            ok = img && saveImage(out, format, *img);
            break;
        }
        case SampleType::Float32: {
            const std::unique_ptr<image<float>> img(texture.decodeImageFloat(rgba));
            ok = img && saveImage(out, format, *img);
            break;
        }
        default:
            return false;
    }
    if (ok)
        bytes = out.str();
    return ok;
}

// The page and the format its output name asks for; false when either is missing.
bool pageAndFormat(const MeshModel& model, uint64_t page, const std::string& name,
                   std::shared_ptr<Texture>& texture, int& format) {
    // The shared pointer keeps the page alive while the caller encodes it. Both outputs are
    // assigned even when the result is false.
    texture = model.texture(page);
    format = imageFormatFromPath(name);
    return texture && format != 0;
}

}  // namespace

}  // namespace texture_pages

bool MeshModel::saveTexture(uint64_t page, const std::string& path) const {
    std::shared_ptr<Texture> texture;
    int format = 0;
    std::string bytes;
    // The order matters: encodePage dereferences the page, which pageAndFormat has to have found
    // first.
    if (!texture_pages::pageAndFormat(*this, page, path, texture, format) ||
        !texture_pages::encodePage(*texture, format, bytes))
        return false;
    // Replaced only once complete, so a failed write leaves an existing file as it was.
    return writeFileReplacing(path, [&](std::ostream& out) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return out.good();
    });
}

bool MeshModel::writeTextureToArchive(uint64_t page, ArchiveEntryWriter& zip, const std::string& name) const {
    std::shared_ptr<Texture> texture;
    int format = 0;
    std::string bytes;
    if (!texture_pages::pageAndFormat(*this, page, name, texture, format) ||
        !texture_pages::encodePage(*texture, format, bytes))
        return false;
    // Begun only once the bytes are ready, so a page that cannot be encoded adds no entry. The
    // stream stays the writer's; nothing here closes it.
    std::ostream* entry = zip.beginEntry(name, true);
    if (!entry || !*entry)
        return false;
    entry->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return entry->good();
}

bool MeshModel::writeTextureFiles(uint64_t page, std::map<std::string, std::string>& files,
                                  const std::string& name) const {
    std::shared_ptr<Texture> texture;
    int format = 0;
    std::string bytes;
    // A name already in the map is refused before any decoding, and its bytes stay.
    if (files.count(name) || !texture_pages::pageAndFormat(*this, page, name, texture, format) ||
        !texture_pages::encodePage(*texture, format, bytes))
        return false;
    return files.emplace(name, std::move(bytes)).second;
}

bool MeshModel::exportTexture(const std::string& path) const {
    const std::map<uint64_t, std::shared_ptr<Texture>> pages = textures();
    if (pages.empty())
        return false;
    // Goes up by page number and stops at the first failure; files written before it stay on disk.
    // Gaps are kept: pages 0 and 3 become model.jpg and model3.jpg.
    for (const auto& page : pages)
        if (!saveTexture(page.first, texture_pages::pageFileName(path, page.first)))
            return false;
    return true;
}

bool MeshModel::readTextureFromArchive(uint64_t page, ArchiveEntryReader& zip, const std::string& name) {
    // Zero stands for an absent entry as well as an empty one.
    const uint64_t size = zip.entrySize(name);
    if (size == 0)
        return false;
    std::istream* in = zip.openEntry(name);
    if (!in || !*in)
        return false;
    // Grown as bytes arrive, so a size the archive states falsely cannot force a huge allocation.
    std::string bytes;
    char block[65536];
    uint64_t left = size;
    while (left > 0) {
        // An entry of 150000 bytes is read as 65536, 65536 and 18928. A short read ends the load
        // before setTexture.
        const std::streamsize want = static_cast<std::streamsize>(std::min<uint64_t>(left, sizeof block));
        in->read(block, want);
        if (in->gcount() != want)
            return false;
        bytes.append(block, static_cast<size_t>(want));
        left -= static_cast<uint64_t>(want);
    }
    setTexture(page, makeTexture(bytes));
    return true;
}

bool MeshModel::loadTexture(uint64_t page, const std::string& path, ProgressCallback* progress) {
    ImageInfo info;
    {
        // This first stream serves only to learn the sample type; the pixels are then read from a
        // newly opened one, which starts at the first byte again.
        utf8::ifstream in(path.c_str(), std::ios_base::in | std::ios_base::binary);
        if (!in || !readImageInfo(in, 0, 0, info))
            return false;
    }
    utf8::ifstream in(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!in)
        return false;
    const ChannelLayout rgba = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    const std::shared_ptr<Texture> texture = makeTexture(std::string());
    ProgressCallbackAdaptor heard(progress, 100, 100, false);
    ProgressCallback* encoding = progress ? &heard : nullptr;
    bool ok = false;
    // Float64 files are narrowed to float and stored under code 5, OpenEXR.
    if (info.sampleType == SampleType::Float32 || info.sampleType == SampleType::Float64) {
        const std::unique_ptr<image<float>> img(loadImage<float>(in, 0, rgba, 0));
        ok = img && texture->setImage(img.get(), 5, encoding);
    } else {
        // All other sample types, 16-bit included, become 8-bit RGBA stored as PNG (code 3), so a
        // JPEG file's own bytes are not kept.
        const std::unique_ptr<image<unsigned char>> img(loadImage<unsigned char>(in, 0, rgba, 0));
        ok = img && texture->setImage(img.get(), 3, encoding);
    }
    if (!ok)
        return false;
    setTexture(page, texture);
    return true;
}

bool MeshModel::importTexture(const std::string& path) {
    int32_t last = 0;
    // Starting from 0 means page 0 is tried even when there are no faces.
    for (const MeshTexFace& face : texMesh().texFaces)
        last = std::max(last, face.page);
    // Blocked so that the whole import gives one signal instead of one for each page. The earlier
    // state is put back before emitModified, so a caller's own block stays in force.
    const bool wasBlocked = blockSignals(true);
    bool all = true;
    // A page that fails does not stop the rest: the others still load, and the result is false.
    for (int32_t page = 0; page <= last; ++page)
        if (!loadTexture(static_cast<uint64_t>(page),
                         texture_pages::pageFileName(path, static_cast<uint64_t>(page))))
            all = false;
    blockSignals(wasBlocked);
    emitModified(TexturesChanged);
    return all;
}
