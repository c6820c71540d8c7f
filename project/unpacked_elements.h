// Small element forms shared by the files of an unpacked project: named settings ("property"),
// metadata ("meta"), the chunk region, the chunk transform and 4x4 matrices as number lists.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "numerics/matrix.h"
#include "project/xml_document.h"

class CameraGroup;
class MetaData;
struct ChunkTransform;

// A named setting: appends <property name="..." value="..."/> with the value in the project's
// number forms (XMLDocument::formatDouble, formatBool, formatInt). The name is written unchanged.
void savePropertyXml(XMLDocument::Node& parent, const std::string& name, double value);
void savePropertyXml(XMLDocument::Node& parent, const std::string& name, bool value);
void savePropertyXml(XMLDocument::Node& parent, const std::string& name, int32_t value);

// Appends "meta" with one "property" per key in key order (keys and values unchanged, empty ones
// too). An empty map writes nothing. Always true.
bool saveMetaXml(XMLDocument::Node& parent, const MetaData& meta);
// Sets every "property" child with a non-empty name and value into meta (later ones win); other
// children and entries with an empty name or value are skipped; keys already in meta stay.
// Always true.
bool loadMetaXml(const XMLDocument::Node& metaElement, MetaData& meta);

// Name to value text of the "property" children (non-empty name and value; later ones win).
using PropertyMap = std::map<std::string, std::string>;
bool loadPropertiesXml(const XMLDocument::Node& element, PropertyMap& map);

// Numbers as element text: each in formatDouble form, separated by single spaces.
std::string formatNumberList(const double* values, int count);
// Reads up to count doubles from text in the classic locale; any white space separates them and
// any decimal form is accepted. Stops at the first item that does not read whole as a finite
// number (noting it in the thread's XMLDocument::ValueCheck): that entry and the later ones keep their
// values. Returns how many were read; a list of some items but not count (fewer, or items past
// count) is noted in the check as a list of another length.
int parseNumberList(const std::string& text, double* values, int count);

// The box's axes as "R" lists them, column by column: each column as held when it is a unit axis
// to the reader's tolerance, so that what the next open reads is the rotation itself, bit for
// bit; otherwise normalised (a zero column stays zero).
void regionAxes(const Region& region, double axes[9]);
// "region" with "center", "size" and "R" (regionAxes). Always true.
bool saveRegionXml(XMLDocument::Node& parent, const Region& region);
// Notes in the thread's XMLDocument::ValueCheck the first of "center", "size" and "R" the element
// lacks: the writer gives all three, and a box without one is no box the file held.
void noteMissingRegionParts(const XMLDocument::Node& regionElement);
// Notes in the thread's XMLDocument::ValueCheck an "R" whose columns (axes[3k..3k+2]) are not each
// of unit length or all zero: the writers normalise them, so another length is damage that
// reading would scale the box's axes by.
void noteUnlessUnitAxes(const XMLDocument::Node& element, const double axes[9]);
// Starts from all zeros; "center", "size" and "R" children fill what they hold (short lists leave
// zeros, repeats read again); the rotation is "R" transposed back. Never fails; a missing child
// is noted (noteMissingRegionParts).
bool loadRegionXml(const XMLDocument::Node& regionElement, Region& region);

// "transform" with "rotation" (nine numbers, row-major), "translation" and "scale" children,
// each only when its part is set. Always true.
bool saveChunkTransformXml(XMLDocument::Node& parent, const ChunkTransform& transform);
// Fills a transform made with no part set. Accepts a "matrix" child of 16 numbers (parts set by
// ChunkTransform::setMatrix), then "rotation", "translation" and "scale" children, each setting
// its part; with none of these children, the element's own text as a 16-number matrix. False
// when a list it reads is short or unreadable; the caller then keeps its transform.
bool loadChunkTransformXml(const XMLDocument::Node& transformElement, ChunkTransform& transform);

// "transform" whose text is the 16 entries of matrix, row-major. Always true.
bool saveMatrixTransformXml(XMLDocument::Node& parent, const matrix4d& matrix);
// Reads 16 numbers of the element's text into matrix in place; true when all 16 were read. On
// false the entries from the first unreadable one on keep their values.
bool loadMatrixText(const XMLDocument::Node& element, matrix4d& matrix);
// A camera's pose as its file holds it: the writers store normalised motions only, so a matrix
// that normalising would change (a rotation that is not one, a scale, a shear) is noted in the
// thread's XMLDocument::ValueCheck against the element, not read as another pose.
void noteUnlessCameraPose(const XMLDocument::Node& element, const matrix4d& matrix);

// A camera group's "type" attribute: "folder" or "station"; a group of another type writes none.
void saveCameraGroupTypeXml(XMLDocument::Node& groupElement, const CameraGroup& group);
// Sets the group's type from a "type" of "folder" or "station"; another value or none keeps it.
void loadCameraGroupTypeXml(const XMLDocument::Node& groupElement, CameraGroup& group);
