/*
 * Builds a PDF through libharu, placing content from the top of each page downwards. The report
 * owns the document and a cursor measured from the page's lower edge; each block or line first
 * asks for space, which may start a new page, and then moves the cursor down. Drawing goes through
 * canvases, which add their own origin to the coordinates they are given. A libharu error sets a
 * flag that makes later layout calls do nothing, so callers may check once at the end. Saving goes
 * through a temporary file that is renamed when complete.
 */
#include "processing/ortho/report/pdf_report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace {

// A negative component means "no colour", which is how a canvas leaves out the fill or the
// outline.
bool colorSet(const float c[3]) {
    return c[0] >= 0.0f && c[1] >= 0.0f && c[2] >= 0.0f;
}

}  // namespace

void PdfTextStyle::setFont(HPDF_Font f, float size) {
    font = f;
    fontSize = size;
}

// x and y give the start of the baseline relative to the canvas origin. Without a page or a font
// nothing is drawn.
void PdfTextStyle::drawText(float x, float y, const std::string& text) {
    if (!page_ || !font)
        return;
    HPDF_Page_SetFontAndSize(page_, font, fontSize);
    // This changes the page's fill colour, not just the text's, so shapes have to set their own
    // again before each path.
    HPDF_Page_SetRGBFill(page_, textColor[0], textColor[1], textColor[2]);
    HPDF_Page_BeginText(page_);
    HPDF_Page_TextOut(page_, originX_ + x, originY_ + y, text.c_str());
    HPDF_Page_EndText(page_);
}

// x and y are the lower left corner in page coordinates. The size is only recorded: drawing is not
// clipped to it.
PdfCanvas::PdfCanvas(HPDF_Doc doc, HPDF_Page page, float x, float y, float width, float height)
    : width_(width), height_(height) {
    doc_ = doc;
    page_ = page;
    originX_ = x;
    originY_ = y;
}

HPDF_Font PdfCanvas::baseFont(const char* name) const {
    return doc_ ? HPDF_GetFont(doc_, name, nullptr) : nullptr;
}

// Components run from 0 to 1; passing a negative one turns filling off.
void PdfCanvas::setFillColor(float r, float g, float b) {
    fillColor[0] = r;
    fillColor[1] = g;
    fillColor[2] = b;
}

void PdfCanvas::setStrokeColor(float r, float g, float b) {
    strokeColor[0] = r;
    strokeColor[1] = g;
    strokeColor[2] = b;
}

void PdfCanvas::setPathColors() {
    // Colours belong to the page state, so they are set before the path is begun.
    if (colorSet(fillColor))
        HPDF_Page_SetRGBFill(page_, fillColor[0], fillColor[1], fillColor[2]);
    if (colorSet(strokeColor))
        HPDF_Page_SetRGBStroke(page_, strokeColor[0], strokeColor[1], strokeColor[2]);
}

// The path has to be ended even when nothing is painted, because libharu refuses text and other
// page operations while a path is open.
void PdfCanvas::paintPath() {
    const bool fill = colorSet(fillColor), stroke = colorSet(strokeColor);
    if (fill && stroke)
        HPDF_Page_FillStroke(page_);
    else if (fill)
        HPDF_Page_Fill(page_);
    else if (stroke)
        HPDF_Page_Stroke(page_);
    else
        HPDF_Page_EndPath(page_);
}

void PdfCanvas::drawCircle(float x, float y, float radius) {
    if (!page_)
        return;
    setPathColors();
    HPDF_Page_Circle(page_, originX_ + x, originY_ + y, radius);
    paintPath();
}

// Angles are in degrees, clockwise from straight up: 0 lies above the centre and 90 to its right.
// That is why the start point takes the sine for x and the cosine for y.
void PdfCanvas::drawPie(float x, float y, float radius, float angle1, float angle2) {
    if (!page_)
        return;
    const float cx = originX_ + x, cy = originY_ + y;
    const double a = angle1 * M_PI / 180.0;
    setPathColors();
    HPDF_Page_MoveTo(page_, cx, cy);
    // The edge out to the arc's start: libharu's arc may begin a subpath of its own there.
    HPDF_Page_LineTo(page_, cx + radius * static_cast<float>(std::sin(a)),
                     cy + radius * static_cast<float>(std::cos(a)));
    HPDF_Page_Arc(page_, cx, cy, radius, angle1, angle2);
    // Returning to the centre gives the wedge its second straight side, so an outline runs around
    // the whole slice.
    HPDF_Page_LineTo(page_, cx, cy);
    paintPath();
}

