/*
 * Converts the older archive members and photo records to and from the document's own objects.
 * Binary point sets and projection id lists become point cloud records, contour text becomes mask
 * images and back, and photo elements become cameras with photo, sensor and transform. A photo
 * element is first gathered into a PhotoRecord and only then applied to the chunk, so the order of
 * its children matters little. Mask contours are merely noted at that point; a callback reads them
 * from the zip later, using the camera's sensor size and the set of marked cameras. Counts found
 * in the files are checked against the data or grown into step by step before they decide memory
 * use.
 */
#include "project/archive_legacy_members.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/image.h"
#include "foundation/utf8.h"
#include "numerics/kernels/contours.h"
#include "project/archive_ids.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

namespace {

// Counts the characters before the '\n', so a binary stream without line ends is given up after
// 100 bytes.
const size_t kMaxHeaderLine = 99;
// Three 4-byte floats: x, y and z.
const uint64_t kPointBytes = 12;
// Index records decoded per read.
const uint64_t kIdBlock = 1 << 16;

// One header line without its '\n'; false at the end of the stream or past the longest line.
bool readHeaderLine(std::istream& in, std::string& line, uint64_t& consumed) {
    line.clear();
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof())
            return false;
        // The '\n' is counted as well, so that the caller can subtract the exact header length
        // from the member size.
        ++consumed;
        if (c == '\n')
            return true;
        // Tested after the '\n' check: a line of exactly 99 characters passes, and a 100th
        // character fails.
        if (line.size() == kMaxHeaderLine)
            return false;
        line += static_cast<char>(c);
    }
}

// atoi's reading, clamped to the int range so that huge counts stay defined.
int64_t leadingCount(const std::string& text) {
    // Text without leading digits gives 0 and trailing text is ignored, so "12 abc" gives 12.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, value));
}

}  // namespace

// Reads header lines up to "data", then the raw coordinates. The cloud is changed only after the
// last point has arrived, so a false return leaves it as it was.
bool readPointSetPts(PointCloud& cloud, std::istream& in, uint64_t size) {
    std::string line;
    uint64_t consumed = 0;
    // Marks that no count line has been seen. Other header lines are skipped, and if the count is
    // repeated the last one holds.
    int64_t count = -1;
    for (;;) {
        if (!readHeaderLine(in, line, consumed))
            return false;
        if (line == "data")
            break;
        if (line.compare(0, 10, "nofpoints ") == 0)
            count = leadingCount(line.substr(10));
    }
    if (count == -1)
        return false;
    // Other negative counts mean an empty set. The check below divides the remaining bytes instead
    // of multiplying n, so nothing can wrap: with a size of 100 and a 28-byte header, 72 / 12
    // allows 6 points. Testing consumed against size first keeps the subtraction from going below
    // zero.
    const uint64_t n = count > 0 ? static_cast<uint64_t>(count) : 0;
    // The count comes from the file: it must fit the bytes that follow before it sizes anything.
    if (consumed > size || n > (size - consumed) / kPointBytes)
        return false;
    const auto tracks = std::make_shared<PointCloud::Tracks>();
    const auto points = std::make_shared<PointCloud::Points>();
    // The format has no colours or tracks, so each point gets a white track of its own; point i
    // refers to track i, which needs both lists to have length n.
    tracks->records().resize(n, PointCloudTrack{255, 255, 255});
    points->records().resize(n);
    for (uint64_t i = 0; i < n; ++i) {
        float xyz[3];
        in.read(reinterpret_cast<char*>(xyz), sizeof(xyz));
        // A short read fails the whole set; no partly filled cloud is handed over.
        if (static_cast<uint64_t>(in.gcount()) != sizeof(xyz))
            return false;
        PointCloudPoint& point = points->records()[i];
        point.x = xyz[0];
        point.y = xyz[1];
        point.z = xyz[2];
        point.flags = PointCloud::Valid;
        point.track = static_cast<uint32_t>(i);
    }
    cloud.setTracks(tracks);
    cloud.setPoints(points);
    return true;
}

