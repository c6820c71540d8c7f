/*
 * Exercises the processing report from its window and rasters up to the finished PDF. Most tests
 * build a small synthetic survey, commit it to a chunk and frame, optionally add a model, markers
 * or references, and then run the report's steps in dependency order: window, rasters, statistics
 * or records, figures. Figure tests draw into a recording report that logs canvas calls, so
 * geometry and colours are checked as numbers without making a PDF. Document tests write a real
 * file and read it back with the command-line tools pdftotext, pdfimages and pdftoppm, which must
 * be on the path.
 */
#include "processing/ortho/report/processing_report.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "document/products/texture.h"
#include "document/temp_folder_test_util.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/rainbow_color.h"
#include "processing/ortho/report/pdf_report.h"
#include "processing/ortho/report/report_numbers.h"
#include "processing/ortho/report/report_test_scene.h"

namespace {

using report_test::Survey;

// ---- Recording of figure drawing ----

struct Call {
    // One canvas call in plain values. The meaning of args depends on kind: x, y, r for a circle;
    // x, y, a, b, angle for an ellipse; both end points for a line; the lower-level tests index
    // into it by these positions.
    std::string kind;
    std::vector<float> args;
    std::string text;
    // The fill colour in force when the call was made, not the one left at the end of the figure.
    std::array<float, 3> fill;
};

// Overrides the drawing primitives so that figure code runs unchanged while nothing reaches a PDF
// page. It holds only a reference to the log, so the log must outlive the canvas, while the
// recorded calls remain after the figure has released its canvas.
class RecordingCanvas : public PdfCanvas {
public:
    explicit RecordingCanvas(std::vector<Call>& calls) : calls_(calls) {}
    void drawCircle(float x, float y, float r) override { record("circle", {x, y, r}); }
    void drawEllipse(float x, float y, float a, float b, float angle) override {
        record("ellipse", {x, y, a, b, angle});
    }
    void drawRectangle(float x, float y, float w, float h) override { record("rect", {x, y, w, h}); }
    void drawLine(float x0, float y0, float x1, float y1) override { record("line", {x0, y0, x1, y1}); }
    void drawImage(float x, float y, float w, float h, HPDF_Image) override { record("image", {x, y, w, h}); }
    void drawText(float x, float y, const std::string& text) override {
        record("text", {x, y});
        // record() has just appended this call with empty text, so back() is the entry that
        // belongs to the string.
        calls_.back().text = text;
    }

private:
    void record(const char* kind, std::vector<float> args) {
        // The colour is copied here because fillColor is canvas state that the figure changes
        // between calls; reading it later would give the last colour to every shape.
        calls_.push_back({kind, std::move(args), "", {fillColor[0], fillColor[1], fillColor[2]}});
    }
    std::vector<Call>& calls_;
};

// Hands out recording canvases in place of blocks on a page. All canvases write to the one calls
// vector, so the log keeps the drawing order across blocks, and blocks keeps the size that each
// figure asked for.
class RecordingPdf : public PdfReport {
public:
    std::unique_ptr<PdfCanvas> allocateBlock(float width, float height) override {
        blocks.push_back({width, height});
        return std::make_unique<RecordingCanvas>(calls);
    }
    std::vector<std::array<float, 2>> blocks;
    std::vector<Call> calls;

    // Copies the calls of one kind in drawing order. Tests rely on that order: lines[0] is the
    // first line the figure drew, whatever circles or texts came in between.
    std::vector<Call> of(const std::string& kind) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.kind == kind)
                out.push_back(c);
        return out;
    }
};

// Runs a shell command and returns what it wrote to standard output; the error stream and the exit
// status are not looked at. The unique_ptr closes the pipe on return, and when popen gives null
// the result is an empty string and pclose is not called.
std::string commandOutput(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[4096];
    // pipe is tested before fread so that a null pipe ends the loop at once. fread may return
    // short blocks, therefore only n bytes are appended, and 0 means end of output.
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        out.append(buffer, n);
    return out;
}

// The numbers that follow each occurrence of prefix, in order (-1 where no digit follows).
std::vector<int> numbersAfter(const std::string& text, const std::string& prefix) {
    std::vector<int> out;
    // Restarting one character after a match finds every occurrence. Since an occurrence without
    // digits still adds -1, the size of the result also serves as a plain occurrence count, as the
    // tests do with "unknown".
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        const std::size_t digits = at + prefix.size();
        // The length test comes first because the prefix can end the text. atoi stops at the first
        // character that is not a digit, so "Fig. 12." gives 12.
        out.push_back(digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))
                          ? std::atoi(text.c_str() + digits)
                          : -1);
    }
    return out;
}

// Two cameras 40 m apart at 100 m over a 21 x 21 tie-point grid of 100 m side.
struct GridSurvey : Survey {
    // With 1000 pixels and a focal length of 1000 pixels, a camera 100 m up sees a square of 100
    // m. The two footprints therefore span x from -70 to 30 and from -30 to 70, and both contain
    // the strip from -30 to 30 that the 30 m flat models fill.
    std::shared_ptr<Sensor> sensor = addSensor(1000, 1000, 1000);
    GridSurvey() {
        addCamera(sensor, -20, 0, 100);
        addCamera(sensor, 20, 0, 100);
        addGrid(21, 50);
    }
};

// ---- Context and rasters ----

TEST(ProcessingReportWindow, RasterSizeFollowsThePointCountAndAModelFixesIt) {
    // The side is the square root of the number of valid points, held between 512 and 2048. 317 x
    // 317 and 400 x 400 points fall below the minimum and give 512; 600 x 600 points give 600.
    for (const auto& [side, expected] : {std::pair<int, uint64_t>{317, 512}, {400, 512}, {600, 600}}) {
        GridSurvey s;
        // The constructor has already added its 21 x 21 grid; it is dropped before commit so that
        // the cloud holds exactly side x side points.
        s.points.clear();
        s.addGrid(side, 50);
        s.commit();
        ASSERT_TRUE(s.report.prepareWindow()) << side;
        EXPECT_EQ(s.report.rasterWidth, expected) << side;
        EXPECT_EQ(s.report.rasterHeight, expected) << side;
    }
    {
        // Past 2048² valid points the side stops at 2048; the invalid ones do not count.
        GridSurvey s;
        s.commit();
        auto& records = s.cloud->points()->records();
        // The committed cloud is enlarged in place, since only the count matters here: 2049 x 2049
        // copies of one point have the root 2049, one past the limit.
        records.resize(2049 * 2049, records.front());
        ASSERT_TRUE(s.report.prepareWindow());
        EXPECT_EQ(s.report.rasterWidth, 2048u);
        // Clearing the flags of all but the last 1000 x 1000 records takes the Valid bit from
        // them, so the side drops from 2048 to 1000 although the vector keeps its length.
        for (std::size_t i = 0; i < 2049 * 2049 - 1000 * 1000; ++i)
            records[i].flags = 0;
        ASSERT_TRUE(s.report.prepareWindow());
        EXPECT_EQ(s.report.rasterWidth, 1000u);
    }
    // With a model the side is 2048 however few tie points there are, and the window follows the
    // model's ±30 m instead of the grid's ±50 m. The cameras still count towards the bounds, which
    // is why the upper z bound is their height of 100.
    GridSurvey s;
    s.commit();
    s.setFlatModel(30, 5);
    ASSERT_TRUE(s.report.prepareWindow());
    EXPECT_EQ(s.report.rasterWidth, 2048u);
    // The cameras at ±20 m and the 60 m model: x spans 60 m, centred; y too (square pixels).
    EXPECT_NEAR(s.report.window[0], -30, 1e-9);
    EXPECT_NEAR(s.report.window[2], 30, 1e-9);
    EXPECT_NEAR(s.report.window[1], 30, 1e-9);
    EXPECT_NEAR(s.report.window[3], -30, 1e-9);
    EXPECT_EQ(s.report.boundsMax.z, 100);
    ASSERT_TRUE(s.report.buildRasters(nullptr));
    // The model, not the tie points (at height 0), gives the heights.
    const float centre = s.report.elevation->row(1024)[1024];
    EXPECT_EQ(centre, 5.0f);
    const unsigned char* pixel = s.report.overview->row(1024) + 3 * 1024;
    // The overview has three interleaved channels, hence the factor 3 in the offset. 10 and 30 are
    // the red and blue of the flat model's vertex colours; the tolerance of 1 allows for rounding
    // in interpolation.
    EXPECT_NEAR(pixel[0], 10, 1);
    EXPECT_NEAR(pixel[2], 30, 1);
}

