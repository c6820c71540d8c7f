#include "tasks/network_data_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Sets the root for one test and clears it again, so other tests see no root.
struct RootScope {
    explicit RootScope(const std::string& root) { setNetworkDataRoot(root); }
    ~RootScope() { setNetworkDataRoot(""); }
};

TEST(NetworkDataRoot, InsideFolderIsLexicalAndWholeComponent) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    } const cases[] = {
        {"/data/a/b.xml", "/data", true},    {"/data/a/b.xml", "/data/", true},
        {"/data", "/data", true},            {"/data2/b.xml", "/data", false},
        {"/data/../etc/x", "/data", false},  {"/data/a/../../etc", "/data", false},
        {"/data/a/./../b", "/data", true},   {"/etc/passwd", "/data", false},
        {"/data/a", "", false},              {"", "/data", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(network_paths::isInsideFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(NetworkDataRoot, JobPathsResolveAgainstTheRootAndMayNotLeaveIt) {
    {
        // Without a root, decoding makes a path absolute against the current folder and nothing is
        // refused; output paths stay as given.
        std::string path;
        EXPECT_TRUE(network_paths::decodeJobPath("/anywhere/x.xml", path));
        EXPECT_EQ(path, "/anywhere/x.xml");
        EXPECT_TRUE(network_paths::confineJobPath("rel/x.xml", path));
        EXPECT_EQ(path, "rel/x.xml");
    }
    RootScope scope("/net/root");
    EXPECT_EQ(network_paths::encodeJobPath("/net/root/p/cams.xml"), "p/cams.xml");
    std::string path = "unchanged";
    EXPECT_TRUE(network_paths::decodeJobPath("p/cams.xml", path));
    EXPECT_EQ(path, "/net/root/p/cams.xml");
    EXPECT_TRUE(network_paths::confineJobPath("/net/root/out.txt", path));
    EXPECT_EQ(path, "/net/root/out.txt");

    path = "unchanged";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(network_paths::decodeJobPath("../etc/passwd", path));
    EXPECT_FALSE(network_paths::confineJobPath("/tmp/out.txt", path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "path outside the network data root: ../etc/passwd\n"
              "path outside the network data root: /tmp/out.txt\n");
    EXPECT_EQ(path, "unchanged");
}

}  // namespace
