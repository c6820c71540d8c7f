#include "foundation/project_lock.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/project_lock_test_util.h"

namespace fs = std::filesystem;

namespace {

// Variables of the environment set for a scope and put back after it.
class ScopedEnvironment {
public:
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    // Sets name to value, or unsets it for a null value.
    void set(const std::string& name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        value ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// The host as the list of held projects names its folder in the cache.
std::string hostInNames() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    std::string safe;
    for (const char* c = name; *c; ++c)
        safe += (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '_') ? *c : '_';
    return safe.empty() ? "localhost" : safe;
}

// A folder another user could use: another owner's where permissions bind, else open to all.
void plantFolder(const fs::path& folder) {
    fs::create_directories(folder);
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(folder.c_str(), 12345, 12345), 0);
    else
        fs::permissions(folder, fs::perms::all);
}

// The entries of the list of held projects in folder that process pid made ("<host>.<pid>.<n>").
std::vector<std::string> entriesOf(const fs::path& folder, long pid) {
    std::vector<std::string> names;
    std::error_code error;
    const std::string mark = hostInNames() + "." + std::to_string(pid) + ".";
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        if (entry->path().filename().string().rfind(mark, 0) == 0)
            names.push_back(entry->path().filename().string());
    return names;
}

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
        openElsewhereNotice(project_, {{"lumak", 1234, "host", false, project_}}),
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

// A hard link of a held file is that file: another process's lock and this process's documents
// hold it under each of its names, in any folder; a copy is a file of its own.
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
        // In another folder, where no lock lies beside it, too.
        const std::vector<ProjectHolder> far = projectFileHolders(away, &a_);
        ASSERT_EQ(far.size(), 1u);
        EXPECT_EQ(far[0].pid, other.pid());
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

// A child process that runs body with the write end of a pipe it reports on and the read end of
// one it waits on; the parent reads one byte from it once it is ready.
class Child {
public:
    template <class Body>
    explicit Child(Body body) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            body([&] { (void)!::write(ready[1], "r", 1); },
                 [&] {
                     char c;
                     (void)!::read(go[0], &c, 1);
                 });
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        ready_ = ready[0];
        go_ = go[1];
    }
    ~Child() { finish(); }
    pid_t pid() const { return pid_; }
    // Waits for the child to report; false when it ended first.
    bool waitReady() {
        char c;
        return ::read(ready_, &c, 1) == 1;
    }
    // Lets the child go on and waits for it to end.
    void finish() {
        if (pid_ <= 0)
            return;
        (void)!::write(go_, "g", 1);
        ::close(go_);
        ::close(ready_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int ready_ = -1;
    int go_ = -1;
};

// A save of another process holds the commit lock: a save here waits its bounded time and is
// refused naming that process, also when it reaches the project through a link to its folder;
// once the other lets go it is taken, and the lock file goes with its last holder.
TEST_F(ProjectLockTest, TheCommitLockOfAnotherProcessRefusesAfterItsWaitNamingIt) {
    fs::create_directory_symlink(dir_, dir_.string() + "-link");
    const std::string linked = dir_.string() + "-link/p.lkz";
    Child child([this](auto ready, auto wait) {
        ProjectCommitLock lock(project_);
        if (lock.held())
            ready();
        wait();
    });
    ASSERT_TRUE(child.waitReady());
    const std::string lockFile = commitLockFileOf(project_);
    EXPECT_EQ(lockFile, (dir_ / ".p.lkz.lock").string());
    EXPECT_TRUE(fs::exists(lockFile));
    std::string holder;
    EXPECT_TRUE(projectCommitHeld(linked, &holder));
    const std::string named = "(process " + std::to_string(child.pid()) + " on " + hostName() + ")";
    EXPECT_NE(holder.find(named), std::string::npos) << holder;
    for (const std::string& path : {project_, linked}) {
        SCOPED_TRACE(path);
        const ProjectCommitLock refused(path, std::chrono::milliseconds(30));
        EXPECT_FALSE(refused.held());
        EXPECT_EQ(refused.refusal().rfind("p.lkz is being saved by ", 0), 0u) << refused.refusal();
        EXPECT_NE(refused.refusal().find(named), std::string::npos) << refused.refusal();
    }
    child.finish();
    {
        const ProjectCommitLock taken(linked, std::chrono::milliseconds(0));
        EXPECT_TRUE(taken.held());
        const ProjectCommitLock again(project_, std::chrono::milliseconds(0));
        EXPECT_TRUE(again.held()) << "the same thread takes it again";
        std::string me;
        EXPECT_TRUE(projectCommitHeld(project_, &me));
        EXPECT_EQ(me, "this program");
    }
    EXPECT_FALSE(fs::exists(lockFile));
    EXPECT_FALSE(projectCommitHeld(project_));
    fs::remove(dir_.string() + "-link");
}

// Threads of one process wait for each other's commit lock as processes do; a lock file a killed
// holder left (no one locks it) is taken and removed.
TEST_F(ProjectLockTest, ThreadsWaitForTheCommitLockAndALeftLockFileIsTaken) {
    std::ofstream(dir_ / ".p.lkz.lock") << "lumakorde commit lock 1\npid 1\nhost gone\nprogram lumak\n";
    std::atomic<bool> taken{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        const ProjectCommitLock lock(project_, std::chrono::milliseconds(0));
        taken = lock.held();
        while (!release)
            std::this_thread::yield();
    });
    while (!taken)
        std::this_thread::yield();
    {
        const ProjectCommitLock refused(project_, std::chrono::milliseconds(20));
        EXPECT_FALSE(refused.held());
        EXPECT_EQ(refused.refusal(), "p.lkz is being saved by another document of this program");
    }
    release = true;
    holder.join();
    EXPECT_FALSE(fs::exists(dir_ / ".p.lkz.lock"));
}

// The lock of a live process is known by its file: an open through a moved folder leaves it and
// tells of its holder, where it was once removed as a lock of another place.
TEST_F(ProjectLockTest, ALiveHolderFoundThroughAMovedFolderIsToldAndKept) {
    fs::create_directory(dir_ / "a");
    std::ofstream((dir_ / "a" / "p.lkz").string()) << "project";
    Child child([this](auto ready, auto wait) {
        int owner = 0;
        holdProjectFile(&owner, (dir_ / "a" / "p.lkz").string());
        ready();
        wait();
        releaseProjectFile(&owner);
    });
    ASSERT_TRUE(child.waitReady());
    fs::rename(dir_ / "a", dir_ / "b");
    const std::string moved = (dir_ / "b" / "p.lkz").string();
    const std::vector<ProjectHolder> holders = holdProjectFile(&a_, moved);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, static_cast<long>(child.pid()));
    EXPECT_FALSE(holders[0].thisProcess);
    const std::string theirs = ".p.lkz." + hostName() + "." + std::to_string(child.pid()) + ".lock";
    EXPECT_TRUE(fs::exists(dir_ / "b" / theirs));
    const std::vector<ProjectHolder> asked = projectFileHolders(moved);
    ASSERT_EQ(asked.size(), 2u) << "the child, then this process";
    EXPECT_EQ(asked[0].pid, static_cast<long>(child.pid()));
    EXPECT_TRUE(asked[1].thisProcess);
    child.finish();
    EXPECT_FALSE(fs::exists(dir_ / "b" / theirs)) << "its holder let go";
    releaseProjectFile(&a_);
    EXPECT_TRUE(projectFileHolders(moved).empty());
}

