#include <cstdio>

#include "app/qt_utf8_codec.h"
#include "foundation/imageio/exr.h"
#include "foundation/openmp_waiting.h"
#include "foundation/utf8.h"

int main(int, char** argv) {
    // Before anything else runs: the OpenMP runtime took its settings when it loaded.
    startup::restartWithOpenMpWaitingDefault(argv);
    // Installed first and never replaced: path and case rules follow Qt from here on.
    QtUtf8Codec codec;
    utf8::setCodec(&codec);
    // EXR files are coded on the calling thread.
    initOpenExrThreads();
    std::printf("lumak: Lumakorde photogrammetry suite\n");
    return 0;
}