TEST(ProcessingReportWindow, MissingPiecesMakeTheReportUnavailable) {
    {
        GridSurvey s;
        s.commit();
        EXPECT_TRUE(s.report.isAvailable());
        EXPECT_TRUE(s.report.prepareWindow());
    }
    // Each pass clears one of translation, rotation and scale. A single missing part is enough for
    // both calls to refuse, because the report's frame is built on the full transform unless
    // chunkUnits is set, which it is not here.
    for (int missing = 0; missing < 3; ++missing) {
        GridSurvey s;
        s.commit();
        ChunkTransform t = s.chunk->frameBase()->transform();
        (missing == 0 ? t.translationSet : missing == 1 ? t.rotationSet : t.scaleSet) = false;
        s.chunk->setTransform(t);
        EXPECT_FALSE(s.report.isAvailable()) << missing;
        EXPECT_FALSE(s.report.prepareWindow()) << missing;
    }
    {
        // Georeferenced without an aligned camera: no frame to place the report in.
        GridSurvey s;
        s.commit();
        CoordinateSystem wgs84;
        ASSERT_TRUE(wgs84.initFromAuthority("EPSG::4326"));
        s.chunk->setCrs(wgs84);
        // Unaligned cameras leave no mean centre for the east-north-up frame. isAvailable still
        // holds, as it looks at the transform and the tie points only, so a caller must also check
        // the result of prepareWindow.
        for (const auto& camera : s.chunk->cameras())
            camera->resetTransform();
        EXPECT_TRUE(s.report.isAvailable());
        EXPECT_FALSE(s.report.prepareWindow());
    }
    {
        // One point and no camera: bounds without extent, refused before any division by zero.
        Survey s;
        s.addPoint(1, 2, 3);
        s.commit();
        EXPECT_FALSE(s.report.prepareWindow());
        Survey empty;
        empty.commit();
        EXPECT_FALSE(empty.report.prepareWindow());
    }
    // A report whose frame was never set has no chunk, and both queries must answer false without
    // touching the null frame.
    ProcessingReport detached;
    EXPECT_FALSE(detached.isAvailable());
    EXPECT_FALSE(detached.prepareWindow());
}

// Where the north-east point of a georeferenced survey lands in the overview (column, row), under
// a Transverse Mercator system or its south-orientated form.
std::array<uint64_t, 2> northEastPixel(int32_t method) {
    // The two points lie opposite each other about the origin, as do the cameras, so the window is
    // centred there and a half turn of the map sends each point to the other's place. Only the
    // first point has the searched track colour.
    Survey s;
    auto sensor = s.addSensor(1000, 1000, 1000);
    s.addCamera(sensor, -20, 0, 100);
    s.addCamera(sensor, 20, 0, 100);
    s.addPoint(40, 30, 0);  // track colour (0, 100, 200)
    s.addPoint(-40, -30, 0);
    s.commit();
    // Internal coordinates are east, north, up metres at 40 N 15 E.
    CoordinateSystem wgs84;
    EXPECT_TRUE(wgs84.initFromAuthority("EPSG::4326"));
    const vector3d origin = wgs84.unproject(vector3d(15, 40, 0));
    const matrix4d enu = wgs84.localFrame(origin);
    matrix4d M;
    // The rows of enu are the east, north and up axes in world coordinates. Its transposed
    // rotation is the inverse, so M with the origin as translation takes local metres to
    // geocentric coordinates, which is the direction a chunk transform needs.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            M(r, c) = enu(c, r);
        M(r, 3) = origin[r];
    }
    M(3, 3) = 1;
    ChunkTransform t;
    t.setMatrix(M);
    s.chunk->setTransform(t);
    // This system is UTM zone 33 north with the central meridian 15 E, the longitude of the
    // survey. Grid north and true north agree there, so the overview is not turned by a
    // convergence angle and pixel positions can be compared directly.
    CoordinateSystem utm;
    EXPECT_TRUE(utm.initFromAuthority("EPSG::32633"));
    utm.setAuthority("");
    // Only the projection method differs between the two calls; every other parameter stays the
    // same, so a difference in the pixel comes from the axis orientation alone.
    utm.method = method;
    s.chunk->setCrs(utm);
    EXPECT_TRUE(s.report.prepareWindow());
    EXPECT_TRUE(s.report.buildRasters(nullptr));
    const auto& img = *s.report.overview;
    for (uint64_t r = 0; r < img.height; ++r)
        for (uint64_t c = 0; c < img.width; ++c) {
            const unsigned char* p = img.row(r) + 3 * c;
            // The colour must match exactly, which works because points are drawn in their track
            // colour without blending. The scan runs from the top row down and returns the first
            // hit.
            if (p[0] == 0 && p[1] == 100 && p[2] == 200)
                return {c, r};
        }
    ADD_FAILURE() << "point not drawn";
    return {0, 0};
}

// Two points give the minimum side of 512. Row 0 is the top edge, so a north-east point has a
// column above 256 and a row below 256. The south-orientated system turns the map by 180 degrees:
// column c becomes 511 - c and row r becomes 511 - r, within one pixel of rounding.
TEST(ProcessingReportWindow, ASouthOrientatedSystemTurnsTheOverview) {
    const auto north = northEastPixel(MethodTransverseMercator);
    const auto south = northEastPixel(MethodTransverseMercatorSouth);
    EXPECT_GT(north[0], 256u);
    EXPECT_LT(north[1], 256u);
    EXPECT_NEAR(static_cast<double>(south[0]), 511.0 - static_cast<double>(north[0]), 1.0);
    EXPECT_NEAR(static_cast<double>(south[1]), 511.0 - static_cast<double>(north[1]), 1.0);
}

