/*
 * Converts FBX data between the binary form, a tree of named nodes with typed properties, and
 * ASCII text. A property keeps its type letter and its payload as plain little-endian bytes, with
 * arrays already inflated, so binary output copies payloads and ASCII output decodes them.
 * parseBinary walks the records through BinaryReader, which checks each length against the
 * enclosing range before it reads. writeBinary appends records with writeRecord and fills in their
 * offsets afterwards, and writeAscii prints the same tree recursively. Output has the version 7500
 * layout with 64-bit offsets, whichever version was parsed.
 */
#include "formats/mesh/fbx_node_tree.h"

#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace fbx_tree {

namespace {

const char kBinaryMagic[] = "Kaydara FBX Binary  ";  // followed by 0x00 0x1a 0x00 and the version
// 20 characters of magic, 3 marker bytes and the 4-byte version.
constexpr size_t kHeaderSize = 27;
// Both footer tables are copied out by writeBinary; parseBinary does not compare them.
const unsigned char kFooterId[16] = {0xfa, 0xbc, 0xab, 0x09, 0xd0, 0xc8, 0xd4, 0x66,
                                     0xb1, 0x76, 0xfb, 0x83, 0x1c, 0xf7, 0x26, 0x7e};
const unsigned char kFooterMagic[16] = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                        0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};

// Payload size of a scalar type. Zero doubles as the answer "not a scalar", which callers use to
// go on to strings and arrays.
size_t scalarSize(char type) {
    switch (type) {
        case 'C':
            return 1;
        case 'Y':
            return 2;
        case 'I':
        case 'F':
            return 4;
        case 'L':
        case 'D':
            return 8;
        default:
            return 0;
    }
}

// Bytes per element once inflated. Zero marks a type that is no array; the reader refuses a
// property for which both size functions give zero and which is neither 'S' nor 'R'.
size_t arrayElementSize(char type) {
    switch (type) {
        case 'b':
            return 1;
        case 'i':
        case 'f':
            return 4;
        case 'l':
        case 'd':
            return 8;
        default:
            return 0;
    }
}

template <class T>
T readLittle(const char* p) {
    // Copied rather than cast because values in the file are not aligned. There is no bounds
    // check: the caller has to know that sizeof(T) bytes follow p.
    T value;
    std::memcpy(&value, p, sizeof(T));  // the build targets little-endian x86-64
    return value;
}

