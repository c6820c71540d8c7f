// The file writes of one project save, replacing their targets together or not at all.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// While a transaction is open on a thread, writeFileReplacing (image_files.h) writes each file to
// a new temporary name beside its target, syncs it and stages it here instead of renaming it at
// once. commit() then keeps each old target under a second name (a hard link beside it), writes a
// journal listing the staged files, renames them over their targets in the reverse order of
// staging (a project save stages its document file first and its data files last, so the data
// files are replaced first and the document file last), syncs their folders and removes the
// journal and the old files. Until the journal is in place nothing of the old files has changed:
// a save that fails or throws before commit removes what it staged and leaves every target as it
// was. A rename that fails puts the old files back, so a failed save leaves the project as the
// last good one, with no journal. A process that dies during the renames leaves the journal, and
// recover() completes the renames when the project is opened next, so a project never opens as a
// mix of old and new files. The journal names its files relative to its own folder, so a copied
// or moved project folder completes its own files. Each save has a journal of its own (the
// journal base, "." and letters), so that saves of one project by several processes (network
// nodes) never share one; a rename whose temporary file is already gone counts as done, since
// only another process completing the same journal removes it.
//
// A process killed before its journal is in place leaves its temporary files behind, which no
// journal names. To tell them from those of a save still running in another process, each
// outermost transaction of a project owns a file beside the journals (the journal base,
// ".owner.tmp" and ten letters, its tag) and holds an exclusive lock on it while it lives; the
// temporary files it makes carry the tag after their ".tmp". removeAbandoned takes the owner files
// whose lock no process holds and removes their tagged files, so a project opened after a killed
// save holds none of them, while a stopped or slow save elsewhere keeps every file it needs.
//
// Folders made through makeFolder while a transaction is open are removed again, when empty, by
// a save that fails, so a failed save into a new folder leaves no empty folders behind.
//
// Transactions nest per thread: one opened while another is open joins it, and only the
// outermost one commits or rolls back. Actions registered with whenCommitted (the savers clear
// their modified flags through it) run after the renames; a save that fails keeps them undone, so
// a retry writes everything again. They run on the saving thread before the outermost
// transaction's commit returns, so they may refer to objects the save holds.
class FileTransaction {
public:
    // Opens a transaction on this thread, or joins the one open. journalBase names the journals
    // (empty: commit without one, for files outside a project); a joining transaction ignores it.
    explicit FileTransaction(std::string journalBase);
    // Rolls back an outermost transaction that was not committed: removes the staged files
    // (unless the journal was already written, whose files recover() then needs).
    ~FileTransaction();
    FileTransaction(const FileTransaction&) = delete;
    FileTransaction& operator=(const FileTransaction&) = delete;

    // The outermost transaction replaces the targets and runs the registered actions; a joining
    // one does nothing. True when all went well (true at once for a joining one). Before the
    // journal is written every target is checked: one that is a folder fails the commit with no
    // file changed. False when keeping an old file, the journal or a rename fails: the targets
    // replaced so far get their old files back, the journal, the staged files and the kept old
    // files are removed, and every target stays as it was; only when an old file cannot be put
    // back does the journal stay for recover(), which completes the save. No action runs.
    bool commit();
    bool isOutermost() const { return outermost_; }
    // Why the transaction failed: the first fault noted, as "<file>: <reason>"; empty when none.
    const std::string& fault() const { return fault_; }

    // For the writers: whether a transaction is open on this thread; stages a complete, synced
    // temporary file to replace target at commit.
    static bool isOpen();
    static void stage(const std::string& temporary, const std::string& target);
    // Runs action when the open transaction commits, or at once when none is open.
    static void whenCommitted(std::function<void()> action);
    // Runs action when the open transaction's commit fails and leaves its journal, whose
    // renames recover() completes later; never when none is open.
    static void whenKept(std::function<void()> action);
    // The temporary file staged to replace target in the open transaction; empty when none.
    static std::string stagedTemporaryOf(const std::string& target);
    // The files staged in the open transaction so far, as (temporary, target); empty when none.
    static std::vector<std::pair<std::string, std::string>> stagedFiles();
    // Makes the folder (one level, as utf8::mkdir); one it made is removed again, when empty, by
    // the open transaction's rollback. True when the folder was made.
    static bool makeFolder(const std::string& path);
    // Notes why a write of the open transaction failed; the first note is kept. Nothing when
    // none is open.
    static void noteFault(const std::string& why);
    // Why the target may not be written in the open transaction: a transaction with a journal
    // writes only inside its journal's folder, which a link on the way must not lead out of
    // ("<target> lies outside the project folder <folder>"). Empty when it may, or none is open.
    static std::string confinementFault(const std::string& target);

