#include "viewer/datasets/xml_tile_tree.h"

#include <utility>

#include "project/xml_document.h"
#include "project/zip_reader.h"

namespace viewer {

namespace {

// The first child element: the parsed tree keeps elements only as children.
XMLDocument::NodePtr firstChild(const XMLDocument::NodePtr& node) {
    return node && !node->children.empty() ? node->children.front() : nullptr;
}

box3d readExtent(const XMLDocument::Node& extent) {
    box3d box = box3d::empty();
    const std::pair<const char*, double*> sides[] = {
        {"xmin", &box.min.x}, {"ymin", &box.min.y}, {"zmin", &box.min.z},
        {"xmax", &box.max.x}, {"ymax", &box.max.y}, {"zmax", &box.max.z},
    };
    for (const auto& child : extent.children) {
        for (const auto& side : sides) {
            if (child->name == side.first)
                *side.second = XMLDocument::parseDouble(child->text());
        }
    }
    return box;
}

}  // namespace

TileTree::TileTree() {
    for (int i = 0; i < 4; ++i)
        transform(i, i) = 1;
}

bool TileTree::loadXml(ZipReader& archive, const std::string& entryName) {
    const uint64_t size = archive.entrySize(entryName);
    if (size == 0)
        return false;
    std::string text;
    if (archive.open(entryName).fail() || !archive.readString(text, size))
        return false;
    XMLDocument document;
    if (!document.parse(text))
        return false;
    nodes.clear();
    const XMLDocument::NodePtr rootFolder = firstChild(document.root);
    if (!document.root || document.root->name != "document" || !rootFolder || rootFolder->name != "folder")
        return false;

    nodes.emplace_back();
    std::vector<std::pair<XMLDocument::NodePtr, size_t>> stack{{rootFolder, 0}};
    while (!stack.empty()) {
        const auto [element, k] = stack.back();
        stack.pop_back();
        for (const auto& child : element->children) {
            if (child->name == "folder") {
                const size_t n = nodes.size();
                nodes[k].children.push_back(static_cast<int>(n));
                stack.emplace_back(child, n);
                nodes.emplace_back();
            } else if (child->name == "extent") {
                nodes[k].box = readExtent(*child);
            } else if (child->name == "model") {
                nodes[k].meshes.push_back(child->attribute("mesh", std::string()));
            } else if (child->name == "resolution") {
                nodes[k].resolution = XMLDocument::parseDouble(child->text());
            }
        }
    }
    return true;
}

}  // namespace viewer
