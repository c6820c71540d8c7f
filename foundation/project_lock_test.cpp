#include "foundation/project_lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/project_lock_test_util.h"

namespace fs = std::filesystem;

namespace {

class ProjectLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lumak_project_lock_XXXXXX").string();
        ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
        dir_ = fs::canonical(pattern);
        project_ = (dir_ / "p.lkz").string();
        std::ofstream(project_) << "project";
    }
    void TearDown() override {
        for (const int* owner : {&a_, &b_})
            releaseProjectFile(owner);
        fs::remove_all(dir_);
    }

    std::vector<std::string> lockFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (isProjectLockName(entry.path().filename().string()))
                names.push_back(entry.path().filename().string());
        return names;
    }

    static std::string hostName() {
        char name[256] = {};
        ::gethostname(name, sizeof name - 1);
        return name;
    }

    // A lock file of another process, written as a program writes it.
    void writeLock(const std::string& name, long pid, const std::string& host, const std::string& path,
                   const std::string& start = std::string(), const std::string& program = "lumak") const {
        std::ofstream out(dir_ / name);
        out << "lumakorde project lock 1\npid " << pid << "\n";
        if (!start.empty())
            out << "start " << start << "\n";
        out << "host " << host << "\nprogram " << program << "\npath " << path << "\n";
    }

    fs::path dir_;
    std::string project_;
    int a_ = 0;
    int b_ = 0;
};

// Two documents of this program on one file: the second is told, the lock file lies beside the
// project, and it goes with the last of them; a document that opens another file lets go.
TEST_F(ProjectLockTest, TwoDocumentsOfThisProgramShareOneLock) {
    EXPECT_TRUE(holdProjectFile(&a_, project_).empty());
    EXPECT_EQ(lockFiles().size(), 1u);
    const std::vector<ProjectHolder> holders = holdProjectFile(&b_, project_);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_TRUE(holders[0].thisProcess);
    EXPECT_EQ(openElsewhereNotice(project_, holders),
              "p.lkz is open in another document of this program. Saving here may be refused if the other "
              "saves first.");
    EXPECT_TRUE(holdProjectFile(&a_, project_).size() == 1u) << "asking again changes nothing";
    std::ofstream((dir_ / "q.lkz").string()) << "other";
    EXPECT_TRUE(holdProjectFile(&a_, (dir_ / "q.lkz").string()).empty());
    EXPECT_FALSE(holdsProjectFile(&a_, project_));
    EXPECT_TRUE(holdProjectFile(&a_, project_).size() == 1u);
    releaseProjectFile(&a_);
    EXPECT_EQ(lockFiles().size(), 1u);
    releaseProjectFile(&b_);
    EXPECT_TRUE(lockFiles().empty());
}

// A folder moved while its project is open takes the lock along; the document that lets go
// removes it there, or it would stay until the next open there. One that another open wrote in
// its stead at the new place stays with that open.
TEST_F(ProjectLockTest, ALockMovedWithItsFolderGoesWithTheDocument) {
    const auto locksIn = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (isProjectLockName(entry.path().filename().string()))
                names.push_back(entry.path().filename().string());
        return names;
    };
    fs::create_directory(dir_ / "a");
    std::ofstream((dir_ / "a" / "p.lkz").string()) << "project";
    EXPECT_TRUE(holdProjectFile(&a_, (dir_ / "a" / "p.lkz").string()).empty());
    fs::rename(dir_ / "a", dir_ / "b");
    EXPECT_EQ(locksIn(dir_ / "b").size(), 1u);
    releaseProjectFile(&a_);
    EXPECT_TRUE(locksIn(dir_ / "b").empty()) << "the moved lock went with the document";

    EXPECT_TRUE(holdProjectFile(&a_, (dir_ / "b" / "p.lkz").string()).empty());
    fs::rename(dir_ / "b", dir_ / "c");
    EXPECT_TRUE(holdProjectFile(&b_, (dir_ / "c" / "p.lkz").string()).empty()) << "the carried lock is stale";
    releaseProjectFile(&a_);
    EXPECT_EQ(locksIn(dir_ / "c").size(), 1u) << "the new open's lock stays";
    releaseProjectFile(&b_);
    EXPECT_TRUE(locksIn(dir_ / "c").empty());
}

// A document whose owner expired without a release lets go at the next lock asked for.
TEST_F(ProjectLockTest, AnOwnerThatWentWithoutAReleaseLetsGo) {
    auto owner = std::make_shared<int>(0);
    holdProjectFile(owner.get(), project_, owner);
    EXPECT_EQ(holdProjectFile(&a_, project_).size(), 1u);
    const void* gone = owner.get();
    owner.reset();
    EXPECT_TRUE(holdProjectFile(&b_, project_).size() == 1u) << "only a_ holds it now";
    EXPECT_FALSE(holdsProjectFile(gone, project_));
}

