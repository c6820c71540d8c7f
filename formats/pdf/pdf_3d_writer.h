// The 3D PDF document: one A4 landscape page whose 3D annotation shows a U3D scene under the
// preset view "model_view", with an optional comment line in the bottom-right corner whose
// product names are web links. Built on libharu directly.
#pragma once

#include <hpdf.h>

#include <string>
#include <vector>

#include "document/tie_points/viewpoint.h"

namespace pdf3d {

// The web address both product links point to.
extern const char* const kMakerAddress;

// A piece of the comment; target is empty for plain text.
struct CommentSegment {
    std::string text;
    std::string target;
    bool operator==(const CommentSegment& other) const {
        return text == other.text && target == other.target;
    }
};

// The comment in text order, each product name (the first of the link table that occurs, at its
// first occurrence, then the text around it split again) a segment of its own with its target.
std::vector<CommentSegment> splitComment(const std::string& text);

// The view's camera: rows (-r00, r01, -r02, cx), (-r10, r11, -r12, cy), (-r20, r21, -r22, cz)
// with c = coo + d (r02, r12, r22), d the viewpoint's focus distance.
void cameraMatrix(const Viewpoint& viewpoint, float rows[12], float& distance);

// Sets the view's "MS" to "M", "C2W" to the matrix column by column and "CO" to |distance|
// (1e-18 for 0). HPDF_INVALID_U3D_DATA without a view; otherwise HPDF_OK or libharu's error.
HPDF_STATUS setViewCameraMatrix(HPDF_Dict view, const float rows[12], float distance);

}  // namespace pdf3d

// Wraps the U3D file in a PDF at outputPath; the two paths may be the same, since the U3D file
// is read whole before the PDF is written. The PDF goes to a file beside the output that is
// renamed into place, so a failure leaves an earlier file at the output path as it was. Every
// libharu error prints "ERROR: error_no=N, detail_no=M" once on standard output and ends the
// call with false. Each call keeps its own error state, so calls on several threads are
// independent.
bool write3dPdf(const std::string& outputPath, const std::string& u3dPath, const Viewpoint& viewpoint,
                const std::string& comment);
