// The lens project file: a zip archive whose one member "doc.xml" holds the groups, the photos
// (path relative to the project, properties, corners, pose, calibration) and the report. Pixels
// are never stored.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <locale>
#include <sstream>

#include "foundation/image_properties.h"
#include "foundation/project_lock.h"
#include "foundation/utf8.h"
#include "lens/lens_document.h"
#include "project/archive_values.h"
#include "project/xml_declaration.h"
#include "project/xml_document.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

namespace lens {

namespace {

using Node = XMLDocument::Node;
using NodePtr = XMLDocument::NodePtr;

constexpr const char* kWrittenVersion = "0.4.0";
constexpr const char* kProgramVersion = "0.4.1";
constexpr const char* kMemberName = "doc.xml";

// The eleven parameters in file order, with their fields.
struct Parameter {
    const char* name;
    double Calibration::*field;
};
constexpr Parameter kParameters[] = {
    {"fx", &Calibration::fx}, {"fy", &Calibration::fy},     {"cx", &Calibration::cx},
    {"cy", &Calibration::cy}, {"skew", &Calibration::skew}, {"k1", &Calibration::k1},
    {"k2", &Calibration::k2}, {"k3", &Calibration::k3},     {"k4", &Calibration::k4},
    {"p1", &Calibration::p1}, {"p2", &Calibration::p2},
};

const Parameter* findParameter(const std::string& name) {
    for (const Parameter& p : kParameters)
        if (name == p.name)
            return &p;
    return nullptr;
}

// ---------------------------------------------------------------- number texts

template <class Value>
std::string streamText(Value value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

// The shortest text that reads back as the same double (locale-free), so that a reopened project
// reports what it did before it was saved; files that stored rounded corners read as before.
std::string exactText(double value) {
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

// The C library's text-to-integer conversion, clamped to the int range (atoi is undefined beyond).
int32_t textToInt(const std::string& text) {
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return int32_t(std::max<long>(INT32_MIN, std::min<long>(INT32_MAX, value)));
}

double textToDouble(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

double determinant4(const Transform4& m) {
    // Laplace expansion over 2x2 minors of the first two rows.
    const double s0 = m[0] * m[5] - m[4] * m[1], s1 = m[0] * m[6] - m[4] * m[2];
    const double s2 = m[0] * m[7] - m[4] * m[3], s3 = m[1] * m[6] - m[5] * m[2];
    const double s4 = m[1] * m[7] - m[5] * m[3], s5 = m[2] * m[7] - m[6] * m[3];
    const double c5 = m[10] * m[15] - m[14] * m[11], c4 = m[9] * m[15] - m[13] * m[11];
    const double c3 = m[9] * m[14] - m[13] * m[10], c2 = m[8] * m[15] - m[12] * m[11];
    const double c1 = m[8] * m[14] - m[12] * m[10], c0 = m[8] * m[13] - m[12] * m[9];
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

// ---------------------------------------------------------------- properties

enum class MetaKind { Integer, Text, Real };

struct MetaEntry {
    const char* name;
    int32_t key;
    MetaKind kind;
};

// Written in this order; width and height always, the others when present.
constexpr MetaEntry kMeta[] = {
    {"width", kWidthKey, MetaKind::Integer},
    {"height", kHeightKey, MetaKind::Integer},
    {"make", ImageKey::Make, MetaKind::Text},
    {"model", ImageKey::Model, MetaKind::Text},
    {"date", ImageKey::DateTime, MetaKind::Text},
    {"exposure", ImageKey::ExposureTime, MetaKind::Real},
    {"shutter", ImageKey::ShutterSpeedValue, MetaKind::Real},
    {"aperture", ImageKey::ApertureValue, MetaKind::Real},
    {"fnumber", ImageKey::FNumber, MetaKind::Real},
    {"flength", ImageKey::FocalLength, MetaKind::Real},
    {"orientation", ImageKey::Orientation, MetaKind::Integer},
    {"iso", ImageKey::ISOSpeedRatings, MetaKind::Integer},
    {"flength35mm", ImageKey::FocalLengthIn35mmFilm, MetaKind::Real},
    {"fplane_xres", ImageKey::FocalPlaneXResolution, MetaKind::Real},
    {"fplane_yres", ImageKey::FocalPlaneYResolution, MetaKind::Real},
};

// The names of kMeta as a declaration's word list: "width|height|...".
std::string metaNames() {
    std::string names;
    for (const MetaEntry& entry : kMeta)
        names += (names.empty() ? "" : "|") + std::string(entry.name);
    return names;
}

// What doc.xml of the version written holds. The errors of a fit may be no number ("nan"); the
// reader knows the frame and fisheye models (1 and 2) only.
const XmlDeclaration& writtenDeclaration() {
    static const XmlDeclaration declaration(
        std::string("document: @version! group* report*\n"
                    "group: photo*\n"
                    "photo: ^meta location? meta* corner* transform=matrix? calibration?\n"
                    "location: @path @layer:i\n"
                    "meta: @name:=") +
        metaNames() +
        "!#meta @value!\n"
        "corner: @img_x:f! @img_y:f! @obj_x:f! @obj_y:f! @valid:b\n"
        "matrix: %f16\n"
        "calibration: @type:=1|2 width=size height=size fx=term fy=term cx=term cy=term skew=term k1=term "
        "k2=term "
        "k3=term k4=term p1=term p2=term\n"
        "size: %u\n"
        "term: %f\n"
        "report: record*\n"
        "record: @width:i @height:i @flength:f @type:=1|2 fx=fit fy=fit cx=fit cy=fit skew=fit k1=fit k2=fit "
        "k3=fit "
        "k4=fit p1=fit p2=fit noboard*\n"
        "fit: @value:f! @error:d!\n"
        "noboard: @photo!\n");
    return declaration;
}

bool isFocalPlaneKey(int32_t key) {
    return key == ImageKey::FocalPlaneXResolution || key == ImageKey::FocalPlaneYResolution;
}

void appendMeta(Node& photoElement, const char* name, const std::string& value) {
    const NodePtr element = photoElement.appendChild("meta");
    element->setAttribute("name", name);
    element->setAttribute("value", value);
}

void writeMeta(Node& photoElement, const LensPhoto& photo) {
    const int unit = imageProperty(photo.meta, ImageKey::FocalPlaneResolutionUnit, TypedValue()).toInt();
    for (const MetaEntry& entry : kMeta) {
        const auto found = photo.meta.find(entry.key);
        const bool always = entry.key == kWidthKey || entry.key == kHeightKey;
        if (!always && found == photo.meta.end())
            continue;
        const TypedValue value = found == photo.meta.end() ? TypedValue() : found->second;
        if (entry.kind == MetaKind::Integer) {
            appendMeta(photoElement, entry.name, streamText(value.toInt()));
        } else if (entry.kind == MetaKind::Text) {
            appendMeta(photoElement, entry.name, value.toString());
        } else if (isFocalPlaneKey(entry.key)) {
            // Pixels per millimetre, whatever unit the photo stated.
            float resolution = value.toFloat();
            if (resolution == 0.0f)
                continue;
            if (unit == 2)
                resolution = float(resolution / 25.4);
            else if (unit == 3)
                resolution = float(resolution / 10.0);
            appendMeta(photoElement, entry.name, streamText(resolution));
        } else {
            appendMeta(photoElement, entry.name, streamText(value.toFloat()));
        }
    }
}

// With `checked` (the version written), a number goes through the XML layer's parsers, so that
// one that does not read is noted in the load's ValueCheck; older files read as they always did.
void readMeta(const Node& element, LensPhoto& photo, bool checked) {
    const std::string name = element.attribute("name", "");
    const std::string value = element.attribute("value", "");
    const auto integer = [&] { return checked ? XMLDocument::parseInt(value) : textToInt(value); };
    const auto real = [&] {
        return checked ? XMLDocument::parseFiniteFloat(value) : float(textToDouble(value));
    };
    for (const MetaEntry& entry : kMeta) {
        if (name != entry.name)
            continue;
        if (entry.key == kWidthKey || entry.key == kHeightKey)
            photo.meta[entry.key] = TypedValue::fromInt(integer());
        else if (entry.kind == MetaKind::Text) {
            // The version written writes a text only when the photo has it, an empty one too.
            if (checked || !value.empty())
                photo.meta[entry.key] = TypedValue::fromString(value);
        } else if (checked || value != "0") {
            // The version written writes a 0 the photo holds, but no focal plane resolution of 0.
            if (entry.kind == MetaKind::Integer)
                photo.meta[entry.key] = TypedValue::fromInt(integer());
            else if (const float number = real(); checked && isFocalPlaneKey(entry.key) && number == 0.0f)
                XMLDocument::ValueCheck::noteFault("element meta, attribute value: \"" + value.substr(0, 64) +
                                                   "\" is no resolution");
            else
                photo.meta[entry.key] = TypedValue::fromFloat(number);
        }
        return;
    }
}

// ---------------------------------------------------------------- writing

void writeCalibration(Node& photoElement, const Calibration& calibration) {
    const NodePtr element = photoElement.appendChild("calibration");
    // The model: without it a fisheye fit would come back as a frame camera.
    element->setAttribute("type", streamText(calibration.type));
    element->appendChild("width", streamText(calibration.width));
    element->appendChild("height", streamText(calibration.height));
    for (const Parameter& p : kParameters)
        element->appendChild(p.name, XMLDocument::formatDouble(calibration.*p.field));
}

void writePhoto(Node& groupElement, const LensPhoto& photo, const std::string& projectPath) {
    const NodePtr element = groupElement.appendChild("photo");
    const NodePtr location = element->appendChild("location");
    std::string relative = utf8::relativePath(photo.path, projectPath, 0);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    location->setAttribute("path", relative);
    if (photo.layer != 0)
        location->setAttribute("layer", streamText(photo.layer));
    writeMeta(*element, photo);
    for (const LensCorner& corner : photo.corners) {
        const NodePtr c = element->appendChild("corner");
        c->setAttribute("img_x", exactText(corner.img.x));
        c->setAttribute("img_y", exactText(corner.img.y));
        c->setAttribute("obj_x", exactText(corner.obj.x));
        c->setAttribute("obj_y", exactText(corner.obj.y));
        c->setAttribute("valid", XMLDocument::formatBool(corner.valid));
    }
    if (determinant4(photo.transform) != 0.0) {
        std::string numbers;
        for (std::size_t i = 0; i < photo.transform.size(); ++i)
            numbers += (i ? " " : "") + XMLDocument::formatDouble(photo.transform[i]);
        element->appendChild("transform", numbers);
    }
    if (photo.calibration.fx != 0.0)
        writeCalibration(*element, photo.calibration);
}

void writeReport(Node& root, const CalibrationReport& report) {
    const NodePtr element = root.appendChild("report");
    for (const CalibrationRecord& record : report.records) {
        if (!record.calibrated || record.value.fx == 0.0 || record.value.fy == 0.0)
            continue;
        const NodePtr r = element->appendChild("record");
        r->setAttribute("width", streamText(record.width));
        r->setAttribute("height", streamText(record.height));
        r->setAttribute("flength", streamText(record.focalLength));
        r->setAttribute("type", streamText(record.value.type));
        for (const Parameter& p : kParameters) {
            const NodePtr v = r->appendChild(p.name);
            v->setAttribute("value", XMLDocument::formatDouble(record.value.*p.field));
            v->setAttribute("error", XMLDocument::formatDouble(record.error.*p.field));
        }
        // The photos the fit did without, with why: the Report names them after a reopen too.
        for (const std::string& line : record.noBoard)
            r->appendChild("noboard")->setAttribute("photo", line);
    }
}

// ---------------------------------------------------------------- reading

Calibration::Type typeFromAttribute(const Node& element) {
    // Files written before the model was stored hold frame calibrations.
    if (!element.hasAttribute("type"))
        return Calibration::Frame;
    const int32_t type = XMLDocument::parseInt(element.attribute("type", ""));
    return type == Calibration::Fisheye ? Calibration::Fisheye : Calibration::Frame;
}

// The values below go through the XML layer's parsers, so that one that does not read is noted in
// the load's ValueCheck.
void readCalibration(const Node& element, Calibration& calibration) {
    calibration.type = typeFromAttribute(element);
    for (const NodePtr& child : element.children) {
        if (child->name == "width")
            calibration.width = uint64_t(std::max(0, XMLDocument::parseInt(child->text())));
        else if (child->name == "height")
            calibration.height = uint64_t(std::max(0, XMLDocument::parseInt(child->text())));
        else if (const Parameter* p = findParameter(child->name))
            calibration.*p->field = XMLDocument::parseDouble(child->text());
    }
}

void readTransform(const std::string& text, Transform4& transform) {
    const int read = readNumbers(text, transform.data(), int(transform.size()));
    if (read < int(transform.size()))
        transform[size_t(read)] = 0.0;
}

LensPhotoPtr readPhoto(const Node& element, const std::string& projectPath, bool checked) {
    auto photo = std::make_shared<LensPhoto>();
    // An element whose '<' was lost turns into text: a corner would be gone without a word.
    XMLDocument::ValueCheck::noteTextBesideChildren(element);
    for (const NodePtr& child : element.children) {
        if (child->name == "location") {
            if (child->hasAttribute("path"))
                photo->path = child->attribute("path", "");
            if (child->hasAttribute("layer"))
                photo->layer = XMLDocument::parseInt(child->attribute("layer", ""));
        } else if (child->name == "transform") {
            readTransform(child->text(), photo->transform);
        } else if (child->name == "calibration") {
            readCalibration(*child, photo->calibration);
        }
    }
    std::replace(photo->path.begin(), photo->path.end(), '\\', '/');
    photo->path = utf8::absolutePath(photo->path, projectPath, 0);
    for (const NodePtr& child : element.children) {
        if (child->name == "meta") {
            readMeta(*child, *photo, checked);
        } else if (child->name != "corner") {
            // Every version writes these children only: another name is one of them damaged (a
            // renamed corner would be gone without a word).
            if (child->name != "location" && child->name != "transform" && child->name != "calibration")
                XMLDocument::ValueCheck::noteUnknownChild(element, child->name);
        } else {
            // A corner's place is its coordinates: one without them is no corner at (0, 0).
            for (const char* name : {"img_x", "img_y", "obj_x", "obj_y"})
                if (!child->hasAttribute(name))
                    XMLDocument::ValueCheck::noteMissing(*child, name);
            LensCorner corner;
            // A place is a finite number in every version: a corner of "nan" would go into the
            // fit and be saved back.
            corner.img.x = XMLDocument::parseFinite(child->attribute("img_x", ""));
            corner.img.y = XMLDocument::parseFinite(child->attribute("img_y", ""));
            corner.obj.x = XMLDocument::parseFinite(child->attribute("obj_x", ""));
            corner.obj.y = XMLDocument::parseFinite(child->attribute("obj_y", ""));
            corner.valid =
                !child->hasAttribute("valid") || XMLDocument::parseBool(child->attribute("valid", ""));
            photo->corners.push_back(corner);
        }
    }
    if (photo->calibration.width == 0)
        photo->calibration.width = uint64_t(std::max(0, photo->width()));
    if (photo->calibration.height == 0)
        photo->calibration.height = uint64_t(std::max(0, photo->height()));
    return photo;
}

CalibrationReportPtr readReport(const Node& element) {
    auto report = std::make_shared<CalibrationReport>();
    for (const NodePtr& r : element.children) {
        if (r->name != "record")
            continue;
        CalibrationRecord record;
        record.width = XMLDocument::parseInt(r->attribute("width", ""));
        record.height = XMLDocument::parseInt(r->attribute("height", ""));
        record.focalLength = XMLDocument::parseDouble(r->attribute("flength", ""));
        const uint64_t width = uint64_t(std::max(0, record.width));
        const uint64_t height = uint64_t(std::max(0, record.height));
        record.value.width = record.error.width = width;
        record.value.height = record.error.height = height;
        record.value.type = typeFromAttribute(*r);
        for (const NodePtr& child : r->children)
            if (const Parameter* p = findParameter(child->name)) {
                record.value.*p->field = XMLDocument::parseDouble(child->attribute("value", ""));
                record.error.*p->field = XMLDocument::parseDouble(child->attribute("error", ""));
            } else if (child->name == "noboard" && child->hasAttribute("photo")) {
                record.noBoard.push_back(child->attribute("photo", ""));
            }
        report->records.push_back(record);
    }
    return report;
}

// The most a lens project's doc.xml may state as its size, as for a project's.
constexpr uint64_t kMaxDocumentBytes = uint64_t(1) << 30;

// Reads the archive's doc.xml into `document` with the bounds of the project reader; the refusal
// in words, or the empty text.
std::string readArchiveDocument(const std::string& path, XMLDocument& document) {
    ZipReader zip;
    if (!zip.openArchive(path))
        return zip.error();
    return readXmlMember(zip, kMemberName, kMaxDocumentBytes, document);
}

// A corner is a pixel of the photo at least: a photo of known size that lists more corners than it
// has pixels was not written by the calibration.
bool cornersFitPhoto(const LensPhoto& photo) {
    const uint64_t width = uint64_t(std::max(0, photo.width()));
    const uint64_t height = uint64_t(std::max(0, photo.height()));
    return width == 0 || height == 0 || photo.corners.size() <= width * height;
}

bool refuse(const std::string& reason) {
    std::cout << "can't open project: " << reason << std::endl;
    return false;
}

bool isNewerThanProgram(const std::string& version) {
    return splitVersionText(version) > splitVersionText(kProgramVersion);
}

}  // namespace

bool LensDocument::save(const std::string& path) const {
    XMLDocument document = XMLDocument::create("document");
    document.root->setAttribute("version", kWrittenVersion);
    for (const LensGroupPtr& group : groups) {
        const NodePtr groupElement = document.root->appendChild("group");
        for (const LensPhotoPtr& photo : group->photos)
            writePhoto(*groupElement, *photo, path);
    }
    if (report)
        writeReport(*document.root, *report);

    // What failed is printed: the save's refusal box shows it.
    const auto refuseSave = [&path](const std::string& reason) {
        std::cout << "can't save project " << path << ": " << reason << std::endl;
        return false;
    };
    const std::string full = utf8::fullPath(path);
    // Held from the check against other saves to the rename, as every save of a project holds it.
    const ProjectCommitLock commit(full);
    if (!commit.held())
        return refuseSave(commit.refusal());
    if (FileStamp now; full == seenPath_ && fileStampOf(full, now) && now != seenStamp_)
        return refuseSave("it was saved by someone else since this document read it");
    // The archive is written whole beside the target and then takes its place.
    std::string temporary;
    const int fd = utf8::createTemporaryBeside(path, temporary);
    if (fd < 0)
        return refuseSave(std::strerror(errno));
    bool ok;
    errno = 0;
    {
        ZipWriter zip;
        ok = zip.open(fd) && zip.beginEntry(kMemberName, true) && zip.writeString(document.toString());
        ok = zip.close() && ok;
    }
    if (!ok) {
        const int error = errno;
        utf8::remove(temporary);
        return refuseSave(std::string("the archive could not be written") +
                          (error ? std::string(" (") + std::strerror(error) + ")" : std::string()));
    }
    // A lock file removed by hand meanwhile let another save take a lock of its own.
    if (std::string why; !commit.intact(&why)) {
        utf8::remove(temporary);
        return refuseSave(why);
    }
    // Stamped before the rename: after it, the path may hold a file another save put there.
    FileStamp written;
    const bool stamped = fileStampOf(temporary, written);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        utf8::remove(temporary);
        return refuseSave(std::string("the written archive could not replace it (") + std::strerror(error) +
                          ")");
    }
    utf8::syncFolder(full.substr(0, std::max<std::size_t>(1, full.rfind('/'))));
    if (stamped)
        seenStamp_ = written;
    seenPath_ = stamped || fileStampOf(full, seenStamp_) ? full : std::string();
    return true;
}

bool LensDocument::load(const std::string& path) {
    // Taken before the read, so that a save by someone else during it counts as one since.
    FileStamp stamp;
    const bool stamped = fileStampOf(path, stamp);
    XMLDocument document;
    const std::string fault = readArchiveDocument(path, document);
    if (!fault.empty())
        return refuse(fault);
    const Node& root = *document.root;
    if (root.name != "document")
        return refuse("doc.xml does not describe a project");
    // Every version names itself: a document without one is damaged, not one to read by some
    // version's rules.
    if (root.attribute("version", "").empty())
        return refuse("doc.xml is damaged: element document: attribute version is missing");
    {
        const std::string version = root.attribute("version", "");
        if (isNewerThanProgram(version)) {
            std::cout << "Lens version " << version << " or later is required to open this file."
                      << std::endl;
            return false;
        }
    }
    // The version written is checked whole first; older ones are read by their own rules.
    const bool written = root.attribute("version", "") == kWrittenVersion;
    if (written)
        if (const std::string undeclared = writtenDeclaration().check(root); !undeclared.empty())
            return refuse("doc.xml is damaged: " + undeclared);
    // Read beside the open document, which stays as it is until the file has been read; a value
    // that does not read (a corner without its coordinates, "abc" for a number) refuses the file.
    XMLDocument::ValueCheck values;
    std::vector<LensGroupPtr> newGroups;
    CalibrationReportPtr newReport;
    for (const NodePtr& child : root.children) {
        if (child->name == "group") {
            auto group = std::make_shared<LensGroup>();
            XMLDocument::ValueCheck::noteTextBesideChildren(*child);
            for (const NodePtr& photo : child->children) {
                // A group holds photos only: another name is a photo whose element was damaged.
                if (photo->name != "photo") {
                    XMLDocument::ValueCheck::noteUnknownChild(*child, photo->name);
                    continue;
                }
                group->photos.push_back(readPhoto(*photo, path, written));
                if (!cornersFitPhoto(*group->photos.back()))
                    return refuse("photo " + group->photos.back()->path +
                                  " lists more corners than it has pixels");
            }
            newGroups.push_back(group);
        } else if (child->name == "report") {
            newReport = readReport(*child);
        }
    }
    if (values.failed())
        return refuse("doc.xml is damaged: " + values.fault());
    if (newReport)
        newReport->sort();
    groups = std::move(newGroups);
    report = std::move(newReport);
    seenPath_ = stamped ? utf8::fullPath(path) : std::string();
    seenStamp_ = stamp;
    documentReset();
    return true;
}

}  // namespace lens
