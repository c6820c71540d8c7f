/*
 * Holds the main program's identity as one constant record, built on first use and valid until the
 * program ends.
 */
#include "gui/dialogs/lumak_program.h"

#include <QtGlobal>

// Resources of a static library are registered by hand, outside any namespace.
static void registerDialogImages() {
    Q_INIT_RESOURCE(dialog_images);
}

const ProgramInfo& lumakProgram() {
    // The translatable texts are only marked here; the reader must translate them in the
    // "AboutDialog" context. The resource function is passed as a pointer and runs when called.
    static const ProgramInfo info{
        "Lumakorde",
        QT_TRANSLATE_NOOP("AboutDialog", "About Lumakorde"),
        QT_TRANSLATE_NOOP("AboutDialog", "Multi-view 3D reconstruction"),
        QT_TRANSLATE_NOOP("AboutDialog", "Version %1.%2.%3 build %4 (%5 bit)"),
        true,
        {1, 1, 6, 2038},
        "current/lumakorde.txt",
        "https://www.velmoro.com/lumakorde/download/",
        "",
        &registerDialogImages,
    };
    return info;
}