// The commit lock file is one every user who may save the project can lock: made writable by all
// whatever the umask, and another user's (or one left read-only) is locked through a descriptor
// open for reading, so their saves still take turns. Root's child runs as an unprivileged user;
// other runs have no second user and lock a file of their own left read-only, the same path.
TEST_F(ProjectLockTest, EveryUserLocksTheSameCommitLockFile) {
    const bool root = ::geteuid() == 0;
    // The other user must reach the folder: not through the test's own private temporary folder.
    std::string shared = "/tmp/lumak_commit_users_XXXXXX";
    if (root) {
        ASSERT_NE(::mkdtemp(&shared[0]), nullptr);
    }
    const fs::path folder = root ? fs::path(shared) : dir_;
    const std::string project = (folder / "p.lkz").string();
    std::ofstream(project) << "project";
    const mode_t umask = ::umask(022);
    {
        const ProjectCommitLock lock(project, std::chrono::milliseconds(0));
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(fs::status(commitLockFileOf(project)).permissions() & fs::perms::all, fs::perms(0666));
    }
    ::umask(umask);
    const std::string lockFile = commitLockFileOf(project);
    // As a killed save of root (or of this user) left it.
    std::ofstream(lockFile) << "lumakorde commit lock 1\npid 1\nhost gone\nprogram lumak\n";
    fs::permissions(lockFile, root ? fs::perms(0644) : fs::perms(0444));
    fs::permissions(folder, fs::perms::all);
    Child child([&](auto ready, auto wait) {
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return;
        ProjectCommitLock lock(project, std::chrono::milliseconds(0));
        if (lock.held())
            ready();
        wait();
    });
    ASSERT_TRUE(child.waitReady()) << "the child took the lock";
    {
        const ProjectCommitLock refused(project, std::chrono::milliseconds(30));
        EXPECT_FALSE(refused.held()) << "the other user's save runs beside this one";
        EXPECT_TRUE(refused.busy());
        EXPECT_EQ(refused.refusal().rfind("p.lkz is being saved by ", 0), 0u) << refused.refusal();
    }
    child.finish();
    EXPECT_TRUE(ProjectCommitLock(project, std::chrono::milliseconds(0)).held());
    if (root)
        fs::remove_all(folder);
}

