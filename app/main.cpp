#include <cstdio>

#include "app/command_line.h"
#include "app/network_modes.h"
#include "app/qt_utf8_codec.h"
#include "foundation/imageio/exr.h"
#include "foundation/openmp_waiting.h"
#include "foundation/utf8.h"

int main(int argc, char** argv) {
    // Before anything else runs: the OpenMP runtime took its settings when it loaded.
    startup::restartWithOpenMpWaitingDefault(argv);
    // Installed first and never replaced: path and case rules follow Qt from here on.
    QtUtf8Codec codec;
    utf8::setCodec(&codec);
    CommandLineOptions options;
    if (!parseArguments(options, argc, argv)) {
        printUsage();
        return 0;
    }
    // EXR files are coded on the calling thread.
    initOpenExrThreads();
    // The server flag wins over the node flag.
    if (options.server) {
        runServer(options);
        return 0;
    }
    if (options.node) {
        runNode(options);
        return 0;
    }
    std::printf("lumak: Lumakorde photogrammetry suite\n");
    return 0;
}
