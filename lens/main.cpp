#include "foundation/output_tap.h"
#include "lens/gui/startup.h"

int main(int argc, char** argv) {
    // Lines of the worker and of parallel loops come out whole.
    installLineOutput();
    return lens::runProgram(argc, argv);
}