// The member holds only point indices, so the pixel positions are computed by projecting each
// point through the camera. The points must therefore be in the cloud, and the camera's
// calibration and pose in place, before this is called.
bool readProjectionIds(PointCloud& cloud, const CameraBase& camera, std::istream& in, uint64_t size) {
    const std::shared_ptr<PointCloud::Points> points = cloud.pointsRef();
    if (!points || points->records().empty())
        return false;
    // Each id takes 4 bytes and a remainder is dropped: 10 bytes hold 2 ids.
    const uint64_t count = size / 4;
    // An empty list is a success, and the camera's projections are not touched.
    if (count == 0)
        return true;
    const auto& records = points->records();
    const auto projections = std::make_shared<PointCloud::Projections>();
    // The buffer never exceeds one block whatever the member size; 70000 ids are read as 65536 and
    // then 4464.
    std::vector<uint32_t> block(std::min(count, kIdBlock));
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min<uint64_t>(block.size(), count - done);
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(n * 4));
        if (static_cast<uint64_t>(in.gcount()) != n * 4)
            return false;
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t index = block[i];
            // Ids beyond the point list are skipped, so there can be fewer projections than ids,
            // and the position in the result is not the position in the file.
            if (index >= records.size())
                continue;
            const PointCloudPoint& point = records[index];
            ImagePoint pixel;
            camera.project(vector4d{point.x, point.y, point.z, 1.0}, pixel);
            projections->records().push_back(
                {static_cast<float>(pixel.u), static_cast<float>(pixel.v), index});
        }
        done += n;
    }
    // Set only once all blocks were read, so a truncated member leaves the earlier projections in
    // place.
    cloud.setProjections(camera.key(), projections);
    return true;
}

// Lenient about content: text that ends early or cannot be parsed still returns true with the
// polygons completed so far. Only a stream that has already failed on entry returns false.
bool readContours(std::istream& in, std::vector<ContourPolygon>& contours) {
    contours.clear();
    if (!in)
        return false;
    // Keeps the decimal point a '.' whatever the global locale is; the writer does the same.
    in.imbue(std::locale::classic());
    uint64_t count = 0;
    if (!(in >> count))
        return true;
    for (uint64_t c = 0; c < count; ++c) {
        uint64_t points = 0;
        if (!(in >> points))
            return true;
        // Grown as points arrive: a forged count cannot force an allocation.
        ContourPolygon polygon;
        for (uint64_t i = 0; i < points; ++i) {
            ContourVertex vertex;
            // The unfinished polygon is dropped. If the header promises two polygons and the
            // second breaks off after one of its five vertices, only the first is returned.
            if (!(in >> vertex.x >> vertex.y))
                return true;
            polygon.push_back(vertex);
        }
        contours.push_back(std::move(polygon));
    }
    return true;
}

bool writeContours(const std::vector<ContourPolygon>& contours, std::ostream& out) {
    if (!out)
        return false;
    out.imbue(std::locale::classic());
    // The fixed single decimal applies to the coordinates, so 3 is written as 3.0, while the
    // counts are integers and print plain. Corners from contoursFromMask are whole numbers and
    // lose nothing; finer coordinates would be rounded to tenths.
    out << std::fixed << std::setprecision(1) << contours.size() << '\n';
    for (const ContourPolygon& polygon : contours) {
        out << polygon.size() << '\n';
        for (const ContourVertex& vertex : polygon)
            out << vertex.x << ' ' << vertex.y << '\n';
    }
    // Errors during the loop stay in the stream's state, so one test at the end covers all the
    // writes.
    return static_cast<bool>(out);
}

