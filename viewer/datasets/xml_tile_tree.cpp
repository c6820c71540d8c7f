#include "viewer/datasets/xml_tile_tree.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "document/products/mesh_reader.h"
#include "project/xml_declaration.h"
#include "project/xml_document.h"
#include "project/zip_reader.h"
#include "viewer/datasets/dataset_zip.h"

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

// What a tile tree holds: one root folder (the document may say its version, which other
// writers do), and in a folder its extent of all six sides and its
// resolution (the conversion writes both in every folder; a folder without them has no box or
// resolution), a model element naming each mesh entry, and the child folders. An element of
// another name, a side missing or anything given twice, or a model that names no entry would
// leave a tile misplaced or without its mesh.
const XmlDeclaration& tileTreeDeclaration() {
    static const XmlDeclaration declaration(
        "document: @version folder\n"
        "folder: extent? resolution=number? model* folder*\n"
        "extent: xmin=number xmax=number ymin=number ymax=number zmin=number zmax=number\n"
        "number: %f\n"
        "model: @mesh:n!\n");
    return declaration;
}

}  // namespace

TileTree::TileTree() {
    for (int i = 0; i < 4; ++i)
        transform(i, i) = 1;
}

bool TileTree::refuse(const std::string& reason) {
    error_ = reason;
    return false;
}

bool TileTree::loadXml(ZipReader& archive, const std::string& entryName) {
    error_.clear();
    const uint64_t size = archive.entrySize(entryName);
    if (size == 0)
        return refuse(entryName + " is missing or empty");
    const uint64_t members = archive.memberCount();
    const uint64_t largest = kXmlBytesFloor + kXmlBytesPerMember * members;
    if (size > largest)
        return refuse(entryName + " holds " + std::to_string(size) + " bytes, more than the archive's " +
                      std::to_string(members) + " members can describe (at most " + std::to_string(largest) +
                      ")");
    std::string text;
    if (archive.open(entryName).fail() || !archive.readString(text, size))
        return refuse(entryName + " can't be read");
    // Every element costs the parsed tree far more than its text: count them first.
    const uint64_t tileLimit = kTilesFloor + kTilesPerMember * members;
    const uint64_t tagLimit = kXmlTagsFloor + kXmlTagsPerTile * tileLimit + 2 * members;
    const uint64_t tags = uint64_t(std::count(text.begin(), text.end(), '<'));
    if (tags > tagLimit)
        return refuse(entryName + " holds " + std::to_string(tags) + " tags, more than the archive's " +
                      std::to_string(members) + " members can describe (at most " + std::to_string(tagLimit) +
                      ")");
    XMLDocument document;
    XMLDocument::ParseResult parsed = XMLDocument::ParseResult::Parsed;
    if (!document.parse(text, &parsed))
        return refuse(entryName + (parsed == XMLDocument::ParseResult::Malformed
                                       ? std::string(" is not well-formed XML")
                                       : " " + XMLDocument::describe(parsed)));
    text = std::string();
    nodes.clear();
    const XMLDocument::NodePtr rootFolder = firstChild(document.root);
    if (!document.root || document.root->name != "document" || !rootFolder || rootFolder->name != "folder")
        return refuse(entryName + " is no tile tree (a document whose first element is a folder)");
    if (const std::string fault = tileTreeDeclaration().check(*document.root); !fault.empty())
        return refuse(entryName + " is damaged: " + fault);

    uint64_t meshNames = 0;
    // A bound or resolution that does not read would move the tile or change when it shows.
    XMLDocument::ValueCheck values;
    nodes.emplace_back();
    std::vector<std::pair<XMLDocument::NodePtr, size_t>> stack{{rootFolder, 0}};
    std::unordered_set<std::string> listed;
    while (!stack.empty()) {
        const auto [element, k] = stack.back();
        stack.pop_back();
        listed.clear();
        for (const auto& child : element->children) {
            if (child->name == "folder") {
                const size_t n = nodes.size();
                if (n >= tileLimit) {
                    nodes.clear();
                    return refuse(entryName + " describes more than " + std::to_string(tileLimit) +
                                  " tiles, more than the archive's " + std::to_string(members) +
                                  " members can hold");
                }
                nodes[k].children.push_back(static_cast<int>(n));
                stack.emplace_back(child, n);
                nodes.emplace_back();
            } else if (child->name == "extent") {
                nodes[k].box = readExtent(*child);
            } else if (child->name == "model") {
                // A name listed twice would be read twice for one tile.
                std::string name = child->attribute("mesh", std::string());
                if (!listed.insert(name).second)
                    continue;
                // A name leading out of the archive is unsafe input, and one no tile reader reads
                // would leave the tile without its mesh: both are refused, named.
                const std::string shown = "\"" + name.substr(0, 256) + "\"";
                if (!isArchiveInternalName(name) || !createTileReader(name)) {
                    nodes.clear();
                    return refuse(entryName + " is damaged: model mesh " + shown +
                                  (isArchiveInternalName(name) ? " is of a kind no tile reader reads"
                                                               : " leads outside the archive"));
                }
                if (archive.contains(name) && ++meshNames > members) {
                    nodes.clear();
                    return refuse(entryName + " names more meshes than the archive's " +
                                  std::to_string(members) + " members");
                }
                nodes[k].meshes.push_back(std::move(name));
            } else if (child->name == "resolution") {
                nodes[k].resolution = XMLDocument::parseDouble(child->text());
            }
        }
    }
    if (values.failed()) {
        nodes.clear();
        return refuse(entryName + " is damaged: " + values.fault());
    }
    return true;
}

}  // namespace viewer
