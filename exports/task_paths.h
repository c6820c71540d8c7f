// File paths in task parameters. A network job names its output files relative to the network
// data root, the folder every processing node shares; the node joins them to its own root. A path
// that would leave the root (absolute, or climbing out with "..") is refused on decoding, since a
// job must not write wherever its sender chooses.
#pragma once

#include <string>

namespace task_paths {

// The process-wide network data root, a UTF-8 folder path; empty unless network processing set
// it (a node from its --root option, the user interface before it sends a batch).
std::string networkDataRoot();
void setNetworkDataRoot(const std::string& root);

// The path as a task parameter: relative to the root ('/'-separated steps), or unchanged when no
// root is set.
std::string encodePath(const std::string& path);

// The parameter text made absolute against the root, normalised. Without a root the text comes
// back unchanged. False, leaving resolved empty, when the result lies outside the root.
bool decodePath(const std::string& text, std::string& resolved);

}  // namespace task_paths
