// The check every conversion makes of its output path before writing anything: writing over a
// file that is being read, or that an open dataset pages from, would destroy it.
#pragma once

#include <string>
#include <vector>

namespace viewer {

// "output file is one of the inputs" when the output resolves to the same file as an input
// (links and "." or ".." followed), "output file is an open dataset" when a dataset of the
// registry is open from it; the empty text when the output may be written.
std::string refusedOutput(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace viewer
