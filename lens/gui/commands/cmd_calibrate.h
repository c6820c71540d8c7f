// The lens program's main operation: for every photo group of the document, the chessboard corners
// of each photo, one calibration and one pose per photo fitted to them, the reprojection errors
// and, at the end, the results block on standard output; then corners, poses, calibrations and a
// new report written into the document.
//
// Threads: execute and apply run on the user-interface thread, run and the per-group steps on the
// Scene's worker while that thread waits in Scene::run, so nothing here needs a lock. Every
// progress call may throw aborted; the command lets it pass.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "foundation/progress.h"
#include "lens/lens_document.h"

class QWidget;

namespace lens {

class Scene;

// Runs a command's operation; what it throws becomes a warning box over `parent` ("Aborted by
// user", "Not enough memory", "OpenCL not supported", else "Unexpected error") and false.
bool runGuarded(QWidget* parent, const std::function<bool()>& operation);

class CmdCalibrate {
public:
    // One photo's part of the fit; the three vectors index the same corners.
    struct PhotoFit {
        // Camera to board coordinates, row by row, last row (0, 0, 0, 1); zero until calibrated.
        Transform4 pose{};
        std::vector<Vec3> objectPoints;  // board cells, z 0
        std::vector<Vec2> imagePoints;   // pixels
        std::vector<unsigned char> inliers;
    };

    struct GroupResult {
        GroupResult();
        Calibration calibration;
        // Standard errors in the calibration's layout.
        Calibration errors;
        // False until the fit ran: the group was skipped.
        bool calibrated = false;
    };

    // The seven flags are handed to the solver in this order.
    bool fitF = true;
    bool fitCxCy = true;
    bool fitK1K2K3 = true;
    bool fitAspect = true;
    bool fitSkew = false;
    bool fitP1P2 = false;
    bool fitK4 = false;
    // Written by the dialog on accept: 1 frame, 2 fisheye.
    int32_t cameraType = Calibration::Frame;
    int32_t frameBorder = 10;
    std::map<const LensPhoto*, PhotoFit> photoFits;
    // Why no chessboard was found in a photo, for each such photo the run examined.
    std::map<const LensPhoto*, std::string> noBoards;
    std::map<const LensGroup*, GroupResult> groupResults;
    // What the run printed of why it skipped or stopped a group, in order, for the refusal box;
    // among several groups each line starts with its group's label.
    std::vector<std::string> refusals;

    // `parent` is the dialogs' and warnings' parent (the main window).
    CmdCalibrate(Scene& scene, QWidget* parent);

    // Options from the settings, the dialog, the run on the worker and apply. True when results
    // were applied; false, silently, while busy, without groups or when the dialog is rejected,
    // and after "Can't calibrate photos" with the refusals when the run fails. What the run throws
    // passes on.
    bool execute();
    // Every group calibrated in turn, then the results block of the calibrated groups. False
    // without groups (printing "no data loaded") and when no group could be calibrated, then
    // without results block.
    bool run(ProgressCallback* progress);
    // The corners of each photo of the group; false for an empty group, one of mixed sizes
    // (printing differentSizes) or of different cameras (differentCameras) or a frame border that leaves no
    // pixel of its photos ("the frame border of <b> px leaves no pixel of a <w> × <h> photo"). A photo
    // without a board gets a line
    // "<file>: no chessboard found: <why>" and its reason in noBoards; one that cannot be read
    // ("can't load image <path>: <why>") or whose pixels are of another size than recorded gets
    // its line and reason there too, and the other photos are examined all the same. A cancel is
    // heard within each photo's detection.
    bool detectCorners(const LensGroup& group, ProgressCallback* progress);
    // Detection, then fitGroup. False when the group was skipped or its fit failed: then its
    // result stays uncalibrated.
    bool calibrateGroup(const LensGroup& group, ProgressCallback* progress);
    // The fit over the photos with corners in photoFits (at least 3 such photos), the poses, a
    // line for each corner the fit set aside ("corner <x>,<y> of <file> set aside by the fit,
    // residual <distance> pix", the board place and the distance of the fitted projection) and
    // the printed reprojection errors (min, average, RMS and max distance of the kept corners).
    // False when too few photos have corners or the fit failed ("calibration failed: <why>",
    // CalibrationSolver::failure: it diverged, ended far above the corners' precision or with a
    // parameter at a bound): its values are then no calibration and the group keeps none.
    bool fitGroup(const LensGroup& group);
    // Corners, poses and calibrations into every photo and a new report, one record per group
    // (skipped groups marked uncalibrated) with its photos without a board. Always true.
    bool apply();

    LensDocument& document() { return document_; }

    // The most photos of other sizes a refusal names; the rest are counted.
    static constexpr std::size_t kMostNamedPhotos = 10;
    // "cannot calibrate different image sizes: the group's first photo <name> is <w>x<h>;" and
    // each photo of another size, "<name> is <w>x<h>", comma-separated (at most kMostNamedPhotos,
    // then " and <n> more photos are of other sizes", or "photo is of another size" for one). The group is
    // not empty.
    static std::string differentSizes(const LensGroup& group);
    // Empty where every photo of the group names the same camera (Make and Model), else "cannot
    // calibrate photos of different cameras as one: the group's first photo <name> is of <camera>,
    // <name> of <camera>" for the first that differs ("no camera named" where a photo names none).
    // The group is not empty.
    static std::string differentCameras(const LensGroup& group);

private:
    void readSettings();
    void writeSettings() const;
    void printResults() const;
    // Prints the line and keeps it among the refusals (group null: the whole run's).
    void refuse(const LensGroup* group, const std::string& line);

    Scene& scene_;
    LensDocument& document_;
    QWidget* parent_;
};

}  // namespace lens
