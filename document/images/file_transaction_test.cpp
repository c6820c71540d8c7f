#include "document/images/file_transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "document/images/image_files.h"
#include "document/temp_folder_test_util.h"

namespace {

namespace fs = std::filesystem;

class FileTransactionTest : public TempFolderTest {
protected:
    bool write(const std::string& name, const std::string& text) {
        return writeFileReplacing(path(name), [&text](std::ostream& out) { return bool(out << text); });
    }
    std::string read(const std::string& name) {
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> names() {
        std::vector<std::string> list;
        for (const auto& entry : fs::directory_iterator(dir_))
            list.push_back(entry.path().filename().string());
        std::sort(list.begin(), list.end());
        return list;
    }
    void writeJournal(const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& pairs) {
        std::string text = "lumakorde save journal 1\n";
        for (const auto& pair : pairs)
            text += pair.first + '\0' + pair.second + '\0';
        std::ofstream(path(name), std::ios::binary) << text;
    }
};

}  // namespace

// Files written in a transaction replace their targets only when it commits, and an inner
// transaction joins the outer one; one dropped without commit leaves the old files and no other.
TEST_F(FileTransactionTest, FilesReplaceTheirTargetsAtCommitOrNotAtAll) {
    ASSERT_TRUE(write("a.txt", "old a"));
    ASSERT_TRUE(write("b.txt", "old b"));
    {
        FileTransaction outer(path("p.lkx.journal"));
        int cleared = 0;
        ASSERT_TRUE(write("a.txt", "new a"));
        {
            FileTransaction inner("ignored");
            EXPECT_FALSE(inner.isOutermost());
            ASSERT_TRUE(write("b.txt", "new b"));
            FileTransaction::whenCommitted([&cleared] { ++cleared; });
            EXPECT_TRUE(inner.commit()) << "a joining transaction commits nothing";
        }
        EXPECT_EQ(read("a.txt"), "old a");
        EXPECT_EQ(read("b.txt"), "old b");
        EXPECT_EQ(names().size(), 5u) << "two staged files beside their targets, and the save's owner file";
        EXPECT_EQ(cleared, 0);
        EXPECT_TRUE(outer.commit());
        EXPECT_EQ(cleared, 1);
    }
    EXPECT_EQ(read("a.txt"), "new a");
    EXPECT_EQ(read("b.txt"), "new b");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt"})) << "no journal, no temporary file";

    int cleared = 0;
    {
        FileTransaction dropped(path("p.lkx.journal"));
        ASSERT_TRUE(write("a.txt", "lost"));
        FileTransaction::whenCommitted([&cleared] { ++cleared; });
    }
    EXPECT_EQ(read("a.txt"), "new a");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(cleared, 0);
    FileTransaction::whenCommitted([&cleared] { ++cleared; });
    EXPECT_EQ(cleared, 1) << "without a transaction an action runs at once";
}

// Recovery completes a journal's renames inside the project folder only: a journal that names a
// file elsewhere, or a file that is no temporary of its target, moves nothing.
TEST_F(FileTransactionTest, RecoveryMovesOnlyTheProjectsOwnTemporaryFiles) {
    fs::create_directories(path("project"));
    std::ofstream(path("project/a.txt")) << "old a";
    std::ofstream(path("project/a.txt.tmpABCDEFGHIJ")) << "new a";
    std::ofstream(path("victim")) << "someone else's";
    std::ofstream(path("victim.tmpABCDEFGHIJ")) << "planted";
    std::ofstream(path("project/b.txt")) << "old b";
    std::ofstream(path("project/notes")) << "not a temporary file";
    const std::string base = path("project/p.lkx.journal");

    for (const auto& pairs :
         {std::vector<std::pair<std::string, std::string>>{{path("victim.tmpABCDEFGHIJ"), path("victim")}},
          std::vector<std::pair<std::string, std::string>>{{path("project/notes"), path("project/b.txt")}}}) {
        writeJournal("project/p.lkx.journal.0123456789", pairs);
        EXPECT_FALSE(FileTransaction::recover(base, path("project")));
        EXPECT_EQ(read("victim"), "someone else's");
        EXPECT_EQ(read("project/b.txt"), "old b");
        EXPECT_EQ(FileTransaction::journalsOf(base).size(), 1u) << "a journal that cannot be done stays";
    }

    // One file renamed before the process died, one not: both end new, the journal goes.
    std::ofstream(path("project/b.txt")) << "new b";
    writeJournal("project/p.lkx.journal.0123456789",
                 {{path("project/a.txt.tmpABCDEFGHIJ"), path("project/a.txt")},
                  {path("project/b.txt.tmpKLMNOPQRST"), path("project/b.txt")}});
    EXPECT_TRUE(FileTransaction::recover(base, path("project")));
    EXPECT_EQ(read("project/a.txt"), "new a");
    EXPECT_EQ(read("project/b.txt"), "new b");
    EXPECT_TRUE(FileTransaction::journalsOf(base).empty());
    EXPECT_TRUE(FileTransaction::recover(base, path("project"))) << "nothing left to do";
}

// Journals name their files relative to their folder, so a copied project completes its own
// files; a relative name that leads out of the folder, or a kept old file that is no temporary of
// its target, moves nothing.
TEST_F(FileTransactionTest, RelativeJournalsCompleteInTheirOwnFolderOnly) {
    const auto plant = [this](const std::string& name, const std::vector<std::string>& fields) {
        std::string text = "lumakorde save journal 2\n";
        for (const std::string& field : fields)
            text += field + '\0';
        std::ofstream(path(name), std::ios::binary) << text;
    };
    fs::create_directories(path("copy"));
    std::ofstream(path("victim")) << "someone else's";
    std::ofstream(path("victim.tmpABCDEFGHIJ")) << "planted";
    std::ofstream(path("copy/a.txt")) << "old a";
    std::ofstream(path("copy/a.txt.tmpABCDEFGHIJ")) << "new a";
    std::ofstream(path("copy/a.txt.tmpKEPTKEPTKE")) << "old a";
    std::ofstream(path("copy/notes")) << "not a temporary file";
    const std::string base = path("copy/p.lkx.journal");
    for (const auto& fields : {std::vector<std::string>{"../victim.tmpABCDEFGHIJ", "../victim", ""},
                               std::vector<std::string>{"a.txt.tmpABCDEFGHIJ", "a.txt", "notes"}}) {
        plant("copy/p.lkx.journal.0123456789", fields);
        EXPECT_FALSE(FileTransaction::recover(base, path("copy")));
        EXPECT_EQ(read("victim"), "someone else's");
        EXPECT_EQ(read("copy/a.txt"), "old a");
        EXPECT_EQ(read("copy/notes"), "not a temporary file");
    }
    plant("copy/p.lkx.journal.0123456789", {"a.txt.tmpABCDEFGHIJ", "a.txt", "a.txt.tmpKEPTKEPTKE"});
    EXPECT_TRUE(FileTransaction::recover(base, path("copy")));
    EXPECT_EQ(read("copy/a.txt"), "new a");
    EXPECT_FALSE(fs::exists(path("copy/a.txt.tmpKEPTKEPTKE"))) << "the kept old file goes";
    EXPECT_TRUE(FileTransaction::journalsOf(base).empty());
}

// A rename that fails at commit puts the replaced files back and removes the new ones: the save
// leaves no journal and every file as it was, and no action runs.
TEST_F(FileTransactionTest, ARenameThatFailsPutsBackWhatItReplaced) {
    ASSERT_TRUE(write("a.txt", "old a"));
    ASSERT_TRUE(write("c.txt", "old c"));
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE("rename " + std::to_string(failing) + " fails");
        int renamed = 0;
        FileTransaction::setFaultHookForTests(
            [&renamed, failing](FileTransaction::Step step, const std::string&) {
                return step == FileTransaction::Step::Replaced && renamed++ == failing
                           ? FileTransaction::Fault::Fail
                           : FileTransaction::Fault::None;
            });
        int cleared = 0;
        {
            FileTransaction transaction(path("p.lkx.journal"));
            ASSERT_TRUE(write("a.txt", "new a"));
            ASSERT_TRUE(write("b.txt", "new b"));  // no file before
            ASSERT_TRUE(write("c.txt", "new c"));
            FileTransaction::whenCommitted([&cleared] { ++cleared; });
            EXPECT_FALSE(transaction.commit());
        }
        FileTransaction::setFaultHookForTests(nullptr);
        EXPECT_EQ(read("a.txt"), "old a");
        EXPECT_EQ(read("c.txt"), "old c");
        EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "c.txt"}));
        EXPECT_EQ(cleared, 0);
    }
}

