#pragma once

// Reference data as ground-control XML: a root "ground_control" holding the
// coordinate system, one "record" per camera (named by its label) or marker
// with reference data or a cleared enabled flag (a record without coordinates
// clears the location it is read into), the camera offset and three
// accuracies. The older root
// "keypoints" is read too. Items are matched by label without regard to
// letter case; where two share a lower-cased label the later one in frame
// order is reached. The readers write the reference fields directly, without
// change notification; the coordinate system goes through Chunk::setCrs.
// Numbers are written as the project XML writes doubles
// (1.5000000000000000e+000).

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "project/xml_document.h"

class Chunk;
class CoordinateSystem;

// Writes the whole document (UTF-8, indented) to a stream the caller opened
// without line-end translation; a chunk without reference data, or without an
// active frame, gives an empty root. False when the stream is not good at the
// start (nothing written) or a write fails.
bool saveReferenceXml(std::ostream& stream, const std::shared_ptr<Chunk>& chunk);

// Fills an empty root from the chunk's active frame; false, leaving the root
// empty, without a chunk or an active frame.
bool writeReferenceGroundControl(XMLDocument::Node& root, const std::shared_ptr<Chunk>& chunk);
// A "crs" child with the params "epsg_crs_code" (the authority text) and
// "wkt_crs_code" (the WKT), each only when its text is not empty.
void writeCrsElement(XMLDocument::Node& parent, const CoordinateSystem& crs);
void writeParamElement(XMLDocument::Node& parent, const std::string& name, const std::string& value);

// Reads the whole stream and applies the document, dispatching on the root's
// name. False, changing nothing, when the stream is not good, empty or not
// XML, the root is neither "ground_control" nor "keypoints", or there is no
// chunk or active frame. DTDs and external entities are never loaded. result, when given, says
// how the parse went, so that a caller can give the reason of a refused file.
bool loadReferenceXml(std::istream& stream, const std::shared_ptr<Chunk>& chunk,
                      XMLDocument::ParseResult* result = nullptr);

// The two document forms. The chunk's system is first reset to the local
// default, then taken from the document where it names one that can be read.
bool readReferenceGroundControl(const XMLDocument::Node& root, const std::shared_ptr<Chunk>& chunk);
bool readReferenceKeypoints(const XMLDocument::Node& root, const std::shared_ptr<Chunk>& chunk);
// The system named by the last "epsg_crs_code" param, else by the last
// "wkt_crs_code" param. False, leaving crs untouched, when neither names a
// system that can be read.
bool readCrsElement(const XMLDocument::Node& crsElement, CoordinateSystem& crs);