template <class T>
void appendLittle(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Bounded reader over the file bytes.
struct BinaryReader {
    // A view, not a copy: the caller's bytes must stay alive while the reader is in use.
    std::string_view bytes;
    bool wide;  // 64-bit record offsets

    // Reads one property at pos and moves pos behind it. Needs end to lie within bytes. After
    // false, pos and out may be half advanced, and record gives up on the whole document.
    bool property(size_t& pos, size_t end, Property& out) const {
        if (pos >= end)
            return false;
        out.type = bytes[pos++];
        const size_t scalar = scalarSize(out.type);
        if (scalar) {
            // Lengths are compared with end - pos, which cannot wrap since pos never passes end
            // here; pos + length could overflow.
            if (end - pos < scalar)
                return false;
            out.bytes.assign(bytes.data() + pos, scalar);
            pos += scalar;
            return true;
        }
        if (out.type == 'S' || out.type == 'R') {
            if (end - pos < 4)
                return false;
            const uint32_t length = readLittle<uint32_t>(&bytes[pos]);
            pos += 4;
            if (end - pos < length)
                return false;
            out.bytes.assign(bytes.data() + pos, length);
            pos += length;
            return true;
        }
        // An array head is three 32-bit numbers: element count, encoding and stored size, 12 bytes
        // together.
        const size_t element = arrayElementSize(out.type);
        if (!element || end - pos < 12)
            return false;
        const uint32_t count = readLittle<uint32_t>(&bytes[pos]);
        const uint32_t encoding = readLittle<uint32_t>(&bytes[pos + 4]);
        const uint32_t stored = readLittle<uint32_t>(&bytes[pos + 8]);
        pos += 12;
        if (end - pos < stored)
            return false;
        // Computed in 64 bits: 0x20000000 elements of 8 bytes would wrap to 0 in 32 bits and pass
        // as an empty array.
        const uint64_t plain = uint64_t(count) * element;
        if (encoding == 0) {
            if (stored != plain)
                return false;
            out.bytes.assign(bytes.data() + pos, stored);
        } else if (encoding == 1) {
            // A deflated array cannot expand past zlib's limit of about 1032:1.
            if (plain > uint64_t(stored) * 1032 + 64)
                return false;
            // Allocated only after the ratio check, so a small file cannot ask for a huge buffer:
            // 100 stored bytes allow at most 100 * 1032 + 64 = 103264.
            out.bytes.assign(plain, '\0');
            // uncompress takes the capacity in size and returns the length it produced there, so
            // an array shorter than its count promises is refused as well.
            uLongf size = static_cast<uLongf>(plain);
            if (uncompress(reinterpret_cast<Bytef*>(&out.bytes[0]), &size,
                           reinterpret_cast<const Bytef*>(&bytes[pos]), stored) != Z_OK ||
                size != plain)
                return false;
        } else {
            return false;
        }
        // Advances by the stored size, not the inflated one, as that is what the file holds.
        pos += stored;
        return true;
    }

    // One record at pos within [.., limit); false at a null record (pos then past it) or on error.
    bool record(size_t& pos, size_t limit, Node& node, bool& failed, int depth) const {
        // Three offsets of 8 or 4 bytes plus one byte for the name length: 25 or 13. Callers enter
        // with pos below limit, so the subtraction that follows cannot wrap.
        const size_t fixed = wide ? 25 : 13;
        if (limit - pos < fixed) {
            failed = true;
            return false;
        }
        // Counted from the start of the file, not from the record, so it compares directly with
        // limit.
        const uint64_t end = wide ? readLittle<uint64_t>(&bytes[pos]) : readLittle<uint32_t>(&bytes[pos]);
        const uint64_t count =
            wide ? readLittle<uint64_t>(&bytes[pos + 8]) : readLittle<uint32_t>(&bytes[pos + 4]);
        const uint64_t listLength =
            wide ? readLittle<uint64_t>(&bytes[pos + 16]) : readLittle<uint32_t>(&bytes[pos + 8]);
        const uint8_t nameLength = static_cast<uint8_t>(bytes[pos + fixed - 1]);
        if (end == 0) {
            pos += fixed;
            return false;
        }
        const size_t start = pos + fixed;
        // The order matters: the second test guarantees that the subtraction in the third does not
        // wrap. Together they also place end beyond the record's head, so every accepted record
        // moves pos forward and the loops terminate. The depth limit keeps nested records from
        // exhausting the stack.
        if (end > limit || end < start + nameLength || end - start - nameLength < listLength || depth > 64) {
            failed = true;
            return false;
        }
        node.name.assign(bytes.data() + start, nameLength);
        size_t cursor = start + nameLength;
        const size_t propertiesEnd = cursor + listLength;
        // count comes from the file and may be absurdly large, but a property consumes at least
        // its type byte, so the loop fails at propertiesEnd at the latest.
        for (uint64_t i = 0; i < count; ++i) {
            Property property;
            if (!this->property(cursor, propertiesEnd, property)) {
                failed = true;
                return false;
            }
            node.properties.push_back(std::move(property));
        }
        // The properties have to fill their list exactly; leftover bytes mean that count and
        // length disagree.
        if (cursor != propertiesEnd) {
            failed = true;
            return false;
        }
        // Nested records up to a null record or the end of this one.
        while (cursor < end) {
            Node child;
            // Ends the loop for a null record and for an error alike; failed, checked after the
            // loop, tells them apart.
            if (!record(cursor, static_cast<size_t>(end), child, failed, depth + 1))
                break;
            node.children.push_back(std::move(child));
        }
        if (failed)
            return false;
        // Continues at the declared end, even when a null record closed the nested list earlier.
        pos = static_cast<size_t>(end);
        return true;
    }
};

// The size writeRecord gives the node.
size_t recordSize(const Node& node) {
    // Has to mirror writeRecord: a node "Foo" without properties or children takes 25 + 3 + 25 =
    // 53 bytes. The sum only feeds a reserve, so a difference would cost a reallocation and not
    // change the output.
    size_t size = 25 + std::min<size_t>(node.name.size(), 255);
    for (const Property& p : node.properties)
        size += 1 + p.bytes.size() + (scalarSize(p.type) ? 0 : (p.type == 'S' || p.type == 'R') ? 4 : 12);
    for (const Node& child : node.children)
        size += recordSize(child);
    return size + ((!node.children.empty() || node.properties.empty()) ? 25 : 0);
}

// Offsets are taken from out.size(), so out must already hold everything that precedes the record
// in the file, header included.
void writeRecord(std::string& out, const Node& node) {
    const size_t head = out.size();
    // Room for the end offset, property count and list length, which are known only once the rest
    // is written. The name's length has a single byte, so longer names are cut to 255.
    out.append(24, '\0');
    out.push_back(static_cast<char>(std::min<size_t>(node.name.size(), 255)));
    out.append(node.name, 0, 255);
    const size_t propertiesStart = out.size();
    for (const Property& p : node.properties) {
        out.push_back(p.type);
        if (scalarSize(p.type)) {
            out += p.bytes;
        } else if (p.type == 'S' || p.type == 'R') {
            appendLittle<uint32_t>(out, static_cast<uint32_t>(p.bytes.size()));
            out += p.bytes;
        } else {
            appendLittle<uint32_t>(out, static_cast<uint32_t>(p.arraySize()));
            // Encoding 0, so the stored size that follows is simply the payload size.
            appendLittle<uint32_t>(out, 0);
            appendLittle<uint32_t>(out, static_cast<uint32_t>(p.bytes.size()));
            out += p.bytes;
        }
    }
    // Taken before the children are appended, because the length covers the properties alone.
    const uint64_t listLength = out.size() - propertiesStart;
    for (const Node& child : node.children)
        writeRecord(out, child);
    // The sentinel tells a nested list apart from none; strict readers also want it after a
    // record without properties.
    if (!node.children.empty() || node.properties.empty())
        out.append(25, '\0');
    const uint64_t end = out.size();
    const uint64_t count = node.properties.size();
    // Addressed by index from head at this late point, since the appends above may have moved the
    // string's buffer.
    std::memcpy(&out[head], &end, 8);
    std::memcpy(&out[head + 8], &count, 8);
    std::memcpy(&out[head + 16], &listLength, 8);
}

// ---- ASCII ----

// The shortest text that reads back as the same value (of the float when single).
void appendNumber(std::string& out, double value, bool single) {
    // 40 characters are ample: the shortest form of a double needs at most 24, as in
    // -1.7976931348623157e+308.
    char buffer[40];
    // Rounding back to float first keeps the text short: a stored float 0.1 prints as 0.1, while
    // its value as a double would print as 0.10000000149011612.
    const std::to_chars_result r = single ? std::to_chars(buffer, buffer + sizeof(buffer), float(value))
                                          : std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, r.ptr);
}

