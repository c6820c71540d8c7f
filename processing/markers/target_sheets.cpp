/*
 * Lays a type's codes out page by page and paints each as a ring target with its number. The code
 * list fixes the numbering: the index in it gives the label, and the index modulo the page
 * layout's size gives the place. Types outside 1 to 7 must be treated alike by the code choice and
 * the drawing, since codes for one sector count drawn with another would give different targets.
 */
#include "processing/markers/target_sheets.h"

#include "foundation/progress.h"
#include "processing/markers/code_table.h"
#include "processing/ortho/report/pdf_report.h"

namespace {

bool printableType(int targetType) {
    return targetType >= 1 && targetType <= 7;
}

// The 12 has to match the table that markerSheetCodes falls back to.
int sheetSectors(int targetType) {
    return printableType(targetType) ? codeSectorCount(targetType) : 12;
}

}  // namespace

std::vector<std::int32_t> markerSheetCodes(const PrintMarkersSettings& settings) {
    // The 12-sector table stands in for types without a ring of their own.
    const int type = printableType(settings.targetType) ? settings.targetType : 3;
    return buildCodeTable(type, false, false).codes;
}

std::vector<SheetPosition> sheetPositions(int targetsPerPage, float W, float H) {
    // The origin is at the bottom, so the rows with the larger y come first and the numbers run
    // from the top of the page down, left to right within a row.
    switch (targetsPerPage) {
        case 1:
            return {{W / 2, H / 2}};
        case 2:
            return {{W / 2, 3 * H / 4}, {W / 2, H / 4}};
        case 3:
            return {{W / 2, 5 * H / 6}, {W / 2, 3 * H / 6}, {W / 2, H / 6}};
        case 4:
            return {{W / 4, 3 * H / 4}, {3 * W / 4, 3 * H / 4}, {W / 4, H / 4}, {3 * W / 4, H / 4}};
        case 5:
            return {{W / 4, 5 * H / 6},
                    {3 * W / 4, 5 * H / 6},
                    {2 * W / 4, 3 * H / 6},
                    {W / 4, H / 6},
                    {3 * W / 4, H / 6}};
        // Catches zero and negative counts too, so the list is never empty and printMarkers can
        // take an index modulo its size.
        default:
            return {{W / 4, 5 * H / 6},     {3 * W / 4, 5 * H / 6}, {W / 4, 3 * H / 6},
                    {3 * W / 4, 3 * H / 6}, {W / 4, H / 6},         {3 * W / 4, H / 6}};
    }
}

void drawCodedTarget(PdfCanvas& canvas, int targetType, float x, float y, float r, std::int32_t code,
                     int number) {
    const int n = sheetSectors(targetType);
    const float outer = (printableType(targetType) ? 3.5f : 3.0f) * r;
    const float inner = (targetType == 1 || !printableType(targetType) ? 2.0f : 2.25f) * r;
    canvas.setFont(canvas.baseFont("Helvetica-Bold"), 9.0f);
    // Negative components switch the outline off; a stroked edge would widen the dark shapes.
    canvas.setStrokeColor(-1.0f, -1.0f, -1.0f);

    canvas.setFillColor(0.0f, 0.0f, 0.0f);
    // Neighbouring dark sectors are merged into one pie, which leaves no seams between them. Code
    // 7 with 8 sectors gives k = 0 and e = 3, so one pie from 90 - 135 = -45 to 90 degrees.
    for (int k = 0; k < n;) {
        if (!((code >> k) & 1)) {
            ++k;
            continue;
        }
        int e = k + 1;
        while (e < n && ((code >> e) & 1))
            ++e;
        // A full ring would need a pie whose two angles describe the same direction, so it is
        // drawn as a disc.
        if (k == 0 && e == n) {
            canvas.drawCircle(x, y, outer);
        } else {
            // Compass angles run clockwise from the top, the sectors counterclockwise from x.
            const float step = 360.0f / static_cast<float>(n);
            canvas.drawPie(x, y, outer, 90.0f - static_cast<float>(e) * step,
                           90.0f - static_cast<float>(k) * step);
        }
        // Sector e is light or past the end, so the scan goes forward on each pass and stops at n.
        k = e;
    }
    // The pies reach the centre, so this disc must come after them to cut the band's inner edge,
    // and before the dot, which it would otherwise cover.
    canvas.setFillColor(1.0f, 1.0f, 1.0f);
    canvas.drawCircle(x, y, inner);
    canvas.setFillColor(0.0f, 0.0f, 0.0f);
    canvas.drawCircle(x, y, r);
    canvas.setFillColor(1.0f, 1.0f, 1.0f);
    canvas.drawCircle(x, y, r / 12.0f);

    canvas.textColor[0] = canvas.textColor[1] = canvas.textColor[2] = 0.0f;
    canvas.drawText(x - outer - 20.0f, y - outer - 10.0f, std::to_string(number));
}

bool printMarkers(const PrintMarkersSettings& settings, ProgressCallback* progress) {
    if (progress)
        progress->status("Printing markers...");
    PdfReport report;
    report.setFont(report.font("Helvetica"), 12.0f);
    report.setSecondaryFont(report.font("Helvetica"), 12.0f);
    report.setTertiaryFont(report.font("Helvetica-Bold"), 12.0f);
    report.setLandscape(false);
    report.setMargins(45.0f, 45.0f, 45.0f, 45.0f);
    report.setAlignment(0);

    const std::vector<std::int32_t> codes = markerSheetCodes(settings);
    const float W = report.pageWidth(), H = report.pageHeight();
    const std::vector<SheetPosition> positions = sheetPositions(settings.targetsPerPage, W, H);
    const std::size_t k = positions.size();
    // Millimetres to points, at 72 points to 25.4 mm: a 10 mm dot has a radius of about 28.35
    // points.
    const float r = settings.dotRadius * 72.0f / 25.4f;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // Breaks the page before targets k, 2k and so on, but not before the first one. With 161
        // codes at 5 to a page that makes 33 pages, the last holding a single target.
        if (i > 0 && i % k == 0) {
            report.skip(H / 2);
            report.requestSpace(report.fullPageHeight());
        }
        // Fetched after the possible page break, so that the target is drawn on the page just
        // begun.
        PdfCanvas canvas = report.pageCanvas();
        const SheetPosition& p = positions[i % k];
        drawCodedTarget(canvas, settings.targetType, p.x, p.y, r, codes[i], static_cast<int>(i + 1));
        if (progress)
            progress->progress(100.0 * static_cast<double>(i) / static_cast<double>(codes.size()));
    }
    return report.save(settings.path);
}
