// The main of every test program: the process-wide OpenMP waiting default first, then GoogleTest
// (and GoogleMock's flags).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/openmp_waiting.h"

int main(int argc, char** argv) {
    startup::restartWithOpenMpWaitingDefault(argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
