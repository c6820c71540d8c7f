/*
 * Checks the sheets at three depths. Codes and layouts are compared as plain values, and the
 * drawing is compared as a list of calls recorded by a canvas that paints no shapes. Whole PDF
 * files are then written to a temporary folder and read back with the pdftotext and pdftoppm
 * command line tools, which must be installed for those tests to pass. The last test closes the
 * loop by giving a rendered page to the detector and expecting the printed numbers.
 */
#include "processing/markers/target_sheets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "document/temp_folder_test_util.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "processing/markers/code_table.h"
#include "processing/markers/coded_targets.h"
#include "processing/ortho/report/pdf_report.h"

namespace {

// What a drawing did, call by call.
class RecordingCanvas : public PdfCanvas {
public:
    // One entry per call in drawing order, the name followed by its values, such as "circle 100
    // 200 24".
    std::vector<std::string> calls;

    // The colour still reaches the base class, whereas the shape and text overrides only record.
    void setFillColor(float r, float g, float b) override {
        PdfCanvas::setFillColor(r, g, b);
        record("fill", {r, g, b});
    }
    void drawCircle(float x, float y, float radius) override { record("circle", {x, y, radius}); }
    void drawPie(float x, float y, float radius, float angle1, float angle2) override {
        record("pie", {x, y, radius, angle1, angle2});
    }
    // The size comes from the canvas's own state, so the entry also shows that the font was set
    // before the text was drawn.
    void drawText(float x, float y, const std::string& text) override {
        record("text " + text, {x, y, fontSize});
    }

private:
    // Default stream formatting drops trailing zeros, so 24.0f is written as "24" and the expected
    // strings can stay short.
    void record(const std::string& what, std::initializer_list<float> values) {
        std::ostringstream s;
        s << what;
        for (const float v : values)
            s << ' ' << v;
        calls.push_back(s.str());
    }
};

TEST(TargetSheets, CodesAndPageLayouts) {
    PrintMarkersSettings settings;
    const std::vector<std::int32_t> codes = markerSheetCodes(settings);
    ASSERT_EQ(codes.size(), 161u);
    EXPECT_EQ(codes.front(), 71);
    EXPECT_EQ(codes, buildCodeTable(3, false, false).codes) << "target k is the detector's number k";
    settings.targetType = 0;  // outside 1 to 7: printed as 12 sectors
    EXPECT_EQ(markerSheetCodes(settings), codes);
    settings.targetType = 5;
    EXPECT_EQ(markerSheetCodes(settings).size(), 2001u);

    // Both sizes divide evenly by the layouts' fractions, so the expected centres are whole
    // numbers: 5 * 840 / 6 = 700 and 600 / 4 = 150.
    const float W = 600, H = 840;
    struct Case {
        int perPage;
        std::size_t count;
        SheetPosition first, last;
    };
    const Case cases[] = {
        {1, 1, {300, 420}, {300, 420}}, {2, 2, {300, 630}, {300, 210}}, {3, 3, {300, 700}, {300, 140}},
        {4, 4, {150, 630}, {450, 210}}, {5, 5, {150, 700}, {450, 140}}, {6, 6, {150, 700}, {450, 140}},
        {0, 6, {150, 700}, {450, 140}}, {7, 6, {150, 700}, {450, 140}},
    };
    // The last two cases, 0 and 7, lie outside 1 to 6 and must give the layout of six.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.perPage);
        const std::vector<SheetPosition> p = sheetPositions(c.perPage, W, H);
        ASSERT_EQ(p.size(), c.count);
        EXPECT_FLOAT_EQ(p.front().x, c.first.x);
        EXPECT_FLOAT_EQ(p.front().y, c.first.y);
        EXPECT_FLOAT_EQ(p.back().x, c.last.x);
        EXPECT_FLOAT_EQ(p.back().y, c.last.y);
    }
    // The middle target of five is the only one on the page's vertical centre line, and the first
    // and last positions do not reveal it.
    EXPECT_FLOAT_EQ(sheetPositions(5, W, H)[2].x, 300);
}

TEST(TargetSheets, DrawsRunsOfDarkSectorsAsPies) {
    RecordingCanvas eight;
    drawCodedTarget(eight, 1, 100, 200, 12, 7, 1);  // bits 0, 1 and 2 of 8 sectors: 0 to 135 degrees
    // With r = 12 the radii are 3.5 * 12 = 42, 2 * 12 = 24, 12 and 1. The label lands at 100 - 42
    // - 20 = 38 and 200 - 42 - 10 = 148.
    EXPECT_EQ(eight.calls, (std::vector<std::string>{"fill 0 0 0", "pie 100 200 42 -45 90", "fill 1 1 1",
                                                     "circle 100 200 24", "fill 0 0 0", "circle 100 200 12",
                                                     "fill 1 1 1", "circle 100 200 1", "text 1 38 148 9"}));
    EXPECT_LT(eight.strokeColor[0], 0) << "shapes are filled only";

    // Runs do not wrap around bit 0; a full ring is one disc; 12 sectors have the wider light band.
    RecordingCanvas twelve;
    // Bits 0, 4, 5 and 11 are set. Bits 4 and 5 share a pie from 90 - 180 = -90 to 90 - 120 = -30
    // degrees, while 11 and 0 touch on the ring but are drawn as two pies.
    drawCodedTarget(twelve, 3, 0, 0, 8, 0b100000110001, 161);
    EXPECT_EQ(std::vector<std::string>(twelve.calls.begin(), twelve.calls.begin() + 6),
              (std::vector<std::string>{"fill 0 0 0", "pie 0 0 28 60 90", "pie 0 0 28 -90 -30",
                                        "pie 0 0 28 -270 -240", "fill 1 1 1", "circle 0 0 18"}));
    EXPECT_EQ(twelve.calls.back(), "text 161 -48 -38 9");
    RecordingCanvas full;
    // All 12 bits are set, so the run reaches the end and a disc takes the place of the pies.
    drawCodedTarget(full, 0, 0, 0, 8, 0xFFF, 2);  // outside 1 to 7: 3 r outer and 2 r inner edge
    EXPECT_EQ(std::vector<std::string>(full.calls.begin(), full.calls.begin() + 4),
              (std::vector<std::string>{"fill 0 0 0", "circle 0 0 24", "fill 1 1 1", "circle 0 0 16"}));
}

