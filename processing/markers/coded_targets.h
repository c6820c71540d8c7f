// Reading coded ring targets: a dark central dot inside a ring of dark and light sectors whose
// pattern, read around the ring, is the target's code.
#pragma once

#include <cstdint>
#include <map>

#include "foundation/image.h"
#include "processing/markers/code_table.h"
#include "processing/markers/target_blobs.h"
#include "processing/markers/target_detection.h"

// The radial extent of a code ring in polar rows (18 per semi-axis of the dot): inner edge 36
// (2.0 dot radii) for 8 sectors and 40.5 (2.25) for 10 to 20, outer edge 63 (3.5).
struct RingEdges {
    double inner;
    double outer;
};
RingEdges codeRingEdges(int sectors);

// The coded targets of a photo (channel 0 read as intensity) whose codes are in the table of a
// sectors-sector ring, as a map from marker number to the centre of the dot. Candidates are the
// dark blobs of the photo binarised with a 75-pixel window; each is unrolled into a polar image of
// 15 columns per sector out to 5.5 dot radii (a candidate whose pattern leaves the photo is
// skipped), turned to start in a gap of the ring and read. tolerance (the user's 0 to 100) widens
// the radial bands a ring sector must keep: an edge may lie up to 0.1 tolerance rows inside and
// 0.3 tolerance rows outside its place. inverted reads light targets on a dark ground. When two
// blobs read the same number, the later in label order wins. Empty without sectors or codes.
std::map<int, TargetPoint> detectCodedTargets(const image<unsigned char>& photo, const CodeTable& table,
                                              int sectors, int tolerance, bool inverted);

// The polar image with its columns turned so that column 0 is the first column whose light area
// outside the dot (from row 30) reaches farthest: inside a gap of the ring, so that no dark sector
// is split across the first and last columns.
BinaryImage alignRingToGap(const BinaryImage& polar);

// The code of a gap-aligned polar image of 15 columns per sector: bit k set for each dark sector,
// counted from the sector phase the sector boundaries agree on (the start is arbitrary; only the
// minimal rotation counts). 0 when no dark region passes as a ring sector (dark, at least 200
// samples, its extent and mean row within the bands around inner, outer and their middle, filling
// its moment box), or when another dark region of at least 20 samples starts between row 4 and the
// ring's outer edge.
std::int32_t readCodeRing(const BinaryImage& polar, double inner, double outer, int tolerance);
