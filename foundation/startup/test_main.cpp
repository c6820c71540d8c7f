// The main of every test program: the process-wide OpenMP waiting default first, standard output
// a line at a time as in the programs, then GoogleTest (and GoogleMock's flags).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/openmp_waiting.h"
#include "foundation/output_tap.h"

int main(int argc, char** argv) {
    startup::restartWithOpenMpWaitingDefault(argv);
    installLineOutput();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
