// Fuzz target: the project archive reader as a whole on outside bytes: the zip container, doc.xml
// in every document version and older layout, and the members it names (tie-point parts and the
// legacy point-set, index-list and contour members, depth maps, dense clouds, meshes, textures).
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "document/workspace.h"
#include "project/archive_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    // The reader explains its refusals on standard output; the fuzzer has no use for them.
    std::streambuf* const previous = std::cout.rdbuf(nullptr);
    ProjectArchiveReader reader(workspace);
    reader.load(in, "/fuzz/project.lkz", nullptr);
    std::cout.rdbuf(previous);
    std::cout.clear();
    return 0;
}