    // The tag for the temporary files of the transaction open on this thread; empty when none is
    // open or it owns no file (no journal base, or its folder takes no new file).
    static std::string temporaryTag();
    // Removes the files of saves that died before their journal was in place: for every owner
    // file beside the journal base that no process holds locked, the regular files below folder
    // carrying its tag (a name, ".tmp", the tag and ten letters), then the owner file. Run after
    // recover, which needs the temporary files a journal names. Links are not followed. The
    // number of files removed, the owner files included.
    static std::size_t removeAbandoned(const std::string& journalBase, const std::string& folder);

    // The journal base of a project document file: the document path with ".journal" appended.
    static std::string journalBaseOf(const std::string& documentPath);
    // The journals of saves under the base that have not finished: base + "." + ten letters.
    static std::vector<std::string> journalsOf(const std::string& journalBase);
    // Completes the saves that were interrupted during their renames: every temporary file a
    // journal lists that is still there replaces its target, then the old files it kept and the
    // journal are removed. Relative names are taken against the journal's folder. Only pairs
    // whose target lies inside folder and whose temporary (and kept) file is the target's name
    // with ".tmp" and letters appended are acted on, so a planted journal cannot move other
    // files. True when there is no journal or all were completed; false (a journal kept) when one
    // cannot be read or a rename fails.
    static bool recover(const std::string& journalBase, const std::string& folder);

    // Test seam: a hook asked after each file is written to its temporary name (Written, before it
    // is staged), after the journal is written (Journal) and after each rename at commit
    // (Replaced). Fail makes that step fail as a full disk or a read-only folder would; Crash
    // throws SimulatedCrash and leaves every file on disk as a process killed there would (no
    // temporary file or journal is removed on the way out). Null removes the hook.
    enum class Step { Written, Journal, Replaced };
    enum class Fault { None, Fail, Crash };
    using FaultHook = std::function<Fault(Step step, const std::string& target)>;
    struct SimulatedCrash {};
    static void setFaultHookForTests(FaultHook hook);
    // Asks the hook; throws SimulatedCrash for Crash. None without a hook.
    static Fault checkFault(Step step, const std::string& target);

private:
    bool writeJournal();
    // Removes a journal written when no target has been replaced: the save failed whole.
    void dropJournal();
    void runKeptActions();
    // Keeps every existing target under a second name for rollBack; false, keeping none, when one
    // cannot be kept.
    bool keepOldFiles();
    // Puts the old files of the first `replaced` renames (in commit order) back; false when one
    // could not be.
    bool rollBack(std::size_t replaced);
    void removeKeptOldFiles();
    void removeMadeFolders();
    // Makes and locks this transaction's owner file; without one its files carry no tag.
    void claimOwner();
    // Gives the owner file up; a simulated crash keeps it, as a killed process would.
    void releaseOwner(bool keepFile);

    bool outermost_ = false;
    bool committed_ = false;
    bool journalWritten_ = false;
    std::string journalBase_;
    std::string journalPath_;
    std::vector<std::pair<std::string, std::string>> staged_;  // temporary, target
    std::vector<std::string> kept_;                            // per staged file; empty: none
    std::vector<bool> existed_;                                // per staged file
    std::vector<std::string> madeFolders_;
    std::vector<std::function<void()>> actions_;
    std::vector<std::function<void()>> keptActions_;
    int ownerFd_ = -1;
    std::string ownerPath_;
    std::string tag_;
    std::string fault_;
};