void appendString(std::string& out, const std::string& text) {
    // Binary "name\0\1Class" is "Class::name" in ASCII; a quote has no escape but the entity.
    std::string shown = text;
    // The explicit length is needed because a plain literal would end at its zero byte.
    // "material1", separator, "Material" comes out as "Material::material1"; text without the
    // separator stays as it is.
    const size_t split = text.find(std::string("\0\1", 2));
    if (split != std::string::npos)
        shown = text.substr(split + 2) + "::" + text.substr(0, split);
    out.push_back('"');
    for (char c : shown) {
        if (c == '"')
            out += "&quot;";
        else
            out.push_back(c);
    }
    out.push_back('"');
}

void appendScalar(std::string& out, const Property& p) {
    switch (p.type) {
        case 'C': {
            // A letter such as 'Y' is a flag written as itself; other values are booleans, printed
            // as 0 or 1.
            const char c = p.bytes[0];
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                out.push_back(c);
            else
                out += c ? "1" : "0";
            break;
        }
        case 'F':
            appendNumber(out, p.toDouble(), true);
            break;
        case 'D':
            appendNumber(out, p.toDouble(), false);
            break;
        default:
            out += std::to_string(p.toInt());
    }
}

void appendArray(std::string& out, const Property& p, const std::string& indent) {
    const size_t n = p.arraySize();
    // With no indent, the int32 values 0, 0, 1, 1 become "*4 {", a line with "a: 0,0,1,1" behind a
    // tab, and "} ".
    out += "*" + std::to_string(n) + " {\n" + indent + "\ta: ";
    const size_t element = arrayElementSize(p.type);
    for (size_t i = 0; i < n; ++i) {
        if (i)
            out.push_back(',');
        const char* e = p.bytes.data() + i * element;
        switch (p.type) {
            case 'b':
                out += e[0] ? "1" : "0";
                break;
            case 'i':
                out += std::to_string(readLittle<int32_t>(e));
                break;
            case 'l':
                out += std::to_string(readLittle<int64_t>(e));
                break;
            case 'f':
                appendNumber(out, readLittle<float>(e), true);
                break;
            // Only 'd' arrives here: for a type that is not an array, n is 0 and the loop does not
            // run.
            default:
                appendNumber(out, readLittle<double>(e), false);
        }
    }
    out += "\n" + indent + "} ";
}

