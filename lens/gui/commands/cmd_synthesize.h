// The test project: one photo group of synthetic chessboard photos rendered in memory through a
// camera of the user's choosing, replacing the document, so that detection and calibration can
// be checked against known values. The photos have no file: each holds its pixels, which the
// calibrate command uses instead of reading one.
//
// Threads: execute and apply run on the user-interface thread, run on the Scene's worker while
// that thread waits in Scene::run. The renderer draws from the worker thread's 15-bit generator,
// which this command does not seed.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/progress.h"
#include "lens/calibration/synthetic_chessboard.h"
#include "lens/lens_document.h"

class QWidget;

namespace lens {

class Scene;

class CmdSynthesize {
public:
    int32_t synth_width = 4365;
    int32_t synth_height = 2908;
    int32_t synth_count = 5;
    SynthesisParameters parameters;
    std::vector<LensPhotoPtr> photos;

    // `parent` is the dialog's and warnings' parent (the main window).
    CmdSynthesize(Scene& scene, QWidget* parent);

    // Settings ("test/..."), the dialog, the run on the worker and apply. False, silently, while
    // busy or when the dialog is rejected (the settings are then not written); "Can't synthesize
    // photos" when the run fails or renders no photo, with the document unchanged. What the run throws (cancel, memory) passes on with the
    // document unchanged.
    bool execute();
    // Prints "generating images... ", then the number of each photo rendered, then " done".
    // Photos the renderer refuses are skipped silently. False, rendering nothing, for parameters
    // the renderer cannot take (blur not above 0, clamps covering the grey range), a negative
    // size or a count below 1; else true.
    bool run(ProgressCallback* progress);
    // One group of the rendered photos in place of the document's content. Always true.
    bool apply();

    void readSettings();
    void writeSettings() const;

private:
    Scene& scene_;
    QWidget* parent_;
};

}  // namespace lens
