// Printable sheets of coded targets: every target of a type's code table, labelled with its
// number, on A4 pages of a PDF file. The targets have the geometry the detector reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PdfCanvas;
class ProgressCallback;

struct PrintMarkersSettings {
    // Coded target type (1 to 7 for 8 to 20 sectors); any other value prints 12 sectors.
    int targetType = 3;
    // Radius of the central dot in millimetres; every other radius is a multiple of it.
    float dotRadius = 10.0f;
    // Targets on a page, 1 to 6; other values lay out six.
    int targetsPerPage = 5;
    // The PDF file to write (UTF-8).
    std::string path;
};

// The codes to print, in order: entry k - 1 is the target that the detector numbers k (the
// default code table, neither extended nor without parity). 161 for 12 sectors.
std::vector<std::int32_t> markerSheetCodes(const PrintMarkersSettings& settings);

// Centres of the targets on a page of width W and height H (origin bottom left), in page order.
struct SheetPosition {
    float x, y;
};
std::vector<SheetPosition> sheetPositions(int targetsPerPage, float W, float H);

// Draws one target of the given type centred at (x, y) on the canvas, r being the dot radius in
// points: the dark sectors of code (bit k covers k 360/n to (k + 1) 360/n degrees counterclockwise
// from the page's x axis) as pie slices out to 3.5 r (3 r for types outside 1 to 7), a light disc
// to the inner edge of the band (2 r for 8 sectors, else 2.25 r), the dark dot of radius r and a
// light aiming point of r / 12; its number in Helvetica-Bold 9 points below and to the left.
void drawCodedTarget(PdfCanvas& canvas, int targetType, float x, float y, float r, std::int32_t code,
                     int number);

// Writes every target of the settings' type to the settings' path, k to a page. Sets the status
// "Printing markers..." and reports progress per target. False when the document failed or the
// file was not written.
bool printMarkers(const PrintMarkersSettings& settings, ProgressCallback* progress);