bool writeAsciiNode(std::string& out, const Node& node, const std::string& indent) {
    out += indent + node.name + ": ";
    for (size_t i = 0; i < node.properties.size(); ++i) {
        const Property& p = node.properties[i];
        if (i)
            out += ", ";
        // Raw bytes have no text form here, so the node is refused. What was already appended
        // stays in out; writeAscii throws that text away.
        if (p.type == 'R')
            return false;
        if (p.type == 'S')
            appendString(out, p.bytes);
        else if (scalarSize(p.type))
            appendScalar(out, p);
        else
            appendArray(out, p, indent);
    }
    // The condition under which writeRecord adds its null record: a node with neither properties
    // nor children still gets an empty pair of braces.
    if (!node.children.empty() || node.properties.empty()) {
        out += " {\n";
        for (const Node& child : node.children)
            if (!writeAsciiNode(out, child, indent + "\t"))
                return false;
        out += indent + "}";
    }
    out += "\n";
    return true;
}

}  // namespace

Property Property::string(const std::string& text) {
    return Property{'S', text};
}

Property Property::int32(int32_t value) {
    Property p{'I', {}};
    appendLittle(p.bytes, value);
    return p;
}

Property Property::int64(int64_t value) {
    Property p{'L', {}};
    appendLittle(p.bytes, value);
    return p;
}

Property Property::real(double value) {
    Property p{'D', {}};
    appendLittle(p.bytes, value);
    return p;
}

Property Property::int32Array(const std::vector<int32_t>& values) {
    Property p{'i', {}};
    p.bytes.assign(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(int32_t));
    return p;
}

// Reals are truncated toward zero, 'C' reads as 0 to 255, and strings and arrays give 0. The
// payload must have the full size of its type, as the factories above and BinaryReader leave it.
int64_t Property::toInt() const {
    switch (type) {
        case 'C':
            return static_cast<uint8_t>(bytes[0]);
        case 'Y':
            return readLittle<int16_t>(bytes.data());
        case 'I':
            return readLittle<int32_t>(bytes.data());
        case 'L':
            return readLittle<int64_t>(bytes.data());
        case 'F':
            return static_cast<int64_t>(readLittle<float>(bytes.data()));
        case 'D':
            return static_cast<int64_t>(readLittle<double>(bytes.data()));
        default:
            return 0;
    }
}

