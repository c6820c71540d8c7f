// The report's figures: image overlap, image residuals, camera location errors, markers and the
// elevation model, each drawn on a block reserved at the report's cursor.
#include <algorithm>
#include <cmath>
#include <limits>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "foundation/number_format.h"
#include "foundation/rainbow_color.h"
#include "processing/ortho/report/pdf_report.h"
#include "processing/ortho/report/processing_report.h"
#include "processing/ortho/report/report_numbers.h"

namespace {

void setFill(PdfCanvas& canvas, const std::array<unsigned char, 3>& rgb) {
    canvas.setFillColor(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f);
}

void setStroke(PdfCanvas& canvas, const std::array<unsigned char, 3>& rgb) {
    canvas.setStrokeColor(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f);
}

void legendFont(PdfCanvas& canvas) {
    canvas.setFont(canvas.baseFont("Helvetica-Bold"), 9);
}

// Draws an RGB raster over the square map of the figure.
void drawRaster(PdfReport& pdf, PdfCanvas& canvas, const std::shared_ptr<image<unsigned char>>& raster) {
    if (raster)
        canvas.drawImage(0, 0, 400, 400, pdf.loadImage(*raster));
}

// The smallest and largest height other than no-data; both 0 without one.
void heightRange(const image<float>& elevation, float& zmin, float& zmax) {
    zmin = std::numeric_limits<float>::max();
    zmax = std::numeric_limits<float>::lowest();
    for (uint64_t r = 0; r < elevation.height; ++r)
        for (uint64_t col = 0; col < elevation.width; ++col) {
            const float z = elevation.row(r)[col];
            if (z == ProcessingReport::kNoData)
                continue;
            zmin = std::min(zmin, z);
            zmax = std::max(zmax, z);
        }
    if (zmin > zmax)
        zmin = zmax = 0.0f;
}

}  // namespace

image<unsigned char> colourElevation(const image<float>& elevation) {
    float zmin = 0, zmax = 0;
    heightRange(elevation, zmin, zmax);
    // A flat model has no height range: a unit one gives it a single colour.
    const double range = zmax > zmin ? static_cast<double>(zmax) - zmin : 1.0;
    image<unsigned char> coloured(elevation.width, elevation.height, 3);
    coloured.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    for (uint64_t r = 0; r < elevation.height; ++r) {
        unsigned char* out = coloured.row(r);
        for (uint64_t col = 0; col < elevation.width; ++col, out += 3) {
            const float z = elevation.row(r)[col];
            const auto rgb = z == ProcessingReport::kNoData
                                 ? std::array<unsigned char, 3>{255, 255, 255}
                                 : rainbowColor(static_cast<float>((z - zmin) / range));
            out[0] = rgb[0], out[1] = rgb[1], out[2] = rgb[2];
        }
    }
    return coloured;
}

bool ProcessingReport::drawOverlapFigure(PdfReport& pdf) const {
    const auto canvas = pdf.allocateBlock(450, 400);
    if (!canvas)
        return chunk() != nullptr;
    drawRaster(pdf, *canvas, overlap);
    legendFont(*canvas);
    for (int n = 1; n <= 10; ++n) {
        const auto rgb = rainbowColor(static_cast<float>(10 - n) / 9.0f);
        setFill(*canvas, rgb);
        setStroke(*canvas, rgb);
        canvas->drawRectangle(420, static_cast<float>(15 * n + 20), 5, 5);
        canvas->drawText(430, static_cast<float>(15 * n + 20), n <= 9 ? std::to_string(n) : "> 9");
    }
    const std::shared_ptr<Chunk> c = chunk();
    if (!c)
        return false;
    canvas->setFillColor(0, 0, 0);
    canvas->setStrokeColor(0, 0, 0);
    const matrix4d T = internalToReport();
    for (const auto& camera : c->cameras()) {
        if (!camera->aligned() || !camera->hasSensor())
            continue;
        const vector3d q = transformPointProjective(T, camera->center());
        const auto m = mapPosition(q.x, q.y);
        canvas->drawCircle(static_cast<float>(m[0]), static_cast<float>(m[1]), 1);
    }
    return true;
}

