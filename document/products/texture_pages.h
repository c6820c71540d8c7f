// Texture page files: the names of a model's pages beside a path. The page operations themselves
// are MeshModel members (texture_pages.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace texture_pages {

// A path split before the last "." of its file-name part: base and the extension with its ".".
// A "." in a folder name is not an extension ("out.v2/model" has none).
struct PathParts {
    std::string base;
    std::string extension;
};
PathParts splitExtension(const std::string& path);

// Page 0 is the path itself; page p > 0 is base + p in decimal + extension (model.jpg,
// model1.jpg, model2.jpg).
std::string pageFileName(const std::string& path, uint64_t page);

}  // namespace texture_pages
