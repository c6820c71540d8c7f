// The processing report document: preparation, then the title page, survey data, one
// calibration section per sensor, the camera and ground control error sections when there are
// references, and the elevation model, saved as one PDF.
#include <locale.h>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <ctime>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "foundation/number_format.h"
#include "foundation/progress.h"
#include "processing/ortho/report/pdf_report.h"
#include "processing/ortho/report/processing_report.h"
#include "processing/ortho/report/report_numbers.h"

namespace {

using report_text::areaText;
using report_text::lengthText;
using report_text::plainNumber;

// Calibration and sensor values: six significant digits in fixed point, trailing zeros dropped.
std::string general(double v) {
    std::string text = plainNumber(v, 6);
    // The check for a point guards whole numbers: without it "1200" would lose its zeros and print
    // as "12". With a point, "0.250000" becomes "0.25", and "24.0000" becomes "24." and then "24".
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

// For the error columns and averages. Unlike general(), nothing is trimmed here.
std::string fixed(double v) {
    return formatFixed(v, 6);
}

// Today's local date as "18 December 2026", with English month names whatever the locale.
std::string todayText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's struct, where plain localtime shares one static buffer
    // between threads.
    localtime_r(&now, &local);
    char text[64] = {};
    // A locale object of its own gives the English month names without setlocale, which would
    // change the locale of the whole process. newlocale returns null on failure, and the date is
    // then formatted in the current locale. The object has to be freed after use.
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c) {
        strftime_l(text, sizeof text, "%d %B %Y", &local, c);
        freelocale(c);
    } else {
        std::strftime(text, sizeof text, "%d %B %Y", &local);
    }
    return text;
}

// Figure and table captions, each kind numbered from 1 in the order drawn.
struct Captions {
    int figures = 0;
    int tables = 0;
    // The call itself uses up a number, so it is made once per caption, at the moment the caption
    // is drawn. The text brings its own leading full stop: as the third figure, ". GCP locations."
    // gives "Fig. 3. GCP locations.". Sections left out use no number, so the sequence has no
    // gaps.
    std::string figure(const std::string& text) { return "Fig. " + std::to_string(++figures) + text; }
    std::string table(const std::string& text) { return "Table. " + std::to_string(++tables) + text; }
};

// Handles obtained from the PdfReport, which must outlive them; nothing is freed here.
struct Fonts {
    HPDF_Font regular = nullptr;
    HPDF_Font bold = nullptr;
};

// Starts a section on a new page. The alignment is put back to 0, but the bold 24 point font stays
// set, so whatever draws text next has to choose its own font, as regularLine does.
void heading(PdfReport& pdf, const Fonts& fonts, const std::string& text) {
    pdf.pageBreak();
    pdf.setFont(fonts.bold, 24);
    pdf.setAlignment(1);
    pdf.drawText(text);
    pdf.skip(15);
    pdf.setAlignment(0);
}

void regularLine(PdfReport& pdf, const Fonts& fonts, const std::string& text) {
    pdf.setFont(fonts.regular, 12);
    pdf.drawText(text);
}