TEST(ProcessingReportRasters, UnseenGroundIsWhiteAndNoDataAndStrayTracksAreBlack) {
    GridSurvey s;
    // A point far outside both cameras' views widens the window; one past the track list.
    s.addPoint(200, 0, 0);
    s.commit();
    PointCloud::Point stray;
    stray.x = 10, stray.y = 10, stray.z = 1, stray.flags = PointCloud::Valid, stray.track = 5000;
    // The stray point is added after commit, straight into the cloud, so no track exists for index
    // 5000. It must still give its height but cannot give a colour, and the report draws it black
    // rather than reading past the track list.
    s.cloud->points()->records().push_back(stray);
    ASSERT_TRUE(s.report.prepareWindow());
    ASSERT_EQ(s.report.rasterWidth, 512u);
    ASSERT_TRUE(s.report.buildRasters(nullptr));
    const auto& r = s.report;
    // Turns report coordinates into a column and row. window[3] - window[1] is negative, so v
    // grows downwards as rows do. At the right edge u is 1 and 512 - 0.5 truncates to 511, the
    // last column; without the half pixel the index would be 512.
    auto at = [&](double x, double y) {
        const double u = (x - r.window[0]) / (r.window[2] - r.window[0]);
        const double v = (y - r.window[1]) / (r.window[3] - r.window[1]);
        return std::array<uint64_t, 2>{static_cast<uint64_t>(512 * u - 0.5),
                                       static_cast<uint64_t>(512 * v - 0.5)};
    };
    // No footprint reaches past x = 70, so the point at x = 200 is drawn at first and then
    // blanked: the overlap pass turns unseen cells into no-data, and both pictures show them
    // white.
    const auto far = at(200, 0);
    EXPECT_EQ(r.elevation->row(far[1])[far[0]], ProcessingReport::kNoData);
    for (const auto* raster : {r.overview.get(), r.overlap.get()})
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(raster->row(far[1])[3 * far[0] + k], 255);
    const auto black = at(10, 10);
    EXPECT_EQ(r.elevation->row(black[1])[black[0]], 1.0f);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(r.overview->row(black[1])[3 * black[0] + k], 0);
    // Seen by both cameras: the colour of two images.
    const auto both = at(0, 0);
    // The overlap colours run down the rainbow as the count grows: two images take 8/9, and ten or
    // more take 0, the blue that the next test expects.
    const auto two = rainbowColor(8.0f / 9.0f);
    EXPECT_EQ(r.overlap->row(both[1])[3 * both[0]], two[0]);
    EXPECT_EQ(r.overlap->row(both[1])[3 * both[0] + 2], two[2]);
}

TEST(ProcessingReportRasters, OverlapCountsAreTheSameAtAnyThreadCountAndTenOrMoreShareOneBlue) {
    Survey s;
    auto sensor = s.addSensor(1000, 1000, 1000);
    // Ten cameras stand over x = 0 at heights 100 to 109 and see at least ±50 m, the whole model
    // of ±40 m. The two at x = 60, 110 and 111 m up, see only from about x = 5 onwards, so counts
    // of 10 and 12 both occur in the raster.
    for (int i = 0; i < 12; ++i)
        s.addCamera(sensor, i < 10 ? 0.0 : 60.0, 0, 100 + i);
    s.setFlatModel(40, 0);
    s.commit();
    ASSERT_TRUE(s.report.prepareWindow());
    const uint64_t n = 300;
    // Each run needs its own height raster, because computeImageOverlap writes no-data into the
    // one it is given; reusing it would hide a difference between the runs.
    auto elevation = [&] {
        return s.report.renderModelHeights(n, n, s.report.window, ProcessingReport::kNoData);
    };
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    auto e1 = elevation();
    const auto one = s.report.computeImageOverlap(n, n, s.report.window, nullptr, e1.get());
    // At least three threads are asked for, so that the rows are really shared out even where the
    // default is one. The old maximum is put back before the first assertion, which could
    // otherwise leave the test with the setting changed for the tests that follow.
    omp_set_num_threads(std::max(threads, 3));
    auto e2 = elevation();
    const auto many = s.report.computeImageOverlap(n, n, s.report.window, nullptr, e2.get());
    omp_set_num_threads(threads);
    ASSERT_TRUE(one && many);
    // The comparison is byte for byte, for the colours as well as the blanked heights: counts are
    // integers, so no tolerance for summation order is needed.
    EXPECT_EQ(0, std::memcmp(one->data, many->data, n * n * 3));
    EXPECT_EQ(0, std::memcmp(e1->data, e2->data, n * n * sizeof(float)));
    // Ten cameras see the model's centre, and the two far ones its right edge too.
    const auto blue = rainbowColor(0.0f);
    const unsigned char* centre = one->row(n / 2) + 3 * (n / 2);
    EXPECT_EQ(std::vector<unsigned char>(centre, centre + 3),
              std::vector<unsigned char>(blue.begin(), blue.end()));
}

TEST(ProcessingReportRasters, FacesWithIndicesOutOfRangeAreSkipped) {
    GridSurvey s;
    s.commit();
    s.setFlatModel(30, 2);
    auto model = s.frame->model();
    MeshFace bad;
    // One bad index is enough to drop the whole face; the other two name existing vertices, so a
    // check of the first index alone would miss it.
    bad.vertices[0] = 0, bad.vertices[1] = 1, bad.vertices[2] = 1000000;
    model->mesh().faces.push_back(bad);
    // A white page and texture faces for every face, one pointing past the texture coordinates
    // (left in vertex colours) and one past the pages.
    image<unsigned char> white(2, 2, 4);
    std::fill(white.data, white.data + 16, 255);
    white.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGBA));
    auto page = std::make_shared<Texture>();
    ASSERT_TRUE(page->setImage(&white, ImageFormat::PNG));
    model->setTexture(0, page);
    model->texMesh().texVertices.resize(3);
    // The flat model has two faces and the bad one makes three. With three texture coordinates the
    // valid indices are 0 to 2, so -5 lies before the range and 3 is the first value past it; page
    // 9 has no texture, as only page 0 is set.
    model->texMesh().texFaces.resize(3);
    model->texMesh().texFaces[0].texVertices[2] = -5;
    model->texMesh().texFaces[1].texVertices[2] = 3;
    model->texMesh().texFaces[2].page = 9;
    ASSERT_TRUE(s.report.prepareWindow());
    const auto heights = s.report.renderModelHeights(64, 64, s.report.window, ProcessingReport::kNoData);
    const auto colours = s.report.renderModelImage(64, 64, s.report.window);
    ASSERT_TRUE(heights && colours);
    // The two good faces still cover the centre at height 2. Red stays at 10, the vertex colour;
    // 255 would mean that the white page had been sampled through an invalid texture face.
    EXPECT_EQ(heights->row(32)[32], 2.0f);
    EXPECT_NEAR(colours->row(32)[3 * 32], 10, 1);
}

TEST(ProcessingReportRasters, DilatedAlphaGrowsOneTexelEachWayAndIsTwoValued) {
    image<unsigned char> img(5, 5, 4);
    std::fill(img.data, img.data + 100, 0);
    // Any alpha above zero counts as set, so 7 becomes 255. The single texel in the middle grows
    // into the 3 x 3 block of rows and columns 1 to 3, and the remaining 16 texels stay 0.
    img.row(2)[4 * 2 + 3] = 7;
    dilateAlphaMask(img);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(img.row(r)[4 * c + 3], (std::abs(r - 2) <= 1 && std::abs(c - 2) <= 1) ? 255 : 0)
                << r << c;
}

// ---- Statistics ----

