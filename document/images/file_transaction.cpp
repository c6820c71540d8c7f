#include "document/images/file_transaction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "document/images/image_files.h"
#include "document/photos/file_utils.h"
#include "foundation/utf8.h"

namespace {

const char kJournalHeader[] = "lumakorde save journal 1\n";
// Journals are small: two paths per file of one save.
const size_t kMaxJournalSize = size_t(64) << 20;

thread_local FileTransaction* tOutermost = nullptr;
// Set while a simulated crash unwinds: nothing may be cleaned up on the way out.
thread_local bool tCrashed = false;

std::mutex& hookMutex() {
    static std::mutex mutex;
    return mutex;
}

FileTransaction::FaultHook& faultHook() {
    static FileTransaction::FaultHook hook;
    return hook;
}

// The temporary names createTemporaryBeside gives: the target, ".tmp" and letters or digits.
bool isTemporaryOf(const std::string& temporary, const std::string& target) {
    const std::string prefix = target + ".tmp";
    if (temporary.size() <= prefix.size() || temporary.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < temporary.size(); ++i) {
        const char c = temporary[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

bool exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

void syncFolders(const std::vector<std::pair<std::string, std::string>>& files) {
    std::set<std::string> folders;
    for (const auto& file : files)
        folders.insert(fileDirectory(file.second));
    for (const std::string& folder : folders)
        utf8::syncFolder(folder);
}

// The pairs of a journal's text; false when it is not a journal.
bool parseJournal(const std::string& text, std::vector<std::pair<std::string, std::string>>& pairs) {
    const std::string header = kJournalHeader;
    if (text.compare(0, header.size(), header) != 0)
        return false;
    std::vector<std::string> fields;
    size_t at = header.size();
    while (at < text.size()) {
        const size_t end = text.find('\0', at);
        if (end == std::string::npos)
            return false;
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < fields.size(); i += 2)
        pairs.emplace_back(fields[i], fields[i + 1]);
    return true;
}

}  // namespace

FileTransaction::FileTransaction(std::string journalPath) {
    if (tOutermost)
        return;
    outermost_ = true;
    journalPath_ = std::move(journalPath);
    tOutermost = this;
}

FileTransaction::~FileTransaction() {
    if (!outermost_)
        return;
    tOutermost = nullptr;
    if (tCrashed) {
        tCrashed = false;
        return;
    }
    if (committed_ || journalWritten_)
        return;
    for (const auto& file : staged_)
        utf8::remove(file.first);
}

bool FileTransaction::isOpen() {
    return tOutermost != nullptr;
}

void FileTransaction::stage(const std::string& temporary, const std::string& target) {
    if (tOutermost)
        tOutermost->staged_.emplace_back(temporary, target);
}

void FileTransaction::whenCommitted(std::function<void()> action) {
    if (tOutermost)
        tOutermost->actions_.push_back(std::move(action));
    else
        action();
}

std::string FileTransaction::journalPathOf(const std::string& documentPath) {
    return documentPath + ".journal";
}

bool FileTransaction::writeJournal() {
    std::string text = kJournalHeader;
    for (const auto& file : staged_) {
        text.append(file.first).push_back('\0');
        text.append(file.second).push_back('\0');
    }
    // Written as any other file, but renamed at once: once it is in place the save is decided.
    std::string temporary;
    const int fd = utf8::createTemporaryBeside(journalPath_, temporary);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), journalPath_.c_str()) == 0;
    if (!ok) {
        utf8::remove(temporary);
        return false;
    }
    journalWritten_ = true;
    utf8::syncFolder(fileDirectory(journalPath_));
    return checkFault(Step::Journal, journalPath_) == Fault::None;
}

bool FileTransaction::commit() {
    if (!outermost_ || committed_)
        return true;
    if (!staged_.empty()) {
        if (!journalPath_.empty() && !writeJournal())
            return false;
        for (auto file = staged_.rbegin(); file != staged_.rend(); ++file) {
            if (std::rename(file->first.c_str(), file->second.c_str()) != 0 ||
                checkFault(Step::Replaced, file->second) != Fault::None)
                return false;
        }
        syncFolders(staged_);
        if (journalWritten_) {
            utf8::remove(journalPath_);
            utf8::syncFolder(fileDirectory(journalPath_));
        }
    }
    committed_ = true;
    // Actions may save again (a flag cleared emits signals): they run outside this transaction.
    tOutermost = nullptr;
    std::vector<std::function<void()>> actions;
    actions.swap(actions_);
    for (const auto& action : actions)
        action();
    tOutermost = this;
    return true;
}

bool FileTransaction::recover(const std::string& journalPath, const std::string& folder) {
    if (!exists(journalPath))
        return true;
    std::string text;
    if (!utf8::isRegularFile(journalPath) || !readFileBytes(journalPath, text) ||
        text.size() > kMaxJournalSize)
        return false;
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!parseJournal(text, pairs))
        return false;
    for (const auto& file : pairs) {
        if (!isTemporaryOf(file.first, file.second) || resolveInsideFolder(file.second, folder).empty())
            return false;
    }
    // The same order as the commit; files already renamed are gone from their temporary names.
    for (auto file = pairs.rbegin(); file != pairs.rend(); ++file) {
        if (exists(file->first) && std::rename(file->first.c_str(), file->second.c_str()) != 0)
            return false;
    }
    syncFolders(pairs);
    if (!utf8::remove(journalPath))
        return false;
    utf8::syncFolder(fileDirectory(journalPath));
    return true;
}

void FileTransaction::setFaultHookForTests(FaultHook hook) {
    std::lock_guard<std::mutex> lock(hookMutex());
    faultHook() = std::move(hook);
}

FileTransaction::Fault FileTransaction::checkFault(Step step, const std::string& target) {
    FaultHook hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        hook = faultHook();
    }
    const Fault fault = hook ? hook(step, target) : Fault::None;
    if (fault == Fault::Crash) {
        tCrashed = tOutermost != nullptr;
        throw SimulatedCrash();
    }
    return fault;
}