// Locks of other processes: a live one is told with its program, process and host, one of
// another host too (its process can't be looked at); a dead process's, one whose pid a later
// process has, and one carried along by a copy of the folder are stale and removed; files that
// are no lock are left alone.
TEST_F(ProjectLockTest, LocksOfOtherProcessesLiveOrStale) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // its pid is now no process's
    const std::string host = hostName();
    const long parent = static_cast<long>(::getppid());
    struct Case {
        const char* what;
        std::string name;
        long pid;
        std::string host;
        std::string path;
        std::string start;
        bool told;
        bool kept;
    };
    const Case cases[] = {
        {"live", ".p.lkz.live.lock", parent, host, project_, "", true, true},
        {"other host", ".p.lkz.far.lock", 1, "far-away", project_, "", true, true},
        {"dead", ".p.lkz.dead.lock", static_cast<long>(child), host, project_, "", false, false},
        {"pid taken again", ".p.lkz.again.lock", parent, host, project_, "1", false, false},
        {"copied along", ".p.lkz.copied.lock", parent, host, (dir_ / "old" / "p.lkz").string(), "", false,
         false},
    };
    for (const Case& c : cases)
        writeLock(c.name, c.pid, c.host, c.path, c.start, c.what);
    std::ofstream(dir_ / ".p.lkz.garbage.lock") << "not a lock";
    fs::create_symlink(dir_ / ".p.lkz.live.lock", dir_ / ".p.lkz.link.lock");

    const std::vector<ProjectHolder> holders = holdProjectFile(&a_, project_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool told = false;
        for (const ProjectHolder& h : holders)
            told = told || (h.pid == c.pid && h.host == c.host && !h.thisProcess && h.program == c.what);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(fs::exists(dir_ / c.name), c.kept);
    }
    EXPECT_EQ(holders.size(), 2u);
    EXPECT_TRUE(fs::exists(dir_ / ".p.lkz.garbage.lock") && fs::is_symlink(dir_ / ".p.lkz.link.lock"));
    EXPECT_EQ(
        openElsewhereNotice(project_, {{"lumak", 1234, "host", false}}),
        "p.lkz is open in another window (lumak, process 1234 on host). Saving here may be refused if the "
        "other saves first.");
}

// The holders of a file asked for without holding it: another process's live lock and this
// process's other documents count, the one asking does not, and no lock is taken.
TEST_F(ProjectLockTest, HoldersAreFoundWithoutTakingALock) {
    EXPECT_TRUE(projectFileHolders(project_).empty());
    writeLock(".p.lkz.live.lock", static_cast<long>(::getppid()), hostName(), project_, "", "lens");
    const std::vector<ProjectHolder> other = projectFileHolders((dir_ / "." / "p.lkz").string(), &a_);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].program, "lens");
    EXPECT_FALSE(other[0].thisProcess);
    EXPECT_EQ(lockFiles(), std::vector<std::string>{".p.lkz.live.lock"});
    fs::remove(dir_ / ".p.lkz.live.lock");
    // A program's name is shown in messages: its control characters are dropped.
    writeLock(".p.lkz.odd.lock", static_cast<long>(::getppid()), hostName(), project_, "", "lu\rmak\t<b>");
    const std::vector<ProjectHolder> odd = projectFileHolders(project_, &a_);
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].program, "lumak<b>");
    fs::remove(dir_ / ".p.lkz.odd.lock");

    holdProjectFile(&a_, project_);
    EXPECT_TRUE(projectFileHolders(project_, &a_).empty());
    const std::vector<ProjectHolder> mine = projectFileHolders(project_, &b_);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_TRUE(mine[0].thisProcess);
    EXPECT_EQ(lockFiles().size(), 1u);

    // A process forked from this one, once this one's locks are known, holds a live lock of its own.
    const std::string forked = (dir_ / "q.lkz").string();
    {
        const OtherProcessHolding child(forked);
        ASSERT_TRUE(child.held());
        const std::vector<ProjectHolder> found = projectFileHolders(forked, &a_);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].pid, child.pid());
        EXPECT_FALSE(found[0].thisProcess);
        // The folder's held files at once: the child's, and this process's for another owner.
        EXPECT_EQ(heldFilesIn(dir_.string(), &a_), std::vector<std::string>{forked});
        std::vector<std::string> all = heldFilesIn((dir_ / ".").string(), &b_);
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, (std::vector<std::string>{project_, forked}));
        EXPECT_TRUE(heldFilesIn((dir_ / "other").string()).empty());
    }
    EXPECT_TRUE(heldFilesIn(dir_.string(), &a_).empty());
    EXPECT_TRUE(projectFileHolders(forked).empty());
}

// A hard link of a held file is that file: another process's lock beside it and this process's
// documents anywhere hold it under each of its names; a copy is a file of its own.
TEST_F(ProjectLockTest, AHardLinkOfAHeldFileIsHeld) {
    const std::string beside = (dir_ / "hl.lkz").string();
    fs::create_hard_link(project_, beside);
    fs::create_directories(dir_ / "away");
    const std::string away = (dir_ / "away" / "hl.lkz").string();
    fs::create_hard_link(project_, away);
    const std::string copy = (dir_ / "copy.lkz").string();
    fs::copy_file(project_, copy);
    {
        const OtherProcessHolding other(project_);
        ASSERT_TRUE(other.held());
        const std::vector<ProjectHolder> found = projectFileHolders(beside, &a_);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].pid, other.pid());
        EXPECT_FALSE(found[0].thisProcess);
        EXPECT_TRUE(projectFileHolders(copy, &a_).empty());
    }
    EXPECT_TRUE(projectFileHolders(beside).empty());
    holdProjectFile(&a_, project_);
    for (const std::string& name : {beside, away}) {
        const std::vector<ProjectHolder> mine = projectFileHolders(name, &b_);
        ASSERT_EQ(mine.size(), 1u) << name;
        EXPECT_TRUE(mine[0].thisProcess);
        EXPECT_TRUE(projectFileHolders(name, &a_).empty()) << name;
    }
    EXPECT_TRUE(projectFileHolders(copy, &b_).empty());
}

// A folder that can't change takes no lock, and the others are still told.
TEST_F(ProjectLockTest, AFolderThatCannotChangeTakesNoLock) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    writeLock(".p.lkz.live.lock", static_cast<long>(::getppid()), hostName(), project_);
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    const std::vector<ProjectHolder> holders = holdProjectFile(&a_, project_);
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(holders.size(), 1u);
    EXPECT_EQ(lockFiles(), std::vector<std::string>{".p.lkz.live.lock"});
}

}  // namespace