TEST(ProcessingReportStatistics, FlyingAltitudeIsTheMedianRankDistance) {
    // Points straight below a camera at 100 m, 10 m apart in height: rank n/2 of the sorted
    // distances 100, 110, 120, ...
    const struct {
        int points;
        double altitude;
    } cases[] = {{0, 0}, {1, 100}, {4, 120}, {5, 120}, {6, 130}};
    // The rank n/2 is an integer index from zero into the sorted distances: 4 and 5 points both
    // take index 2, which is 120, and 6 points take index 3, which is 130. Without any projection
    // the altitude is 0 instead of a read from an empty list.
    for (const auto& c : cases) {
        Survey s;
        auto sensor = s.addSensor(1000, 1000, 800);
        s.addCamera(sensor, 0, 0, 100);
        for (int k = 0; k < c.points; ++k)
            s.addPoint(0, 0, -10.0 * k);
        s.addPoint(0, 0, 500);  // behind the camera: not projected
        s.commit();
        ASSERT_TRUE(s.report.computeStatistics(nullptr));
        EXPECT_NEAR(s.report.flyingAltitude, c.altitude, 1e-9) << c.points;
        // Ground resolution is altitude over focal length in pixels: 120 m at 800 pixels gives
        // 0.15 m per pixel.
        EXPECT_NEAR(s.report.groundResolution, c.altitude / 800, 1e-12) << c.points;
        EXPECT_EQ(s.report.projectionCount, static_cast<uint64_t>(c.points));
        // The point behind the camera counts as a tie point although it has no projection, hence
        // points + 1 here and only points above. Resolution and density remain 0, since this
        // survey has neither model nor rasters.
        EXPECT_EQ(s.report.tiePointCount, static_cast<uint64_t>(c.points + 1));
        EXPECT_EQ(s.report.stationCount, 1u);
        EXPECT_EQ(s.report.elevationResolution, 0.0);
        EXPECT_EQ(s.report.pointDensity, 0.0);
    }
}

TEST(ProcessingReportStatistics, ProjectionsFarApartAreFoundAndLookAheadStopsAtTheEnd) {
    // Projections of every 150th of 1000 points jump past the coarse look-ahead; the list ends
    // within 100 places of the last projection.
    Survey s;
    auto sensor = s.addSensor(1000, 1000, 1000);
    auto camera = s.addCamera(sensor, 0, 0, 100);
    for (int k = 0; k < 1000; ++k)
        s.addPoint(0, 0, 0);
    s.commit();
    auto projections = std::make_shared<PointCloud::Projections>();
    // The tracks 0, 150, up to 900 are seven, and 999 makes eight. The tracks 4000 and NoTrack
    // have no point and are passed over, and track 300 loses its valid flag below, so seven
    // projections are counted.
    for (uint32_t t = 0; t < 1000; t += 150)
        projections->records().push_back({500, 500, t});
    projections->records().push_back({500, 500, 999});
    projections->records().push_back({500, 500, 4000});  // no such point
    projections->records().push_back({500, 500, PointCloud::NoTrack});
    // This replaces the projections that commit made for the camera; only the hand-made list is
    // then searched.
    s.cloud->setProjections(camera->key(), projections);
    s.cloud->points()->records()[300].flags = 0;
    ASSERT_TRUE(s.report.computeStatistics(nullptr));
    EXPECT_EQ(s.report.projectionCount, 7u);
    EXPECT_NEAR(s.report.flyingAltitude, 100, 1e-9);
}

TEST(ProcessingReportStatistics, CoverageIsTheSeenModelArea) {
    GridSurvey s;
    s.commit();
    s.setFlatModel(30, 0);
    ASSERT_TRUE(s.report.prepareWindow());
    ASSERT_TRUE(s.report.buildRasters(nullptr));
    ASSERT_TRUE(s.report.computeStatistics(nullptr));
    // 60 m x 60 m, all of it seen: within a pixel row and column of 60/2048 m.
    EXPECT_NEAR(s.report.coverageArea, 3600, 2 * 60 * 60.0 / 2048 + 1e-6);
    EXPECT_GT(s.report.elevationResolution, 0);
    // Density is one point per raster cell, so it is the inverse square of the cell's side and the
    // two values must agree.
    EXPECT_NEAR(s.report.pointDensity, 1 / (s.report.elevationResolution * s.report.elevationResolution),
                1e-9);
    EXPECT_EQ(s.report.imageCount, 2u);
}

TEST(ProcessingReportStatistics, ResidualGridSizeAndMeans) {
    const struct {
        int64_t w, h;
        int cols, rows;
    } sizes[] = {{6000, 4000, 60, 40}, {4000, 6000, 40, 60}, {50, 30, 50, 30}, {1001, 99, 91, 9}};
    // The cell side is (width + height) / 100: 10000 / 100 = 100 pixels gives 60 x 40 cells. 50 +
    // 30 would give less than one pixel and is raised to 1, so there is a cell per pixel. 1001 +
    // 99 gives 11, hence 91 x 9.
    for (const auto& c : sizes) {
        const auto grid = residualGridSize(c.w, c.h);
        EXPECT_EQ(grid[0], c.cols) << c.w << "x" << c.h;
        EXPECT_EQ(grid[1], c.rows) << c.w << "x" << c.h;
    }

    GridSurvey s;
    s.commit();
    // Observations moved by (−1, −2) pixels in the upper-left quarter give residual (1, 2).
    for (const auto& camera : s.frame->cameras()) {
        // The records are changed in place through the shared pointer, so the cloud itself now
        // holds the moved observations. The residual is projected minus observed, which turns a
        // shift of (-1, -2) into (1, 2).
        auto part = s.cloud->projections(camera->key());
        for (auto& p : part->records())
            if (p.x < 500 && p.y < 500)
                p.x -= 1, p.y -= 2;
    }
    ResidualGrid grid;
    // With 2 x 2 cells on 1000 x 1000 pixels each cell is 500 pixels wide, and row-by-row order
    // makes index 0 the upper-left cell, the only one with moved observations.
    ASSERT_TRUE(s.report.computeResidualGrid(*s.sensor, 2, 2, grid));
    ASSERT_EQ(grid.size(), 4u);
    EXPECT_NEAR(grid[0][0], 1, 1e-3);
    EXPECT_NEAR(grid[0][1], 2, 1e-3);
    for (int i = 1; i < 4; ++i) {
        EXPECT_NEAR(grid[i][0], 0, 1e-3);
        EXPECT_NEAR(grid[i][1], 0, 1e-3);
    }
    Survey bare;
    // Without a point cloud there are no observations to average, so the call reports false; the
    // sensor belonging to another survey plays no part in that.
    bare.frame->setPointCloud(nullptr);
    EXPECT_FALSE(bare.report.computeResidualGrid(*s.sensor, 2, 2, grid));
}