void drawResidualFigure(PdfReport& pdf, int64_t width, int64_t height, const ResidualGrid& grid, int cols,
                        int rows) {
    if (width <= 0 || height <= 0 || cols <= 0 || rows <= 0 ||
        grid.size() < static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows))
        return;
    std::vector<double> lengths;
    for (const auto& v : grid)
        if (v[0] != 0.0 || v[1] != 0.0)
            lengths.push_back(v[0] * v[0] + v[1] * v[1]);
    double k = 1.0;
    if (!lengths.empty()) {
        const auto median = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
        std::nth_element(lengths.begin(), median, lengths.end());
        k = 5.0 / std::sqrt(*median);
    }
    const double W = static_cast<double>(width), H = static_cast<double>(height);
    const double bw = H < W ? 450.0 : 450.0 * W / H;
    const double bh = H < W ? 450.0 * H / W : 450.0;
    const auto canvas = pdf.allocateBlock(static_cast<float>(bw), static_cast<float>(bh));
    if (!canvas)
        return;
    canvas->setFillColor(1, 1, 1);
    canvas->setStrokeColor(0, 0, 0);
    canvas->drawRectangle(0, 0, static_cast<float>(bw), static_cast<float>(bh));
    int cut = 0;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
            const auto& v = grid[static_cast<std::size_t>(j) * static_cast<std::size_t>(cols) +
                                 static_cast<std::size_t>(i)];
            if (v[0] == 0.0 && v[1] == 0.0)
                continue;
            const double length = std::sqrt(v[0] * v[0] + v[1] * v[1]);
            setStroke(*canvas, rainbowColor(static_cast<float>(std::min(0.1 * k * length, 1.0))));
            const double xc = (i + 0.5) * bw / cols, yc = (j + 0.5) * bh / rows;
            // An arrow that would leave the sensor frame ends at it: the colour still tells its length.
            const double x0 = xc, y0 = bh - yc, dx = k * v[0], dy = -k * v[1];
            double t = 1.0;
            if (dx > 0)
                t = std::min(t, (bw - x0) / dx);
            else if (dx < 0)
                t = std::min(t, -x0 / dx);
            if (dy > 0)
                t = std::min(t, (bh - y0) / dy);
            else if (dy < 0)
                t = std::min(t, -y0 / dy);
            cut += t < 1.0;
            canvas->drawLine(static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x0 + t * dx),
                             static_cast<float>(y0 + t * dy));
        }
    // Whole pixels while one pixel fits in 20 points; below a pixel the largest of 1, 2 and 5
    // times a power of ten that does, so the bar of residuals far under a pixel stays in the frame.
    double n = std::trunc(20.0 / k);
    if (n < 1.0) {
        const double most = 20.0 / k;
        const double decade = std::pow(10.0, std::floor(std::log10(most)));
        n = most >= 5 * decade ? 5 * decade : most >= 2 * decade ? 2 * decade : decade;
    }
    canvas->setStrokeColor(0, 0, 0);
    const double x1 = bw - 5, x0 = x1 - n * k;
    canvas->drawLine(static_cast<float>(x0), -15, static_cast<float>(x1), -15);
    canvas->drawLine(static_cast<float>(x0), -15, static_cast<float>(x0), -18);
    canvas->drawLine(static_cast<float>(x1), -15, static_cast<float>(x1), -18);
    canvas->setFont(canvas->baseFont("Helvetica"), 9);
    canvas->drawText(static_cast<float>((x0 + x1) / 2 - 10), -30, report_text::plainNumber(n, 1) + " pix");
    if (cut > 0)
        canvas->drawText(0, -30,
                         std::to_string(cut) + (cut == 1 ? " arrow ends" : " arrows end") + " at the frame");
}

namespace {

// One camera's error ellipse on the map before any shrinking: the camera's map position (E, G),
// the error's offset on the map (at true scale) and the half width across it.
struct ErrorEllipse {
    double E, G, dx, dy, radius;
};

// The largest factor up to 1 by which the offsets can be drawn with every ellipse inside the
// 400-point map, always above 0: ellipses of cameras at the map's edge do not count. An ellipse
// lies within the circle of radius d + r about its centre, the centre being half the offset away
// from the camera, d the drawn offset's length.
double ellipseFit(const std::vector<ErrorEllipse>& ellipses) {
    double fit = 1.0;
    for (const ErrorEllipse& e : ellipses) {
        const double length = std::hypot(e.dx, e.dy);
        if (length == 0.0)
            continue;
        const double position[2] = {e.E, e.G};
        const double offset[2] = {e.dx, e.dy};
        for (int a = 0; a < 2; ++a) {
            // f·(length - offset/2) <= position - r  and  f·(length + offset/2) <= 400 - position - r.
            // A camera whose dot already reaches the edge cannot be helped by shrinking; it would
            // only drive the factor to 0 and every other ellipse to a dot.
            const double low = position[a] - e.radius;
            const double high = 400.0 - position[a] - e.radius;
            if (low > 0.0)
                fit = std::min(fit, low / (length - offset[a] / 2));
            if (high > 0.0)
                fit = std::min(fit, high / (length + offset[a] / 2));
        }
    }
    return fit;
}

}  // namespace