std::shared_ptr<Mask> maskFromContours(const std::vector<ContourPolygon>& contours, int64_t width,
                                       int64_t height, bool masked) {
    if (width < 1 || height < 1)
        return nullptr;
    image<unsigned char> pixels(static_cast<uint64_t>(width), static_cast<uint64_t>(height), 1);
    // Even-odd at the pixel centres: each edge crossing a row's centre line toggles from the pixel
    // at the crossing (x + 0.5 truncated, negative as 0).
    std::vector<unsigned char> toggles(static_cast<size_t>(width) + 1);
    // In the result 0 is a masked pixel and 255 a kept one. The flag says whether the contours
    // enclose the masked areas or the kept ones.
    const unsigned char inside = masked ? 0 : 255;
    const unsigned char outside = masked ? 255 : 0;
    for (int64_t y = 0; y < height; ++y) {
        std::fill(toggles.begin(), toggles.end(), 0);
        const double line = double(y) + 0.5;
        for (const ContourPolygon& polygon : contours) {
            for (size_t i = 0; i < polygon.size(); ++i) {
                const ContourVertex& a = polygon[i];
                // The index wraps, so the last vertex is joined to the first and the files need
                // not repeat it.
                const ContourVertex& b = polygon[(i + 1) % polygon.size()];
                const double y1 = std::min(a.y, b.y);
                const double y2 = std::max(a.y, b.y);
                // The range is open below and closed above, so a vertex lying exactly on the line
                // is counted for one of two edges running through it, not both. Horizontal edges
                // never pass, which also keeps the division below from being by zero.
                if (!(y1 < line && line <= y2))
                    continue;
                // For a square from x = 1 to x = 3 the crossings give floor(1.5) = 1 and
                // floor(3.5) = 3, so pixels 1 and 2 are inside.
                const double x = a.x + (line - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y);
                const double at = std::floor(std::max(0.0, x + 0.5));
                // A crossing right of the image affects no pixel of the row and is dropped. The
                // comparison is made in double, before the cast, because a far crossing may not
                // fit an index. Toggling by xor lets two crossings at the same pixel cancel.
                if (at < double(width))
                    toggles[static_cast<size_t>(at)] ^= 1;
            }
        }
        unsigned char* row = pixels.row(static_cast<uint64_t>(y));
        unsigned char state = 0;
        for (int64_t x = 0; x < width; ++x) {
            // The running parity covers all polygons together, so a contour inside another cuts a
            // hole, and areas covered twice count as outside.
            state ^= toggles[static_cast<size_t>(x)];
            row[x] = state ? inside : outside;
        }
    }
    const auto mask = std::make_shared<Mask>();
    mask->setImage(&pixels);
    return mask;
}

// The counterpart of maskFromContours. An image that cannot be decoded, or has no pixels, gives an
// empty list.
std::vector<ContourPolygon> contoursFromMask(const Mask& mask) {
    std::vector<ContourPolygon> result;
    // decodeImage hands over a raw pointer that this function owns.
    std::unique_ptr<image<unsigned char>> pixels(mask.decodeImage());
    if (!pixels || pixels->width == 0 || pixels->height == 0)
        return result;
    std::vector<Contour> traced;
    traceContours(pixels->data, static_cast<std::ptrdiff_t>(pixels->stride), static_cast<int>(pixels->width),
                  static_cast<int>(pixels->height), traced, 255);
    for (const Contour& contour : traced) {
        // Corner outlines: only points on a straight run are redundant.
        ContourPolygon polygon;
        const size_t n = contour.size();
        for (size_t i = 0; i < n; ++i) {
            // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero at i
            // = 0.
            const ContourPoint& prev = contour[(i + n - 1) % n];
            const ContourPoint& here = contour[i];
            const ContourPoint& next = contour[(i + 1) % n];
            // The cross product of the step into the point and the step out of it. Steps (2, 0)
            // and (3, 0) give 0 and the point goes; steps (5, 0) and (0, 4) give 20 and the corner
            // stays.
            const long cross =
                long(here.x - prev.x) * long(next.y - here.y) - long(here.y - prev.y) * long(next.x - here.x);
            if (cross != 0)
                polygon.push_back({float(here.x), float(here.y)});
        }
        // Fewer than three corners enclose no area.
        if (polygon.size() >= 3)
            result.push_back(std::move(polygon));
    }
    return result;
}

// Sets the focal lengths and the principal point to zero after the general initialisation, so
// values absent from a record read as 0 and not as defaults.
Calibration blankArchiveCalibration() {
    Calibration calibration = initCalibration(Calibration::Frame, 0, 0);
    calibration.fx = calibration.fy = calibration.cx = calibration.cy = 0;
    return calibration;
}

// ---- Photo set elements ----

