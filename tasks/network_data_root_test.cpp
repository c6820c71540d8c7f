/*
 * Checks the path rules first on fixed texts that need not exist on disk, then on a real folder
 * tree with symbolic links built under the temporary directory. The root is process-wide, so each
 * use of it is confined to a RootScope block, and refusals are read from the captured standard
 * output.
 */
#include "tasks/network_data_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Sets the root for one test and clears it again, so other tests see no root.
struct RootScope {
    explicit RootScope(const std::string& root) { setNetworkDataRoot(root); }
    // Resets to no root, not to the previous one, so an inner scope would also end the outer
    // scope's root.
    ~RootScope() { setNetworkDataRoot(""); }
};

// The cases cover a trailing separator, the folder itself, a sibling sharing its leading text, and
// dot parts: "/data/a/../../etc" reduces to "/etc" and is outside, while "/data/a/./../b" reduces
// to "/data/b" and is inside.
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

    // The marker text shows at the end that neither refusal wrote to the output argument.
    path = "unchanged";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(network_paths::decodeJobPath("../etc/passwd", path));
    EXPECT_FALSE(network_paths::confineJobPath("/tmp/out.txt", path));
    // The message quotes the text as it was given, not the absolute path it resolved to.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "path outside the network data root: ../etc/passwd\n"
              "path outside the network data root: /tmp/out.txt\n");
    EXPECT_EQ(path, "unchanged");
}

// A root whose project folder holds a chunk folder that links out of the root, and one that
// links to another folder inside it.
class NetworkDataRootLinks : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        // The process id keeps test runs going on at the same time in separate folders; the
        // removal that follows clears what an earlier run with the same id may have left.
        base = fs::temp_directory_path() / ("lumak_root_links_" + std::to_string(::getpid()));
        fs::remove_all(base);
        root = base / "root";
        fs::create_directories(root / "p");
        fs::create_directories(root / "q");
        fs::create_directories(base / "outside");
        std::ofstream(base / "outside" / "chunk.xml") << "x";
        std::ofstream(root / "p" / "a.lkx") << "x";
        fs::create_directory_symlink(base / "outside", root / "p" / "chunk0");
        fs::create_directory_symlink(root / "q", root / "p" / "chunk1");
    }
    void TearDown() override { std::filesystem::remove_all(base); }
    std::filesystem::path base;
    std::filesystem::path root;
};

TEST_F(NetworkDataRootLinks, ALinkLeavingTheRootIsFoundAndPathsThroughItAreRefused) {
    std::string link;
    EXPECT_TRUE(network_paths::findLinkLeavingRoot((root / "p").string(), root.string(), link));
    EXPECT_EQ(link, (root / "p" / "chunk0").string());
    // By its text alone this path is inside the root, so only the link-resolving test below can
    // tell that it leads to the outside folder.
    EXPECT_TRUE(network_paths::isInsideFolder((root / "p" / "chunk0" / "chunk.xml").string(), root.string()));
    EXPECT_FALSE(network_paths::resolvesInsideFolder((root / "p" / "chunk0" / "chunk.xml").string(), root.string()));
    // new.xml does not exist; the path is judged by chunk1, which does and which leads to root/q.
    EXPECT_TRUE(network_paths::resolvesInsideFolder((root / "p" / "chunk1" / "new.xml").string(), root.string()));

    {
        RootScope scope(root.string());
        std::string path;
        EXPECT_TRUE(network_paths::decodeJobPath("p/chunk1/cams.xml", path));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(network_paths::decodeJobPath("p/chunk0/chunk.xml", path));
        EXPECT_FALSE(network_paths::confineJobPath((root / "p" / "chunk0" / "out.tif").string(), path));
        // The second message holds the temporary folder's full path, which varies from run to run,
        // so the output is searched for fragments rather than compared whole.
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("path outside the network data root: p/chunk0/chunk.xml"), std::string::npos);
        EXPECT_NE(printed.find("chunk0/out.tif"), std::string::npos);
    }

    // Links inside the root, and a folder that cannot be read, are no refusal.
    std::filesystem::remove(root / "p" / "chunk0");
    // Only chunk1 is left, and it leads to a folder inside the root.
    EXPECT_FALSE(network_paths::findLinkLeavingRoot((root / "p").string(), root.string(), link));
    EXPECT_FALSE(network_paths::findLinkLeavingRoot((root / "missing").string(), root.string(), link));
}

}  // namespace