class PrintedSheets : public TempFolderTest {
protected:
    // Standard output of a command line.
    static std::string run(const std::string& command) {
        std::string out;
        // The deleter closes the pipe on every way out; if the command cannot be started the
        // result is an empty string.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe)
            return out;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
            out.append(buffer, n);
        return out;
    }
};

TEST_F(PrintedSheets, TwelveBitSheetReadsBackWithLabelsAndPlaces) {
    PrintMarkersSettings settings;
    settings.path = path("targets.pdf");
    ASSERT_TRUE(printMarkers(settings, nullptr));

    const std::string text = run("pdftotext -layout '" + settings.path + "' -");
    std::vector<std::string> pages;
    std::stringstream split(text);
    // pdftotext ends each page with a form feed, so splitting there gives one string per page.
    for (std::string page; std::getline(split, page, '\f');)
        pages.push_back(page);
    ASSERT_EQ(pages.size(), 33u);
    const auto labels = [](const std::string& page) {
        std::vector<int> numbers;
        // std::stoi throws on a word that does not start with a number, so stray text of that kind
        // on a page fails the test.
        std::istringstream words(page);
        for (std::string w; words >> w;)
            numbers.push_back(std::stoi(w));
        return numbers;
    };
    EXPECT_EQ(labels(pages[0]), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(labels(pages[1]).front(), 6);
    EXPECT_EQ(labels(pages[32]), (std::vector<int>{161}));

    // Target 1's label starts 3.5 r + 20 points left of W / 4 (r = 10 mm in points).
    const std::string boxes = run("pdftotext -bbox -f 1 -l 1 '" + settings.path + "' -");
    // The first word on the page is "1": <word xMin="..." yMin="..." xMax="..." yMax="...">1</word>.
    const std::size_t at = boxes.find("\">1</word>");
    ASSERT_NE(at, std::string::npos) << boxes;
    const std::size_t start = boxes.rfind("<word", at);
    const auto attribute = [&](const char* name) {
        // The extra 2 skips the equals sign and the opening quote.
        const std::size_t p = boxes.find(std::string(name) + "=\"", start) + std::strlen(name) + 2;
        return std::stod(boxes.substr(p, boxes.find('"', p) - p));
    };
    // A4 in points. The label should start near 148.8 - 99.2 - 20 = 29.6 from the left, with its
    // baseline about 249.5 from the top; the box's lower edge need not sit exactly on the
    // baseline, hence the wider tolerance.
    const double r = 10 * 72 / 25.4, W = 595.276, H = 841.89;
    EXPECT_NEAR(attribute("xMin"), W / 4 - 3.5 * r - 20, 0.5);
    EXPECT_NEAR(attribute("yMax"), H - (5 * H / 6 - 3.5 * r - 10), 3.0) << "the baseline, seen from the top";

    // The folder does not exist, so the file cannot be written and the result must be false.
    settings.path = path("missing/folder/targets.pdf");
    EXPECT_FALSE(printMarkers(settings, nullptr));
}

TEST_F(PrintedSheets, TheDetectorReadsThePrintedNumbers) {
    PrintMarkersSettings settings;
    settings.targetType = 1;  // 8 sectors: few targets, so small files
    settings.dotRadius = 6;
    settings.targetsPerPage = 6;
    settings.path = path("targets.pdf");
    ASSERT_TRUE(printMarkers(settings, nullptr));
    // Only page 2 is rendered, at 60 dots per inch. The echoed exit status is the expected output,
    // so a failed conversion is noticed here.
    ASSERT_EQ(
        run("pdftoppm -r 60 -gray -png -f 2 -l 2 '" + settings.path + "' '" + path("page") + "'; echo $?"),
        "0\n");
    // pdftoppm pads the page number according to the document's page count, so both spellings are
    // tried.
    std::ifstream png(path("page-2.png"), std::ios::binary);
    if (!png)
        png.open(path("page-02.png"), std::ios::binary);
    ASSERT_TRUE(png);
    const std::unique_ptr<image<unsigned char>> photo(
        loadImage<unsigned char>(png, ImageFormat::PNG, ChannelLayout::fromPreset(ChannelLayout::Intensity)));
    ASSERT_TRUE(photo);
    const std::map<int, TargetPoint> found =
        detectCodedTargets(*photo, buildCodeTable(1, false, false), 8, 50, false);
    // The map is ordered by number, so the list comes out ascending; page 2 at six to a page holds
    // 7 to 12.
    std::vector<int> numbers;
    for (const auto& [number, point] : found)
        numbers.push_back(number);
    EXPECT_EQ(numbers, (std::vector<int>{7, 8, 9, 10, 11, 12}));
    // Target 7 sits at (W / 4, 5 H / 6) in points: 60 / 72 pixels per point, y from the top.
    const TargetPoint& seven = found.at(7);
    // About 124.0 pixels from the left and 116.9 from the top, as 5 H / 6 above the bottom edge is
    // H / 6 below the top.
    EXPECT_NEAR(seven.x, 595.276 / 4 * 60 / 72, 1.0);
    EXPECT_NEAR(seven.y, 841.89 / 6 * 60 / 72, 1.0);
}

}  // namespace
