#include "foundation/written_names.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/project_lock_test_util.h"

namespace {

namespace fs = std::filesystem;

class WrittenNames : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lumak_written_names_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = fs::canonical(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// The name that just fits beside what a write adds, and the byte more that does not, in a folder of
// the usual 255-byte names; a new folder's name is measured in its nearest existing parent.
TEST_F(WrittenNames, ANameIsMeasuredWithWhatTheWriteAddsAtItsEdge) {
    const std::size_t most = 255 - written_names::kLongerWhileWritten;
    EXPECT_EQ(written_names::tooLongNameAmong({path(std::string(most, 'a'))}).name, std::string());
    const std::string over = path("new/" + std::string(most + 1, 'a'));
    const written_names::LongName found = written_names::tooLongNameAmong({path("short"), over});
    EXPECT_EQ(found.name, over);
    EXPECT_EQ(found.length, most + 1);
    EXPECT_EQ(found.longest, most);
    EXPECT_EQ(written_names::refusalOf(over, nullptr),
              std::string(most + 1, 'a') +
                  " can't be written: File name too long. The name is 242 bytes long; at "
                  "most 241 can be written here, since a file is written under a longer "
                  "name first. Choose a shorter name.");
}

// A held file's name that holds a placeholder ("%2") is named as it is, and the translation is the
// caller's; the holder's own lock (self) does not count.
TEST_F(WrittenNames, AHeldNameIsNamedAsItIsThroughTheCallersTranslation) {
    const std::string held = path("a%2b.lnz");
    std::ofstream(held) << "project";
    const OtherProcessHolding other(held);
    ASSERT_TRUE(other.held());
    const written_names::HeldName found = written_names::heldNameAmong({path("free.lnz"), held}, nullptr);
    ASSERT_EQ(found.name, held);
    EXPECT_EQ(found.holder.pid, other.pid());
    const std::string text =
        written_names::heldRefusal(found, [](const char* format) { return std::string("[") + format + "]"; });
    EXPECT_EQ(text, "[a%2b.lnz is open in another window (" + found.holder.program + ", process " +
                        std::to_string(other.pid()) + " on " + found.holder.host +
                        ") and cannot be replaced. Choose another name.]");
    static int self;
    const std::string own = path("own.lnz");
    std::ofstream(own) << "project";
    holdProjectFile(&self, own);
    EXPECT_EQ(written_names::refusalOf(own, &self), std::string());
    {
        // Held by another window too, it is still the document's own file to save.
        releaseProjectFile(&self);
        const OtherProcessHolding also(own);
        ASSERT_TRUE(also.held());
        ASSERT_EQ(holdProjectFile(&self, own).size(), 1u);
        EXPECT_EQ(written_names::refusalOf(own, &self), std::string());
    }
    EXPECT_EQ(
        written_names::refusalOf(own, nullptr),
        "own.lnz is open in another document of this program and cannot be replaced. Choose another name.");
    releaseProjectFile(&self);
}

// A project's lock file is never written, whether its holder is another process or this one, typed
// by its own name or reached through a link; the refusal names the file and why, before the
// holder's project is looked at.
TEST_F(WrittenNames, AProjectsLockFileIsRefusedByItsNameOrThroughALink) {
    const std::string project = path("t.lnz");
    std::ofstream(project) << "project";
    const OtherProcessHolding other(project);
    ASSERT_TRUE(other.held());
    static int self;
    holdProjectFile(&self, project);
    std::vector<std::string> locks;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_))
        if (isProjectLockName(entry.path().filename().string()))
            locks.push_back(entry.path().string());
    ASSERT_EQ(locks.size(), 2u) << "the lock files of both holders";
    fs::create_symlink(fs::path(locks.front()).filename(), path("link.xml"));
    const std::pair<std::string, std::string> names[] = {
        {locks.front(), fs::path(locks.front()).filename().string()},
        {locks.back(), fs::path(locks.back()).filename().string()},
        {path("link.xml"), "link.xml (a link to " + fs::weakly_canonical(locks.front()).string() + ")"}};
    for (const auto& [name, shown] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(written_names::refusalOf(name, &self),
                  shown +
                      " is a project's lock file, which tells other windows the project is open, and "
                      "cannot be written. Choose another name.");
    }
    EXPECT_EQ(written_names::lockNameAmong({path("t.xml"), path(".hidden.xml")}), std::string());
    releaseProjectFile(&self);
}