namespace {

std::string oldFlag(bool value) {
    return value ? "yes" : "no";
}

// What a photo record holds besides its metadata.
struct PhotoRecord {
    // An empty path means a camera without a photo; its size then stays 0 by 0.
    std::string path;
    int32_t imageIndex = 0;
    std::string contour;
    // True when the contours enclose the masked areas, false when they enclose what is kept.
    bool strip = false;
    bool enabled = true;
    Calibration user = blankArchiveCalibration();
    Calibration refined = user;
    Calibration optimized = user;
    // The flags tell a calibration or transform that was given from one that merely holds its
    // initial value.
    bool hasUser = false;
    bool hasRefined = false;
    bool hasOptimized = false;
    matrix4d refinedTransform;
    matrix4d optimizedTransform;
    bool hasRefinedTransform = false;
    bool hasOptimizedTransform = false;
};

// Called once per child, in document order. A later child overrides an earlier one of the same
// kind, and unknown names are ignored.
void readPhotoRecordChild(const XMLDocument::Node& child, PhotoRecord& record) {
    if (child.name == "path") {
        record.path = child.text();
    } else if (child.name == "location") {
        // The present value serves as the default, so a missing attribute leaves what an earlier
        // child set.
        record.path = child.attribute("path", record.path);
        record.imageIndex =
            XMLDocument::parseInt(child.attribute("image_index", std::to_string(record.imageIndex)));
    } else if (child.name == "contour") {
        if (child.hasAttribute("path"))
            record.contour = child.attribute("path", std::string());
        if (child.hasAttribute("strip"))
            record.strip = child.attribute("strip", std::string()) == "interior";
    } else if (child.name == "flags") {
        record.enabled = XMLDocument::parseBool(child.attribute("active", oldFlag(record.enabled)));
    } else if (child.name == "A") {
        // A 3x3 matrix by row: fx, skew, cx, then 0, fy, cy. Entries 3 and 6 to 8 are not used,
        // and numbers missing from the text stay 0.
        double a[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        readNumbers(child.text(), a, 9);
        record.user.fx = a[0];
        record.user.skew = a[1];
        record.user.cx = a[2];
        record.user.fy = a[4];
        record.user.cy = a[5];
        record.hasUser = true;
    } else if (child.name == "K") {
        // Fills only the distortion terms of the user calibration; hasUser is raised by A, not
        // here.
        double k[4] = {0, 0, 0, 0};
        readNumbers(child.text(), k, 4);
        record.user.k1 = k[0];
        record.user.k2 = k[1];
        record.user.p1 = k[2];
        record.user.p2 = k[3];
    } else if (child.name == "calibration") {
        const std::string cls = child.attribute("class", "user");
        // Starts blank, so a calibration child replaces the whole calibration, including anything
        // an earlier A or K put into the user one.
        Calibration calibration = blankArchiveCalibration();
        ProjectArchiveReader::readCalibration(child, calibration);
        if (cls == "user") {
            record.user = calibration;
            record.hasUser = true;
        } else if (cls == "refined") {
            record.refined = calibration;
            record.hasRefined = true;
        } else if (cls == "optimized") {
            record.optimized = calibration;
            record.hasOptimized = true;
        }
    } else if (child.name == "transform") {
        const std::string cls = child.attribute("class", "refined");
        matrix4d M;
        if (cls != "refined" && cls != "optimized")
            return;
        // An unreadable matrix leaves the flag down, and the camera keeps the transform it has.
        if (!ProjectArchiveReader::readMatrix4x4(child, M))
            return;
        if (cls == "refined") {
            record.refinedTransform = M;
            record.hasRefinedTransform = true;
        } else {
            record.optimizedTransform = M;
            record.hasOptimizedTransform = true;
        }
    }
}

}  // namespace

// Writes the cameras of the first frame only and fails if there is none. Cameras without a photo
// are left out.
bool ProjectArchiveWriter::writePhotoSet(XMLDocument::Node& chunkElement, const Chunk& chunk,
                                         const std::string& archivePath) {
    const std::shared_ptr<Frame> frame = chunk.frameAt(0);
    if (!frame)
        return false;
    const XMLDocument::NodePtr photoSet = chunkElement.appendChild("photo_set");
    for (size_t i = 0; i < frame->cameraCount(); ++i) {
        const std::shared_ptr<Camera> camera = frame->cameraAt(i);
        const std::shared_ptr<Photo> photo = camera ? camera->photo() : nullptr;
        if (!photo)
            continue;
        const std::shared_ptr<CameraBase>& base = camera->base();
        const XMLDocument::NodePtr element = photoSet->appendChild("photo");
        element->setAttribute("id", XMLDocument::formatInt(cameraId(camera->key())));
        element->setAttribute("enabled", oldFlag(base->enabled()));
        // Always relative here, whatever the absolute-paths setting says.
        std::string path = utf8::relativePath(photo->path(), archivePath, 0);
        // The stored path uses forward slashes on every platform.
        std::replace(path.begin(), path.end(), '\\', '/');
        const XMLDocument::NodePtr location = element->appendChild("location");
        location->setAttribute("path", path);
        // Layer 0 is not written, because the reader takes a missing index as 0.
        if (photo->layer() > 0)
            location->setAttribute("image_index", XMLDocument::formatInt(photo->layer()));
        if (const std::shared_ptr<Mask> mask = camera->mask()) {
            // The counter gives each mask a member name of its own, such as photo3.contour.
            const std::string name =
                "photo" + std::to_string(members_.next(ArchiveCounter::Masks)) + ".contour";
            const XMLDocument::NodePtr contour = element->appendChild("contour");
            contour->setAttribute("path", name);
            // Must agree with contoursFromMask: the reader turns "interior" into the marked state,
            // for which the inside of a contour is masked.
            contour->setAttribute("strip", "interior");
            // A mask that fails to load is reported in failures_, but the export goes on.
            if (!mask->loaded && !mask->load())
                failures_.push_back("can't load mask: " + mask->path);
            members_.addMember(ArchiveSection::Masks, name, true, mask->data.size(),
                               [mask](ZipWriter& zip, ProgressCallback*) {
                                   mask->path.clear();
                                   return writeContours(contoursFromMask(*mask), zip);
                               });
        }
        // Clamped before the cast, since a negative size would become a huge unsigned number.
        // readPhotoRecord takes the image size back from these two entries.
        appendNameValue(*element, "meta", "width",
                        static_cast<uint64_t>(std::max<int64_t>(0, base->width())));
        appendNameValue(*element, "meta", "height",
                        static_cast<uint64_t>(std::max<int64_t>(0, base->height())));
        if (const std::shared_ptr<MetaData> meta = photo->meta()) {
            if (meta->size() > 0)
                writeOldPhotoMeta(*element, *meta);
        }
        if (const std::shared_ptr<Sensor> sensor = camera->sensor()) {
            if (sensor->userCalibrationSet)
                writeCalibration(*element, sensor->userCalibration, "user");
            if (sensor->calibrationSet)
                writeCalibration(*element, sensor->calibration(), "refined");
        }
        if (base->aligned())
            writeMatrixTransform(*element, base->transform(), "refined");
    }
    return true;
}

// Accepts both element names. The first record that fails ends the reading, and cameras added
// before it stay in the chunk.
bool ProjectArchiveReader::readPhotoSet(const XMLDocument::Node& element, Chunk& chunk) {
    for (const XMLDocument::NodePtr& child : element.children) {
        if ((child->name == "camera" || child->name == "photo") && !readPhotoRecord(*child, chunk))
            return false;
    }
    return true;
}

bool ProjectArchiveReader::readPhotoRecord(const XMLDocument::Node& element, Chunk& chunk) {
    // An absent id reads as -1, so both cases are refused before a camera is created.
    const int32_t id = idAttribute(element, "id");
    if (id == -1)
        return false;
    const std::shared_ptr<Frame> frame = frameAtOrCreate(chunk, 0);
    const std::shared_ptr<CameraBase> base = frame ? chunk.addCamera() : nullptr;
    // Adding a camera to the chunk gives the shared base; the frame's own camera for that base
    // carries the photo and the mask.
    const std::shared_ptr<Camera> camera = base ? frame->matchingCamera(base) : nullptr;
    if (!camera)
        return false;
    PhotoRecord record;
    record.enabled = XMLDocument::parseBool(element.attribute("enabled", "true"));
    record.user = record.refined = record.optimized = blankArchiveCalibration();
    // Everything is collected before it is applied, because the calibrations need the image size
    // and the optimized values take precedence wherever they stand.
    for (const XMLDocument::NodePtr& child : element.children)
        readPhotoRecordChild(*child, record);
    // Links the stored id to the new camera, whose key may differ. If an id is repeated, the later
    // camera takes over the entry.
    cameraIds_[id] = base;
    base->setEnabled(record.enabled);
    base->setLabel(element.attribute("label", std::string()));
    int64_t width = 0;
    int64_t height = 0;
    if (!record.path.empty()) {
        const auto photo = std::make_shared<Photo>();
        photo->setPath(photoPathFromFile(record.path));
        if (record.imageIndex >= 0)
            photo->setLayer(record.imageIndex);
        const auto meta = std::make_shared<MetaData>();
        readPhotoMeta(element, *meta);
        // The size arrives as ordinary metadata text. It is moved to the image size fields and
        // removed from the entries, so it is not held twice.
        width = std::max<int64_t>(0, std::strtoll(meta->value("width", "0").c_str(), nullptr, 10));
        height = std::max<int64_t>(0, std::strtoll(meta->value("height", "0").c_str(), nullptr, 10));
        meta->remove("width");
        meta->remove("height");
        meta->setImageWidth(static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX)));
        meta->setImageHeight(static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX)));
        photo->setMeta(meta);
        // With a photo present, its display name replaces the label attribute set above.
        base->setLabel(photo->displayName());
        camera->setPhoto(photo);
        if (base->orientation() == 0)
            base->setOrientation(photo->orientation());
    }
    if (!record.contour.empty()) {
        // The set is consulted when the contour member is read, not here, so the mark has to be
        // stored per camera.
        if (record.strip)
            maskedCameras_.insert(camera);
        else
            maskedCameras_.erase(camera);
        noteContourMask(camera, record.contour);
    }
    // An optimized calibration replaces the refined one, just as the optimized transform is
    // applied last below.
    if (record.hasOptimized) {
        record.refined = record.optimized;
        record.hasRefined = true;
    }
    // The photo's size overrides whatever the calibration elements carried, so both calibrations
    // match the image.
    for (Calibration* calibration : {&record.user, &record.refined}) {
        calibration->width = static_cast<uint64_t>(width);
        calibration->height = static_cast<uint64_t>(height);
    }
    assignSensorFromPhoto(chunk, base, width, height, Calibration::Frame, record.hasUser, record.user,
                          record.hasRefined, record.refined);
    if (record.hasRefinedTransform)
        base->setTransform(record.refinedTransform);
    if (record.hasOptimizedTransform)
        base->setTransform(record.optimizedTransform);
    return true;
}

