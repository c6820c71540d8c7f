#include "processing/dense/progress_logger.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The progress sink: a default logger neither reports nor stops; a derived one is reached
// through the base.
TEST(ProgressLogger, DefaultDoesNothingAndDerivedOverride) {
    struct Recorder : geom::ProgressLogger {
        int last = -1;
        std::string text;
        void progress(int percent) override { last = percent; }
        void message(const std::string& t) override { text = t; }
        bool cancelled() override { return last >= 50; }
    };
    // A long operation as the users run it: ask, then report.
    auto run = [](geom::ProgressLogger& logger) {
        logger.message("packing");
        for (int done = 0; done <= 4; ++done) {
            if (logger.cancelled())
                return false;
            logger.progress(done * 100 / 4);
        }
        return true;
    };
    geom::ProgressLogger plain;
    EXPECT_TRUE(run(plain));
    Recorder recorder;
    EXPECT_FALSE(run(recorder));
    EXPECT_EQ(recorder.last, 50);
    EXPECT_EQ(recorder.text, "packing");
}

}  // namespace