double Property::toDouble() const {
    switch (type) {
        case 'F':
            return readLittle<float>(bytes.data());
        case 'D':
            return readLittle<double>(bytes.data());
        default:
            // Integers take the way through toInt; an int64 beyond 2^53 may be rounded.
            return static_cast<double>(toInt());
    }
}

size_t Property::arraySize() const {
    const size_t element = arrayElementSize(type);
    return element ? bytes.size() / element : 0;
}

std::string objectName(const std::string& name, const std::string& className) {
    return name + std::string("\0\1", 2) + className;
}

// Finds the first child of that name; later ones with the same name are reached by walking
// children. The pointer leads into children and is good only while that element stays in place.
Node* Node::child(const std::string& childName) {
    for (Node& c : children)
        if (c.name == childName)
            return &c;
    return nullptr;
}

const Node* Node::child(const std::string& childName) const {
    // The cast only shares the lookup, which changes nothing.
    return const_cast<Node*>(this)->child(childName);
}

// Appends even when the name already exists, since FBX repeats names such as "P". The reference
// leads into children, so finish with it before adding a sibling.
Node& Node::add(const std::string& childName) {
    children.emplace_back();
    children.back().name = childName;
    return children.back();
}

Node* Document::node(const std::string& name) {
    for (Node& n : nodes)
        if (n.name == name)
            return &n;
    return nullptr;
}

const Node* Document::node(const std::string& name) const {
    return const_cast<Document*>(this)->node(name);
}

bool parseBinary(std::string_view bytes, Document& doc) {
    if (bytes.size() < kHeaderSize || bytes.compare(0, 20, kBinaryMagic) != 0)
        return false;
    // The version follows 20 bytes of magic and 3 marker bytes. Nodes are appended to doc, so it
    // should come in empty, and after a false result it may hold the records read up to the error.
    doc.version = readLittle<uint32_t>(&bytes[23]);
    if (doc.version < 7100 || doc.version > 7700)
        return false;
    // From version 7500 on, record heads use 64-bit offsets.
    const BinaryReader reader{bytes, doc.version >= 7500};
    size_t pos = kHeaderSize;
    bool failed = false;
    // Stops at the top-level null record, leaving the footer unread, or at the first error.
    while (pos < bytes.size()) {
        Node node;
        if (!reader.record(pos, bytes.size(), node, failed, 0))
            break;
        doc.nodes.push_back(std::move(node));
    }
    return !failed;
}

std::string writeBinary(const Document& doc) {
    // Header, closing null record and up to 175 bytes of footer, rounded up to 200.
    size_t total = kHeaderSize + 25 + 200;
    for (const Node& node : doc.nodes)
        total += recordSize(node);
    std::string out(kBinaryMagic);
    out.reserve(total);
    out.push_back('\0');
    out.push_back('\x1a');
    out.push_back('\0');
    // Written regardless of doc.version, because writeRecord produces the 64-bit heads that this
    // version implies.
    appendLittle<uint32_t>(out, 7500);
    for (const Node& node : doc.nodes)
        writeRecord(out, node);
    out.append(25, '\0');
    out.append(reinterpret_cast<const char*>(kFooterId), 16);
    out.append(4, '\0');
    // Pads to a multiple of 16; the outer modulo turns a full 16 into 0. A size of 1000 gets 8
    // bytes, 1008 gets none.
    out.append((16 - out.size() % 16) % 16, '\0');
    appendLittle<uint32_t>(out, 7500);
    out.append(120, '\0');
    out.append(reinterpret_cast<const char*>(kFooterMagic), 16);
    return out;
}

bool writeAscii(const Document& doc, std::string& text) {
    // Built in a local string and swapped in at the end, so text keeps its former content when a
    // node cannot be written.
    std::string out = "; FBX 7.5.0 project file\n; ----------------------------------------------------\n\n";
    for (const Node& node : doc.nodes) {
        // The file identifier belongs to the binary form.
        if (node.name == "FileId")
            continue;
        if (!writeAsciiNode(out, node, ""))
            return false;
    }
    text.swap(out);
    return true;
}

}  // namespace fbx_tree
