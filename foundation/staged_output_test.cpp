#include "foundation/staged_output.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

class StagedOutputTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("lumak_staged_output_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    fs::path dir_;
};

// A model with its material and a tiles folder: nothing appears until commit, then all of them
// replace the earlier files and the staging folder is gone.
TEST_F(StagedOutputTest, CommitMovesTheFileAndItsCompanionsOverTheEarlierOnes) {
    std::ofstream(path("m.obj")) << "old model";
    fs::create_directories(path("tiles"));
    std::ofstream(path("tiles/0.png")) << "old tile";
    std::ofstream(path("tiles/keep.png")) << "kept";
    {
        StagedOutput out(path("m.obj"));
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(fs::path(out.path()).filename(), "m.obj");
        EXPECT_NE(fs::path(out.path()).parent_path(), dir_);
        std::ofstream(out.path()) << "new model";
        std::ofstream(fs::path(out.path()).replace_filename("m.mtl")) << "new material";
        fs::create_directories(fs::path(out.path()).replace_filename("tiles"));
        std::ofstream(fs::path(out.path()).replace_filename("tiles/0.png")) << "new tile";
        EXPECT_TRUE(out.started());
        EXPECT_EQ(read(path("m.obj")), "old model");
        EXPECT_FALSE(fs::exists(path("m.mtl")));
        ASSERT_TRUE(out.commit()) << out.error();
    }
    EXPECT_EQ(read(path("m.obj")), "new model");
    EXPECT_EQ(read(path("m.mtl")), "new material");
    EXPECT_EQ(read(path("tiles/0.png")), "new tile");
    EXPECT_EQ(read(path("tiles/keep.png")), "kept");
    EXPECT_EQ(entries(), 3u);  // m.obj, m.mtl, tiles
}