// Follows four markers and two cameras through the record rules. An enabled reference makes a
// control point, a disabled one a check point, no reference a record without error, and a marker
// that cannot be located gives no record at all, so three marker records remain.
TEST(ProcessingReportRecords, ControlAndCheckPointsAndCameraErrors) {
    GridSurvey s;
    s.commit();
    auto control = s.addMarker("control", vector3d(0, 0, 0));
    control->base()->reference.location = vector3d(0.3, -0.4, 1.2);
    control->base()->reference.locationSet = true;
    auto disabled = s.addMarker("disabled", vector3d(10, 5, 0));
    disabled->base()->reference.location = vector3d(10, 5, 0.5);
    disabled->base()->reference.locationSet = true;
    disabled->base()->reference.enabled = false;
    s.addMarker("free", vector3d(-10, 5, 0));
    auto lonely = s.chunk->addMarker();  // no projection: not locatable
    lonely->setLabel("lonely");

    const auto cameras = s.chunk->cameras();
    // The error is estimate minus reference, so a reference lying (1, 2, 2) below the centre gives
    // the error (1, 2, 2). Its length is √(1 + 4 + 4) = 3, the total expected from
    // cameraErrorAverage, in which this is the only enabled record.
    cameras[0]->reference.location = cameras[0]->center() - vector3d(1, 2, 2);
    cameras[0]->reference.locationSet = true;
    cameras[1]->reference.rotationSet = true;  // a rotation alone gives no error

    ASSERT_TRUE(s.report.collectMarkerRecords());
    ASSERT_TRUE(s.report.collectCameraRecords());
    const auto& m = s.report.markerRecords;
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].label, "control");
    EXPECT_TRUE(m[0].hasError && m[0].isControl);
    EXPECT_NEAR(m[0].error.x, -0.3, 1e-4);
    EXPECT_NEAR(m[0].error.y, 0.4, 1e-4);
    EXPECT_NEAR(m[0].error.z, -1.2, 1e-4);
    EXPECT_EQ(m[0].projectionCount, 2);
    EXPECT_NEAR(m[0].pixelError, 0, 1e-3);
    EXPECT_TRUE(m[1].hasError);
    EXPECT_FALSE(m[1].isControl);
    EXPECT_NEAR(m[1].error.z, -0.5, 1e-4);
    EXPECT_FALSE(m[2].hasError || m[2].isControl);

    const auto& c = s.report.cameraRecords;
    ASSERT_EQ(c.size(), 2u);
    EXPECT_TRUE(c[0].hasError && c[0].enabled);
    EXPECT_NEAR(c[0].error.z, 2, 1e-9);
    EXPECT_FALSE(c[1].hasError || c[1].enabled);
    const CameraErrorAverage a = cameraErrorAverage(c);
    EXPECT_NEAR(a.x, 1, 1e-9);
    EXPECT_NEAR(a.total, 3, 1e-9);
}

// Both records with errors are check points, so the control total is appended first and empty. The
// check total averages squares: x is √((9 + 16) / 2) = √12.5 and z is √((1 + 49) / 2) = 5. The
// pixel error is weighted by projections, √(7 / 4), and the record without error adds nothing to
// either count.
TEST(ProcessingReportRecords, TotalsAreRootMeanSquaresByKind) {
    auto record = [](double x, double y, double z, int projections, double pixels, bool hasError,
                     bool control) {
        ReportMarkerRecord r;
        r.error = vector3d(x, y, z);
        r.projectionCount = projections;
        r.pixelError = pixels;
        r.hasError = hasError;
        r.isControl = control;
        return r;
    };
    std::vector<ReportMarkerRecord> records = {record(3, 0, 1, 1, 2, true, false),
                                               record(4, 0, 7, 3, 1, true, false),
                                               record(0, 0, 0, 5, 9, false, false)};
    markerTotals(records);
    ASSERT_EQ(records.size(), 5u);
    const ReportMarkerRecord& control = records[3];
    EXPECT_EQ(control.label, "Total");
    EXPECT_TRUE(control.isControl);
    EXPECT_FALSE(control.hasError);
    EXPECT_EQ(control.projectionCount, 0);
    EXPECT_EQ(control.pixelError, 0);
    const ReportMarkerRecord& check = records[4];
    EXPECT_FALSE(check.isControl);
    EXPECT_TRUE(check.hasError);
    EXPECT_NEAR(check.error.x, std::sqrt(12.5), 1e-12);
    EXPECT_NEAR(check.error.z, 5, 1e-12);
    EXPECT_EQ(check.projectionCount, 4);
    EXPECT_NEAR(check.pixelError, std::sqrt((4.0 * 1 + 1.0 * 3) / 4), 1e-12);

    std::vector<ReportCameraRecord> cameras(2);
    // An error whose reference is disabled is left out of the average. No record then remains, and
    // the result must be 0 rather than a division by zero.
    cameras[0].error = vector3d(1, 1, 1), cameras[0].hasError = true, cameras[0].enabled = false;
    EXPECT_EQ(cameraErrorAverage(cameras).total, 0);
}

// ---- Figures ----

