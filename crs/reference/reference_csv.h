#pragma once

// Reference data as character-separated text: one line per camera or marker
// with a label, the location, optionally the orientation (and, when exported,
// the errors the alignment leaves and the estimated values).

#include <istream>
#include <memory>
#include <ostream>

#include "crs/reference/reference_text.h"

class Chunk;

// Reads lines of the stream (readTextLine) and applies them to the chunk's
// chunk-wide records: cameras matched by their photo paths in the first frame,
// then markers by their labels, both without regard to letter case; an entry
// serves one item only. Lines before options.skipRows, empty lines and lines
// starting with "#" are passed over, as are lines whose x, y and z fields are
// all empty (an item without a location, as the export writes one); a line that
// gives part of the location or of the rotation without the rest (a value lost,
// a line cut) is refused as a field that does not read. The coordinate system
// is not touched and no change is announced.
// options.unmatchedEntries receives every entry not applied. False, reading
// nothing, when the stream is not good, the delimiter is empty or there is no
// chunk; false too, changing nothing, when a field of a used line does not read
// whole (a coordinate, number or enabled integer that is "abc", "nan", "1e999"
// or has trailing characters), printing "can't import reference: line <n>: "
// and which value; true otherwise, also when nothing matched.
bool loadReferenceCsv(ReferenceFormat& options, std::istream& stream, const std::shared_ptr<Chunk>& chunk);

// Writes the reference table of the chunk's active frame: an optional
// "# CoordinateSystem: " line with the WKT of a non-local system, a header row,
// one row per marker and then per camera, and with errors a last "# Total
// error" line without a line end. Every line but the item rows starts with
// "#", so with rotation on the file reads back through loadReferenceCsv with
// its default columns. Numbers are fixed with options.precision digits after
// the point (0 to 17; other values are clamped). Estimates and errors need a
// complete chunk transform; errors are in metres along east, north and up (grid
// north for a projected system) and along the chunk axes for a local one.
// False, writing nothing, when the stream is not good, there is no chunk or no
// active frame; false too when a write fails.
bool saveReferenceCsv(const ReferenceExportOptions& options, std::ostream& stream,
                      const std::shared_ptr<Chunk>& chunk);
