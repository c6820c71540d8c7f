#include "project/archive_members.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "document/images/stored_image_check.h"
#include "document/images/stored_images.h"
#include "document/products/texture.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"
#include "project/zip_writer.h"

namespace {

// Format codes of Texture::format.
enum FormatCode { Jpeg = 1, Tiff = 2, Png = 3, OpenExr = 5, Pnm = 6 };

struct SuffixRule {
    int format;
    const char* suffix;
};

template <size_t N>
std::string suffixFor(const std::string& bytes, const SuffixRule (&rules)[N]) {
    const int format = Texture::format(bytes);
    for (const SuffixRule& rule : rules) {
        if (rule.format == format)
            return rule.suffix;
    }
    return std::string();
}

// Whether an item kept in a file was read. The writers take each item through its getter, which
// reads it (a late read, refused by name when it fails): one that is still unread failed there, and a second
// read would only print its line again.
template <class Item>
bool ensureLoaded(Item& item) {
    return item.loaded.load();
}

}  // namespace

std::string depthImageRefusal(const std::string& name, std::istream& image, uint64_t statedWidth,
                              uint64_t statedHeight) {
    std::string suffix = memberSuffix(name);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (suffix != ".tif" && suffix != ".png" && suffix != ".exr" && suffix != ".pfm")
        return std::string();
    // The formats are told by their first bytes.
    std::string head(64, '\0');
    image.read(&head[0], std::streamsize(head.size()));
    head.resize(size_t(image.gcount()));
    image.clear();
    image.seekg(0);
    ImageInfo info;
    if (!image || !readImageInfo(image, 0, 0, info))
        return std::string();
    const std::string bound = imageSizeRefusal(info.width, info.height);
    if (!bound.empty())
        return bound;
    const std::string stored = depthMapSuffix(head);
    if (!stored.empty() && stored != suffix)
        return "its bytes are a " + stored + " image, not the " + suffix + " image its name gives";
    if (info.channels != 1 || info.sampleType == SampleType::UInt8 || info.sampleType == SampleType::Int8)
        return "it holds " + std::to_string(info.channels) + (info.channels == 1 ? " channel" : " channels") +
               " of " + std::to_string(8 * info.bytesPerSample()) + "-bit samples, not one depth a pixel";
    if (statedWidth != 0 && statedHeight != 0)
        return statedSizeFault(info.width, info.height, statedWidth, statedHeight, "its calibration");
    return std::string();
}

std::string maskSuffix(const std::string& bytes) {
    static const SuffixRule rules[] = {{Tiff, ".tif"}, {Png, ".png"}};
    return suffixFor(bytes, rules);
}

std::string depthMapSuffix(const std::string& bytes) {
    static const SuffixRule rules[] = {{Tiff, ".tif"}, {Png, ".png"}, {OpenExr, ".exr"}, {Pnm, ".pfm"}};
    return suffixFor(bytes, rules);
}

std::string thumbnailSuffix(const std::string& bytes) {
    static const SuffixRule rules[] = {
        {Jpeg, ".jpg"}, {Tiff, ".tif"}, {Png, ".png"}, {OpenExr, ".exr"}, {Pnm, ".pfm"}};
    return suffixFor(bytes, rules);
}

std::string textureSuffix(const std::string& bytes) {
    static const SuffixRule rules[] = {{Jpeg, ".jpg"}, {Png, ".png"}, {Tiff, ".tif"}, {OpenExr, ".exr"}};
    return suffixFor(bytes, rules);
}

bool maskMemberIsImage(const std::string& bytes) {
    return Texture::format(bytes) != 0;
}

