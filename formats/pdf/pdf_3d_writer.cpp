/*
 * Turns a U3D scene file into a PDF with libharu. write3dPdf opens the document, draws the comment
 * line with its links, attaches the 3D annotation, saves under a temporary name and renames the
 * result. libharu reports errors through onError, which records them in the ErrorState given to
 * HPDF_New; the helpers receive the same state and test it between steps, because libharu's calls
 * still return after an error. The camera goes from the viewpoint through cameraMatrix, row by
 * row, to setViewCameraMatrix, which stores it column by column.
 */
#include "formats/pdf/pdf_3d_writer.h"

#include <hpdf_doc.h>
#include <hpdf_objects.h>
#include <hpdf_u3d.h>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace pdf3d {

const char* const kMakerAddress = "https://www.velmoro.com/";

namespace {

const char* const kLinkTexts[] = {"Velmoro Lumakorde", "Velmoro Ravelstone"};

// Cuts at the first table entry found and recurses on the text on both sides; appending left part,
// link, right part keeps text order. In "Velmoro Ravelstone and Velmoro Lumakorde" the second
// product is found first, at 23, and the left part then yields its own link and " and ". Each
// recursion gets a shorter text, so it ends.
void splitInto(const std::string& text, std::vector<CommentSegment>& out) {
    if (text.empty())
        return;
    for (const char* link : kLinkTexts) {
        const size_t at = text.find(link);
        if (at == std::string::npos)
            continue;
        const size_t length = std::char_traits<char>::length(link);
        splitInto(text.substr(0, at), out);
        out.push_back({link, kMakerAddress});
        splitInto(text.substr(at + length), out);
        return;
    }
    out.push_back({text, std::string()});
}

// The error state of one call: libharu hands it back to the handler as user data.
struct ErrorState {
    bool failed = false;
};

void HPDF_STDCALL onError(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
    auto* state = static_cast<ErrorState*>(data);
    // The call stops at the first error; what libharu raises while unwinding it is not news.
    if (state->failed)
        return;
    state->failed = true;
    std::cout << "ERROR: error_no=" << error << ", detail_no=" << detail << std::endl;
}

struct LinkArea {
    float left, bottom, right, top;
    std::string target;
};

// The comment line ending 10 points from the right edge, 10 above the bottom; links blue,
// underlined and clickable.
void writeComment(HPDF_Page page, HPDF_Font font, float width, const std::string& comment,
                  const ErrorState& state) {
    const std::vector<CommentSegment> segments = splitComment(comment);
    HPDF_Page_SetFontAndSize(page, font, 12);
    HPDF_Page_BeginText(page);
    // Measured whole, after the font is set, since the segments follow each other on one line.
    // Twenty Courier characters of 7.2 points give 144, so on a page 841.89 wide the text starts
    // at 687.89; a comment wider than the page starts left of it.
    const float w = HPDF_Page_TextWidth(page, comment.c_str());
    HPDF_Page_MoveTextPos(page, width - w - 10, 10);
    std::vector<LinkArea> links;
    for (const CommentSegment& segment : segments) {
        if (state.failed)
            return;
        if (!segment.target.empty()) {
            HPDF_Page_SetRGBFill(page, 0, 0, 1);
            // ShowText advances the text position, so the positions before and after it give the
            // link's left and right ends.
            const HPDF_Point p0 = HPDF_Page_GetCurrentTextPos(page);
            HPDF_Page_ShowText(page, segment.text.c_str());
            const HPDF_Point p1 = HPDF_Page_GetCurrentTextPos(page);
            links.push_back({p0.x, p0.y, p1.x, p0.y + 12, segment.target});
        } else {
            HPDF_Page_SetRGBFill(page, 0, 0, 0);
            HPDF_Page_ShowText(page, segment.text.c_str());
        }
    }
    HPDF_Page_EndText(page);
    // The underlines are paths, which PDF does not allow inside a text object, so they wait in
    // links until EndText.
    for (const LinkArea& link : links) {
        if (state.failed)
            return;
        HPDF_Page_SetRGBStroke(page, 0, 0, 1);
        HPDF_Page_SetLineWidth(page, 0.5f);
        HPDF_Page_MoveTo(page, link.left, link.bottom - 1);
        HPDF_Page_LineTo(page, link.right, link.bottom - 1);
        HPDF_Page_Stroke(page);
        // With the baseline at 10 the clickable area runs from 6 to 22, below the 3D annotation,
        // which starts at 30 when there is a comment.
        const HPDF_Rect rect = {link.left - 2, link.bottom - 4, link.right + 2, link.top};
        HPDF_Annotation annotation = HPDF_Page_CreateURILinkAnnot(page, rect, link.target.c_str());
        if (annotation)
            HPDF_LinkAnnot_SetBorderStyle(annotation, 0, 0, 0);
    }
}

// The 3D annotation with its view; false when libharu refused a step.
bool write3dAnnotation(HPDF_Doc pdf, HPDF_Page page, const std::string& u3dPath, const Viewpoint& viewpoint,
                       float width, float height, bool withComment, const ErrorState& state) {
    HPDF_U3D u3d = HPDF_LoadU3DFromFile(pdf, u3dPath.c_str());
    if (!u3d || state.failed)
        return false;
    const HPDF_Rect rect = {10, withComment ? 30.0f : 10.0f, width - 10, height - 10};
    HPDF_Dict view = HPDF_Create3DView(pdf->mmgr, "model_view");
    if (!view || state.failed)
        return false;
    HPDF_3DView_SetBackgroundColor(view, 1, 1, 1);
    HPDF_U3D_Add3DView(u3d, view);
    HPDF_U3D_SetDefault3DView(u3d, "model_view");
    HPDF_3DView_SetLighting(view, "CAD");
    float rows[12];
    float distance = 0;
    cameraMatrix(viewpoint, rows, distance);
    if (state.failed || setViewCameraMatrix(view, rows, distance) != HPDF_OK)
        return false;
    HPDF_3DView_SetPerspectiveProjection(view, static_cast<HPDF_REAL>(viewpoint.fov));
    if (state.failed)
        return false;
    return HPDF_Page_Create3DAnnot(page, rect, u3d) != nullptr && !state.failed;
}

}  // namespace

