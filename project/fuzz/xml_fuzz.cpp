// Fuzz target: the XML document parser on outside text; what parses is written out and parsed again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "project/xml_document.h"

namespace {

// Visits every element and attribute, as a loader walking the tree would.
size_t walk(const XMLDocument::NodePtr& node, int depth) {
    if (!node || depth > 256) {
        return 0;
    }
    size_t visited = 1 + node->attributes.size() + node->text().size();
    for (size_t i = 0; i < node->childCount(); ++i) {
        visited += walk(node->child(i), depth + 1);
    }
    return visited;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    XMLDocument document = XMLDocument::create("document");
    if (!document.parse(std::string(reinterpret_cast<const char*>(data), size))) {
        return 0;
    }
    walk(document.root, 0);
    XMLDocument again = XMLDocument::create("document");
    again.parse(document.toString());
    return 0;
}