// The text in lines no wider than width points at 12 points, broken after a space or a slash (a
// file's path has few spaces); a piece wider than the width keeps a line of its own.
std::vector<std::string> wrappedLines(HPDF_Font font, const std::string& text, float width) {
    // The library gives text widths in thousandths of the font size, so 5000 units at 12 points
    // are 60 points. The 12 has to match the size regularLine draws with, or lines would break in
    // the wrong place.
    const auto widthOf = [&](const std::string& piece) {
        const HPDF_TextWidth w = HPDF_Font_TextWidth(font, reinterpret_cast<const HPDF_BYTE*>(piece.data()),
                                                     static_cast<HPDF_UINT>(piece.size()));
        return static_cast<float>(w.width) * 12.0f / 1000.0f;
    };
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (start < text.size()) {
        // End of the next piece, with its space or slash included. When no break is left,
        // find_first_of returns npos, and the minimum picks the last character instead. "a/bc"
        // gives "a/" (end 2) and then "bc" (end 4). The loop runs only on non-empty text, so
        // size() - 1 can't wrap, and end is always past start.
        const size_t end = std::min(text.find_first_of(" /", start), text.size() - 1) + 1;
        const std::string piece = text.substr(start, end - start);
        // The joined text is measured, not the sum of its pieces. The test for an empty line keeps
        // an overlong piece from pushing a blank line before itself, and with a null font nothing
        // is measured and the text stays on one line.
        if (!line.empty() && font && widthOf(line + piece) > width) {
            // A space at the break is dropped, while a slash stays at the end of the line as part
            // of the path.
            lines.push_back(line.back() == ' ' ? line.substr(0, line.size() - 1) : line);
            line.clear();
        }
        line += piece;
        start = end;
    }
    // What is left after the last break. Empty text gives no lines.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// One string at a position inside a block. A label and its value are separate items, so that
// values line up at a common x whatever the label's width.
struct LabelledValue {
    float x, y;
    std::string text;
};

// Draws the items in a block of the given size taken from the page flow. If no block can be had,
// the text is left out and the report goes on.
void textBlock(PdfReport& pdf, const Fonts& fonts, float width, float height,
               const std::vector<LabelledValue>& items) {
    const auto canvas = pdf.allocateBlock(width, height);
    if (!canvas)
        return;
    canvas->setFont(fonts.regular, 12);
    for (const LabelledValue& item : items)
        canvas->drawText(item.x, item.y, item.text);
}

// An unlisted type gives an empty string, which leaves the place beside "Type:" blank.
std::string calibrationType(int32_t type) {
    switch (type) {
        case Calibration::Frame:
            return "Frame";
        case Calibration::Fisheye:
            return "Fisheye";
        case Calibration::Spherical:
            return "Spherical";
        default:
            return "";
    }
}

// One table row in the order of the seven column headings in writeProcessingReport; the two must
// change together. Cells without data stay empty, so a missing error can't be read as an error of
// zero.
std::vector<std::string> markerRow(const ReportMarkerRecord& r) {
    std::vector<std::string> cells(7);
    cells[0] = r.label;
    if (r.hasError) {
        cells[1] = fixed(r.error.x);
        cells[2] = fixed(r.error.y);
        cells[3] = fixed(r.error.z);
        // Length of the error vector: (0.3, 0.4, 1.2) gives the root of 0.09 + 0.16 + 1.44, which
        // is 1.3.
        cells[4] = fixed(std::sqrt(r.error.x * r.error.x + r.error.y * r.error.y + r.error.z * r.error.z));
    }
    // The pixel error is shown only beside a projection count, since without projections there is
    // nothing it was measured on.
    if (r.projectionCount != 0) {
        cells[5] = std::to_string(r.projectionCount);
        cells[6] = fixed(r.pixelError);
    }
    return cells;
}

}  // namespace

// Columns and rows of square cells that cover the image, with about 100 columns and rows together
// whatever the image size. 6000 x 4000 has cells of 100 pixels and gives 60 x 40.
std::array<int, 2> residualGridSize(int64_t width, int64_t height) {
    // The lower limit of 1 avoids a division by zero when width and height add up to less than
    // 100.
    const int64_t c = std::max<int64_t>(1, (width + height) / 100);
    // Rounds up, so that a partial cell at the edge still counts: 4000 x 3000 has cells of 70
    // pixels and gives 58 x 43.
    return {static_cast<int>((width + c - 1) / c), static_cast<int>((height + c - 1) / c)};
}

namespace {

// Always returns false, so that a caller can print the reason and give up in one statement.
bool refuseReport(const std::string& reason) {
    std::cout << "can't generate report: " << reason << std::endl;
    return false;
}

}  // namespace