// A refusal names a link with the file it leads to, followed through links and to a target not
// there yet, and a path through a linked folder with the first such folder and where it leads; a
// file and a hard link keep their own name.
TEST_F(WrittenNames, ALinkIsShownWithTheFileItLeadsTo) {
    std::ofstream(path("own.lkz")) << "project";
    fs::create_directory(path("real"));
    fs::create_symlink("own.lkz", path("link.obj"));
    fs::create_symlink(path("link.obj"), path("chain.obj"));
    fs::create_symlink("real/later.obj", path("dangling.obj"));
    fs::create_hard_link(path("own.lkz"), path("hard.obj"));
    fs::create_directory_symlink(path("real"), path("folder"));
    fs::create_directory_symlink(path("real"), path("real/inner"));
    fs::create_directory_symlink(path("gone"), path("lost"));
    fs::create_symlink(path("own.lkz"), path("real/link.obj"));
    const std::string own = fs::weakly_canonical(path("own.lkz")).string();
    const std::string real = fs::weakly_canonical(path("real")).string();
    const std::pair<std::string, std::string> cases[] = {
        {path("own.lkz"), "own.lkz"},
        {path("hard.obj"), "hard.obj"},
        {path("folder/o.obj"), "o.obj in folder (a link to " + real + ")"},
        {path("folder/sub/o.obj"), "sub/o.obj in folder (a link to " + real + ")"},
        {path("folder/inner/o.obj"), "inner/o.obj in folder (a link to " + real + ")"},
        {path("lost/o.obj"), "o.obj in lost (a link to " + path("gone") + ")"},
        {path("folder/link.obj"), "link.obj (a link to " + own + ")"},
        {path("link.obj"), "link.obj (a link to " + own + ")"},
        {path("chain.obj"), "chain.obj (a link to " + own + ")"},
        {path("dangling.obj"),
         "dangling.obj (a link to " + fs::weakly_canonical(path("real")).string() + "/later.obj)"},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(written_names::shownName(name), shown) << name;
}

// A link whose target does not exist yet counts where the target lies: one into a held unpacked
// project's chunk folder is refused as a name in that folder, relative or absolute.
TEST_F(WrittenNames, ADanglingLinkIntoAHeldProjectsFolderIsRefused) {
    const std::string project = path("n11.lkx");
    std::ofstream(project) << "project";
    fs::create_directory(path("chunk0"));
    const OtherProcessHolding other(project);
    ASSERT_TRUE(other.held());
    fs::create_symlink("chunk0/new.xml", path("dang.xml"));
    fs::create_symlink(path("chunk0/other.xml"), path("absolute.xml"));
    fs::create_symlink("dang.xml", path("twice.xml"));
    for (const char* name : {"dang.xml", "absolute.xml", "twice.xml"}) {
        SCOPED_TRACE(name);
        const written_names::HeldName found = written_names::heldNameAmong({path(name)}, nullptr);
        EXPECT_EQ(found.project, project);
        EXPECT_EQ(found.holder.pid, other.pid());
        // Named with the file the link leads to, which is the one refused.
        const std::string target =
            fs::weakly_canonical(
                path(std::string(name) == "absolute.xml" ? "chunk0/other.xml" : "chunk0/new.xml"))
                .string();
        const std::string opening = std::string(name) + " (a link to " + target +
                                    ") lies in the folder of n11.lkx, which is open in another window (";
        EXPECT_EQ(written_names::heldRefusal(found).substr(0, opening.size()), opening);
    }
    fs::create_symlink("elsewhere/new.xml", path("free.xml"));
    EXPECT_EQ(written_names::refusalOf(path("free.xml"), nullptr), std::string());
}

// The log file this process appends to is refused to every writer, under its name, through a link
// and as a hard link; other files are not, and nothing once the log is off.
TEST_F(WrittenNames, TheLogFileInUseIsHeld) {
    const std::string log = path("lumak.log");
    std::ofstream(log) << "line\n";
    fs::create_symlink(log, path("link.lkz"));
    fs::create_hard_link(log, path("hard.lkz"));
    std::ofstream(path("other.lkz")) << "other";
    written_names::setLogFile(log);
    const std::pair<std::string, std::string> names[] = {
        {log, "lumak.log"},
        {path("link.lkz"), "link.lkz (a link to " + log + ")"},
        {path("hard.lkz"), "hard.lkz"}};
    for (const auto& [name, shown] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(written_names::refusalOf(name, nullptr),
                  shown +
                      " is the log file this program appends its output to, and cannot be written. Choose "
                      "another name.");
    }
    EXPECT_EQ(written_names::refusalOf(path("other.lkz"), nullptr), std::string());
    // A document that holds the log's file saves it: the log stops before its next line.
    int self = 0;
    holdProjectFile(&self, log);
    EXPECT_EQ(written_names::refusalOf(log, &self), std::string());
    EXPECT_NE(written_names::refusalOf(log, nullptr), std::string());
    releaseProjectFile(&self);
    written_names::setLogFile(std::string());
    EXPECT_EQ(written_names::refusalOf(log, nullptr), std::string());
}

// A project's own file stops the log by what it is, whether or not anyone holds it: a project,
// chunk or frame document (past a byte order mark, the declaration and comments), an archive whose
// first member is the document, a lock file by its name, a hard link of a chunk's document in
// another folder. Any other file, one merely named like a project's, or none, is appended to.
TEST_F(WrittenNames, TheLogStopsAtAProjectsOwnFileHeldOrNot) {
    const auto zipWithFirst = [](const std::string& member) {
        std::string bytes = std::string("PK\x03\x04", 4) + std::string(22, '\0');
        bytes += char(member.size());
        bytes += std::string(3, '\0');
        return bytes + member + "rest";
    };
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    fs::create_directories(path("chunk0"));
    fs::create_directories(path("away"));
    std::ofstream(path("chunk0/chunk.xml")) << declaration << "<chunk label=\"c1\" enabled=\"true\">\n";
    fs::create_hard_link(path("chunk0/chunk.xml"), path("away/hard.log"));
    struct Case {
        const char* name;
        std::string bytes;  // empty: the file is not written here
        const char* kind;   // empty: appended to
    };
    const Case cases[] = {
        {"un.lkx", declaration + "<document version=\"1.1.0\">\n  <chunks next_id=\"1\">",
         "a project document"},
        {"frame.log", "\xEF\xBB\xBF" + declaration + "<!-- <chunk> -->\n<frame>\n", "a frame document"},
        {"list.txt", "<document><site><datasets/></site></document>", "a project document"},
        {"packed.log", zipWithFirst("doc.xml"), "a project archive"},
        {".p.lkz.lock", "lumak 12 host\n", "a project's lock file"},
        {"away/hard.log", "", "a chunk document"},
        {"plain.log", "loaded project in 0.1 sec\n<document>\n", ""},
        {"other.xml", declaration + "<documents>\n", ""},
        {"kml.xml", declaration + "<kml>\n", ""},
        {"other.zip", zipWithFirst("doc.xmlx"), ""},
        {"named.lkz", "text\n", ""},
        {"missing.log", "", ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        if (!row.bytes.empty())
            std::ofstream(path(row.name), std::ios::binary) << row.bytes;
        const std::string kind = row.kind;
        EXPECT_EQ(written_names::projectFileKind(path(row.name)), kind);
        EXPECT_EQ(written_names::logStopNotice(path(row.name)),
                  kind.empty() ? std::string()
                               : "The log file " + path(row.name) + " is " + kind +
                                     ", which each line would corrupt: the log is not appended to it. Choose "
                                     "another log file in Preferences.");
    }
}

// A log found free is found held once something changes that the check depends on, though the
// check made before is kept until then: a hold here or in another process of the log's file, of
// the project the log is a hard link of in another folder, of the project whose chunk folder holds
// the log.
TEST_F(WrittenNames, ALogFoundFreeIsFoundHeldOnceAHoldChanges) {
    fs::create_directories(path("away"));
    fs::create_directories(path("u/chunk0"));
    std::ofstream(path("away/q.lkz")) << "packed";
    fs::create_hard_link(path("away/q.lkz"), path("hard.log"));
    std::ofstream(path("u/u.lkx")) << "unpacked";
    std::ofstream(path("u/chunk0/points.bin")) << "points";
    struct Case {
        const char* what;
        std::string log;
        std::string project;
        bool otherProcess;
    };
    const Case cases[] = {
        {"the log's file held here", path("p.log"), path("p.log"), false},
        {"the log's file held by another process", path("o.log"), path("o.log"), true},
        {"the file the log is a hard link of held by another process", path("hard.log"), path("away/q.lkz"),
         true},
        {"the project of the log's chunk folder held by another process", path("u/chunk0/points.bin"),
         path("u/u.lkx"), true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        if (!fs::exists(row.log))
            std::ofstream(row.log) << "line\n";
        EXPECT_EQ(written_names::logStopNotice(row.log), std::string());
        EXPECT_EQ(written_names::logStopNotice(row.log), std::string());
        int owner = 0;
        std::unique_ptr<OtherProcessHolding> other;
        if (row.otherProcess) {
            other = std::make_unique<OtherProcessHolding>(row.project);
            ASSERT_TRUE(other->held());
        } else {
            holdProjectFile(&owner, row.project);
        }
        const std::string notice = written_names::logStopNotice(row.log);
        EXPECT_NE(notice.find("is a file of the project " + row.project + ", which is open in"),
                  std::string::npos)
            << notice;
        releaseProjectFile(&owner);
        other.reset();
    }
}

}  // namespace