// The angle is in radians, unlike the degrees of drawPie, and turns counterclockwise; a and b are
// the half axes. With a quarter turn the a axis points straight up.
void PdfCanvas::drawEllipse(float x, float y, float a, float b, float angle) {
    if (!page_)
        return;
    const float c = std::cos(angle), s = std::sin(angle);
    setPathColors();
    // The ellipse is drawn axis-aligned in a turned coordinate system; the outline width is
    // not affected because the turn has no scale.
    HPDF_Page_GSave(page_);
    // The matrix turns first and then moves the origin to the centre, which is why the ellipse
    // itself is drawn at 0, 0. It stays in force until the restore below; without that, everything
    // drawn later on the page would be turned too.
    HPDF_Page_Concat(page_, c, s, -s, c, originX_ + x, originY_ + y);
    HPDF_Page_Ellipse(page_, 0, 0, a, b);
    paintPath();
    HPDF_Page_GRestore(page_);
}

void PdfCanvas::drawRectangle(float x, float y, float width, float height) {
    if (!page_)
        return;
    setPathColors();
    HPDF_Page_Rectangle(page_, originX_ + x, originY_ + y, width, height);
    paintPath();
}

void PdfCanvas::drawLine(float x0, float y0, float x1, float y1) {
    // A line has no interior, so without a stroke colour there is nothing to paint and no path is
    // begun.
    if (!page_ || !colorSet(strokeColor))
        return;
    HPDF_Page_SetRGBStroke(page_, strokeColor[0], strokeColor[1], strokeColor[2]);
    HPDF_Page_MoveTo(page_, originX_ + x0, originY_ + y0);
    HPDF_Page_LineTo(page_, originX_ + x1, originY_ + y1);
    HPDF_Page_Stroke(page_);
}

void PdfCanvas::drawImage(float x, float y, float width, float height, HPDF_Image image) {
    if (!page_ || !image)
        return;
    HPDF_Page_DrawImage(page_, image, originX_ + x, originY_ + y, width, height);
}

// libharu calls this with the pointer given to HPDF_New. The flag is set during a save as well;
// only the message is held back then.
void HPDF_STDCALL PdfReport::onError(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
    PdfReport* report = static_cast<PdfReport*>(data);
    // A save's failure is one of writing the file, which the caller names with its cause.
    if (!report->saving_)
        std::cout << "ERROR: error_no=" << error << ", detail_no=" << detail << std::endl;
    report->failed_ = true;
}

PdfReport::PdfReport() {
    // The document keeps this object's address for its error callback, so the report must stay
    // where it is for as long as the document exists.
    doc_ = HPDF_New(&PdfReport::onError, this);
    if (!doc_) {
        failed_ = true;
        return;
    }
    HPDF_SetCompressionMode(doc_, HPDF_COMP_ALL);
}

// Freeing the document also frees its pages, fonts and images, so handles and canvases obtained
// from the report must not be used afterwards.
PdfReport::~PdfReport() {
    if (doc_)
        HPDF_Free(doc_);
}

HPDF_Font PdfReport::font(const char* name) {
    if (failed_)
        return nullptr;
    return HPDF_GetFont(doc_, name, nullptr);
}

// Slot 0 is used by drawText, slot 1 by ordinary table rows and slot 2 by bold ones.
void PdfReport::setFont(HPDF_Font font, float size) {
    fonts_[0] = font;
    fontSizes_[0] = size;
}

void PdfReport::setSecondaryFont(HPDF_Font font, float size) {
    fonts_[1] = font;
    fontSizes_[1] = size;
}

void PdfReport::setTertiaryFont(HPDF_Font font, float size) {
    fonts_[2] = font;
    fontSizes_[2] = size;
}

// Takes effect with the next page added; the current one keeps its orientation.
void PdfReport::setLandscape(bool landscape) {
    landscape_ = landscape;
}

void PdfReport::setMargins(float left, float right, float top, float bottom) {
    left_ = left;
    right_ = right;
    top_ = top;
    bottom_ = bottom;
}

void PdfReport::setAlignment(int alignment) {
    alignment_ = alignment;
}

void PdfReport::addPage() {
    if (failed_)
        return;
    page_ = HPDF_AddPage(doc_);
    if (!page_)
        return;
    HPDF_Page_SetSize(page_, HPDF_PAGE_SIZE_A4, landscape_ ? HPDF_PAGE_LANDSCAPE : HPDF_PAGE_PORTRAIT);
    ++pageCount_;
    // PDF coordinates grow upwards, so the cursor starts high and falls. A page 842 high with a
    // top margin of 50 starts at 792.
    cursor_ = HPDF_Page_GetHeight(page_) - top_;
}

