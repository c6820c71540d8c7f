// The checks of the names a write would create that hold whatever the answer to a question, for
// every writer of the four programs: the write gate of the commands, and the save choosers of the
// small programs, which do not link the commands. A name another process (or another document of
// this one) holds open by its project lock, or one that lies in the folders of a held unpacked
// project, is never written; nor is one with no room for what the writers add while they write.
// No Qt: the texts are English formats with %1... placeholders, translated by the caller's
// function before the names are put in.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "foundation/project_lock.h"

namespace written_names {

// A format text to the caller's language ("WriteGate" context); identity by default.
using Translate = std::function<std::string(const char* format)>;

// The last part of the name the path resolves to (made absolute and normal): a folder's for a
// name ending in a separator, "." or "..".
std::string fileNameOf(const std::string& path);

// The name a refusal shows for path: fileNameOf(path), and where path itself is a symbolic link,
// the file it leads to (its links followed, a target that does not exist yet too), as
// "<name> (a link to <absolute path>)": the file refused is that one, not the link. Else, where a
// folder on the way is a link, the first such is spelled out as "<rest of the path> in <link> (a
// link to <absolute path>)".
std::string shownName(const std::string& path, const Translate& translate = {});

// The first of names that another process, or another document of this one than self, holds
// open by its lock (another window's or script's project, the calibration program's project, the
// viewer's playlist; a hard link of such a file too), with its first holder; a name in the chunk
// folders of an unpacked project (reached by its name or through a link) counts as that project.
// An empty name when none is held. The held files of each folder are found with one listing.
struct HeldName {
    std::string name;
    ProjectHolder holder;
    // The unpacked project whose chunk folders hold name; empty when name itself is held.
    std::string project;
    // name is this process's own log file (setLogFile), which only the log appends to.
    bool log = false;
};

// The file this process appends its log to while it lives (empty: none). A writer that replaced
// it would have the log's next lines appended to what it wrote, so heldNameAmong names it held.
void setLogFile(const std::string& path);
// Whether path is the log file, under its name, through a link or as a hard link of it.
bool isLogFile(const std::string& path);
HeldName heldNameAmong(const std::vector<std::string>& names, const void* self);
// "<file> is open in another window (<program>, process <pid> on <host>) and cannot be replaced.
// Choose another name.", "... in another document of this program ...", for the log "<file> is the
// log file this program appends its output to, and cannot be written. Choose another name.", or for a file in
// a held project's folders "<file> lies in the folder of <project>, which is open in another window (...),
// and cannot be written. Choose another name.".
std::string heldRefusal(const HeldName& held, const Translate& translate = {});

// What a log that appends to the file at log says as it stops, when that file turns out to be a
// file of a project open in this process or another (the project's file under any of its names,
// a hard link of it, a file in its chunk folders), which each append would corrupt: "The log file
// <log> is a file of the project <project>, which is open in another window (<program>, process
// <pid> on <host>): the log is no longer appended to it, so that the project stays whole.", or
// "... open in this program: ...". A file that is a project's by its kind (projectFileKind) stops
// the log whoever holds it: "The log file <log> is <kind>, which each line would corrupt: the log
// is not appended to it. Choose another log file in Preferences." Empty while the file is no
// project's. A log asks before each append, since a project may be opened in any window, or saved
// at the log's name by another program, after the log was set.
std::string logStopNotice(const std::string& log, const Translate& translate = {});

// What the file at path is by its first bytes when it is one of a project's own files, which an
// append would corrupt whether or not anyone holds it: "a project document" (XML whose root is
// <document>: an unpacked project's or a playlist), "a chunk document", "a frame document", "a
// project archive" (a zip whose first member is doc.xml), or by its name "a project's lock file".
// Empty for any other file, and for one that does not exist or cannot be read.
std::string projectFileKind(const std::string& path);

// What the writers add to a name while they write it (a temporary file's ".tmp" and ten letters
// beside it, a partial file's ".part"): a name with no room for that fails at the system.
constexpr std::size_t kLongerWhileWritten = 14;
// The first of names whose file name, with kLongerWhileWritten bytes more, exceeds its nearest
// existing folder's name limit, or whose path, with the staging folder the writers write in and
// those bytes, exceeds the system's path limit. length is the name's (or the path's) length,
// longest the most that can be written; an empty name when every name fits.
struct LongName {
    std::string name;
    std::size_t length = 0;
    std::size_t longest = 0;
};
LongName tooLongNameAmong(const std::vector<std::string>& names);
// "<file> can't be written: File name too long. The name is <n> bytes long; at most <m> can be
// written here, ...", or of its path.
std::string tooLongRefusal(const LongName& tooLong, const Translate& translate = {});

// The first of names that is, or whose link leads to, a project lock file's name (".<file>.
// <host>.<pid>.lock", ".<file>.lock"): written over, it no longer tells others that the project
// is open, and a save could then replace the project under its holder. Empty when none is.
std::string lockNameAmong(const std::vector<std::string>& names);
// "<file> is a project's lock file, which tells other windows the project is open, and cannot be
// written. Choose another name."
std::string lockNameRefusal(const std::string& name, const Translate& translate = {});

// The refusal of writing one file at path, a lock file's name first, then held, then too long; empty when it
// may be written (or asked about).
std::string refusalOf(const std::string& path, const void* self, const Translate& translate = {});

}  // namespace written_names