// A save that died before its journal leaves files nothing names; the next open removes them,
// and only them: a save still running on another thread (another node, in a farm) keeps its
// files, and so does a temporary file no save of ours made.
TEST_F(FileTransactionTest, TheFilesOfADeadSaveAreRemovedAndALiveSaveKeepsItsOwn) {
    ASSERT_TRUE(write("a.txt", "old a"));
    fs::create_directories(path("chunk0"));
    std::ofstream(path("chunk0/c.txt.tmpABCDEFGHIJ")) << "not ours";
    const std::string base = path("p.lkx.journal");
    FileTransaction::setFaultHookForTests([](FileTransaction::Step step, const std::string& target) {
        return step == FileTransaction::Step::Written && target.find("dead") != std::string::npos
                   ? FileTransaction::Fault::Crash
                   : FileTransaction::Fault::None;
    });
    // The dead save wrote one file, and died on its second, in a sub-folder.
    std::thread dead([&] {
        FileTransaction transaction(base);
        EXPECT_TRUE(write("b.txt", "lost b"));
        EXPECT_THROW(write("chunk0/dead.txt", "lost"), FileTransaction::SimulatedCrash);
    });
    dead.join();
    FileTransaction::setFaultHookForTests(nullptr);
    const std::vector<std::string> afterDeath = names();
    EXPECT_EQ(afterDeath.size(), 4u) << "a.txt, chunk0, the staged b.txt and the dead save's owner file";

    std::mutex mutex;
    std::condition_variable changed;
    bool written = false;
    bool cleaned = false;
    std::thread live([&] {
        FileTransaction transaction(base);
        EXPECT_TRUE(write("a.txt", "new a"));
        std::unique_lock<std::mutex> guard(mutex);
        written = true;
        changed.notify_all();
        changed.wait(guard, [&] { return cleaned; });
        EXPECT_TRUE(transaction.commit());
    });
    {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [&] { return written; });
    }
    // The staged b.txt, chunk0/dead.txt and the owner file.
    EXPECT_EQ(FileTransaction::removeAbandoned(base, dir_.string()), 3u);
    EXPECT_EQ(FileTransaction::removeAbandoned(base, dir_.string()), 0u) << "the live save is left alone";
    {
        std::lock_guard<std::mutex> guard(mutex);
        cleaned = true;
    }
    changed.notify_all();
    live.join();
    EXPECT_EQ(read("a.txt"), "new a");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "chunk0"}));
    EXPECT_EQ(read("chunk0/c.txt.tmpABCDEFGHIJ"), "not ours");
    EXPECT_FALSE(fs::exists(path("b.txt")));
}

// A staged file that is gone before the journal fails the save, which changes no target: it
// would otherwise count as replaced, and its content be lost without a word.
TEST_F(FileTransactionTest, AStagedFileGoneBeforeTheJournalFailsTheSave) {
    ASSERT_TRUE(write("a.txt", "old a"));
    ASSERT_TRUE(write("b.txt", "old b"));
    {
        FileTransaction transaction(path("p.lkx.journal"));
        ASSERT_TRUE(write("a.txt", "new a"));
        ASSERT_TRUE(write("b.txt", "new b"));
        for (const std::string& name : names())
            if (name.rfind("b.txt.tmp", 0) == 0)
                fs::remove(path(name));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(transaction.commit());
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("save failed: the temporary file " + path("b.txt.tmp")), std::string::npos) << log;
    }
    EXPECT_EQ(read("a.txt"), "old a");
    EXPECT_EQ(read("b.txt"), "old b");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt"}));
}
