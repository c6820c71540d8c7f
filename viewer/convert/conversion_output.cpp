#include "viewer/convert/conversion_output.h"

#include <filesystem>

#include "viewer/datasets/dataset_registry.h"

namespace viewer {
namespace {

std::string canonical(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    return ec ? path : p.string();
}

}  // namespace

std::string refusedOutput(const std::string& output, const std::vector<std::string>& inputs) {
    const std::string target = canonical(output);
    for (const std::string& input : inputs)
        if (canonical(input) == target)
            return "output file is one of the inputs";
    // Datasets are filed under the path they were opened by, which may reach the file through a
    // link: compare where each one leads.
    for (const std::string& id : DatasetRegistry::instance().ids())
        if (canonical(id) == target)
            return "output file is an open dataset";
    return std::string();
}

}  // namespace viewer
