/*
 * Carries a calibration from options dialog to document in two stages: run computes into the
 * command's own maps, and apply copies the maps into the photos and a new report. Within run,
 * detectCorners fills photoFits and noBoards, and fitGroup reads the corners back, adds poses and
 * inlier flags, and stores the group's calibration in groupResults. The document is untouched
 * until apply, so a cancelled or failed run leaves it as it was. The maps are keyed by the
 * addresses of photos and groups, which must therefore stay alive and in place from run to apply.
 * Refusals gather along the way and are shown only when no group was calibrated.
 */
#include "lens/gui/commands/cmd_calibrate.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include <QDialog>
#include <QSettings>

#include "foundation/image.h"
#include "foundation/image_properties.h"
#include "foundation/utf8.h"
#include "lens/calibration/calibration_solver.h"
#include "lens/calibration/chessboard_corners.h"
#include "lens/gui/dialogs/calibrate_dialog.h"
#include "lens/gui/lens_ui.h"
#include "lens/scene.h"
#include "numerics/matrix.h"
#include "numerics/rotation.h"

namespace lens {

// A plain false from the operation passes through without a box; only an exception produces one.
// The handlers merely pick a literal, and the box opens after they end, when the operation's stack
// is already unwound and the exception is gone. The catch-all has to stay last, since it would
// otherwise take the cases named above it.
bool runGuarded(QWidget* parent, const std::function<bool()>& operation) {
    const char* text = nullptr;
    try {
        return operation();
    } catch (const aborted&) {
        text = "Aborted by user";
    } catch (const std::bad_alloc&) {
        text = "Not enough memory";
    } catch (const opencl_not_found&) {
        text = "OpenCL not supported";
    } catch (...) {
        text = "Unexpected error";
    }
    showWarning(parent, QString::fromUtf8(text), QMessageBox::Ok);
    return false;
}

namespace {

// Ties an option to its settings key through a pointer to member, so reading and writing walk the
// same table and cannot disagree on a key.
struct FlagSetting {
    bool CmdCalibrate::*field;
    const char* key;
};

// The keys are what earlier sessions stored under: changing one makes the stored choice
// unreachable, and the option falls back to its default in the class.
const FlagSetting kFlagSettings[] = {
    {&CmdCalibrate::fitF, "main/calib_fit_f"},           {&CmdCalibrate::fitCxCy, "main/calib_fit_cxcy"},
    {&CmdCalibrate::fitK1K2K3, "main/calib_fit_k1k2k3"}, {&CmdCalibrate::fitAspect, "main/calib_fit_aspect"},
    {&CmdCalibrate::fitSkew, "main/calib_fit_skew"},     {&CmdCalibrate::fitP1P2, "main/calib_fit_p1p2"},
    {&CmdCalibrate::fitK4, "main/calib_fit_k4"},
};
const char* const kBorderKey = "main/calib_frame_border";
const char* const kCameraTypeKey = "main/calib_camera_type";

// The standard error fields; type, size and distortion limit are no parameters.
double Calibration::*const kParameters[] = {&Calibration::fx, &Calibration::fy,   &Calibration::cx,
                                            &Calibration::cy, &Calibration::skew, &Calibration::k1,
                                            &Calibration::k2, &Calibration::k3,   &Calibration::k4,
                                            &Calibration::p1, &Calibration::p2};

// Start value of a group's calibration and of its errors. A group that is skipped while another
// succeeds reaches the report and its photos with these values, size 0 x 0 included.
Calibration emptyCalibration() {
    Calibration c;
    c.type = Calibration::Frame;
    c.width = c.height = 0;
    c.distortionLimit = 1e9;
    return c;
}

// [I | -Rᵀt] · [Rᵀ | 0]: the camera centre and axes in board coordinates.
Transform4 cameraToBoard(const double rotation[3], const double translation[3]) {
    // The solver's pose takes board points to the camera as x = R·X + t; the inverse is X = Rᵀ·x -
    // Rᵀ·t. With no rotation and t = (0, 0, 5), the last column becomes (0, 0, -5): the camera
    // centre lies five board cells from the board's plane.
    matrix3<double> R;
    angleAxisToRotation(rotation, R, nullptr);
    matrix4<double> shift, turn;
    for (int i = 0; i < 4; ++i)
        shift(i, i) = 1.0;
    for (int r = 0; r < 3; ++r) {
        // R is indexed (row, column), so running over its first index with r fixed multiplies by
        // the transpose.
        shift(r, 3) = -(R(0, r) * translation[0] + R(1, r) * translation[1] + R(2, r) * translation[2]);
        for (int c = 0; c < 3; ++c)
            turn(r, c) = R(c, r);
    }
    turn(3, 3) = 1.0;
    const matrix4<double> pose = multiplyMatrix4x4(shift, turn);
    Transform4 out;
    for (int i = 0; i < 16; ++i)
        out[std::size_t(i)] = pose[i];
    return out;
}

std::string sizeText(const LensPhoto& photo) {
    return std::to_string(photo.width()) + "x" + std::to_string(photo.height());
}

// Why a photo's pixels could not be had: the loader says only that they could not.
std::string unreadable(const LensPhoto& photo) {
    // Asked only after loading has failed: a file that opens now must have failed on its contents,
    // so the two answers separate a path or permission problem from a damaged file.
    if (!utf8::ifstream(photo.path.c_str(), std::ios::binary))
        return "the file cannot be opened";
    return "the file cannot be decoded (damaged or cut short)";
}

}  // namespace

namespace {

// The camera a photo's properties name ("Make Model"), or "no camera named".
std::string cameraOf(const LensPhoto& photo) {
    std::string name;
    for (const int32_t key : {int32_t(ImageKey::Make), int32_t(ImageKey::Model)}) {
        const std::string part = imageProperty(photo.meta, key, TypedValue()).toString();
        // A part already contained in the text is not added again, so equal make and model give
        // the name once, and an empty part leaves no stray space.
        if (!part.empty() && name.find(part) == std::string::npos)
            name += (name.empty() ? "" : " ") + part;
    }
    return name.empty() ? "no camera named" : name;
}

}  // namespace

// Compares each photo with the first and stops at the first mismatch. Photos that name no camera
// count as one camera of their own: a group made up of them passes, while a mix of named and
// unnamed photos is refused.
std::string CmdCalibrate::differentCameras(const LensGroup& group) {
    const LensPhoto& first = *group.photos.front();
    const std::string camera = cameraOf(first);
    for (const LensPhotoPtr& photo : group.photos)
        if (cameraOf(*photo) != camera)
            return "cannot calibrate photos of different cameras as one: the group's first photo " +
                   first.fileName() + " is of " + camera + ", " + photo->fileName() + " of " +
                   cameraOf(*photo);
    return {};
}

std::string CmdCalibrate::differentSizes(const LensGroup& group) {
    // Sizes as the Photos pane shows them, so that the photos are found there and removed.
    const LensPhoto& first = *group.photos.front();
    std::string line = "cannot calibrate different image sizes: the group's first photo " + first.fileName() +
                       " is " + sizeText(first) + ";";
    // others counts each photo of a deviating size, named only those written out; their difference
    // is what the closing words report.
    std::size_t named = 0, others = 0;
    for (const LensPhotoPtr& photo : group.photos) {
        if (photo->width() == first.width() && photo->height() == first.height())
            continue;
        ++others;
        // The count above comes before this test, so photos past the limit are still counted. With
        // 13 deviating photos, 10 are named and the line ends with 3 more; with 11 it takes the
        // singular form.
        if (named == kMostNamedPhotos)
            continue;
        line += (named++ ? ", " : " ") + photo->fileName() + " is " + sizeText(*photo);
    }
    if (others == named + 1)
        line += " and 1 more photo is of another size";
    else if (others > named)
        line += " and " + std::to_string(others - named) + " more photos are of other sizes";
    return line;
}

CmdCalibrate::GroupResult::GroupResult() : calibration(emptyCalibration()), errors(emptyCalibration()) {}

CmdCalibrate::CmdCalibrate(Scene& scene, QWidget* parent)
    : scene_(scene), document_(scene.document()), parent_(parent) {}

void CmdCalibrate::readSettings() {
    QSettings settings;
    // The field's present value is the fallback, so a key never stored leaves the default from the
    // class in force.
    for (const FlagSetting& flag : kFlagSettings)
        this->*flag.field = settings.value(QString::fromUtf8(flag.key), this->*flag.field).toBool();
    frameBorder = settings.value(QString::fromUtf8(kBorderKey), frameBorder).toInt();
    // The model chosen last time; a value that names none is the default's.
    const int type = settings.value(QString::fromUtf8(kCameraTypeKey), cameraType).toInt();
    if (type == Calibration::Frame || type == Calibration::Fisheye)
        cameraType = type;
}

void CmdCalibrate::writeSettings() const {
    QSettings settings;
    for (const FlagSetting& flag : kFlagSettings)
        settings.setValue(QString::fromUtf8(flag.key), this->*flag.field);
    settings.setValue(QString::fromUtf8(kBorderKey), frameBorder);
    settings.setValue(QString::fromUtf8(kCameraTypeKey), cameraType);
}

bool CmdCalibrate::execute() {
    if (!scene_.isIdle() || document_.groups.empty())
        return false;
    // Settings are read before the dialog is built on this command, so it opens with the last
    // accepted choices. They are written only after acceptance, which means a rejected dialog
    // stores nothing, and before the run, so the choices survive a run that fails or is cancelled.
    readSettings();
    CalibrateDialog dialog(*this, parent_);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    writeSettings();
    // The run only fills the command's maps on the worker; apply changes the document back on this
    // thread, after the worker is done.
    if (scene_.run([this](ProgressCallback* progress) { return run(progress); }))
        return apply();
    showRefusal(parent_, QStringLiteral("Can't calibrate photos"), refusals);
    return false;
}

// A null group marks a reason that concerns the whole run and so never gets a label.
void CmdCalibrate::refuse(const LensGroup* group, const std::string& line) {
    std::cout << line << std::endl;
    // Among several groups the box says whose reason it is; the Output pane has the order.
    refusals.push_back(group && document_.groups.size() > 1 ? group->label() + ": " + line : line);
}

bool CmdCalibrate::run(ProgressCallback* progress) {
    if (document_.groups.empty()) {
        refuse(nullptr, "no data loaded");
        return false;
    }
    progress->status("Calibrating lens...");
    const std::size_t n = document_.groups.size();
    bool anyCalibrated = false;
    for (std::size_t i = 0; i < n; ++i) {
        // Gives each group an equal slice of the bar: with four groups, the second one's 0 to 100
        // percent appears as 25 to 50.
        ProgressCallbackAdaptor adaptor(progress, 100.0 * double(i) / double(n),
                                        100.0 * double(i + 1) / double(n), false);
        // The call stands left of the || on purpose: the other way round, the first success would
        // short-circuit the rest and later groups would never be calibrated.
        anyCalibrated = calibrateGroup(*document_.groups[i], &adaptor) || anyCalibrated;
    }
    // A run that calibrated nothing would write zero records over the document's report, and its
    // results would be zeros: neither is shown.
    if (anyCalibrated)
        printResults();
    return anyCalibrated;
}

bool CmdCalibrate::detectCorners(const LensGroup& group, ProgressCallback* progress) {
    progress->progress(0.0);
    if (group.photos.empty())
        return false;
    const int width = group.photos.front()->width(), height = group.photos.front()->height();
    // Sizes are compared first because the border test and the detection below use the first
    // photo's width and height for the whole group. These group-wide tests come before the loop,
    // so a refused group costs no image loading.
    if (std::any_of(group.photos.begin(), group.photos.end(), [&](const LensPhotoPtr& photo) {
            return photo->width() != width || photo->height() != height;
        })) {
        refuse(&group, differentSizes(group));
        return false;
    }
    // Photos of two cameras fitted as one give a calibration of neither.
    const std::string cameras = differentCameras(group);
    if (!cameras.empty()) {
        refuse(&group, cameras);
        return false;
    }
    if (!borderLeavesPixels(width, height, frameBorder)) {
        refuse(&group, "the frame border of " + std::to_string(frameBorder) + " px leaves no pixel of a " +
                           std::to_string(width) + " × " + std::to_string(height) + " photo");
        return false;
    }
    const std::size_t count = group.photos.size();
    for (std::size_t k = 0; k < count; ++k) {
        progress->progress(100.0 * double(k) / double(count));
        const LensPhoto& photo = *group.photos[k];
        if (photo.width() != width || photo.height() != height) {
            refuse(&group, "images of different size detected");
            break;
        }
        // The entry is emptied before the photo is loaded, so one that fails below keeps no
        // corners from an earlier pass and fitGroup passes over it. Its old reason in noBoards
        // goes for the same purpose.
        PhotoFit& fit = photoFits[&photo];
        fit = PhotoFit();
        noBoards.erase(&photo);
        // Owned by this iteration, so only one decoded photo of the loop is held at a time.
        const std::unique_ptr<::image<unsigned char>> grey = photo.grey();
        // A photo that cannot be had gives no corners, like one without a board, and is named
        // with why; the others are still examined.
        if (!grey) {
            const std::string why = unreadable(photo);
            std::cout << "can't load image " << photo.path << ": " << why << std::endl;
            noBoards[&photo] = "can't load image: " + why;
            continue;
        }
        // The detector gets the decoded buffer together with the recorded width and height; if
        // they disagreed it would read rows and columns the buffer does not have.
        if (grey->width != uint64_t(width) || grey->height != uint64_t(height)) {
            const std::string why = "unexpected image size: its pixels are " + std::to_string(grey->width) +
                                    "x" + std::to_string(grey->height) + ", not " + sizeText(photo);
            std::cout << photo.fileName() << ": " << why << std::endl;
            noBoards[&photo] = why;
            continue;
        }
        std::vector<CornerPoint2> imagePoints;
        std::vector<CornerPoint3> gridPoints;
        std::string noBoard;
        std::vector<SetAsideCorner> setAside;
        // A cancel is heard within the detection too, which takes seconds on a large photo.
        const double percent = 100.0 * double(k) / double(count);
        // The callback reports the same percentage again and again: the bar stands still, but each
        // call is a chance for the progress object to throw aborted and end the detection.
        detectChessboardCorners(
            grey->data, std::ptrdiff_t(grey->stride), width, height, frameBorder, imagePoints, gridPoints,
            nullptr, &noBoard, [progress, percent] { progress->progress(percent); }, &setAside);
        if (imagePoints.empty()) {
            noBoards[&photo] = noBoard;
            std::cout << photo.fileName() << ": no chessboard found: " << noBoard << std::endl;
        }
        // A spoiled corner (a glare spot, a smudge) leaves the board without it, and the user is told.
        for (const SetAsideCorner& corner : setAside)
            std::cout << "corner " << corner.grid.x << "," << corner.grid.y << " of " << photo.fileName()
                      << " set aside: " << corner.why << std::endl;
        // Image and grid points are paired by index. The board is flat, so z is 0, and its
        // coordinates count cells, which makes the translations of the fitted poses cells too.
        for (std::size_t c = 0; c < imagePoints.size(); ++c) {
            fit.imagePoints.push_back({imagePoints[c].x, imagePoints[c].y});
            fit.objectPoints.push_back({gridPoints[c].x, gridPoints[c].y, 0.0});
        }
        // Provisional: each corner counts as kept until the solver's own flags replace these. The
        // vector must stay as long as the two point vectors, as later loops index all three
        // together.
        fit.inliers.assign(imagePoints.size(), 1);
    }
    progress->progress(100.0);
    return true;
}

bool CmdCalibrate::calibrateGroup(const LensGroup& group, ProgressCallback* progress) {
    // The fit is reached only when detection returned true, so fitGroup can rely on a non-empty
    // group of one size.
    return detectCorners(group, progress) && fitGroup(group);
}

bool CmdCalibrate::fitGroup(const LensGroup& group) {
    std::vector<const LensPhoto*> usable;
    for (const LensPhotoPtr& photo : group.photos) {
        const auto fit = photoFits.find(photo.get());
        // Four point pairs are the fewest that determine the mapping of a flat board into an
        // image. Photos with fewer corners stay out of the fit but do not stop it.
        if (fit != photoFits.end() && fit->second.imagePoints.size() >= 4)
            usable.push_back(photo.get());
    }
    if (usable.size() < 3) {
        refuse(&group, "At least 3 photos with properly detected corners are required, calibration skipped");
        return false;
    }
    CalibrationOptions options;
    options.fitF = fitF;
    options.fitCxCy = fitCxCy;
    options.fitK1K2K3 = fitK1K2K3;
    options.fitAspect = fitAspect;
    options.fitSkew = fitSkew;
    options.fitP1P2 = fitP1P2;
    options.fitK4 = fitK4;
    options.width = group.photos.front()->width();
    options.height = group.photos.front()->height();
    options.verbose = 1;
    options.type = cameraType;
    // The solver numbers photos by their place in usable, not in the group. If the second of four
    // photos has no board, index 1 is the group's third photo. The pose and inlier calls below
    // must use the same numbering.
    CalibrationSolver solver(int(usable.size()), options);
    for (std::size_t k = 0; k < usable.size(); ++k) {
        const PhotoFit& fit = photoFits[usable[k]];
        std::vector<CornerPoint2> imagePoints;
        std::vector<CornerPoint3> objectPoints;
        for (std::size_t c = 0; c < fit.imagePoints.size(); ++c) {
            imagePoints.push_back({fit.imagePoints[c].x, fit.imagePoints[c].y});
            objectPoints.push_back({fit.objectPoints[c].x, fit.objectPoints[c].y, fit.objectPoints[c].z});
        }
        solver.setPhoto(int(k), imagePoints, objectPoints);
    }
    // A failed fit leaves no calibration to report: the group keeps its default result.
    if (!solver.solve()) {
        refuse(&group, "calibration failed: " + solver.failure());
        return false;
    }

    // The entry is first made here, after the solver succeeded, so the early returns above leave
    // no half-filled result behind.
    GroupResult& result = groupResults[&group];
    result.calibration = solver.calibration();
    result.errors = solver.variances();
    // The solver hands out variances, while the report and the printout show standard errors: a
    // variance of 0.25 in fx becomes 0.5 pixels.
    for (double Calibration::*field : kParameters)
        result.errors.*field = std::sqrt(result.errors.*field);
    result.calibrated = true;

    // Poses and final inlier flags are stored for the usable photos first, because the error loop
    // below reads both from photoFits.
    for (std::size_t k = 0; k < usable.size(); ++k) {
        PhotoFit& fit = photoFits[usable[k]];
        double rotation[3], translation[3];
        solver.pose(int(k), rotation, translation);
        solver.inliers(int(k), fit.inliers);
        fit.pose = cameraToBoard(rotation, translation);
    }

    ReprojectionErrors errors;
    for (const LensPhoto* photo : usable) {
        const PhotoFit& fit = photoFits[photo];
        std::vector<LensCorner> corners;
        for (std::size_t c = 0; c < fit.imagePoints.size(); ++c) {
            corners.push_back({fit.objectPoints[c], fit.imagePoints[c], fit.inliers[c] != 0});
            // A corner the fit set aside is no longer valid in the photo: the user is told which
            // and how far the fit puts it from where it was found.
            if (!corners.back().valid) {
                // Marked valid in an accumulator of its own, so that the rejected corner is
                // measured at all; holding a single distance, its maximum is that distance, and
                // the group's statistics are not affected.
                ReprojectionErrors alone;
                alone.add(fit.pose, result.calibration, {{fit.objectPoints[c], fit.imagePoints[c], true}});
                std::cout << "corner " << fit.objectPoints[c].x << "," << fit.objectPoints[c].y << " of "
                          << photo->fileName() << " set aside by the fit, residual " << alone.maximum()
                          << " pix" << std::endl;
            }
        }
        errors.add(fit.pose, result.calibration, corners);
    }
    std::cout << "reprojection errors:"
              << " min = " << errors.minimum() << " avg = " << errors.mean() << " rms = " << errors.rms()
              << " max = " << errors.maximum() << std::endl
              << std::endl;
    return true;
}

void CmdCalibrate::printResults() const {
    const std::string line(41, '-');
    std::cout << "Calibration results:" << std::endl << line << std::endl;
    // Walks the document's groups rather than the map, whose order is that of addresses, so the
    // blocks follow the document's order.
    for (const LensGroupPtr& group : document_.groups) {
        // A skipped group has no results, only the zeros it started with.
        const auto found = groupResults.find(group.get());
        if (found == groupResults.end() || !found->second.calibrated)
            continue;
        const GroupResult& result = found->second;
        const Calibration& v = result.calibration;
        const Calibration& e = result.errors;
        std::cout << "EXIF focal length: " << group->focalLength() << std::endl;
        const struct {
            const char* name;
            double Calibration::*field;
        } rows[] = {{"fx", &Calibration::fx}, {"fy", &Calibration::fy},     {"cx", &Calibration::cx},
                    {"cy", &Calibration::cy}, {"skew", &Calibration::skew}, {"k1", &Calibration::k1},
                    {"k2", &Calibration::k2}, {"k3", &Calibration::k3},     {"p1", &Calibration::p1},
                    {"p2", &Calibration::p2}};
        for (const auto& row : rows)
            std::cout << row.name << " = " << v.*row.field << " +- " << e.*row.field << std::endl;
        std::cout << std::endl;
    }
    std::cout << line << std::endl;
}

bool CmdCalibrate::apply() {
    auto report = std::make_shared<CalibrationReport>();
    for (const LensGroupPtr& group : document_.groups) {
        // Indexing creates a default entry for a group that was skipped, which yields the empty
        // calibration and calibrated = false. Such a group is written out like the others, so its
        // photos lose the calibration they held before.
        const GroupResult& result = groupResults[group.get()];
        for (const LensPhotoPtr& photo : group->photos) {
            const PhotoFit& fit = photoFits[photo.get()];
            photo->corners.clear();
            // A corner is valid only when a fit kept it: none of a skipped group is.
            for (std::size_t c = 0; c < fit.imagePoints.size(); ++c)
                photo->corners.push_back(
                    {fit.objectPoints[c], fit.imagePoints[c], result.calibrated && fit.inliers[c] != 0});
            // A photo left out of the fit, for want of a board or of enough corners, gets the
            // all-zero pose, yet still takes the group's calibration, since the group counts as
            // one camera.
            photo->transform = fit.pose;
            photo->calibration = result.calibration;
        }
        CalibrationRecord record;
        record.width = group->width();
        record.height = group->height();
        record.focalLength = group->focalLength();
        record.layer = group->layer();
        record.value = result.calibration;
        record.error = result.errors;
        record.calibrated = result.calibrated;
        for (const LensPhotoPtr& photo : group->photos) {
            // Looked up with find, so photos without a recorded reason add neither a map entry nor
            // a line to the report.
            const auto missed = noBoards.find(photo.get());
            if (missed != noBoards.end())
                record.noBoard.push_back(photo->fileName() + ": " + missed->second);
        }
        report->records.push_back(record);
    }
    // Sorted before it is handed over, so the document receives the report in its final order.
    report->sort();
    document_.setReport(report);
    return true;
}

}  // namespace lens