std::string memberSuffix(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

void ArchiveMembers::clear() {
    counters_.fill(0);
    for (auto& section : sections_)
        section.clear();
    failures_.clear();
}

int32_t ArchiveMembers::next(ArchiveCounter counter) {
    return counters_[size_t(counter)]++;
}

void ArchiveMembers::addStored(ArchiveSection section, const std::string& name, std::shared_ptr<void> item,
                               std::string* bytes, std::string* path) {
    // The member keeps its item alive; the path is cleared only as the bytes are written, so a save
    // that fails earlier leaves the item bound to its file.
    addMember(section, name, false, bytes->size(), [item, bytes, path](ZipWriter& zip, ProgressCallback*) {
        path->clear();
        return zip.writeString(*bytes);
    });
}

std::string ArchiveMembers::addMask(const std::shared_ptr<Mask>& mask) {
    if (!mask || !ensureLoaded(*mask) || mask->data.empty()) {
        failures_.push_back("can't load mask: " + (mask ? mask->path : std::string()));
        return std::string();
    }
    const std::string name = "mask" + std::to_string(next(ArchiveCounter::Masks)) + maskSuffix(mask->data);
    addStored(ArchiveSection::Masks, name, mask, &mask->data, &mask->path);
    return name;
}

std::string ArchiveMembers::addDepthMap(const std::shared_ptr<DepthMap>& depthMap) {
    // A depth map made in memory may have no bytes yet: it holds nothing to keep, and gets neither
    // member nor element, since an empty depth-map member reads as damaged. Only one whose file
    // cannot be read fails the save.
    if (!depthMap || !ensureLoaded(*depthMap)) {
        failures_.push_back("can't load depth map: " + (depthMap ? depthMap->path : std::string()));
        return std::string();
    }
    if (depthMap->data.empty())
        return std::string();
    const std::string name =
        "depth" + std::to_string(next(ArchiveCounter::DepthMaps)) + depthMapSuffix(depthMap->data);
    addStored(ArchiveSection::DepthMaps, name, depthMap, &depthMap->data, &depthMap->path);
    return name;
}

std::string ArchiveMembers::addThumbnail(const std::shared_ptr<Thumbnail>& thumbnail) {
    if (!thumbnail || !ensureLoaded(*thumbnail) || thumbnail->data.empty()) {
        failures_.push_back("can't load thumbnail: " + (thumbnail ? thumbnail->path : std::string()));
        return std::string();
    }
    const std::string name =
        "thumb" + std::to_string(next(ArchiveCounter::Thumbnails)) + thumbnailSuffix(thumbnail->data);
    addStored(ArchiveSection::Thumbnails, name, thumbnail, &thumbnail->data, &thumbnail->path);
    return name;
}

std::string ArchiveMembers::addTexturePage(int32_t model, int32_t page, int32_t pageCount,
                                           const std::shared_ptr<Texture>& texture) {
    if (!texture)
        return std::string();
    if (!ensureLoaded(*texture)) {
        failures_.push_back("can't load texture: " + texture->path);
        return std::string();
    }
    // A page of a known format without a suffix of its own (BMP, say) is kept under a bare name.
    const std::string suffix = textureSuffix(texture->bytes);
    if (Texture::format(texture->bytes) == 0)
        return std::string();
    std::string name = "model" + std::to_string(model);
    if (page != 0 || pageCount > 1)
        name += "_" + std::to_string(page);
    name += suffix;
    addStored(ArchiveSection::Models, name, texture, &texture->bytes, &texture->path);
    return name;
}

void ArchiveMembers::addMember(ArchiveSection section, const std::string& name, bool compress,
                               uint64_t estimate, WriteFn write) {
    sections_[size_t(section)].push_back(Member{name, compress, estimate, std::move(write)});
}

uint64_t ArchiveMembers::estimatedSize() const {
    uint64_t total = 0;
    for (const auto& section : sections_) {
        for (const Member& member : section)
            total += member.estimate;
    }
    return total;
}

std::vector<std::string> ArchiveMembers::names() const {
    std::vector<std::string> names;
    for (const auto& section : sections_) {
        for (const Member& member : section)
            names.push_back(member.name);
    }
    return names;
}

bool ArchiveMembers::writeAll(ZipWriter& zip, uint64_t done, uint64_t total,
                              ProgressCallback* progress) const {
    const double scale = total > 0 ? 100.0 / double(total) : 0.0;
    for (const auto& section : sections_) {
        for (const Member& member : section) {
            if (!zip.beginEntry(member.name, member.compress))
                return false;
            ProgressCallbackAdaptor adaptor(progress, scale * double(done),
                                            scale * double(done + member.estimate), false);
            if (!member.write(zip, progress ? &adaptor : nullptr))
                return false;
            done += member.estimate;
            if (progress)
                progress->progress(std::min(100.0, scale * double(done)));
        }
    }
    return true;
}
