#include <cstdio>
#include <cstring>

#include "foundation/output_tap.h"
#include "gui/shell/dialog_paths.h"
#include "lens/gui/startup.h"

namespace {

void printUsage() {
    std::fputs("Usage: lens\n", stdout);
    std::fputs("       -h, --help     display this command line help\n", stdout);
    std::fputs("       --version      display the program's version\n", stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // The program takes no project or option of its own but these: an argument it would pass
    // over in silence (a project named to open, a mistyped flag) is refused with the usage text.
    bool version = false;
    const char* refused = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            printUsage();
            return 0;
        }
        if (const int values = dialog_paths::qtOptionValueCount(argv[i]); values >= 0)
            i += values;  // Qt's own, with its value: the application object takes them
        else if (std::strcmp(argv[i], "--version") == 0)
            version = true;
        else if (!refused)
            refused = argv[i];
    }
    if (refused) {
        if (refused[0] == '-')
            std::fprintf(stderr, "lens: unknown option: %s\n", refused);
        else
            std::fprintf(stderr,
                         "lens: takes no project on its command line (open it with File > Open): %s\n",
                         refused);
        printUsage();
        return 2;
    }
    if (version) {
        std::printf("Velmoro Lens version 0.4.1 build 2038\n");
        return 0;
    }
    // Lines of the worker and of parallel loops come out whole.
    installLineOutput();
    return lens::runProgram(argc, argv);
}