// Anything else at the lock file's place refuses the save, naming the file and the reason, where
// a save once went ahead unlocked; so do a link that loops and one that leads to no folder.
TEST_F(ProjectLockTest, ACommitLockThatCannotBeHadRefusesByName) {
    const std::string lockFile = (dir_ / ".p.lkz.lock").string();
    fs::create_directory(dir_ / "elsewhere");
    fs::create_symlink(dir_ / "loop2.lkz", dir_ / "loop1.lkz");
    fs::create_symlink(dir_ / "loop1.lkz", dir_ / "loop2.lkz");
    fs::create_symlink(dir_ / "nofolder" / "x.lkz", dir_ / "nowhere.lkz");
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string path;
        std::string refusal;
    };
    const Case cases[] = {
        {"a folder", [&] { fs::create_directory(lockFile); }, project_,
         "can't take the commit lock " + lockFile + ": Is a directory"},
        {"a link", [&] { fs::create_symlink(dir_ / "elsewhere" / "lock", lockFile); }, project_,
         "can't take the commit lock " + lockFile + ": it is a symbolic link"},
        {"a link loop", [] {}, (dir_ / "loop1.lkz").string(), "Too many levels of symbolic links"},
        {"a link to no folder", [] {}, (dir_ / "nowhere.lkz").string(),
         "it leads to " + (dir_ / "nofolder" / "x.lkz").string() + ", whose folder " +
             (dir_ / "nofolder").string() + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        {
            const ProjectCommitLock lock(c.path, std::chrono::milliseconds(0));
            EXPECT_FALSE(lock.held());
            EXPECT_FALSE(lock.busy());
            EXPECT_EQ(lock.refusal(), c.refusal);
        }
        std::error_code ignored;
        fs::remove(lockFile, ignored);
    }
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "lock"));
}

