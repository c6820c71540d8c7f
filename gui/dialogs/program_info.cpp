/*
 * Keeps the fixed texts, version numbers and download details of the two programs in
 * function-local statics, built on the first call and returned by reference. QT_TRANSLATE_NOOP
 * only marks a text for the translation tools, so the structs hold source texts that still have to
 * be translated in the "AboutDialog" context when shown.
 */
#include "gui/dialogs/program_info.h"

#include <QtGlobal>

const ProgramInfo& lensProgram() {
    static const ProgramInfo info{
        "Lens",
        QT_TRANSLATE_NOOP("AboutDialog", "About Lens"),
        QT_TRANSLATE_NOOP("AboutDialog", "Lens calibration software."),
        QT_TRANSLATE_NOOP("AboutDialog", "Version %1.%2.%3 beta %4 bit (build %5)"),
        false,
        {0, 4, 1, 2038},
        "current/lens.txt",
        "https://www.velmoro.com/downloads/",
        "",
        nullptr,
    };
    return info;
}

const ProgramInfo& viewerProgram() {
    // Values match the fields by position. Here true goes with a format whose %4 is the build and
    // %5 the bits; lensProgram() has them the other way round.
    static const ProgramInfo info{
        "Viewer",
        QT_TRANSLATE_NOOP("AboutDialog", "About Viewer"),
        QT_TRANSLATE_NOOP("AboutDialog", "Multi-resolution 3D viewer"),
        QT_TRANSLATE_NOOP("AboutDialog", "Version %1.%2.%3 build %4 (%5 bit)"),
        true,
        {0, 3, 0, 2038},
        "current/viewer.txt",
        "https://www.velmoro.com/downloads/",
        QT_TRANSLATE_NOOP(
            "AboutDialog",
            "Parts of the model import build on a software development kit for FBX files, used "
            "under its licence.\n\nParts of the text rendering build on the work of the FreeType "
            "project.\n\n"),
        nullptr,
    };
    return info;
}