// Prepares the data first and draws afterwards, with the file saved as the last step, so an early
// return comes before anything is handed to save. writeFailed and writeError are set here only
// after the save; an earlier refusal leaves them as they were.
bool writeProcessingReport(ProcessingReport& report, ProgressCallback* progress) {
    if (progress)
        progress->status("Generating report...");
    // Holding the shared pointer keeps the chunk alive until the report is done.
    const std::shared_ptr<Chunk> chunk = report.chunk();
    if (!chunk)
        return refuseReport("no chunk");
    // Without a reference the chunk is still reported, in its own coordinates and units.
    const std::string missing = missingReference(*chunk);
    // Besides the note under the survey data, this flag leaves out the camera and ground control
    // error sections further down.
    report.chunkUnits = !missing.empty();
    if (report.chunkUnits)
        std::cout << "report in chunk units: the chunk has no " << missing << std::endl;
    // Chooses the units in the length, area and point density texts.
    const bool metric = chunk->frameBase()->transform().scaleSet;
    // The first reason is given only when a frame exists and lacks both products; with no frame at
    // all the second one is printed.
    if (!report.prepareWindow())
        return refuseReport(report.frame && !report.frame->model() && !report.frame->pointCloud()
                                ? "the frame has neither a model nor tie points"
                                : "no aligned camera or product to place the report on");
    {
        // Maps the progress of the rasters onto 0 to 70 of the whole; the statistics take 70 to
        // 90. Without a callback the steps get null, not the adaptor.
        ProgressCallbackAdaptor range(progress, 0, 70, true);
        if (!report.buildRasters(progress ? &range : nullptr))
            return refuseReport("the rasters could not be made");
    }
    {
        ProgressCallbackAdaptor range(progress, 70, 90, true);
        if (!report.computeStatistics(progress ? &range : nullptr))
            return refuseReport("the frame has no tie points");
    }
    if (!report.collectMarkerRecords() || !report.collectCameraRecords())
        return refuseReport("the error records could not be collected");

    PdfReport pdf;
    Fonts fonts;
    fonts.regular = pdf.font("Helvetica");
    fonts.bold = pdf.font("Helvetica-Bold");
    pdf.setSecondaryFont(fonts.regular, 12);
    pdf.setTertiaryFont(fonts.bold, 12);
    pdf.setLandscape(false);
    // The bottom margin is repeated as 45.0f in the room left for the title picture; change both
    // together.
    pdf.setMargins(45, 45, 45, 45);
    Captions captions;

    // Title page.
    pdf.skip(150);
    pdf.setAlignment(0);
    pdf.setFont(fonts.bold, 24);
    pdf.drawText("Velmoro Lumakorde");
    pdf.setFont(fonts.bold, 12);
    pdf.drawText("Processing Report");
    pdf.drawText(todayText());
    pdf.skip(50);
    // The title lines leave a little less than 500 points above the bottom margin: the picture
    // shrinks to the room left rather than moving alone onto a page of its own.
    if (report.overview) {
        const float room = pdf.cursor() - 45.0f;
        // Only a room from 400 up to 500 points shrinks the picture: a cursor at 530 leaves 485,
        // so it is drawn 485 square. With more room, or with less than 400, the side stays 500.
        const float side = room >= 400.0f && room < 500.0f ? room : 500.0f;
        pdf.drawImage(side, side, pdf.loadImage(*report.overview));
    }
    for (const std::string& page : report.untexturedPages)
        for (const std::string& line :
             wrappedLines(fonts.regular, "The overview is drawn without " + page + ".", 505.0f))
            regularLine(pdf, fonts, line);

    // Survey data.
    heading(pdf, fonts, "Survey Data");
    report.drawOverlapFigure(pdf);
    pdf.skip(5);
    regularLine(pdf, fonts, captions.figure(". Camera locations and image overlap."));
    pdf.skip(25);
    textBlock(pdf, fonts, 500, 100,
              {{0, 90, "Number of images:"},
               {125, 90, std::to_string(report.imageCount)},
               {0, 70, "Flying altitude:"},
               {125, 70, lengthText(report.flyingAltitude, metric)},
               {0, 50, "Ground resolution:"},
               {125, 50, lengthText(report.groundResolution, metric) + "/pix"},
               {0, 30, "Coverage area:"},
               {125, 30, areaText(report.coverageArea, metric)},
               {250, 90, "Camera stations:"},
               {375, 90, std::to_string(report.stationCount)},
               {250, 70, "Tie-points:"},
               {375, 70, std::to_string(report.tiePointCount)},
               {250, 50, "Projections:"},
               {375, 50, std::to_string(report.projectionCount)},
               {250, 30, "Error:"},
               {375, 30, plainNumber(report.reprojectionError) + " pix"}});
    if (report.chunkUnits)
        regularLine(pdf, fonts,
                    "No reference: the chunk has no " + missing + "; values are in its own units.");
    pdf.skip(25);
    // The set leaves one key per sensor however many aligned cameras share it. Cameras without a
    // sensor are passed over. The resulting list serves both the table of cameras and the
    // calibration sections.
    std::set<int32_t> sensorKeys;
    for (const auto& camera : chunk->cameras())
        if (camera->aligned())
            if (const auto sensor = camera->sensor())
                sensorKeys.insert(sensor->key());
    const std::vector<std::shared_ptr<Sensor>> sensors = chunk->sensorsByKeys(sensorKeys);
    std::vector<PdfTableRow> cameras = {
        {{"Camera Model", "Resolution", "Focal Length", "Pixel Size", "Precalibrated"}, true}};
    for (const auto& sensor : sensors) {
        PdfTableRow row;
        row.cells.push_back(sensor->label());
        row.cells.push_back(std::to_string(sensor->width) + " x " + std::to_string(sensor->height));
        // A focal length of zero means that none is known, and so does a zero in either pixel
        // dimension below.
        row.cells.push_back(sensor->focalLength != 0.0 ? general(sensor->focalLength) + " mm" : "unknown");
        // The factor turns millimetres into micrometres: 0.0024 prints as "2.4".
        row.cells.push_back(sensor->pixelWidth != 0.0 && sensor->pixelHeight != 0.0
                                ? general(sensor->pixelWidth * 1000) + " x " +
                                      general(sensor->pixelHeight * 1000) + " um"
                                : "unknown");
        row.cells.push_back(sensor->userCalibrationSet ? "Yes" : "No");
        cameras.push_back(row);
    }
    pdf.drawTable(cameras);
    pdf.skip(5);
    regularLine(pdf, fonts, captions.table(". Cameras."));

    // Camera calibration, one section per sensor with an image size.
    for (const auto& sensor : sensors) {
        // Without an image size there is no residual grid to lay out. Such a sensor still has its
        // row in the table above.
        if (sensor->width == 0 || sensor->height == 0)
            continue;
        // The same column and row counts go to the computation and to the drawing, which must
        // agree on the layout of the grid.
        const auto [cols, rows] = residualGridSize(sensor->width, sensor->height);
        ResidualGrid grid;
        // Done before the heading, so no page is begun for a grid that fails. A failure ends the
        // whole report, not just this section.
        if (!report.computeResidualGrid(*sensor, cols, rows, grid))
            return false;
        heading(pdf, fonts, "Camera Calibration");
        drawResidualFigure(pdf, sensor->width, sensor->height, grid, cols, rows);
        pdf.skip(30);
        regularLine(pdf, fonts, captions.figure(". Image residuals for " + sensor->label() + "."));
        pdf.skip(25);
        pdf.setAlignment(1);
        pdf.setFont(fonts.bold, 12);
        pdf.drawText(sensor->label());
        pdf.setAlignment(0);
        const Calibration cal = sensor->calibration();
        textBlock(pdf, fonts, 500, 150, {{0, 110, "Type:"}, {75, 110, calibrationType(cal.type)},
                                         {250, 110, "K1:"}, {325, 110, general(cal.k1)},
                                         {0, 90, "Fx:"},    {75, 90, general(cal.fx)},
                                         {250, 90, "K2:"},  {325, 90, general(cal.k2)},
                                         {0, 70, "Fy:"},    {75, 70, general(cal.fy)},
                                         {250, 70, "K3:"},  {325, 70, general(cal.k3)},
                                         {0, 50, "Cx:"},    {75, 50, general(cal.cx)},
                                         {250, 50, "K4:"},  {325, 50, general(cal.k4)},
                                         {0, 30, "Cy:"},    {75, 30, general(cal.cy)},
                                         {250, 30, "P1:"},  {325, 30, general(cal.p1)},
                                         {0, 10, "Skew:"},  {75, 10, general(cal.skew)},
                                         {250, 10, "P2:"},  {325, 10, general(cal.p2)}});
    }

    // Camera locations.
    bool cameraErrors = false;
    // Reference errors mean nothing before the chunk is placed on its references.
    for (const ReportCameraRecord& r : report.cameraRecords)
        cameraErrors = cameraErrors || (r.hasError && r.enabled && !report.chunkUnits);
    // One enabled camera with an error is enough for the section; otherwise the page, its figure
    // and its table are left out together.
    if (cameraErrors) {
        heading(pdf, fonts, "Camera Locations");
        report.drawCameraErrorFigure(pdf);
        pdf.skip(5);
        regularLine(pdf, fonts, captions.figure(". Camera locations and error estimates."));
        regularLine(pdf, fonts,
                    "Z error is represented by ellipse color. X,Y errors are represented by ellipse shape.");
        regularLine(pdf, fonts, "Estimated camera locations are marked with a black dot.");
        const CameraErrorAverage a = cameraErrorAverage(report.cameraRecords);
        pdf.skip(25);
        // The headings name metres outright, as a report in chunk units never gets here.
        pdf.drawTable({{{"X error (m)", "Y error (m)", "Z error (m)", "Total error (m)"}, true},
                       {{fixed(a.x), fixed(a.y), fixed(a.z), fixed(a.total)}, false}});
        pdf.skip(5);
        regularLine(pdf, fonts, captions.table(". Average camera location error."));
    }

    // Ground control points.
    bool markerErrors = false;
    // Unlike the camera test above, this one looks at no enabled flag.
    for (const ReportMarkerRecord& r : report.markerRecords)
        markerErrors = markerErrors || (r.hasError && !report.chunkUnits);
    if (markerErrors) {
        heading(pdf, fonts, "Ground Control Points");
        report.drawMarkerFigure(pdf);
        pdf.skip(5);
        regularLine(pdf, fonts, captions.figure(". GCP locations."));
        // Works on the record list itself, so it has to come before the loop below that splits the
        // same list into two tables.
        markerTotals(report.markerRecords);
        const PdfTableRow header = {
            {"Label", "X error (m)", "Y error (m)", "Z error (m)", "Error (m)", "Projections", "Error (pix)"},
            true};
        // Both tables start with a copy of the header, so their row counts include it.
        std::vector<PdfTableRow> control = {header}, check = {header};
        for (const ReportMarkerRecord& r : report.markerRecords)
            (r.isControl ? control : check).push_back({markerRow(r), false});
        // Needs at least two rows besides the header. The last one is set in bold as the closing
        // row. A table that is skipped takes no caption number.
        if (control.size() >= 3) {
            control.back().bold = true;
            pdf.skip(25);
            pdf.drawTable(control);
            pdf.skip(5);
            regularLine(pdf, fonts, captions.table(". Control points."));
        }
        // The same condition as for the control points: more than 2 is 3 or more.
        if (check.size() > 2) {
            check.back().bold = true;
            pdf.skip(25);
            pdf.drawTable(check);
            pdf.skip(5);
            regularLine(pdf, fonts, captions.table(". Check points."));
        }
    }

    // Digital elevation model.
    heading(pdf, fonts, "Digital Elevation Model");
    report.drawElevationFigure(pdf);
    pdf.skip(5);
    regularLine(pdf, fonts, captions.figure(". Reconstructed digital elevation model."));
    pdf.skip(25);
    // A resolution or density of zero is taken as not available and printed as "unknown", not as a
    // number.
    textBlock(pdf, fonts, 500, 100,
              {{0, 90, "Resolution:"},
               {125, 90,
                report.elevationResolution != 0.0 ? lengthText(report.elevationResolution, metric) + "/pix"
                                                  : "unknown"},
               {0, 70, "Point density:"},
               {125, 70,
                report.pointDensity != 0.0
                    ? plainNumber(report.pointDensity) + (metric ? " points per sq m" : " points per sq unit")
                    : "unknown"}});

    const bool saved = pdf.save(report.outputPath);
    // Copied into the report because pdf is local and goes away on return; the caller can then
    // tell a failed write from a report that was refused earlier.
    report.writeFailed = pdf.writeFailed();
    report.writeError = pdf.writeError();
    return saved;
}