// A project whose name leaves no room for the holder's host and pid after it (one of 241 bytes,
// which can be saved, with a pid of five digits) still gets a holder lock (a shorter name, with a
// digest of the whole), so another process opening it is told.
TEST_F(ProjectLockTest, AProjectOfTheLongestNameIsHeldToo) {
    // The longest a file's name can be: no host and pid fit after it.
    const std::string longest = (dir_ / (std::string(251, 'n') + ".lkz")).string();
    std::ofstream(longest) << "project";
    const std::string other = (dir_ / (std::string(250, 'n') + "m.lkz")).string();
    Child child([&](auto ready, auto wait) {
        int owner = 0;
        holdProjectFile(&owner, longest);
        ready();
        wait();
        releaseProjectFile(&owner);
    });
    ASSERT_TRUE(child.waitReady());
    const std::vector<ProjectHolder> holders = holdProjectFile(&a_, longest);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, static_cast<long>(child.pid()));
    EXPECT_TRUE(projectFileHolders(other).empty()) << "a name of the same start is another project";
    EXPECT_EQ(lockFiles().size(), 2u);
    child.finish();
    releaseProjectFile(&a_);
    EXPECT_TRUE(lockFiles().empty());
}

// The list that finds a held project's hard link in another folder lies in the user's runtime and
// cache folders, not the temporary folder: the link is found held whatever temporary folders the
// two processes were started with, and past a planted list or a folder that can't be used while
// one place is fit; with none, it can't be, and the error stream says so once.
TEST_F(ProjectLockTest, AHardLinkInAnotherFolderIsFoundHeldWhereverTheListCanLie) {
    fs::create_directories(dir_ / "away");
    const std::string far = (dir_ / "away" / "h.lkz").string();
    fs::create_hard_link(project_, far);
    std::ofstream(dir_ / "file") << "not a folder";
    const std::string uid = std::to_string(static_cast<unsigned long>(::getuid()));
    struct Case {
        const char* what;
        std::function<void(const fs::path& row, ScopedEnvironment& child)> before;
        std::function<void(const fs::path& row, ScopedEnvironment& parent)> after;
        bool found;
        // Why no place can hold the list, as the warning begins to say it.
        std::function<std::string(const fs::path& row)> why = {};
    };
    const Case cases[] = {
        {"the temporary folders differ",
         {},
         [](const fs::path& row, ScopedEnvironment& env) { env.set("TMPDIR", (row / "tmp2").c_str()); },
         true},
        {"the temporary folder holds a planted list",
         [&](const fs::path& row, ScopedEnvironment&) {
             plantFolder(row / "tmp" / ("lumakorde-holds-" + uid));
         },
         {},
         true},
        {"the temporary folder can't hold folders",
         [&](const fs::path&, ScopedEnvironment& env) { env.set("TMPDIR", (dir_ / "file").c_str()); },
         {},
         true},
        {"the runtime folder holds a planted list",
         [](const fs::path& row, ScopedEnvironment&) { plantFolder(row / "runtime" / "lumakorde-holds"); },
         {},
         true},
        {"one was started without a runtime folder",
         {},
         [](const fs::path&, ScopedEnvironment& env) { env.set("XDG_RUNTIME_DIR", nullptr); },
         true},
        {"the runtime folder is unset and the cache's list planted",
         [](const fs::path& row, ScopedEnvironment& env) {
             env.set("XDG_RUNTIME_DIR", nullptr);
             plantFolder(row / "cache" / "lumakorde" / ("holds-" + hostInNames()));
         },
         {},
         false,
         [](const fs::path& row) {
             return "XDG_RUNTIME_DIR is not set; " +
                    (row / "cache" / "lumakorde" / ("holds-" + hostInNames())).string() + ": ";
         }},
        {"both places lie below a folder anyone may write",
         [](const fs::path& row, ScopedEnvironment& env) {
             fs::create_directories(row / "open" / "own" / "runtime");
             fs::permissions(row / "open", fs::perms::all);
             fs::permissions(row / "open" / "own", fs::perms::owner_all);
             fs::permissions(row / "open" / "own" / "runtime", fs::perms::owner_all);
             env.set("XDG_RUNTIME_DIR", (row / "open" / "own" / "runtime").c_str());
             env.set("XDG_CACHE_HOME", (row / "open" / "own" / "cache").c_str());
         },
         {},
         false,
         [](const fs::path& row) {
             return (row / "open" / "own" / "runtime" / "lumakorde-holds").string() + ": the folder " +
                    (row / "open").string() + " above it may be changed by other users; ";
         }},
    };
    int index = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const fs::path folder = dir_ / ("row" + std::to_string(index++));
        for (const char* part : {"runtime", "cache", "tmp", "tmp2"})
            fs::create_directories(folder / part);
        fs::permissions(folder / "runtime", fs::perms::owner_all);
        ScopedEnvironment env;
        env.set("XDG_RUNTIME_DIR", (folder / "runtime").c_str());
        env.set("XDG_CACHE_HOME", (folder / "cache").c_str());
        env.set("TMPDIR", (folder / "tmp").c_str());
        if (row.before)
            row.before(folder, env);
        const OtherProcessHolding other(project_);
        ASSERT_TRUE(other.held());
        if (row.after)
            row.after(folder, env);
        ::testing::internal::CaptureStderr();
        const std::vector<ProjectHolder> found = projectFileHolders(far, &a_);
        const std::vector<ProjectHolder> again = projectFileHolders(far, &a_);
        const std::string told = ::testing::internal::GetCapturedStderr();
        if (row.found) {
            EXPECT_EQ(found.size(), 1u);
            EXPECT_EQ(found.empty() ? 0L : found[0].pid, other.pid());
            EXPECT_EQ(found.empty() ? std::string() : found[0].path, project_);
            EXPECT_EQ(again.size(), 1u);
            EXPECT_EQ(told, "");
        } else {
            EXPECT_TRUE(found.empty());
            const std::string warning =
                "Warning: projects held open in other folders are not checked for hard "
                "links of them, since no folder can hold the list of held projects (" +
                row.why(folder);
            EXPECT_EQ(told.substr(0, warning.size()), warning) << told;
            EXPECT_EQ(told.find("Warning", 1), std::string::npos) << "told once: " << told;
        }
    }
}

