// Sheets of coded targets printed to a PDF file: the marker type, the radius of the targets'
// centre point and the targets per page asked in a dialog, then the file, and the sheets drawn
// under the progress dialog. It needs no document; the main window calls exec on a command built
// on its stack, and none of the base's run paths is used.
#pragma once

#include <string>

#include "commands/command.h"

class ProgressCallback;

class CommandPrintMarkers : public AbstractCommand {
public:
    ~CommandPrintMarkers() override;

    // The entry: configure, then run inside the guarded runner; false when cancelled, when the
    // print failed, after an error the guarded runner showed, or without services (refused as the
    // base entries refuse).
    bool exec();
    // "mask/target_radius" and "mask/target_count" read, "PrintMarkersDialog" shown (its
    // "marker_type", "center_radius" as text and "targets_per_page"), both keys written once it
    // is accepted, then the PDF file asked (folder key "export"). False when the dialog is
    // rejected or the file dialog cancelled; the keys written stay.
    bool configure();
    // The print under the progress runner; false from it shows "Can't print markers".
    bool run();
    // Progress worker: the four members handed to the target printer; its result.
    bool print(ProgressCallback* progress);

    // Target family: 3 "12 bit", 5 "16 bit", 7 "20 bit". Not remembered: each print starts at 3.
    int markerType = 3;
    // Radius of each target's centre point, in millimetres.
    float centerRadius = 10.0f;
    // 1 to 6.
    int targetsPerPage = 5;
    // The PDF file (UTF-8).
    std::string path;
};
