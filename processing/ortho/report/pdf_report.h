// PDF documents over libharu: a report of A4 pages with a layout cursor, and canvases that draw
// filled and stroked shapes and text on a page. Coordinates are PDF points (1/72 inch) with the
// origin at the bottom-left corner of the page and y up.
#pragma once

#include <hpdf.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/image.h"

// The text font, size and colour of a canvas, and the text it writes.
class PdfTextStyle {
public:
    virtual ~PdfTextStyle() = default;

    // The font (a base font of the document; null leaves text unwritten) and its size in points.
    virtual void setFont(HPDF_Font font, float size);
    // Writes text with its start at the canvas origin plus (x, y), in the font and size set and
    // the text colour (set as fill colour).
    virtual void drawText(float x, float y, const std::string& text);

    HPDF_Font font = nullptr;
    float fontSize = 12.0f;
    float textColor[3] = {0.0f, 0.0f, 0.0f};

protected:
    HPDF_Doc doc_ = nullptr;
    HPDF_Page page_ = nullptr;
    float originX_ = 0.0f;
    float originY_ = 0.0f;
};

// A rectangle of a page to draw on. A component below 0 in a colour means none: a shape is
// filled when the fill colour is set and outlined when the stroke colour is. A zeroed canvas
// (no page) draws nothing. The drawing calls are virtual so that a caller's drawing can be
// recorded in place of a page.
class PdfCanvas : public PdfTextStyle {
public:
    PdfCanvas() = default;
    PdfCanvas(HPDF_Doc doc, HPDF_Page page, float x, float y, float width, float height);

    HPDF_Page page() const { return page_; }
    float originX() const { return originX_; }
    float originY() const { return originY_; }
    float width() const { return width_; }
    float height() const { return height_; }

    // A standard font of the document ("Helvetica", "Helvetica-Bold", ...); null on a zeroed
    // canvas or for an unknown name.
    virtual HPDF_Font baseFont(const char* name) const;

    virtual void setFillColor(float r, float g, float b);
    virtual void setStrokeColor(float r, float g, float b);
    // A circle of radius around the origin plus (x, y).
    virtual void drawCircle(float x, float y, float radius);
    // A pie slice of the circle around the origin plus (x, y): from the centre along the arc from
    // angle1 to angle2 (degrees, compass style: 0 at the top, clockwise; angle1 < angle2, less
    // than a full turn apart) and back to the centre.
    virtual void drawPie(float x, float y, float radius, float angle1, float angle2);
    // An ellipse around the origin plus (x, y) with semi-axes a (along the angle, in radians
    // counter-clockwise from x) and b (across it).
    virtual void drawEllipse(float x, float y, float a, float b, float angle);
    // A rectangle with its lower-left corner at the origin plus (x, y).
    virtual void drawRectangle(float x, float y, float width, float height);
    // A line in the stroke colour (nothing without one).
    virtual void drawLine(float x0, float y0, float x1, float y1);
    // The image stretched over the rectangle with its lower-left corner at the origin plus (x, y).
    virtual void drawImage(float x, float y, float width, float height, HPDF_Image image);

    float fillColor[3] = {-1.0f, -1.0f, -1.0f};
    float strokeColor[3] = {-1.0f, -1.0f, -1.0f};

private:
    void setPathColors();
    // Fills, strokes or discards the current path according to the colours.
    void paintPath();

    float width_ = 0.0f;
    float height_ = 0.0f;
};

// One row of a report table: its cell texts and whether it is set in the bold (tertiary) font.
struct PdfTableRow {
    std::vector<std::string> cells;
    bool bold = false;
};

// A PDF document of A4 pages (full compression) with a layout cursor that runs down a page
// between its margins. libharu's errors set a failure flag that save reports.
class PdfReport {
public:
    PdfReport();
    virtual ~PdfReport();
    PdfReport(const PdfReport&) = delete;
    PdfReport& operator=(const PdfReport&) = delete;

    // A libharu call failed (or the document could not be made); the document is not to be saved.
    bool failed() const { return failed_; }