// Registers a callback that builds the mask once the archive member is at hand. The camera is
// captured as a shared pointer, so it lives as long as the callback.
void ProjectArchiveReader::noteContourMask(const std::shared_ptr<Camera>& camera, const std::string& name) {
    noteMember(
        ArchiveSection::Masks, name,
        [this, camera](ZipReader& zip, const std::string& member, uint64_t size, ProgressCallback*) {
            std::string text;
            // Only a failure to open, read or finish the entry counts as an error; damaged contour
            // text gives the polygons that could be read.
            if (!zip.open(member) || !zip.readString(text, size) || !zip.finishEntry())
                return false;
            std::istringstream in(text);
            std::vector<ContourPolygon> contours;
            readContours(in, contours);
            // Looked up inside the callback because readPhotoRecord assigns the sensor only after
            // noting the member.
            const std::shared_ptr<Sensor> sensor = camera->sensor();
            const int64_t width = sensor ? sensor->width : 0;
            const int64_t height = sensor ? sensor->height : 0;
            // A marked camera's contours enclose the masked areas; an unmarked one's enclose
            // what is kept. No contour at all keeps the whole image.
            const bool masked = contours.empty() || maskedCameras_.count(camera) != 0;
            // Without contours masked is true and nothing toggles, so each pixel gets the outside
            // value 255. A camera without a sensor has size 0 by 0 and gets no mask, which still
            // counts as success.
            const std::shared_ptr<Mask> mask = maskFromContours(contours, width, height, masked);
            if (!mask)
                return true;
            // The previous blocking state is put back afterwards, so a block set by a caller stays
            // in force.
            const bool blocked = camera->blockSignals(true);
            camera->setMask(mask);
            camera->blockSignals(blocked);
            return true;
        },
        true, kMaxContourBytes);  // a mask without contours may be written as an empty member
}
