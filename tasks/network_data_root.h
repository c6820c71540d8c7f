// The folder against which the file paths of task parameters are made relative when a task is
// encoded for network processing and absolute when a job's task is decoded. Empty unless network
// processing set it (a node from its root option, the user interface before it sends a batch).
#pragma once

#include <string>

// A copy of the process-wide root; safe from any thread.
std::string networkDataRoot();
void setNetworkDataRoot(const std::string& root);

namespace network_paths {

// Whether path, taken lexically (".", ".." and doubled separators resolved, no file-system look
// up), lies inside folder or is folder itself; relative paths are taken against the current
// folder. An empty folder contains nothing.
bool isInsideFolder(const std::string& path, const std::string& folder);

// Whether path, with its links resolved as far as it exists, lies inside folder with its links
// resolved: what the path really reaches. An empty folder contains nothing.
bool resolvesInsideFolder(const std::string& path, const std::string& folder);

// The first symbolic link below folder (the folder walked without following links) that leads
// outside root, in linkPath; false when there is none, or when folder cannot be read (what
// opens it then fails on its own). A project's chunk folders beside its file are read by path,
// so a link among them would take a node's reads and writes out of the root.
bool findLinkLeavingRoot(const std::string& folder, const std::string& root, std::string& linkPath);

// The stored form of a path parameter: relative to the root (unchanged while the root is empty).
std::string encodeJobPath(const std::string& path);
// The decoded form: absolute against the root (an empty text stays empty). While a root is set, a path that
// resolves outside it, lexically or through a link, is refused: false, printing "path outside
// the network data root: " and the text.
bool decodeJobPath(const std::string& stored, std::string& path);

// For paths a task uses as given (output files): while a root is set, the path made absolute
// against the root, refused as decodeJobPath refuses; unchanged while no root is set.
bool confineJobPath(const std::string& given, std::string& path);
// The line of the last refusal above on this thread ("path outside the network data root: ..."),
// and forgets it; empty when there was none since the last call. A job reads it to tell why its
// task failed: the task refuses its path while it reads its parameters and fails later.
std::string takePathRefusal();

// A task's refusal that the files and the record decide, not the machine (an export that would
// replace a file beside its output it was not told it may): every node would refuse alike, so a
// job that fails after it marks the batch at fault once and charges no node. Noted on this
// thread by the task as it refuses; taken (and forgotten) by the job.
void noteSameOnEveryNode(const std::string& line);
std::string takeSameOnEveryNode();

}  // namespace network_paths