    // A standard font by name; null when the document failed or the name is unknown.
    HPDF_Font font(const char* name);
    // The main, secondary and third font of the report's text, with their sizes.
    void setFont(HPDF_Font font, float size);
    void setSecondaryFont(HPDF_Font font, float size);
    void setTertiaryFont(HPDF_Font font, float size);
    // Portrait (false) or landscape A4 for the pages added from now on.
    void setLandscape(bool landscape);
    void setMargins(float left, float right, float top, float bottom);
    // 0 centre, 1 left, 2 right: where the report's text lines sit between the margins.
    void setAlignment(int alignment);

    // Moves the cursor down by height points (adding the first page when there is none).
    void skip(float height);
    // Starts a new page unless the cursor still stands at the top margin of the current one.
    void pageBreak();
    // Starts a new page when fewer than height points are left between cursor and bottom margin.
    void requestSpace(float height);
    // Height between the top and bottom margins of a page: asking for it always starts a new page
    // unless the cursor is at the top.
    float fullPageHeight();
    // Distance of the cursor from the bottom of the page.
    float cursor() const { return cursor_; }

    // The whole current page as a canvas (origin 0, 0); adds the first page when there is none. A
    // zeroed canvas when the document failed.
    PdfCanvas pageCanvas();
    // Size of the current page in points (A4 portrait: 595.276 x 841.89); adds the first page
    // when there is none; 0 when the document failed.
    float pageWidth();
    float pageHeight();
    int pageCount() const { return pageCount_; }

    // A block of width x height points at the cursor, placed between the margins by the
    // alignment, on a new page first when it does not fit; the cursor moves below it. Virtual so
    // that a caller's drawing can be recorded. Null when the document failed.
    virtual std::unique_ptr<PdfCanvas> allocateBlock(float width, float height);
    // An 8-bit image of three channels (RGB) as a PDF image; null for another channel count or
    // when the document failed.
    HPDF_Image loadImage(const image<unsigned char>& rgb);
    // The image in a block of width x height at the cursor.
    void drawImage(float width, float height, HPDF_Image image);
    // One line of text in the main font, placed by the alignment between the margins, on a new
    // page when it does not fit; the cursor then moves down by 1.5 times the font size.
    void drawText(const std::string& text);
    // A ruled table: each column as wide as its widest text plus 10 points, normal rows in the
    // secondary font and bold rows in the tertiary one, placed by the alignment. A table that
    // runs past the bottom margin continues on new pages, each starting with the first row again.
    void drawTable(const std::vector<PdfTableRow>& rows);

    // Writes the document to path (UTF-8) through a temporary file beside it that is renamed into
    // place, so a failed save leaves an earlier file untouched. False when the document failed or
    // the file could not be written.
    bool save(const std::string& path);
    // Whether the last save failed in writing the file (a full disk, a size limit), not in the
    // document, and the errno the failed write left (0 when none): the caller names the file and
    // the cause. libharu's error of such a write prints no line of its own.
    bool writeFailed() const { return writeFailed_; }
    int writeError() const { return writeError_; }

private:
    static void HPDF_STDCALL onError(HPDF_STATUS error, HPDF_STATUS detail, void* data);
    HPDF_Page currentPage();
    void addPage();
    // The left edge of a block of that width under the current alignment.
    float blockLeft(float width);
    float textWidth(HPDF_Font font, float size, const std::string& text) const;

    HPDF_Doc doc_ = nullptr;
    HPDF_Page page_ = nullptr;
    bool failed_ = false;
    bool saving_ = false;
    bool writeFailed_ = false;
    int writeError_ = 0;
    bool landscape_ = false;
    float left_ = 0, right_ = 0, top_ = 0, bottom_ = 0;
    int alignment_ = 0;
    HPDF_Font fonts_[3] = {nullptr, nullptr, nullptr};
    float fontSizes_[3] = {12.0f, 12.0f, 12.0f};
    float cursor_ = 0.0f;
    int pageCount_ = 0;
};
