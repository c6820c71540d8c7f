/*
 * Writes and reads the small XML elements of a project: properties, metadata, regions, transforms
 * and camera group types. Savers append a child to the node they are given, or set an attribute on
 * it, while loaders take the element itself and fill the caller's object. The property readers
 * share one visitor, and the number lists are written by formatNumberList and read by
 * parseNumberList, so the number form and the handling of damaged text live in those two. Trouble
 * is reported in two ways: by a false result, where a list must be complete, and by notes in
 * XMLDocument::ValueCheck, which do not stop the reading.
 */
#include "project/unpacked_elements.h"

#include <cmath>
#include <locale>
#include <sstream>

#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/sensor.h"

namespace {

// The name is formatted here but the value is stored as given, so a caller passes it already in
// its written form: formatDouble, formatBool or formatInt for settings, formatString for metadata.
void appendProperty(XMLDocument::Node& parent, const std::string& name, const std::string& value) {
    const XMLDocument::NodePtr property = parent.appendChild("property");
    property->setAttribute("name", XMLDocument::formatString(name));
    property->setAttribute("value", value);
}

// The "name" and "value" of each "property" child that has both non-empty.
template <typename Apply>
void visitProperties(const XMLDocument::Node& element, Apply apply) {
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name != "property")
            continue;
        // The empty default makes a missing attribute look like an empty one, so the test below
        // drops both kinds.
        const std::string name = XMLDocument::copyString(child->attribute("name", ""));
        const std::string value = XMLDocument::copyString(child->attribute("value", ""));
        if (!name.empty() && !value.empty())
            apply(name, value);
    }
}

void appendNumberList(XMLDocument::Node& parent, const char* name, const double* values, int count) {
    parent.appendChild(name, formatNumberList(values, count));
}

// Reads count numbers of the first child of the name into values; true when all were read.
bool readChildList(const XMLDocument::Node& element, const char* name, double* values, int count) {
    // The callers check hasChild first, because the child is used here without a test. Items past
    // count do not make the result false: "1 2 3 99" read for three numbers gives true, with the
    // extra item noted by parseNumberList.
    const XMLDocument::NodePtr child = element.child(name);
    return parseNumberList(child->text(), values, count) == count;
}

}  // namespace

// The argument's type picks the written form. Pass exactly a double, a bool or an int32_t: a
// 64-bit integer converts equally well to all three, so such a call is ambiguous and does not
// compile.
void savePropertyXml(XMLDocument::Node& parent, const std::string& name, double value) {
    appendProperty(parent, name, XMLDocument::formatDouble(value));
}

void savePropertyXml(XMLDocument::Node& parent, const std::string& name, bool value) {
    appendProperty(parent, name, XMLDocument::formatBool(value));
}

void savePropertyXml(XMLDocument::Node& parent, const std::string& name, int32_t value) {
    appendProperty(parent, name, XMLDocument::formatInt(value));
}

bool saveMetaXml(XMLDocument::Node& parent, const MetaData& meta) {
    const uint64_t count = meta.size();
    // Returning before appendChild keeps an empty "meta" element out of the output.
    if (count == 0)
        return true;
    const XMLDocument::NodePtr element = parent.appendChild("meta");
    for (uint64_t i = 0; i < count; ++i) {
        const std::pair<std::string, std::string> item = meta.itemAt(i);
        appendProperty(*element, item.first, XMLDocument::formatString(item.second));
    }
    return true;
}

bool loadMetaXml(const XMLDocument::Node& metaElement, MetaData& meta) {
    visitProperties(metaElement, [&meta](const std::string& name, const std::string& value) {
        meta.setValue(name, value);
    });
    return true;
}

bool loadPropertiesXml(const XMLDocument::Node& element, PropertyMap& map) {
    // The map is not cleared first, so names it already holds stay unless the element gives them a
    // new value.
    visitProperties(element,
                    [&map](const std::string& name, const std::string& value) { map[name] = value; });
    return true;
}

// The space goes before every number but the first, so there is none at the end. A count of zero
// gives empty text, which parseNumberList reads as no items.
std::string formatNumberList(const double* values, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        text += XMLDocument::formatDouble(values[i]);
    }
    return text;
}

