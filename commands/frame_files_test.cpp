/*
 * Checks numberedFrameFileName() on paths whose slashes, dots and absent parts decide where the
 * number lands.
 */
#include "commands/frame_files.h"

#include <gtest/gtest.h>

namespace frame_files_test {

TEST(NumberedFrameFileName, NumberGoesBetweenBaseNameAndExtension) {
    struct Case {
        const char* path;
        std::size_t number;
        const char* expected;
    };
    // In "/out/" the name is empty, so the number becomes the name; ".ply" is all extension, so
    // the number goes before its dot.
    const std::vector<Case> cases = {
        {"C:\\out\\cloud.ply", 2, "C:/out/cloud2.ply"},
        {"C:\\out\\cloud.ply", 5, "C:/out/cloud5.ply"},
        {"cloud", 1, "cloud1"},
        {"/a.b/model", 3, "/a.b/model3"},
        {"dir/x.tar.gz", 12, "dir/x.tar12.gz"},
        {"/out/{frame}.obj", 1, "/out/{frame}1.obj"},
        {"/out/", 4, "/out/4"},
        {".ply", 2, "2.ply"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_files::numberedFrameFileName(c.path, c.number), c.expected) << c.path;
}

}  // namespace frame_files_test