// A companion whose place holds a folder (or a folder whose place holds a file) fails the commit
// before anything moves: the earlier model and pages stay as they were, and the error names it.
TEST_F(StagedOutputTest, ACompanionThatCannotTakeItsPlaceReplacesNothing) {
    const struct {
        const char* blocked;  // made a folder there, or a file where the output has a folder
        bool folderThere;
    } cases[] = {{"m.mtl", true}, {"tiles", false}, {"tiles/0.png", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tiles");
        for (const char* name : {"m.obj", "m.jpg", "m1.jpg", "tiles/1.png"})
            std::ofstream(path(name)) << "old " << name;
        fs::remove_all(path(c.blocked));
        if (c.folderThere) {
            fs::create_directories(path(c.blocked));
        } else {
            fs::remove_all(path(c.blocked));
            std::ofstream(path(c.blocked)) << "a file";
        }
        StagedOutput out(path("m.obj"));
        ASSERT_TRUE(out.ok()) << out.error();
        const fs::path staged = fs::path(out.path()).parent_path();
        fs::create_directories(staged / "tiles");
        for (const char* name : {"m.obj", "m.jpg", "m1.jpg", "m.mtl", "tiles/0.png", "tiles/1.png"})
            std::ofstream(staged / name) << "new " << name;
        EXPECT_FALSE(out.commit());
        EXPECT_NE(out.error().find("can't create file: " + path(c.blocked) + ": "), std::string::npos)
            << out.error();
        for (const char* name : {"m.obj", "m.jpg", "m1.jpg"})
            EXPECT_EQ(read(path(name)), std::string("old ") + name);
        if (c.folderThere) {
            EXPECT_EQ(read(path("tiles/1.png")), "old tiles/1.png");
        }
    }
}

TEST_F(StagedOutputTest, AnOutputNotCommittedLeavesNothingAndTheEarlierFile) {
    std::ofstream(path("m.obj")) << "old model";
    {
        StagedOutput out(path("m.obj"));
        ASSERT_TRUE(out.ok());
        EXPECT_FALSE(out.started());
        std::ofstream(out.path()) << "half a mod";
    }
    EXPECT_EQ(read(path("m.obj")), "old model");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(StagedOutputTest, AFolderThatCannotTakeTheFileIsNamedWithTheSystemsReason) {
    std::ofstream(path("plain")) << "a file";
    fs::create_directories(path("folder"));
    // A pipe is written to, never replaced by a file moved over it.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    const struct {
        std::string target, error;
    } rows[] = {
        {path("missing/m.obj"),
         "can't create file: " + path("missing/m.obj") + ": No such file or directory"},
        {path("plain/m.obj"), "can't create file: " + path("plain/m.obj") + ": Not a directory"},
        {path("folder"), "can't create file: " + path("folder") + ": Is a directory"},
        {path("pipe"), "can't create file: " + path("pipe") + ": not a regular file"},
        {"", "no output path"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        StagedOutput out(row.target);
        EXPECT_FALSE(out.ok());
        EXPECT_EQ(out.error(), row.error);
        EXPECT_FALSE(out.commit());
    }
    EXPECT_EQ(entries(), 3u);
    EXPECT_TRUE(fs::is_fifo(path("pipe")));
}

// A write that failed once staged says why where the file system shows it: a name longer than
// the folder takes, a file that reached the size this process may write; a writer's own failure
// is named by the file alone.
TEST_F(StagedOutputTest, AWriteThatFailedIsNamedWithTheReasonTheFileSystemShows) {
    const std::string longName = path(std::string(300, 'm') + ".obj");
    StagedOutput tooLong(longName);
    ASSERT_TRUE(tooLong.ok()) << tooLong.error();
    EXPECT_FALSE(std::ofstream(tooLong.path()));
    EXPECT_EQ(tooLong.writeFailure(), "can't write file: " + longName + ": File name too long");

    StagedOutput plain(path("m.obj"));
    ASSERT_TRUE(plain.ok());
    std::ofstream(plain.path()) << "half a model";
    EXPECT_EQ(plain.writeFailure(), "can't write file: " + path("m.obj"));

    // The limit is set in a child, which says what it heard in its exit code.
    const std::string big = path("big.ply");
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 1000;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(2);
        {
            StagedOutput out(big);
            std::ofstream(out.path(), std::ios::binary) << std::string(5000, 'x');
            const bool said =
                out.writeFailure() == "can't write file: " + big +
                                          ": File too large (this process may write files of up "
                                          "to 1000 bytes)";
            ::_exit(said ? 0 : 1);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's line names the size limit";
}

// The errno a failed write left names its cause before what the file system shows: a write that
// failed for an input/output error on a nearly full disk is not called out of space, while one
// of no errno there is. The nearly full disk is a small file system of a child's own, mounted in
// namespaces of its own; the child says what it heard in its exit code.
TEST_F(StagedOutputTest, TheErrnoOfTheWriteNamesItsCauseBeforeTheFreeSpace) {
    const std::string mountPoint = path("small");
    std::filesystem::create_directories(mountPoint);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (::unshare(::getuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(3);
        {
            const std::string target = mountPoint + "/r.pdf";
            StagedOutput out(target);
            if (!out.ok())
                ::_exit(4);
            std::ofstream(out.path(), std::ios::binary) << std::string(80 << 10, 'x');
            const std::string line = "can't write file: " + target;
            const bool said = out.writeFailure(EIO) == line + ": " + std::strerror(EIO) &&
                              out.writeFailure() == line + ": " + std::strerror(ENOSPC);
            ::umount2(mountPoint.c_str(), MNT_DETACH);
            ::_exit(said ? 0 : 1);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "no mount namespace of its own for a small file system";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's lines name the errno's cause, then the free space";
}

TEST_F(StagedOutputTest, UnreadableInputsAreNamedWithTheReason) {
    std::ofstream(path("in.obj")) << "v 0 0 0\n";
    EXPECT_EQ(unreadableInput(path("in.obj")), "");
    EXPECT_EQ(unreadableInput(path("gone.obj")),
              "can't open file: " + path("gone.obj") + ": No such file or directory");
    EXPECT_EQ(unreadableInput(dir_.string()), "can't open file: " + dir_.string() + ": Is a directory");
    EXPECT_EQ(unreadableInput(""), "no input path");
    // A FIFO without a writer: refused at once, not waited on.
    ASSERT_EQ(::mkfifo(path("pipe.obj").c_str(), 0600), 0);
    EXPECT_EQ(unreadableInput(path("pipe.obj")),
              "can't open file: " + path("pipe.obj") + ": not a regular file");
}

}  // namespace