int parseNumberList(const std::string& text, double* values, int count) {
    std::istringstream stream(text);
    int read = 0;
    std::string token;
    // The order of the two tests matters: once count numbers are read, no further token is taken
    // from the stream, so the counting loop below still sees the first surplus item.
    while (read < count && stream >> token) {
        double value = 0.0;
        // With "4 x 6" and a count of 3, values[0] becomes 4, "x" is noted and 1 is returned; the
        // 6 is not looked at. Returning here also skips the length check, so the bad item is not
        // reported a second time as a short list.
        if (!XMLDocument::readsAsDouble(token, value) || !std::isfinite(value)) {
            XMLDocument::ValueCheck::noteUnreadable(token, "a number");
            return read;
        }
        values[read++] = value;
    }
    // A list of another length is damage in every version of every file: a number lost or put
    // in would leave a field alone or shift the values after it. An empty list is the callers'
    // to judge (some read none as "not given").
    size_t given = size_t(read);
    while (stream >> token)
        ++given;
    // With a count of 3, "4 5" notes 2 items against 3, and "4 5 6 7 8" notes 5 against 3 although
    // the first three numbers were stored.
    if (given != size_t(count) && given != 0)
        XMLDocument::ValueCheck::noteCount(given, size_t(count));
    return read;
}

bool saveRegionXml(XMLDocument::Node& parent, const Region& region) {
    const XMLDocument::NodePtr element = parent.appendChild("region");
    const double center[3] = {region.center.x, region.center.y, region.center.z};
    const double size[3] = {region.size.x, region.size.y, region.size.z};
    appendNumberList(*element, "center", center, 3);
    appendNumberList(*element, "size", size, 3);
    double axes[9];
    regionAxes(region, axes);
    appendNumberList(*element, "R", axes, 9);
    return true;
}

void noteMissingRegionParts(const XMLDocument::Node& regionElement) {
    // These are the children saveRegionXml writes and loadRegionXml looks for, so the three places
    // have to change together.
    for (const char* name : {"center", "size", "R"})
        if (!regionElement.hasChild(name))
            XMLDocument::ValueCheck::noteMissingChild(regionElement, name);
}

namespace {

// Far below what a changed digit of the written 17 makes, far above rounding.
bool readsAsUnitAxis(const double* axis) {
    // Lengths of zero and non-finite lengths also pass. (0, 0.6, 0.8) has length 1 and passes,
    // while (0, 3, 4) has length 5 and does not.
    const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    return length == 0.0 || !std::isfinite(length) || std::fabs(length - 1.0) <= 1e-9;
}

}  // namespace

void regionAxes(const Region& region, double axes[9]) {
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            axes[3 * column + row] = region.rotation(row, column);
    // One column that fails sends all three through the normalising below; they are kept as held
    // only when all of them pass.
    bool unit = true;
    // readsAsUnitAxis lets a non-finite length through, so the sum catches a NaN or an infinity
    // among the three numbers: either one makes the sum non-finite.
    for (int column = 0; column < 3; ++column)
        unit = unit && readsAsUnitAxis(axes + 3 * column) &&
               std::isfinite(axes[3 * column] + axes[3 * column + 1] + axes[3 * column + 2]);
    // Normalising a column already of unit length moves its last bits, so a saved and reopened
    // box would differ from the one saved.
    if (unit)
        return;
    const matrix3d R = rotationWithoutScale(transformToMatrix4x4(region));
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            axes[3 * column + row] = R(row, column);
}

void noteUnlessUnitAxes(const XMLDocument::Node& element, const double axes[9]) {
    // Stops at the first column that fails, so one element gives at most one note here.
    for (int column = 0; column < 3; ++column) {
        if (!readsAsUnitAxis(axes + 3 * column)) {
            XMLDocument::ValueCheck::noteFault("element " + element.name + ": the numbers are no unit axes");
            return;
        }
    }
}

bool loadRegionXml(const XMLDocument::Node& regionElement, Region& region) {
    noteMissingRegionParts(regionElement);
    // Reading into zeroed locals means nothing of the caller's old center, size or rotation
    // survives, even when a child is missing.
    double center[3] = {0, 0, 0};
    double size[3] = {0, 0, 0};
    double axes[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const XMLDocument::NodePtr& child : regionElement.children) {
        if (child->name == "center")
            parseNumberList(child->text(), center, 3);
        else if (child->name == "size")
            parseNumberList(child->text(), size, 3);
        else if (child->name == "R") {
            // The list goes over whatever an earlier "R" left, and the check then looks at all
            // nine numbers, including those a short list did not reach.
            parseNumberList(child->text(), axes, 9);
            noteUnlessUnitAxes(*child, axes);
        }
    }
    region.center = vector3d(center[0], center[1], center[2]);
    region.size = vector3d(size[0], size[1], size[2]);
    // Undoes the column order of regionAxes: the list 0 1 0 -1 0 0 0 0 1 has (0, 1, 0) as its
    // first column, so its second number goes to rotation(1, 0).
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            region.rotation(row, column) = axes[3 * column + row];
    return true;
}

