// The record tree of an FBX document: parsed from the binary form, edited, and written back in the
// binary form (version 7500, 64-bit offsets) or in the ASCII form. The FBX writer runs Assimp's
// exporter and completes its output through this tree (cameras, scene information, per-polygon
// materials and the block sentinels Assimp 5.2 leaves out).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fbx_tree {

// One property of a record. Scalars ('C' bool, 'Y' int16, 'I' int32, 'L' int64, 'F' float,
// 'D' double) and arrays ('b', 'i', 'l', 'f', 'd') keep their little-endian element bytes
// (arrays decoded when the file deflated them); 'S' strings and 'R' raw data their bytes.
struct Property {
    char type = 0;
    std::string bytes;

    static Property string(const std::string& text);
    static Property int32(int32_t value);
    static Property int64(int64_t value);
    static Property real(double value);
    static Property int32Array(const std::vector<int32_t>& values);

    bool isString() const { return type == 'S'; }
    // The value of a numeric scalar widened to int64 or double; 0 for other types.
    int64_t toInt() const;
    double toDouble() const;
    // Number of elements of an array property (0 for scalars).
    size_t arraySize() const;
};

// A binary object name: "name\0\1Class", written "Class::name" in ASCII files.
std::string objectName(const std::string& name, const std::string& className);

struct Node {
    std::string name;
    std::vector<Property> properties;
    std::vector<Node> children;

    // The first child of that name, null when there is none.
    Node* child(const std::string& childName);
    const Node* child(const std::string& childName) const;
    Node& add(const std::string& childName);
};

struct Document {
    uint32_t version = 7500;
    std::vector<Node> nodes;

    Node* node(const std::string& name);
    const Node* node(const std::string& name) const;
};

// Reads a binary FBX file (versions 7100 to 7700; 32-bit offsets below 7500). Every offset, count
// and length is checked against the bytes; false for a malformed file, leaving doc partly filled.
// A record whose nested list lacks its closing sentinel is accepted.
bool parseBinary(std::string_view bytes, Document& doc);

// The document as a binary 7500 file: a sentinel after every nested list, arrays stored plain,
// and the standard footer.
std::string writeBinary(const Document& doc);

// The document as an ASCII file, without the binary form's "FileId". Numbers are written in the
// shortest form that reads back as the same double or float. False, with nothing in text, when another record
// holds raw data ('R'), which has no ASCII form here.
bool writeAscii(const Document& doc, std::string& text);

}  // namespace fbx_tree
