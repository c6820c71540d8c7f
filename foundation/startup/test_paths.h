#pragma once

// Folders and files that the test programs find in the tree and the build: the build names them
// relative to the test program's own folder, so that the compile commands are the same in every
// clone of the tree (and the compile cache serves a clone at another path), and the program
// resolves them against the folder of its executable, wherever it was started from.

namespace lumak_test {

// `relative` joined to the folder of the running program (/proc/self/exe) and normalised; an
// absolute path comes back as it is. The text stays valid until the program ends.
const char* programPath(const char* relative);

}  // namespace lumak_test