bool ProcessingReport::drawCameraErrorFigure(PdfReport& pdf) const {
    const auto canvas = pdf.allocateBlock(450, 400);
    if (!canvas)
        return true;
    drawRaster(pdf, *canvas, overview);
    double zmax = 0.0;
    for (const ReportCameraRecord& r : cameraRecords)
        if (r.hasError)
            zmax = std::max(zmax, std::fabs(r.error.z));
    // All errors at z = 0 leave no scale: a unit one keeps the colours at the middle of the ramp
    // and the sizes finite.
    const double scale = zmax > 0.0 ? zmax : 1.0;
    const double width = window[2] - window[0], height = window[3] - window[1];
    std::vector<ErrorEllipse> ellipses;
    std::vector<const ReportCameraRecord*> owners;
    for (const ReportCameraRecord& r : cameraRecords) {
        if (!r.hasError)
            continue;
        const vector3d q = transformPointProjective(localFrame, r.position);
        const auto m = mapPosition(q.x, q.y);
        ellipses.push_back({m[0], m[1], -400.0 * r.error.x / width, 400.0 * r.error.y / height,
                            2.0 * std::fabs(r.error.z) / scale + 2.0});
        owners.push_back(&r);
    }
    // Errors larger than the map would cover the page around it: the offsets are shrunk until
    // every ellipse stays inside, and the legend gives the factor.
    const double fit = ellipseFit(ellipses);
    for (size_t i = 0; i < ellipses.size(); ++i) {
        const ErrorEllipse& e = ellipses[i];
        setFill(*canvas, rainbowColor(static_cast<float>(0.5 * owners[i]->error.z / scale + 0.5)));
        canvas->setStrokeColor(0, 0, 0);
        const double dx = fit * e.dx, dy = fit * e.dy;
        const double d = std::hypot(dx, dy);
        const double angle = std::atan2(-dy, -dx);
        canvas->drawEllipse(static_cast<float>(e.E + dx / 2), static_cast<float>(e.G + dy / 2),
                            static_cast<float>(d + e.radius), static_cast<float>(e.radius),
                            static_cast<float>(angle));
    }
    canvas->setFillColor(0, 0, 0);
    canvas->setStrokeColor(0, 0, 0);
    for (const ReportCameraRecord& r : cameraRecords) {
        const vector3d q = transformPointProjective(localFrame, r.position);
        const auto m = mapPosition(q.x, q.y);
        canvas->drawCircle(static_cast<float>(m[0]), static_cast<float>(m[1]), 0.5f);
    }
    legendFont(*canvas);
    const std::shared_ptr<Chunk> c = chunk();
    const bool metric = c && c->frameBase()->transform().scaleSet;
    for (int i = 0; i <= 10; ++i) {
        const double z = (i - 5) * scale / 5.0;
        setFill(*canvas, rainbowColor(static_cast<float>(0.5 * z / scale + 0.5)));
        canvas->drawCircle(420, static_cast<float>(15 * i + 20),
                           static_cast<float>(2.0 * std::fabs(z) / scale + 2.0));
        canvas->drawText(430, static_cast<float>(15 * i + 20), report_text::lengthText(z, metric));
    }
    if (fit < 1.0) {
        canvas->setFillColor(0, 0, 0);
        canvas->drawText(415, 200, "X,Y errors");
        canvas->drawText(415, 190, "drawn at 1:" + report_text::plainNumber(1.0 / fit, 2));
    }
    return true;
}

bool ProcessingReport::drawMarkerFigure(PdfReport& pdf) const {
    const std::shared_ptr<Chunk> c = chunk();
    if (!c)
        return false;
    const auto canvas = pdf.allocateBlock(400, 400);
    if (!canvas)
        return true;
    drawRaster(pdf, *canvas, overview);
    canvas->setFillColor(1.0f, 0.775f, 0.0f);
    canvas->setStrokeColor(0, 0, 0);
    legendFont(*canvas);
    const matrix4d T = internalToReport();
    for (const auto& marker : frame->markers()) {
        if (!marker->isLocatable())
            continue;
        const vector4d e = marker->estimatedPosition();
        vector3d p(e[0], e[1], e[2]);
        if (e[3] != 0.0)
            p = (1.0 / e[3]) * p;
        const vector3d q = transformPointProjective(T, p);
        const auto m = mapPosition(q.x, q.y);
        canvas->drawCircle(static_cast<float>(m[0]), static_cast<float>(m[1]), 2);
        canvas->drawText(static_cast<float>(m[0] + 2), static_cast<float>(m[1] + 2), marker->label());
    }
    return true;
}

bool ProcessingReport::drawElevationFigure(PdfReport& pdf) const {
    if (!elevation)
        return false;
    float zmin = 0, zmax = 0;
    heightRange(*elevation, zmin, zmax);
    const image<unsigned char> coloured = colourElevation(*elevation);
    image<unsigned char> bar(1, 100, 3);
    for (uint64_t i = 0; i < 100; ++i) {
        const auto rgb = rainbowColor(1.0f - static_cast<float>(i) / 99.0f);
        std::copy(rgb.begin(), rgb.end(), bar.row(i));
    }
    const auto canvas = pdf.allocateBlock(450, 400);
    if (!canvas)
        return true;
    canvas->drawImage(0, 0, 400, 400, pdf.loadImage(coloured));
    canvas->drawImage(420, 20, 5, 200, pdf.loadImage(bar));
    legendFont(*canvas);
    const std::shared_ptr<Chunk> c = chunk();
    const bool metric = c && c->frameBase()->transform().scaleSet;
    canvas->drawText(430, 15.5f, report_text::heightText(zmin, metric));
    canvas->drawText(430, 215.5f, report_text::heightText(zmax, metric));
    return true;
}