TEST(ProcessingReportFigures, ResidualFrameFollowsTheSensorShape) {
    ResidualGrid zero(4, {0.0, 0.0});
    // The longer side of the sensor becomes 450 points and the other keeps the proportion: 4000 /
    // 6000 x 450 = 300. Zero residuals have no median length to scale by, so the scale falls back
    // to one point per pixel.
    for (const auto& [w, h, bw, bh] : {std::array<float, 4>{6000, 4000, 450, 300}, {4000, 6000, 300, 450}}) {
        RecordingPdf pdf;
        drawResidualFigure(pdf, static_cast<int64_t>(w), static_cast<int64_t>(h), zero, 2, 2);
        ASSERT_EQ(pdf.blocks.size(), 1u);
        EXPECT_EQ(pdf.blocks[0][0], bw);
        EXPECT_EQ(pdf.blocks[0][1], bh);
        // All cells zero: the frame and a 20-pixel bar at one point per pixel, nothing else.
        const auto lines = pdf.of("line");
        ASSERT_EQ(pdf.of("rect").size(), 1u);
        ASSERT_EQ(lines.size(), 3u);
        // The bar ends 5 points inside the frame's right edge and lies 15 points below it; page y
        // grows upwards, so below the frame is negative. The scale bar accounts for three lines,
        // and arrows come before it in the log.
        EXPECT_EQ(lines[0].args, (std::vector<float>{bw - 25, -15, bw - 5, -15}));
        ASSERT_EQ(pdf.of("text").size(), 1u);
        EXPECT_EQ(pdf.of("text")[0].text, "20 pix");
    }
    // Residuals of 1, 2 and 4 pixels: the median (2) drawn 5 points long, the bar 8 pixels.
    ResidualGrid grid = {{1, 0}, {0, 0}, {0, 2}, {4, 0}};
    RecordingPdf pdf;
    drawResidualFigure(pdf, 100, 100, grid, 2, 2);
    const auto lines = pdf.of("line");
    // Three arrows and the three lines of the bar; the zero cell draws nothing, so lines[1]
    // belongs to the third cell. A median of 2 pixels at 5 points gives 2.5 points per pixel, so
    // the residual of 4 pixels is 10 points long and an 8-pixel bar 20 points.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_FLOAT_EQ(lines[1].args[3] - lines[1].args[1], -5.0f);  // (0, 2) points down the image
    EXPECT_FLOAT_EQ(lines[2].args[2] - lines[2].args[0], 10.0f);
    EXPECT_EQ(pdf.of("text")[0].text, "8 pix");

    // Residuals of a thousandth of a pixel: k = 5000, a bar of 0.002 pixels, 10 points long.
    ResidualGrid tiny = {{0.001, 0}, {0, 0}, {0, 0.001}, {0.001, 0}};
    RecordingPdf small;
    drawResidualFigure(small, 100, 100, tiny, 2, 2);
    const auto bar = small.of("line")[3];
    EXPECT_FLOAT_EQ(bar.args[2] - bar.args[0], 10.0f);
    EXPECT_EQ(small.of("text")[0].text, "0.002 pix");

    // A residual a hundred times the median would cross the frame: it ends at the frame's edge, and a
    // line under the frame says how many did.
    ResidualGrid outlier = {{1, 0}, {0, 1}, {-1, 0}, {0, -100}};
    RecordingPdf cut;
    // The median is 1 pixel, which makes 5 points per pixel and the last arrow 500 points long,
    // more than the 450-point frame. The scale still comes from the median, so one bad cell does
    // not shrink the other arrows to nothing.
    drawResidualFigure(cut, 100, 100, outlier, 2, 2);
    const auto arrows = cut.of("line");
    ASSERT_EQ(arrows.size(), 7u);
    for (size_t i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_TRUE(arrows[i].args[k] >= 0.0f && arrows[i].args[k] <= 450.0f) << i << " " << k;
    EXPECT_FLOAT_EQ(arrows[3].args[3], 450.0f);  // (0, -100) points up the image, to the top edge
    ASSERT_EQ(cut.of("text").size(), 2u);
    EXPECT_EQ(cut.of("text")[1].text, "1 arrow ends at the frame");
}

TEST(ProcessingReportFigures, CameraErrorsMarkersAndFlatScales) {
    GridSurvey s;
    s.commit();
    ASSERT_TRUE(s.report.prepareWindow());
    // buildRasters is not run here, so the overview is supplied by hand; the recording canvas
    // notes only where a picture goes, never its pixels.
    s.report.overview = std::make_shared<image<unsigned char>>(4, 4, 3);
    ASSERT_TRUE(s.report.collectCameraRecords());
    // The values are set on the collected record directly. An error along x alone makes two spans
    // zero at once: the ellipse's second axis and the height range used for colouring.
    s.report.cameraRecords[0].hasError = s.report.cameraRecords[0].enabled = true;
    s.report.cameraRecords[0].error = vector3d(1, 0, 0);  // zmax = 0
    {
        RecordingPdf pdf;
        ASSERT_TRUE(s.report.drawCameraErrorFigure(pdf));
        const auto ellipses = pdf.of("ellipse");
        ASSERT_EQ(ellipses.size(), 1u) << "the camera without reference has no ellipse";
        for (float v : ellipses[0].args)
            EXPECT_TRUE(std::isfinite(v));
        // args[3] is the second half-axis: an error of zero across is drawn 2 points wide instead
        // of vanishing. With no height range the colour is the middle of the rainbow, green.
        EXPECT_FLOAT_EQ(ellipses[0].args[3], 2.0f);
        const auto green = rainbowColor(0.5f);
        EXPECT_FLOAT_EQ(ellipses[0].fill[1], green[1] / 255.0f);
        int dots = 0, legend = 0;
        for (const Call& c : pdf.of("circle")) {
            // Circles are told apart by their recorded numbers: radius 0.5 marks a camera's dot,
            // which also appears for the camera without reference, and x = 420 lies right of the
            // 400-point map, in the legend.
            dots += c.args[2] == 0.5f;
            legend += c.args[0] == 420.0f;
            EXPECT_TRUE(std::isfinite(c.args[2]));
        }
        EXPECT_EQ(dots, 2);
        EXPECT_EQ(legend, 11);
    }
    {
        s.addMarker("seen", vector3d(0, 0, 0));
        // This marker has no projection to be located from, and its reference is disabled, so
        // nothing is drawn for it even though a location is set.
        auto hidden = s.chunk->addMarker();
        hidden->setLabel("hidden");
        hidden->reference.location = vector3d(1, 1, 1);
        hidden->reference.locationSet = true;
        hidden->reference.enabled = false;
        RecordingPdf pdf;
        ASSERT_TRUE(s.report.drawMarkerFigure(pdf));
        const auto texts = pdf.of("text");
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, "seen");
        ASSERT_EQ(pdf.of("circle").size(), 1u);
        EXPECT_NEAR(pdf.of("circle")[0].args[0], 200, 1e-3);  // the window centre
    }
    {
        RecordingPdf pdf;
        // The ten labels form the colour legend, with everything past nine images sharing the last
        // one. The two circles are the camera positions.
        ASSERT_TRUE(s.report.drawOverlapFigure(pdf));
        const auto texts = pdf.of("text");
        ASSERT_EQ(texts.size(), 10u);
        EXPECT_EQ(texts[9].text, "> 9");
        EXPECT_EQ(pdf.of("circle").size(), 2u);
    }
    {
        // A camera on the map's edge with errors next to nothing, and one inside with a large
        // error: the factor stays finite and the inside ellipse keeps its length.
        s.report.cameraRecords[0].position = transformPointProjective(
            invertMatrix4x4(s.report.localFrame), vector3d(s.report.window[0], s.report.window[1], 0));
        // The position set above is the window's top-left corner, taken back to world coordinates
        // by the inverse local frame. A camera there has no room left towards the edge, and its
        // error is almost zero, so a fitting factor formed from either could become zero or
        // infinite and spoil the other ellipse.
        s.report.cameraRecords[0].error = vector3d(1e-9, 1e-9, 0);
        ASSERT_GE(s.report.cameraRecords.size(), 2u);
        s.report.cameraRecords[1].hasError = s.report.cameraRecords[1].enabled = true;
        // A fifth of the window's width is 80 points on the 400-point map, so at true scale this
        // ellipse is plainly longer than the 2-point minimum.
        s.report.cameraRecords[1].error = vector3d(0.2 * (s.report.window[2] - s.report.window[0]), 0, 0);
        RecordingPdf pdf;
        ASSERT_TRUE(s.report.drawCameraErrorFigure(pdf));
        const auto ellipses = pdf.of("ellipse");
        ASSERT_EQ(ellipses.size(), 2u);
        for (const Call& e : ellipses)
            for (float v : e.args)
                EXPECT_TRUE(std::isfinite(v));
        EXPECT_GT(ellipses[1].args[2], ellipses[1].args[3] + 10.0f) << "drawn as a dot";
        for (const Call& t : pdf.of("text"))
            EXPECT_EQ(t.text.find("inf"), std::string::npos) << t.text;
    }
    // A flat elevation model takes one colour; no-data stays white.
    image<float> flat(3, 1, 1);
    // Equal heights leave a range of zero to divide by. The first two pixels must come out alike,
    // bytes 0 to 2 against 3 to 5, and bytes 6 to 8 belong to the no-data cell.
    flat.data[0] = flat.data[1] = 7.0f;
    flat.data[2] = ProcessingReport::kNoData;
    const image<unsigned char> coloured = colourElevation(flat);
    EXPECT_EQ(0, std::memcmp(coloured.data, coloured.data + 3, 3));
    EXPECT_EQ(coloured.data[6], 255);
    EXPECT_EQ(coloured.data[8], 255);
}

// ---- Numbers ----

TEST(ReportNumbers, LengthsAndAreasTakeTheUnitThatFits) {
    const struct {
        double value;
        bool metric;
        const char* length;
        const char* area;
    } cases[] = {
        {1.64888, true, "1.65 m", "1.65 sq m"},          {0.00116335, true, "1.16 mm", "11.6 sq cm"},
        {0.36, true, "36.0 cm", "3600 sq cm"},           {-0.62, true, "-62.0 cm", "-6200 sq cm"},
        {1234.5, true, "1.23 km", "1234 sq m"},          {4.87504e6, true, "4875 km", "4.88 sq km"},
        {2e-7, true, "0.000200 mm", "0.200 sq mm"},      {0.0, true, "0.00 m", "0.00 sq m"},
        {1.64888, false, "1.65 units", "1.65 sq units"},
    };
    // Each value is read once as metres and once as square metres, so the unit steps differ: 0.36
    // is 36.0 cm as a length but 3600 sq cm as an area. The unit is chosen by magnitude, so -0.62
    // keeps its sign, and values without a metric scale are never converted.
    for (const auto& c : cases) {
        EXPECT_EQ(report_text::lengthText(c.value, c.metric), c.length) << c.value;
        EXPECT_EQ(report_text::areaText(c.value, c.metric), c.area) << c.value;
    }
    EXPECT_EQ(report_text::plainNumber(-0.0001), "-0.000100");
    EXPECT_EQ(report_text::plainNumber(-1e-20), "0");  // no digit left to show
    // Heights stay in metres with two decimals where a length would switch to kilometres, so that
    // differences of centimetres between high elevations remain readable.
    EXPECT_EQ(report_text::heightText(1523.4, true), "1523.40 m");
    EXPECT_EQ(report_text::heightText(0.25, true), "25.0 cm");
}