// Creates the first page on demand, so a report can be filled without calling addPage first. The
// result is null when no page could be made.
HPDF_Page PdfReport::currentPage() {
    if (!page_)
        addPage();
    return page_;
}

// May carry the cursor below the bottom margin; the next request for space then turns the page.
void PdfReport::skip(float height) {
    if (currentPage())
        cursor_ -= height;
}

void PdfReport::pageBreak() {
    const HPDF_Page page = currentPage();
    // A page whose cursor is still at the top is kept, which avoids blank pages. The exact
    // comparison works because addPage computes the start position with the same expression.
    if (page && cursor_ != HPDF_Page_GetHeight(page) - top_)
        addPage();
}

void PdfReport::requestSpace(float height) {
    // With the cursor at 100 and a bottom margin of 40 there are 60 left: a block of 60 stays, one
    // of 61 moves on. A block taller than a whole page is placed on a fresh page and runs over the
    // margin, since pageBreak does not leave an unused page.
    if (currentPage() && cursor_ - bottom_ < height)
        pageBreak();
}

float PdfReport::fullPageHeight() {
    const HPDF_Page page = currentPage();
    return page ? HPDF_Page_GetHeight(page) - top_ - bottom_ : 0.0f;
}

// Covers the whole page from its lower left corner, margins included, and leaves the cursor alone.
PdfCanvas PdfReport::pageCanvas() {
    const HPDF_Page page = currentPage();
    if (failed_ || !page)
        return PdfCanvas();
    return PdfCanvas(doc_, page, 0.0f, 0.0f, HPDF_Page_GetWidth(page), HPDF_Page_GetHeight(page));
}

float PdfReport::pageWidth() {
    const HPDF_Page page = currentPage();
    return page ? HPDF_Page_GetWidth(page) : 0.0f;
}

float PdfReport::pageHeight() {
    const HPDF_Page page = currentPage();
    return page ? HPDF_Page_GetHeight(page) : 0.0f;
}

// Alignment 1 is left, 2 is right and any other value centres between the margins. On a page 595
// wide with margins 50 and 45, a block of 200 starts at 50, 350 or 200.
float PdfReport::blockLeft(float width) {
    const float page = pageWidth();
    if (alignment_ == 1)
        return left_;
    if (alignment_ == 2)
        return page - right_ - width;
    return left_ + 0.5f * (page - left_ - right_ - width);
}

std::unique_ptr<PdfCanvas> PdfReport::allocateBlock(float width, float height) {
    // Has to come first: it may replace both the page and the cursor that the lines below use.
    requestSpace(height);
    if (failed_ || !page_)
        return nullptr;
    const float x = blockLeft(width);
    // The cursor is the block's upper edge before this step and its lower edge after it, which is
    // what the canvas needs as its origin.
    cursor_ -= height;
    return std::make_unique<PdfCanvas>(doc_, page_, x, cursor_, width, height);
}

HPDF_Image PdfReport::loadImage(const image<unsigned char>& rgb) {
    if (failed_ || rgb.channels != 3 || rgb.width == 0 || rgb.height == 0)
        return nullptr;
    const uint64_t rowBytes = rgb.width * 3;
    // Rows are copied one by one because libharu expects them to follow each other without gaps.
    // It copies the pixels while loading, so this buffer may go when the method returns.
    std::vector<unsigned char> packed(rowBytes * rgb.height);
    for (uint64_t r = 0; r < rgb.height; ++r)
        std::copy(rgb.row(r), rgb.row(r) + rowBytes,
                  packed.begin() + static_cast<std::ptrdiff_t>(r * rowBytes));
    return HPDF_LoadRawImageFromMem(doc_, packed.data(), static_cast<HPDF_UINT>(rgb.width),
                                    static_cast<HPDF_UINT>(rgb.height), HPDF_CS_DEVICE_RGB, 8);
}

void PdfReport::drawImage(float width, float height, HPDF_Image image) {
    // The space is used up even when the image is null; the canvas then draws nothing in it.
    if (auto canvas = allocateBlock(width, height))
        canvas->drawImage(0, 0, width, height, image);
}

float PdfReport::textWidth(HPDF_Font font, float size, const std::string& text) const {
    if (!font || text.empty())
        return 0.0f;
    const HPDF_TextWidth w = HPDF_Font_TextWidth(font, reinterpret_cast<const HPDF_BYTE*>(text.data()),
                                                 static_cast<HPDF_UINT>(text.size()));
    // libharu gives widths in thousandths of the font size: 2500 at size 12 is 30 points.
    return static_cast<float>(w.width) * size / 1000.0f;
}

