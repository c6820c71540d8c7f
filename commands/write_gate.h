// The one gate every command, export task and batch job passes before it writes files: the
// writer names the whole set it will create or replace (main file, companions, pages, blocks,
// world files, per-photo files), and the gate compares it with the disk. It refuses a set that
// would replace the open project's own files, and otherwise asks once, No by default, about every
// file of the set that exists, naming the open project's photos among them as such.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "foundation/project_lock.h"
#include "foundation/written_names.h"

class AbstractTask;
struct BatchTaskSpec;
class Chunk;
class UiServices;
class Workspace;

// The files a run will write. Names known in advance are listed; a family stands for names known
// only once the run has sized its output (the blocks and tiles of a raster): every existing file
// of its folder whose name its pattern matches whole is taken as written.
struct WriteSet {
    struct Family {
        std::string folder;   // with no trailing separator
        std::string pattern;  // a regular expression (QRegularExpression) over the file name
        // The shortest name a member written by the run has (the first block's), which the
        // long-name check measures as it measures the listed files; empty when none is known.
        std::string shortest;
    };
    std::vector<std::string> files;
    std::vector<Family> families;
    // The files among files that the run writes beside the names it was given (a material file,
    // texture pages): a script, which cannot be asked, does not replace one that exists.
    std::vector<std::string> companions;
    // Why the names can't be written whatever the answer (a name whose extension is not the
    // format's); empty when they can.
    std::string refused;

    void add(const std::string& path);
    void addCompanion(const std::string& path);
    void addFamily(const std::string& folder, const std::string& pattern, const std::string& shortest = {});
    void merge(const WriteSet& other);
    // The same, leaving out the files this set already lists: a later step of a batch may replace
    // what an earlier one wrote (a save after more steps), where one step's own outputs must differ.
    void mergeLater(const WriteSet& later);
    bool empty() const { return files.empty() && families.empty(); }
    // Whether path is one of the files or matches a family.
    bool covers(const std::string& path) const;
};

namespace write_gate {

// The text as a regular expression that matches it literally.
std::string literalPattern(const std::string& text);

// The files of the set that exist on disk (regular files and links), each once, listed files first in their
// order, then each family's members sorted by name.
std::vector<std::string> existingFiles(const WriteSet& set);

// The first file of the set (listed, or an existing family member) that is the workspace's own
// project file or, for an unpacked project, lies in one of its chunk folders; empty when none.
std::string projectFileAmong(const WriteSet& set, const Workspace* workspace);

// The first file of the set that another process, or another document of this one, holds open
// by its lock (another window's or script's project, the calibration program's project, the
// viewer's playlist), with its first holder; a file in the chunk folders of an unpacked project
// counts as that project. The lock of self (the open document) does not count: its own files are
// projectFileAmong's. An empty name when no file of the set is held.
using HeldFile = written_names::HeldName;
HeldFile heldFileAmong(const WriteSet& set, const void* self);
// "<file> is open in another window (<program>, process <pid> on <host>) and cannot be replaced.
// Choose another name.", or "... in another document of this program ..." for this process; a
// file in a held project's folders: "<file> lies in the folder of <project>, which is open in
// another window (...), and cannot be written. Choose another name.". A name ending in separators
// is named by its last folder.
QString heldRefusal(const HeldFile& held);

// The first name the set lists twice, as the same absolute, normal path: two outputs of one run would land in
// one file, the later over the earlier. Empty when every name is its own.
std::string repeatedFileAmong(const WriteSet& set);
QString repeatedRefusal(const std::string& file);

// What the writers add to a name while they write it (written_names, which the small programs'
// save choosers share).
constexpr std::size_t kLongerWhileWritten = written_names::kLongerWhileWritten;
// The first file of the set (listed, or a family's shortest member) whose name, with kLongerWhileWritten
// bytes more, exceeds its folder's name limit, or whose path, with the staging folder the exports write in
// and those bytes, exceeds the system's path limit; empty when none. length and longest receive the name's
// (or the path's) length and the longest that can be written.
std::string tooLongFileAmong(const WriteSet& set, std::size_t* length, std::size_t* longest);
// "<file> can't be written: File name too long. The name is <n> bytes long; at most <m> can be
// written here, ...", or of its path.
QString tooLongRefusal(const std::string& file, std::size_t length, std::size_t longest);

// The photo files of the workspace's cameras among the paths.
std::vector<std::string> photosAmong(const std::vector<std::string>& paths, const Workspace* workspace);

// The question about the existing files: one file as the file dialogs ask about it, several
// listed (at most kListed, then how many more), and the open project's photos named as such.
constexpr int kListed = 20;
QString replaceQuestion(const std::vector<std::string>& existing, const std::vector<std::string>& photos);
// The refusal of a set that holds the open project's own file.
QString projectRefusal(const std::string& projectFile);

// The refusal of a writer that has no one to ask (a script): a set refused by its names, one that
// holds the open project's own file, a file held open elsewhere (heldFileAmong), a name twice, a
// companion file that exists or one of the open project's photos. Empty when the set may be
// written.
QString photoRefusal(const std::string& photo);
QString companionRefusal(const std::string& companion);
QString refusal(const WriteSet& set, const Workspace* workspace);

// The gate: false after the refusal when the set would replace the open project's files, a file
// held open elsewhere, or one file twice, before any question; true when no file of the set
// exists; otherwise the answer to one question, No by default. The open project's files are
// those of the workspace's path at the moment of the call.
bool approve(UiServices& ui, const WriteSet& set, const std::shared_ptr<Workspace>& workspace);
// The same through the windows' own boxes: warn shows the refusal, ask puts the question (No by
// default) and gives the answer.
bool approve(const WriteSet& set, const Workspace* workspace, const std::function<void(const QString&)>& warn,
             const std::function<bool(const QString&)>& ask);

// The window's Yes lasts for the run it was given for: one of these made before the question
// forgets the answer as the run ends, so that a later task of this process (a script's, another
// command's) is not taken as agreed.
class RunAgreement {
public:
    RunAgreement() = default;
    ~RunAgreement();
    RunAgreement(const RunAgreement&) = delete;
    RunAgreement& operator=(const RunAgreement&) = delete;
};

// The window's last Yes carried by the records of a network batch: each record whose task
// declares "replace_files" and gives none is given the names of the files that Yes was for in the
// folder of its "path" (each folder a template expands to for the record's frames and chunks in
// workspace), so that the node may replace the material, pages and companions the user agreed to
// there and keeps any other.
void carryAgreement(std::vector<BatchTaskSpec>& records, const Workspace* workspace = nullptr);

// The files the export task would write on the chunk, as the command that runs such a task names
// them; empty for a task no writing command runs.
WriteSet filesOfTask(const AbstractTask& task, const std::shared_ptr<Chunk>& chunk);

}  // namespace write_gate
