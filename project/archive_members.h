// The data members of a project archive: their names, their order behind doc.xml, and how their
// bytes are stored.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

class DepthMap;
class Mask;
class ProgressCallback;
class Texture;
class Thumbnail;
class ZipWriter;

// Member kinds, each with its own counter that starts at 0 for every save.
enum class ArchiveCounter { Masks, Tracks, Projections, Points, DenseClouds, Models, DepthMaps, Thumbnails };

// Groups of members in the order they follow doc.xml.
enum class ArchiveSection { Masks, PointClouds, DepthMaps, Thumbnails, DenseClouds, Models };

// The suffix of a stored image member from the first bytes of the image file: masks ".tif" or
// ".png"; depth maps also ".exr" and ".pfm" (the PNM family); thumbnails also ".jpg"; texture
// pages ".jpg", ".png", ".tif", ".exr". Empty for any other format.
std::string maskSuffix(const std::string& bytes);
std::string depthMapSuffix(const std::string& bytes);
std::string thumbnailSuffix(const std::string& bytes);
std::string textureSuffix(const std::string& bytes);

// Whether a mask member holds an image file rather than contour text. Decided by the first bytes,
// not by the name: masks are written with ".tif", ".png" or no suffix, so a suffix test would
// take TIFF masks for contours.
bool maskMemberIsImage(const std::string& bytes);

// The text from the last '.' of a member name on; empty without a '.'.
std::string memberSuffix(const std::string& name);

// Why an image stored as a depth map under `name` (an archive member or an unpacked project's
// file) is no depth map: more pixels than an image may have, bytes of another format than the
// name gives, or other than one sample of more than 8 bits a pixel (as our writer stores), so that
// a texture page or a grey picture put in its place is not taken for depths. Empty when it is one,
// when the name has no image suffix, or when the bytes are of no known format or their header
// does not read (the decode check names those). `image` reads the bytes from their start. Given a
// stated size (the calibration the document gives the map, its width and height not 0), an image
// of another size is refused too: its depths belong to other pixels than the calibration maps.
std::string depthImageRefusal(const std::string& name, std::istream& image, uint64_t statedWidth = 0,
                              uint64_t statedHeight = 0);

// Collects the members of one save while doc.xml is built, names them, and writes them behind
// doc.xml. Element writers name their objects here and put the returned name into the element's
// "path". Items that live in files are loaded when noted; one that cannot be loaded is recorded
// as a failure instead of becoming an empty member.
class ArchiveMembers {
public:
    // Writes the contents of a member whose entry has been begun; progress runs 0-100 over it.
    using WriteFn = std::function<bool(ZipWriter& zip, ProgressCallback* progress)>;

    void clear();

    // The counter's next number (0, 1, ... within one save).
    int32_t next(ArchiveCounter counter);

    // Stored image members; the name is "mask"/"depth"/"thumb" + N + suffix. Empty, and a recorded
    // failure, when the item has no bytes and cannot be loaded from its file. A loaded depth map
    // without bytes is empty too, without a failure: it gets no member and no element.
    std::string addMask(const std::shared_ptr<Mask>& mask);
    std::string addDepthMap(const std::shared_ptr<DepthMap>& depthMap);
    std::string addThumbnail(const std::shared_ptr<Thumbnail>& thumbnail);
    // Page `page` of mesh number `model` of a mesh with `pageCount` pages: "model" + N, "_" + page
    // unless it is the only page 0, and the suffix. Empty (no member, no element) for a page without
    // bytes or of an unrecognised format.
    std::string addTexturePage(int32_t model, int32_t page, int32_t pageCount,
                               const std::shared_ptr<Texture>& texture);
    // A member written by a format writer (tie points, dense clouds, meshes, contours).
    void addMember(ArchiveSection section, const std::string& name, bool compress, uint64_t estimate,
                   WriteFn write);

    // Failures recorded while noting members, one line each; empty when all went well.
    const std::vector<std::string>& failures() const { return failures_; }
    // Sum of the size estimates of the members noted (bytes).
    uint64_t estimatedSize() const;
    // Member names in writing order.
    std::vector<std::string> names() const;

    // Writes every member in section order, reporting 100 · (done + estimate) / total after each
    // through progress, where done starts at `done` bytes. False at the first member that fails.
    bool writeAll(ZipWriter& zip, uint64_t done, uint64_t total, ProgressCallback* progress) const;

private:
    struct Member {
        std::string name;
        bool compress = false;
        uint64_t estimate = 0;
        WriteFn write;
    };
    void addStored(ArchiveSection section, const std::string& name, std::shared_ptr<void> item,
                   std::string* bytes, std::string* path);

    std::array<int32_t, 8> counters_{};
    std::array<std::vector<Member>, 6> sections_;
    std::vector<std::string> failures_;
};