void PdfReport::drawText(const std::string& text) {
    const float size = fontSizes_[0];
    requestSpace(1.5f * size);
    if (failed_ || !page_)
        return;
    const float width = textWidth(fonts_[0], size, text);
    // The baseline lies one font size below the cursor, and the remaining half of the line leaves
    // room for descenders and spacing. At size 10 and cursor 700 the text sits at 690 and the
    // cursor ends at 685. Long text is not wrapped.
    PdfCanvas canvas(doc_, page_, blockLeft(width), cursor_ - size, width, size);
    canvas.setFont(fonts_[0], size);
    canvas.drawText(0, 0, text);
    cursor_ -= 1.5f * size;
}

void PdfReport::drawTable(const std::vector<PdfTableRow>& rows) {
    if (rows.empty() || failed_)
        return;
    // The longest row decides the number of columns; shorter rows get empty boxes for the rest.
    std::size_t columns = 0;
    for (const PdfTableRow& row : rows)
        columns = std::max(columns, row.cells.size());
    // All rows are measured before any is drawn, so columns line up across pages and every row has
    // the height the largest font in use needs.
    std::vector<float> widths(columns, 0.0f);
    float rowHeight = 0.0f;
    for (const PdfTableRow& row : rows) {
        const int f = row.bold ? 2 : 1;
        rowHeight = std::max(rowHeight, 1.6f * fontSizes_[f]);
        for (std::size_t c = 0; c < row.cells.size(); ++c)
            widths[c] = std::max(widths[c], textWidth(fonts_[f], fontSizes_[f], row.cells[c]));
    }
    float total = 0.0f;
    // Adds 10 to each column, which becomes the 5 on either side of the cell text, and sums the
    // widened columns in the same step.
    for (float& w : widths)
        total += (w += 10.0f);

    // Draws one row at the cursor and returns false when the document has failed, which ends the
    // table.
    auto drawRow = [&](const PdfTableRow& row) {
        requestSpace(rowHeight);
        if (failed_ || !page_)
            return false;
        const int f = row.bold ? 2 : 1;
        PdfCanvas canvas(doc_, page_, blockLeft(total), cursor_ - rowHeight, total, rowHeight);
        canvas.setStrokeColor(0, 0, 0);
        canvas.setFont(fonts_[f], fontSizes_[f]);
        float x = 0.0f;
        // The text baseline is set a little below the middle of the cell so that the letters look
        // centred: at size 10 in a row 16 high it lies 4.5 above the lower line.
        for (std::size_t c = 0; c < columns; ++c) {
            canvas.drawRectangle(x, 0, widths[c], rowHeight);
            if (c < row.cells.size())
                canvas.drawText(x + 5.0f, 0.5f * rowHeight - 0.35f * fontSizes_[f], row.cells[c]);
            x += widths[c];
        }
        cursor_ -= rowHeight;
        return true;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A row that starts a new page is preceded there by the header row again.
        if (i > 0 && currentPage() && cursor_ - bottom_ < rowHeight) {
            // The page is turned here rather than by requestSpace inside drawRow, which would
            // start the new page without the header. Row 0 is left out of the check because it is
            // the header.
            pageBreak();
            if (!drawRow(rows[0]))
                return;
        }
        if (!drawRow(rows[i]))
            return;
    }
}

bool PdfReport::save(const std::string& path) {
    // Cleared first, so a false result with writeFailed_ unset means the document was already
    // broken and no writing was tried.
    writeFailed_ = false;
    writeError_ = 0;
    if (failed_ || !doc_)
        return false;
    // Writing beside the target and renaming at the end leaves an existing file at path untouched
    // until the new one is complete.
    const std::string temporary = path + ".part";
    // Cleared so that an error left over from an earlier call is not reported as the cause of this
    // one.
    errno = 0;
    saving_ = true;
    const bool written = HPDF_SaveToFile(doc_, temporary.c_str()) == HPDF_OK && !failed_;
    saving_ = false;
    if (!written) {
        writeFailed_ = true;
        // Read before the removal below, which may set errno itself.
        writeError_ = errno;
        std::remove(temporary.c_str());
        return false;
    }
    std::error_code error;
    // The error-code overload reports failure without throwing, so the temporary file can still be
    // removed.
    std::filesystem::rename(temporary, path, error);
    if (error) {
        writeFailed_ = true;
        writeError_ = error.value();
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