// ---- Document ----

using ProcessingReportDocument = TempFolderTest;

// The two documents bracket the layout. One sensor without references or model gives three figures
// and one table; the full survey adds a second calibrated sensor, the camera errors and the
// markers for three more figures, and the camera, control and check errors for three more tables.
// Numbers must stay consecutive when sections are left out.
TEST_F(ProcessingReportDocument, SectionsCaptionsAndUnknownCells) {
    {
        // Two sensors, camera and marker references: every section and caption.
        GridSurvey s;
        auto second = s.addSensor(800, 600, 700, "second");
        s.addCamera(second, 0, 10, 90);
        // A sensor of 0 x 0 pixels has no residual grid to draw and no aspect ratio for a frame,
        // so it must drop out of the calibration pages without stopping the report.
        auto blank = s.addSensor(0, 0, 500, "blank");
        s.addCamera(blank, 0, 0, 200);
        s.commit();
        s.setFlatModel(30, 0);
        auto control = s.addMarker("gcp1", vector3d(0, 0, 0));
        control->base()->reference.location = vector3d(0, 0, 0.1);
        control->base()->reference.locationSet = true;
        auto check = s.addMarker("chk1", vector3d(5, 5, 0));
        check->base()->reference.location = vector3d(5, 5, 0.1);
        check->base()->reference.locationSet = true;
        check->base()->reference.enabled = false;
        const auto camera = s.chunk->cameras()[0];
        camera->reference.location = camera->center() + vector3d(0.5, 0, 0);
        camera->reference.locationSet = true;
        s.report.outputPath = path("full.pdf");
        ASSERT_TRUE(writeProcessingReport(s.report, nullptr));
        const std::string text = commandOutput("pdftotext '" + s.report.outputPath + "' -");
        EXPECT_EQ(numbersAfter(text, "Fig. "), (std::vector<int>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(numbersAfter(text, "Table. "), (std::vector<int>{1, 2, 3, 4}));
        for (const char* section :
             {"Processing Report", "Survey Data", "Camera Calibration", "Camera Locations",
              "Ground Control Points", "Digital Elevation Model", "Image residuals for second.",
              "Control points.", "Check points.", "gcp1", "chk1", "points per sq m"})
            EXPECT_NE(text.find(section), std::string::npos) << section;
        // The zero-sized sensor is listed with unknown focal length and pixel size but has no
        // calibration page.
        EXPECT_EQ(numbersAfter(text, "Image residuals for").size(), 2u);
        EXPECT_GE(numbersAfter(text, "unknown").size(), 2u);
    }
    {
        // No references and no model: no error sections, figures without gaps, unknown model
        // values.
        GridSurvey s;
        s.commit();
        s.report.outputPath = path("plain.pdf");
        ASSERT_TRUE(writeProcessingReport(s.report, nullptr));
        const std::string text = commandOutput("pdftotext '" + s.report.outputPath + "' -");
        EXPECT_EQ(numbersAfter(text, "Fig. "), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(numbersAfter(text, "Table. "), (std::vector<int>{1}));
        EXPECT_EQ(text.find("Camera Locations"), std::string::npos);
        EXPECT_EQ(text.find("Ground Control Points"), std::string::npos);
        EXPECT_EQ(numbersAfter(text, "unknown").size(), 4u);  // focal length, pixel size, resolution, density
    }
}

// A chunk without reference is reported in its own units and says what it lacks; a frame with
// nothing to place a report on gives one line with the reason and no file.
TEST_F(ProcessingReportDocument, UnreferencedChunksAreReportedInTheirOwnUnits) {
    {
        GridSurvey s;
        s.commit();
        const auto camera = s.chunk->cameras()[0];
        camera->reference.location = camera->center() + vector3d(0.5, 0, 0);
        camera->reference.locationSet = true;
        // A default transform has none of its parts set. The camera reference above stays in
        // place, which shows that the error section is dropped because of the missing transform
        // and not for want of references.
        s.chunk->setTransform(ChunkTransform());
        s.report.outputPath = path("none.pdf");
        // The message goes to standard output, so the capture has to start before the report is
        // written and is read once afterwards.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(writeProcessingReport(s.report, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "report in chunk units: the chunk has no scale, rotation and translation\n");
        const std::string text = commandOutput("pdftotext '" + s.report.outputPath + "' -");
        EXPECT_NE(
            text.find("No reference: the chunk has no scale, rotation and translation; values are in its "
                      "own units."),
            std::string::npos)
            << text;
        // The altitude is a slant distance, which is why it is not 100: a point some 35 m to the
        // side of a camera 100 m up is √(100² + 35²) ≈ 106 away.
        EXPECT_NE(text.find("Flying altitude:\n\n106 units"), std::string::npos) << text;
        EXPECT_EQ(text.find("Camera Locations"), std::string::npos);  // no reference to err from
        EXPECT_EQ(numbersAfter(text, "Fig. "), (std::vector<int>{1, 2, 3}));
    }
    {
        GridSurvey s;
        s.commit();
        ChunkTransform t = s.chunk->frameBase()->transform();
        // Only the rotation is taken away. The scale alone decides between metres and units, so
        // this report is still made in chunk coordinates but keeps metric lengths.
        t.rotationSet = false;
        s.chunk->setTransform(t);
        s.report.outputPath = path("scaled.pdf");
        testing::internal::CaptureStdout();
        ASSERT_TRUE(writeProcessingReport(s.report, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "report in chunk units: the chunk has no rotation\n");
        // The scale is known: lengths stay metric.
        const std::string text = commandOutput("pdftotext '" + s.report.outputPath + "' -");
        EXPECT_NE(text.find("Flying altitude:\n\n106 m"), std::string::npos) << text;
    }
    {
        Survey empty;
        empty.commit();
        empty.report.outputPath = path("empty.pdf");
        testing::internal::CaptureStdout();
        EXPECT_FALSE(writeProcessingReport(empty.report, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "can't generate report: no aligned camera or product to place the report on\n");
        // A refused report must leave nothing at the output path, so that a caller cannot mistake
        // an empty or partial file for a result.
        EXPECT_FALSE(std::filesystem::exists(empty.report.outputPath));
        ProcessingReport detached;
        detached.outputPath = path("detached.pdf");
        testing::internal::CaptureStdout();
        EXPECT_FALSE(writeProcessingReport(detached, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't generate report: no chunk\n");
    }
}

// A texture page that does not decode leaves the overview in vertex colours, and the report says
// under the picture which page and why (a long path is broken into lines that fit the page); a
// page that decodes is not named.
TEST_F(ProcessingReportDocument, TheOverviewNamesAPageThatDoesNotDecode) {
    GridSurvey s;
    s.commit();
    s.setFlatModel(30, 0);
    const auto model = s.frame->model();
    image<unsigned char> white(16, 16, 4);
    std::fill(white.data, white.data + white.width * white.height * 4, 255);
    white.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGBA));
    auto whole = std::make_shared<Texture>();
    ASSERT_TRUE(whole->setImage(&white, ImageFormat::PNG));
    whole->origin = "member model0_0.png of /data/site.lkz";
    // Three folder names of 30 characters make the path too long for one line under the picture,
    // which forces the line break checked at the end.
    const std::string folder = "/data/" + std::string(30, 'a') + "/" + std::string(30, 'b') + "/" +
                               std::string(30, 'c') + "/site.lkz";
    // The first half of a valid PNG keeps its signature but loses the rest of its data, so the
    // failure shows only when the page is decoded.
    auto damaged = makeTexture(whole->bytes.substr(0, whole->bytes.size() / 2));
    damaged->origin = "member model0_1.png of " + folder;
    model->setTexture(0, whole);
    model->setTexture(1, damaged);
    model->texMesh().texVertices.resize(3);
    model->texMesh().texFaces.resize(2);
    // The second face uses the damaged page, so both pages are in use and only one of them may be
    // reported.
    model->texMesh().texFaces[1].page = 1;
    s.report.outputPath = path("damaged.pdf");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(writeProcessingReport(s.report, nullptr));
    // The same reason must appear in three places: on standard output, in untexturedPages with the
    // page number, and in the document's text.
    const std::string fault = "member model0_1.png of " + folder + " does not decode";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't load texture page: " + fault + "\n");
    EXPECT_EQ(s.report.untexturedPages, std::vector<std::string>{"texture page 1: " + fault});
    // Drops all white space, so that text broken into lines anywhere, even inside the path,
    // compares equal to the unbroken sentence. The lambda takes unsigned char because isspace is
    // undefined for negative values.
    const auto squeezed = [](std::string text) {
        text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }),
                   text.end());
        return text;
    };
    const std::string text = commandOutput("pdftotext '" + s.report.outputPath + "' -");
    EXPECT_NE(squeezed(text).find(squeezed("The overview is drawn without texture page 1: " + fault + ".")),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("model0_0.png"), std::string::npos) << text;
    // Every line of it fits the page: none is as long as the path.
    EXPECT_EQ(text.find(std::string(30, 'a') + "/" + std::string(30, 'b') + "/" + std::string(30, 'c')),
              std::string::npos)
        << text;
}

// The rendered page of a PDF at 36 dots per inch (half a pixel per point), or null.
std::unique_ptr<image<unsigned char>> renderedPage(const std::string& pdf, int page,
                                                   const std::string& stem) {
    // A point is 1/72 inch, so 36 dots per inch give half a pixel per point. With -singlefile the
    // tool writes exactly stem.png, without a page number in the name, which is the file opened
    // below.
    const std::string command = "pdftoppm -r 36 -png -f " + std::to_string(page) + " -l " +
                                std::to_string(page) + " -singlefile '" + pdf + "' '" + stem + "'";
    if (std::system(command.c_str()) != 0)
        return nullptr;
    std::ifstream in(stem + ".png", std::ios::binary);
    return std::unique_ptr<image<unsigned char>>(
        loadImage<unsigned char>(in, ImageFormat::PNG, ChannelLayout::fromPreset(ChannelLayout::RGB)));
}

// A small trunk-sized survey with camera errors of a metre on a map a few metres wide: the
// ellipses are shrunk into the figure, the legend says by how much, and every number reads in
// the unit that fits it, without an exponent.
TEST_F(ProcessingReportDocument, FiguresStayInTheirFramesAndNumbersReadInFittingUnits) {
    Survey s;
    auto sensor = s.addSensor(1000, 1000, 1000);
    s.addCamera(sensor, -0.4, 0, 3);
    s.addCamera(sensor, 0.4, 0, 3);
    s.addGrid(21, 1.1);
    s.commit();
    s.setFlatModel(1.1, 0);  // 2.2 m x 2.2 m: 4.84 sq m
    for (const auto& camera : s.chunk->cameras()) {
        // The error of 0.9 m is about 164 points on a map where 2.2 m take 400. From the camera at
        // x = -0.4 m it would reach -1.3 m, past the edge at -1.1 m, so the ellipses have to be
        // reduced and the legend must give the ratio.
        camera->reference.location = camera->center() + vector3d(0.9, -0.8, 0.3);
        camera->reference.locationSet = true;
    }
    s.report.outputPath = path("trunk.pdf");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(writeProcessingReport(s.report, nullptr));
    testing::internal::GetCapturedStdout();
    const std::string text = commandOutput("pdftotext '" + s.report.outputPath + "' -");
    for (const char* expected :
         {"4.8", " sq m", "3.00 m", "drawn at 1:", "Camera Locations", "Coverage area:"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    EXPECT_EQ(text.find("sq km"), std::string::npos);
    // Looks for a digit, then e or E, then a sign, the form an exponent takes in printed numbers.
    // The bound i + 2 keeps all three characters inside the text.
    for (size_t i = 0; i + 2 < text.size(); ++i)
        if (std::isdigit(static_cast<unsigned char>(text[i])) && (text[i + 1] == 'e' || text[i + 1] == 'E') &&
            (text[i + 2] == '-' || text[i + 2] == '+'))
            ADD_FAILURE() << "an exponent: " << text.substr(i > 10 ? i - 10 : 0, 24);

    // The overview picture stays on the title page.
    const std::string images = commandOutput("pdfimages -list '" + s.report.outputPath + "'");
    // The listing has a header, a row of dashes and then one row per image that begins with its
    // page number. The search from firstRow + 1 finds the end of the dashes, and atoi skips the
    // leading blanks of the first image row.
    const std::size_t firstRow = images.find("\n---");
    ASSERT_NE(firstRow, std::string::npos) << images;
    EXPECT_EQ(std::atoi(images.c_str() + images.find('\n', firstRow + 1) + 1), 1) << images;

    // The camera locations page as a reader sees it: every coloured pixel (the overview, the
    // ellipses, the legend) lies inside the 450 x 400 point figure below the heading.
    int page = 0;
    // Pages are converted one at a time, as the position of the section depends on the sections
    // before it. page stays 0 when the heading is not among the first eight pages.
    for (int k = 1; k <= 8 && page == 0; ++k)
        if (commandOutput("pdftotext -f " + std::to_string(k) + " -l " + std::to_string(k) + " '" +
                          s.report.outputPath + "' -")
                .find("Camera Locations") != std::string::npos)
            page = k;
    ASSERT_GT(page, 0);
    const auto rendered = renderedPage(s.report.outputPath, page, path("locations"));
    ASSERT_TRUE(rendered);
    // The box starts inverted, with top at the height and bottom at 0, so a page without any
    // coloured pixel leaves top above bottom and fails the check after the loop.
    uint64_t top = rendered->height, bottom = 0, left = rendered->width, right = 0;
    for (uint64_t r = 0; r < rendered->height; ++r)
        for (uint64_t c = 0; c < rendered->width; ++c) {
            const unsigned char* p = rendered->row(r) + 3 * c;
            // White, black and grey have nearly equal channels, so a spread below 60 sorts out the
            // background, the text and the frame lines, and only clearly coloured pixels extend
            // the box.
            if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) < 60)
                continue;
            top = std::min(top, r), bottom = std::max(bottom, r);
            left = std::min(left, c), right = std::max(right, c);
        }
    ASSERT_LE(top, bottom) << "nothing coloured on the page";
    // The heading "Camera Locations" runs from the top margin (45 points) for 24 points.
    EXPECT_GT(top, (45 + 24) / 2u);
    // At half a pixel per point the figure is at most 200 pixels high and 225 wide; the two extra
    // pixels allow for edges that fall between pixels when the page is rendered.
    EXPECT_LE(bottom - top, 400 / 2u + 2);
    EXPECT_LE(right - left, 450 / 2u + 2);
}

}  // namespace