std::vector<CommentSegment> splitComment(const std::string& text) {
    std::vector<CommentSegment> out;
    splitInto(text, out);
    return out;
}

void cameraMatrix(const Viewpoint& viewpoint, float rows[12], float& distance) {
    // The camera sits d away from coo along the third column of rot, and the negated third column
    // points from it back to coo. Negating the first column as well keeps the matrix a rotation;
    // one sign change alone would mirror the scene.
    const double d = viewpoint.focusDistance();
    const matrix3d& r = viewpoint.rot;
    const double c[3] = {viewpoint.coo.x + d * r(0, 2), viewpoint.coo.y + d * r(1, 2),
                         viewpoint.coo.z + d * r(2, 2)};
    for (int i = 0; i < 3; ++i) {
        rows[4 * i] = static_cast<float>(-r(i, 0));
        rows[4 * i + 1] = static_cast<float>(r(i, 1));
        rows[4 * i + 2] = static_cast<float>(-r(i, 2));
        rows[4 * i + 3] = static_cast<float>(c[i]);
    }
    distance = static_cast<float>(d);
}

HPDF_STATUS setViewCameraMatrix(HPDF_Dict view, const float rows[12], float distance) {
    if (!view)
        return HPDF_INVALID_U3D_DATA;
    // The array belongs to this function until HPDF_Dict_Add takes it, so each failure before that
    // frees it here.
    HPDF_Array matrix = HPDF_Array_New(view->mmgr);
    if (!matrix)
        return HPDF_Error_GetCode(view->error);
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 3; ++row) {
            const HPDF_STATUS status = HPDF_Array_AddReal(matrix, rows[4 * row + column]);
            if (status != HPDF_OK) {
                HPDF_Array_Free(matrix);
                return status;
            }
        }
    HPDF_STATUS status = HPDF_Dict_AddName(view, "MS", "M");
    if (status != HPDF_OK) {
        HPDF_Array_Free(matrix);
        return status;
    }
    status = HPDF_Dict_Add(view, "C2W", matrix);  // owns the array from here, also on failure
    if (status != HPDF_OK)
        return status;
    const float orbit = distance == 0 ? 1e-18f : std::fabs(distance);
    return HPDF_Dict_AddReal(view, "CO", orbit);
}

}  // namespace pdf3d

bool write3dPdf(const std::string& outputPath, const std::string& u3dPath, const Viewpoint& viewpoint,
                const std::string& comment) {
    // libharu keeps a pointer to state, so it has to outlive pdf, which HPDF_Free releases below.
    pdf3d::ErrorState state;
    HPDF_Doc pdf = HPDF_New(&pdf3d::onError, &state);
    if (!pdf)
        return false;
    const std::string partPath = outputPath + ".part";
    bool ok = false;
    // Runs once; a break from a failed step leads to the common cleanup.
    do {
        HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
        HPDF_Font font = HPDF_GetFont(pdf, "Courier", nullptr);
        HPDF_Page page = HPDF_AddPage(pdf);
        if (state.failed || !font || !page)
            break;
        HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_LANDSCAPE);
        const float width = HPDF_Page_GetWidth(page);
        const float height = HPDF_Page_GetHeight(page);
        if (!comment.empty())
            pdf3d::writeComment(page, font, width, comment, state);
        if (state.failed ||
            !pdf3d::write3dAnnotation(pdf, page, u3dPath, viewpoint, width, height, !comment.empty(), state))
            break;
        if (HPDF_SaveToFile(pdf, partPath.c_str()) != HPDF_OK || state.failed)
            break;
        ok = std::rename(partPath.c_str(), outputPath.c_str()) == 0;
    } while (false);
    HPDF_Free(pdf);
    // A failure before the save leaves no part file, so the result of remove is ignored.
    if (!ok)
        std::remove(partPath.c_str());
    return ok;
}