bool saveChunkTransformXml(XMLDocument::Node& parent, const ChunkTransform& transform) {
    const XMLDocument::NodePtr element = parent.appendChild("transform");
    // The flags decide what is written, not the values, so an unset part stays unset after
    // reopening instead of coming back as an explicit number.
    if (transform.rotationSet)
        appendNumberList(*element, "rotation", transform.storedRotation.data(), 9);
    if (transform.translationSet) {
        const vector3d& t = transform.storedTranslation;
        const double translation[3] = {t.x, t.y, t.z};
        appendNumberList(*element, "translation", translation, 3);
    }
    if (transform.scaleSet)
        appendNumberList(*element, "scale", &transform.storedScale, 1);
    return true;
}

bool loadChunkTransformXml(const XMLDocument::Node& transformElement, ChunkTransform& transform) {
    const bool hasMatrix = transformElement.hasChild("matrix");
    const bool hasRotation = transformElement.hasChild("rotation");
    const bool hasTranslation = transformElement.hasChild("translation");
    const bool hasScale = transformElement.hasChild("scale");
    // The matrix is read before the separate parts, so a "rotation", "translation" or "scale"
    // child beside it replaces what setMatrix derived. A matrix with scale 2 and a "scale" child
    // of 5 ends with 5.
    if (hasMatrix || !(hasRotation || hasTranslation || hasScale)) {
        // The 16-number layout: a "matrix" child, or the element's own text in older files.
        const XMLDocument::NodePtr source = hasMatrix ? transformElement.child("matrix") : nullptr;
        matrix4d M;
        if (parseNumberList(source ? source->text() : transformElement.text(), M.data(), 16) != 16)
            return false;
        transform.setMatrix(M);
        // The element's own text is used only when none of the four children exists, so nothing is
        // left to read.
        if (!hasMatrix)
            return true;
    }
    if (hasRotation) {
        matrix3d R;
        // The numbers go into a local first, so a short list leaves this part of the transform
        // untouched. Parts set earlier in the call stay set, which is why the caller must not use
        // the transform after false.
        if (!readChildList(transformElement, "rotation", R.data(), 9))
            return false;
        transform.storedRotation = R;
        transform.rotationSet = true;
    }
    if (hasTranslation) {
        double t[3] = {0, 0, 0};
        if (!readChildList(transformElement, "translation", t, 3))
            return false;
        transform.storedTranslation = vector3d(t[0], t[1], t[2]);
        transform.translationSet = true;
    }
    if (hasScale) {
        double s = 0.0;
        if (!readChildList(transformElement, "scale", &s, 1))
            return false;
        transform.storedScale = s;
        transform.scaleSet = true;
    }
    return true;
}

bool saveMatrixTransformXml(XMLDocument::Node& parent, const matrix4d& matrix) {
    parent.appendChild("transform", formatNumberList(matrix.data(), 16));
    return true;
}

bool loadMatrixText(const XMLDocument::Node& element, matrix4d& matrix) {
    return parseNumberList(element.text(), matrix.data(), 16) == 16;
}

void noteUnlessCameraPose(const XMLDocument::Node& element, const matrix4d& matrix) {
    // The comparison below is exact, so it relies on normalizeCameraTransform giving back an
    // already normalised matrix bit for bit. Written as a negated equality, it also catches a NaN
    // that normalising produced from a finite entry; entries that are not finite themselves are
    // passed over.
    const matrix4d normalised = normalizeCameraTransform(matrix);
    for (int k = 0; k < 16; ++k)
        if (!(normalised[k] == matrix[k]) && std::isfinite(matrix[k])) {
            XMLDocument::ValueCheck::noteFault("element " + element.name +
                                               ": the numbers are no camera pose");
            return;
        }
}

void saveCameraGroupTypeXml(XMLDocument::Node& groupElement, const CameraGroup& group) {
    if (group.type() == CameraGroup::Folder)
        groupElement.setAttribute("type", "folder");
    else if (group.type() == CameraGroup::Station)
        groupElement.setAttribute("type", "station");
}

// A group saved without a "type" keeps the type it had before this call, so the caller's initial
// type is what such a group ends with.
void loadCameraGroupTypeXml(const XMLDocument::Node& groupElement, CameraGroup& group) {
    const std::string type = groupElement.attribute("type", std::string());
    if (type == "folder")
        group.setType(CameraGroup::Folder);
    else if (type == "station")
        group.setType(CameraGroup::Station);
}
