// Region, transform and coordinate-system elements of doc.xml, written and read.
#include <clocale>
#include <cmath>
#include <locale>
#include <sstream>
#include <string>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/records/chunk_transform.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"
#include "project/unpacked_elements.h"

namespace {

std::string joinNumbers(const double* values, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ' ';
        text += XMLDocument::formatDouble(values[i]);
    }
    return text;
}

// A list of exactly count numbers. A shorter one leaves its field alone; one with no number at
// all is noted as a value that does not read (an empty "scale" would drop the chunk's scale).
bool readAllNumbers(const std::string& text, double* values, int count) {
    const int read = readNumbers(text, values, count);
    if (read == 0 && text.find_first_not_of(" \t\r\n") == std::string::npos)
        XMLDocument::ValueCheck::noteUnreadable(text, "a number");
    return read == count;
}

bool readChildNumbers(const XMLDocument::NodePtr& child, double* values, int count) {
    return readAllNumbers(child->text(), values, count);
}

}  // namespace

// ------------------------------------------------------------------- writing

bool ProjectArchiveWriter::writeRegion(XMLDocument::Node& chunkElement, const Region& region) {
    const XMLDocument::NodePtr element = chunkElement.appendChild("region");
    const matrix4d M = transformToMatrix4x4(region);
    const double center[3] = {M(0, 3) / M(3, 3), M(1, 3) / M(3, 3), M(2, 3) / M(3, 3)};
    element->appendChild("center", joinNumbers(center, 3));
    const double size[3] = {region.size.x, region.size.y, region.size.z};
    element->appendChild("size", joinNumbers(size, 3));
    double columns[9];
    regionAxes(region, columns);
    element->appendChild("R", joinNumbers(columns, 9));
    return true;
}

bool ProjectArchiveWriter::writeMatrixTransform(XMLDocument::Node& parent, const matrix4d& matrix,
                                                const std::string& className) {
    const XMLDocument::NodePtr element = parent.appendChild("transform", joinNumbers(matrix.data(), 16));
    if (!className.empty())
        element->setAttribute("class", className);
    return true;
}

bool ProjectArchiveWriter::writeChunkTransform(XMLDocument::Node& chunkElement,
                                               const ChunkTransform& transform) {
    const XMLDocument::NodePtr element = chunkElement.appendChild("transform");
    if (transform.rotationSet)
        element->appendChild("rotation", joinNumbers(transform.storedRotation.data(), 9));
    if (transform.translationSet) {
        const double t[3] = {transform.storedTranslation.x, transform.storedTranslation.y,
                             transform.storedTranslation.z};
        element->appendChild("translation", joinNumbers(t, 3));
    }
    if (transform.scaleSet)
        element->appendChild("scale", XMLDocument::formatDouble(transform.storedScale));
    return true;
}

bool ProjectArchiveWriter::writeCrs(XMLDocument::Node& parent, const CoordinateSystem& crs) {
    const XMLDocument::NodePtr element = parent.appendChild("crs");
    const std::string authority = crs.authority();
    if (!authority.empty())
        appendNameValue(*element, "param", "epsg_crs_code", authority);
    const std::string wkt = crs.toWkt();
    if (!wkt.empty())
        appendNameValue(*element, "param", "wkt_crs_code", wkt);
    return true;
}

// ------------------------------------------------------------------- reading

bool ProjectArchiveReader::readRegion(const XMLDocument::Node& element, Region& region) {
    region = Region();
    noteMissingRegionParts(element);
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "center") {
            double c[3] = {region.center.x, region.center.y, region.center.z};
            readNumbers(child->text(), c, 3);
            region.center = {c[0], c[1], c[2]};
        } else if (child->name == "size") {
            double s[3] = {region.size.x, region.size.y, region.size.z};
            readNumbers(child->text(), s, 3);
            region.size = {s[0], s[1], s[2]};
        } else if (child->name == "R") {
            double columns[9];
            for (int k = 0; k < 9; ++k)
                columns[k] = region.rotation(k % 3, k / 3);
            readNumbers(child->text(), columns, 9);
            noteUnlessUnitAxes(*child, columns);
            for (int k = 0; k < 9; ++k)
                region.rotation(k % 3, k / 3) = columns[k];
        }
    }
    return true;
}

bool ProjectArchiveReader::readMatrix4x4(const XMLDocument::Node& element, matrix4d& matrix) {
    return readAllNumbers(element.text(), matrix.data(), 16);
}

bool ProjectArchiveReader::readChunkTransform(const XMLDocument::Node& element, ChunkTransform& transform) {
    // Every version writes these parts only: another name is one of them damaged (a renamed
    // "scale" would drop the chunk's scale).
    for (const XMLDocument::NodePtr& child : element.children)
        if (child->name != "matrix" && child->name != "rotation" && child->name != "translation" &&
            child->name != "scale")
            XMLDocument::ValueCheck::noteUnknownChild(element, child->name);
    const XMLDocument::NodePtr matrix = element.child("matrix");
    const XMLDocument::NodePtr rotation = element.child("rotation");
    const XMLDocument::NodePtr translation = element.child("translation");
    const XMLDocument::NodePtr scale = element.child("scale");
    if (matrix) {
        matrix4d M;
        if (!readMatrix4x4(*matrix, M))
            return false;
        transform.setMatrix(M);
    }
    if (!matrix && !rotation && !translation && !scale) {
        matrix4d M;
        if (!readMatrix4x4(element, M))
            return false;
        transform.setMatrix(M);
        return true;
    }
    if (rotation) {
        matrix3d R;
        if (!readChildNumbers(rotation, R.data(), 9))
            return false;
        transform.storedRotation = R;
        transform.rotationSet = true;
    }
    if (translation) {
        double t[3];
        if (!readChildNumbers(translation, t, 3))
            return false;
        transform.storedTranslation = {t[0], t[1], t[2]};
        transform.translationSet = true;
    }
    if (scale) {
        double s = 0;
        if (!readChildNumbers(scale, &s, 1))
            return false;
        transform.storedScale = s;
        transform.scaleSet = true;
    }
    return true;
}

bool ProjectArchiveReader::readCrs(const XMLDocument::Node& element, CoordinateSystem& crs) {
    if (!element.text().empty() && crs.init(element.text()))
        return true;
    std::string epsg;
    std::string wkt;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name != "param")
            continue;
        const std::string name = child->attribute("name", std::string());
        if (name == "epsg_crs_code")
            epsg = child->attribute("value", std::string());
        else if (name == "wkt_crs_code")
            wkt = child->attribute("value", std::string());
    }
    if (!epsg.empty())
        return crs.init(epsg);
    if (!wkt.empty())
        return crs.init(wkt);
    return false;
}

bool ProjectArchiveReader::readReference(const XMLDocument::Node& element, Chunk& chunk) {
    CoordinateSystem crs;
    bool found = false;
    if (element.attribute("coordinates", std::string()) == "geocentric")
        found = crs.init("EPSG::4326");
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "crs") {
            found = readCrs(*child, crs);
        } else if (child->name == "T") {
            matrix4d M;
            readMatrix4x4(*child, M);
            ChunkTransform transform;
            transform.setMatrix(M);
            chunk.setTransform(transform);
        }
    }
    if (!found)
        crs = CoordinateSystem::fromEpsg(0);
    chunk.setCrs(crs);
    return true;
}
