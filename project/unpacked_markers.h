// The marker and scale bar elements of an unpacked project: "markers" and "scalebars" of the
// chunk file (the chunk-wide records with their reference data) and "markers" of the frame file
// (the marker projections on that frame's cameras). Ids are the document model's keys.
#pragma once

#include "project/xml_document.h"

class Chunk;
class Frame;

// Appends "markers" with the chunk's next marker key ("next_id") and one "marker" per marker in
// the chunk's order: "id", "label", "meta" (non-empty metadata) and, when the location is set or
// the reference is disabled, "reference" with "x", "y", "z" (location only) and "enabled". False,
// writing nothing, without markers.
bool saveMarkersXml(XMLDocument::Node& chunkElement, const Chunk& chunk);
// Reads every "marker" child, then sets the chunk's next marker key to "next_id", raised above
// every marker key in the chunk. False when "next_id" is missing or negative, or at the first
// marker that fails (markers read before it stay).
bool loadMarkersXml(const XMLDocument::Node& markersElement, Chunk& chunk);
// Adds the marker under its "id" with its label, then applies its "meta" and "reference"
// children in document order (a "reference" without coordinates sets only the enabled flag).
// False, adding nothing, when "id" is missing, negative, the largest int or in use.
bool loadMarkerXml(const XMLDocument::Node& markerElement, Chunk& chunk);

// Appends "scalebars" with the chunk's next scale bar key and one "scalebar" per scale bar whose
// two ends are set: "id", "label", an "endpoint" for end 0 and then end 1 ("marker_id" or
// "camera_id"), "meta" (non-empty metadata) and, when the distance is set or the reference is
// disabled, "reference" with "d" (distance only) and "enabled". False, writing nothing, without
// scale bars.
bool saveScalebarsXml(XMLDocument::Node& chunkElement, const Chunk& chunk);
// As loadMarkersXml, for "scalebar" children and the next scale bar key.
bool loadScalebarsXml(const XMLDocument::Node& scalebarsElement, Chunk& chunk);
// Adds the scale bar under its "id" between its two marker ends, or else its two camera ends;
// then its label, metadata and reference. False, adding nothing, when "id" is missing, negative,
// the largest int or in use, when neither kind has exactly two ends, or when an end names no
// marker (camera) of the chunk.
bool loadScalebarXml(const XMLDocument::Node& scalebarElement, Chunk& chunk);

// Appends the frame's "markers": one "marker" ("marker_id") per per-frame marker in the frame's
// order, holding one "location" ("camera_id", "pinned", "x", "y") per camera of the frame it is
// projected on, in ascending camera key order. Nothing without per-frame markers. False, writing
// nothing, when the frame belongs to no chunk.
bool saveMarkerProjectionsXml(XMLDocument::Node& frameElement, const Frame& frame);
// Sets the projections of every "marker" child on the frame's markers; a "location" names its
// camera by "photo_id" when present, else by "camera_id". False when the frame belongs to no
// chunk, or at the first "marker" or "location" whose id is missing, negative or names no marker
// (camera) of the frame; projections set before stay.
bool loadMarkerProjectionsXml(const XMLDocument::Node& markersElement, Frame& frame);