// A killed holder's entries in the list of held projects go as soon as the list is read again or
// another project is held, not only when a check happens to meet them.
TEST_F(ProjectLockTest, AKilledHoldersEntriesGoAtTheNextReadOrHold) {
    const std::string beside = (dir_ / "hl.lkz").string();
    fs::create_hard_link(project_, beside);
    const std::string next = (dir_ / "next.lkz").string();
    std::ofstream(next) << "project";
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"a check of a hard link beside the project", [&] { (void)projectFileHolders(beside, &a_); }},
        {"another project held", [&] { holdProjectFile(&a_, next); }},
    };
    int index = 0;
    for (const auto& [what, action] : cases) {
        SCOPED_TRACE(what);
        const fs::path folder = dir_ / ("row" + std::to_string(index++));
        fs::create_directories(folder / "runtime");
        fs::permissions(folder / "runtime", fs::perms::owner_all);
        ScopedEnvironment env;
        env.set("XDG_RUNTIME_DIR", (folder / "runtime").c_str());
        env.set("XDG_CACHE_HOME", (folder / "cache").c_str());
        const fs::path lists[] = {folder / "runtime" / "lumakorde-holds",
                                  folder / "cache" / "lumakorde" / ("holds-" + hostInNames())};
        long killed = 0;
        {
            const OtherProcessHolding other(project_);
            ASSERT_TRUE(other.held());
            killed = other.pid();
            ASSERT_EQ(::kill(static_cast<pid_t>(killed), SIGKILL), 0);
        }
        for (const fs::path& list : lists)
            ASSERT_EQ(entriesOf(list, killed).size(), 1u) << list << ": a killed process removes nothing";
        action();
        for (const fs::path& list : lists)
            EXPECT_TRUE(entriesOf(list, killed).empty()) << list;
        releaseProjectFile(&a_);
    }
}

}  // namespace
