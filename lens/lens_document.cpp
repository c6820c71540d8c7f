/*
 * Keeps the document's groups, photos and report consistent and does the arithmetic over them,
 * touching no file. A group stores only its photos; its size, focal length, layer and label are
 * worked out from them on each call, so adding or removing a photo can change what findGroup
 * matches. Methods that emit a signal do so after altering the data, so slots see the new state.
 * Records must be in ascending focal length, so sort comes before calibrationAt.
 */
#include "lens/lens_document.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

#include "foundation/image_properties.h"

namespace lens {

sigslot::signal<> documentReset;
sigslot::signal<> documentChanged;

namespace {

int intProperty(const ImageProperties& meta, int32_t key) {
    return imageProperty(meta, key, TypedValue()).toInt();
}

// Common value of every photo, or `none` for an empty group or a mismatch.
template <class Value, class Get>
Value common(const std::vector<LensPhotoPtr>& photos, Value none, Get get) {
    if (photos.empty())
        return none;
    // The first photo is compared with itself too, so a NaN gives `none` even for a single photo.
    const Value first = get(*photos.front());
    for (const LensPhotoPtr& photo : photos)
        if (!(get(*photo) == first))
            return none;
    return first;
}

}  // namespace

int LensPhoto::width() const {
    return intProperty(meta, kWidthKey);
}

int LensPhoto::height() const {
    return intProperty(meta, kHeightKey);
}

std::string LensPhoto::fileName() const {
    std::string text = path;
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

int LensGroup::width() const {
    return common(photos, 0, [](const LensPhoto& p) { return p.width(); });
}

int LensGroup::height() const {
    return common(photos, 0, [](const LensPhoto& p) { return p.height(); });
}

double LensGroup::focalLength() const {
    // The 0.0 makes Value a double. With an int 0, a 5.8 would be cut to 5, match no photo and
    // come back as 0.
    return common(photos, 0.0, [](const LensPhoto& p) {
        return imageProperty(p.meta, ImageKey::FocalLength, TypedValue()).toDouble();
    });
}

int LensGroup::layer() const {
    return common(photos, -1, [](const LensPhoto& p) { return int(p.layer); });
}

std::string LensGroup::label() const {
    std::ostringstream text;
    // The classic locale keeps the decimal separator a point whatever the program's global locale;
    // the stream's default six digits turn the widened float 5.80000019 into 5.8.
    text.imbue(std::locale::classic());
    const double focal = focalLength();
    if (focal == 0.0)
        text << "f unknown";
    else
        text << "f " << focal;
    const int sharedLayer = layer();
    if (sharedLayer > 0)
        text << " [" << sharedLayer << "]";
    return text.str();
}

int LensGroup::removeSelected() {
    const std::size_t before = photos.size();
    photos.erase(
        std::remove_if(photos.begin(), photos.end(), [](const LensPhotoPtr& p) { return p->selected != 0; }),
        photos.end());
    return int(before - photos.size());
}

void CalibrationReport::sort() {
    // Records of equal focal length may end up in either order, since std::sort is not stable.
    std::sort(records.begin(), records.end(), [](const CalibrationRecord& a, const CalibrationRecord& b) {
        return a.focalLength < b.focalLength;
    });
}

int CalibrationReport::calibratedCount() const {
    return int(std::count_if(records.begin(), records.end(),
                             [](const CalibrationRecord& record) { return record.calibrated; }));
}

bool CalibrationReport::calibrationAt(double x, Calibration& out) const {
    // Skipped records are left out before a bracket is chosen, so they become neither an end
    // record nor a neighbour.
    std::vector<CalibrationRecord> records;
    for (const CalibrationRecord& record : this->records)
        if (record.calibrated)
            records.push_back(record);
    if (records.empty())
        return false;
    if (records.size() == 1 || x <= records.front().focalLength) {
        out = records.front().value;
        return true;
    }
    if (x >= records.back().focalLength) {
        out = records.back().value;
        return true;
    }
    std::size_t a = 1;
    // Stops at the first record at or above x. With 18, 35 and 55 and x = 40, a ends at 2 and t is
    // (40 - 35) / 20 = 0.25. Since x lies above records[a - 1], the divisor is positive even when
    // two records share a focal length.
    while (a + 1 < records.size() && x > records[a].focalLength)
        ++a;
    const Calibration& lo = records[a - 1].value;
    const Calibration& hi = records[a].value;
    const double t = (x - records[a - 1].focalLength) / (records[a].focalLength - records[a - 1].focalLength);
    // The model and image size are not numbers to blend: they come from the nearer record, and
    // its k4 joins the other coefficients, so that a fisheye report gives a fisheye calibration.
    const Calibration& nearer = t <= 0.5 ? lo : hi;
    out.type = nearer.type;
    out.width = nearer.width;
    out.height = nearer.height;
    out.distortionLimit = nearer.distortionLimit;
    // At a middle record's own focal length t is 1, and this form then returns that record's value
    // exactly.
    auto blend = [t](double u, double v) { return (1.0 - t) * u + t * v; };
    out.fx = blend(lo.fx, hi.fx);
    out.fy = blend(lo.fy, hi.fy);
    out.cx = blend(lo.cx, hi.cx);
    out.cy = blend(lo.cy, hi.cy);
    out.skew = blend(lo.skew, hi.skew);
    out.k1 = blend(lo.k1, hi.k1);
    out.k2 = blend(lo.k2, hi.k2);
    out.k3 = blend(lo.k3, hi.k3);
    out.k4 = blend(lo.k4, hi.k4);
    out.p1 = blend(lo.p1, hi.p1);
    out.p2 = blend(lo.p2, hi.p2);
    return true;
}

void LensDocument::clear() {
    groups.clear();
    report.reset();
    seenPath_.clear();
    documentReset();
}

LensGroupPtr LensDocument::addGroup() {
    groups.push_back(std::make_shared<LensGroup>());
    // Slots run before groups.back() is read below, so they must leave the group list as it is.
    documentChanged();
    return groups.back();
}

LensGroupPtr LensDocument::findGroup(double focalLength, int layer) const {
    // An empty group matches 0.0 and -1, and a group of mixed focal lengths matches 0.0 just as an
    // unknown one does.
    for (const LensGroupPtr& group : groups)
        if (group->focalLength() == focalLength && group->layer() == layer)
            return group;
    return nullptr;
}

bool LensDocument::removeSelectedPhotos() {
    int removed = 0;
    for (const LensGroupPtr& group : groups)
        removed += group->removeSelected();
    // Runs after the photos are gone, so groups emptied just now are dropped with them. A group
    // that was empty before counts as well, so the result can be true with no photo selected.
    removed += removeEmptyGroups();
    if (removed == 0)
        return false;
    documentChanged();
    return true;
}

int LensDocument::removeEmptyGroups() {
    const std::size_t before = groups.size();
    groups.erase(
        std::remove_if(groups.begin(), groups.end(), [](const LensGroupPtr& g) { return g->photos.empty(); }),
        groups.end());
    return int(before - groups.size());
}

void LensDocument::setReport(const CalibrationReportPtr& newReport) {
    report = newReport;
    documentChanged();
}

void ReprojectionErrors::add(const Transform4& pose, const Calibration& calibration,
                             const std::vector<LensCorner>& corners) {
    // The camera centre and its axes in board coordinates: the translation column over the last
    // element, the rotation columns at unit length.
    const double w = pose[15];
    const double centre[3] = {pose[3] / w, pose[7] / w, pose[11] / w};
    double axes[3][3];
    for (int c = 0; c < 3; ++c) {
        const double length = std::sqrt(pose[std::size_t(c)] * pose[std::size_t(c)] +
                                        pose[std::size_t(4 + c)] * pose[std::size_t(4 + c)] +
                                        pose[std::size_t(8 + c)] * pose[std::size_t(8 + c)]);
        for (int r = 0; r < 3; ++r)
            axes[r][c] = length == 0 ? 0.0 : pose[std::size_t(4 * r + c)] / length;
    }
    for (const LensCorner& corner : corners) {
        if (!corner.valid)
            continue;
        // Inverts the pose: the offset from the camera centre is projected on each axis, which
        // equals the transposed rotation times d and holds only while the axes are perpendicular.
        const double d[3] = {corner.obj.x - centre[0], corner.obj.y - centre[1], corner.obj.z - centre[2]};
        vector3d camera;
        for (int r = 0; r < 3; ++r)
            camera[r] = axes[0][r] * d[0] + axes[1][r] * d[1] + axes[2][r] * d[2];
        const ImagePoint p = calibration.project(camera);
        const double square =
            (p.u - corner.img.x) * (p.u - corner.img.x) + (p.v - corner.img.y) * (p.v - corner.img.y);
        // The first corner must replace the initial 0, which no square could undercut; the maximum
        // can start at 0.
        minimumSquare_ = count_ == 0 ? square : std::min(minimumSquare_, square);
        maximumSquare_ = std::max(maximumSquare_, square);
        sum_ += std::sqrt(square);
        sumSquares_ += square;
        ++count_;
    }
}

double ReprojectionErrors::minimum() const {
    return std::sqrt(minimumSquare_);
}

double ReprojectionErrors::maximum() const {
    return std::sqrt(maximumSquare_);
}

double ReprojectionErrors::mean() const {
    return count_ ? sum_ / double(count_) : 0.0;
}

// Distances 3 and 4 give a mean of 3.5 but an rms of sqrt(12.5), about 3.54.
double ReprojectionErrors::rms() const {
    return count_ ? std::sqrt(sumSquares_ / double(count_)) : 0.0;
}

}  // namespace lens
