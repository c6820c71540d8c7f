/*
 * Reads the shapes of a VRML 2.0 text into one mesh. Tokens cuts the text into words, readVrmlText
 * follows the nesting of nodes and gathers each Shape's lists, and addShape turns them into
 * vertices, triangles and texture faces once the whole text has passed its checks. File and
 * archive reading both hand their bytes to readVrmlText and fetch the page images afterwards,
 * because the image names are known only then. Page numbers are positions in reader.pageImages,
 * which ties the texture faces to the images.
 */
#include "formats/mesh/vrml_mesh_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "document/products/archive_entries.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/world_transform.h"
#include "foundation/number_format.h"
#include "foundation/utf8.h"

namespace vrml_read {
namespace {

// 256 MiB; an archive entry stating more is refused before it is opened.
constexpr uint64_t kLargestEntry = uint64_t(256) << 20;
// Nodes nest a few levels in the writer's files; far deeper nesting is no model.
constexpr size_t kDeepestNesting = 256;

// Words, numbers, strings and the four brackets; commas and "#" comments count as blanks.
class Tokens {
public:
    // Keeps pointers into the text, so the string must outlive the tokenizer and stay unchanged.
    explicit Tokens(const std::string& text) : p_(text.data()), end_(text.data() + text.size()) {}

    // The next token, empty at the end; a string comes without its quotes, unescaped.
    bool next(std::string& token, bool& quoted) {
        skipBlanks();
        token.clear();
        quoted = false;
        if (p_ == end_)
            return false;
        const char c = *p_;
        if (c == '{' || c == '}' || c == '[' || c == ']') {
            token.assign(1, c);
            ++p_;
            return true;
        }
        if (c == '"') {
            quoted = true;
            for (++p_; p_ != end_ && *p_ != '"'; ++p_) {
                if (*p_ == '\\' && p_ + 1 != end_)
                    ++p_;
                token += *p_;
            }
            if (p_ != end_)
                ++p_;
            return true;
        }
        // At least one character is taken here, since blanks, brackets and quotes were handled
        // above, so each call moves forward. A "#" inside a word does not end it; it starts a
        // comment only where a token could begin.
        const char* start = p_;
        while (p_ != end_ && !isBlank(*p_) && *p_ != '{' && *p_ != '}' && *p_ != '[' && *p_ != ']' &&
               *p_ != '"')
            ++p_;
        token.assign(start, p_);
        return true;
    }

private:
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }
    void skipBlanks() {
        while (p_ != end_) {
            if (*p_ == '#') {
                while (p_ != end_ && *p_ != '\n')
                    ++p_;
            } else if (isBlank(*p_)) {
                ++p_;
            } else {
                return;
            }
        }
    }

    const char* p_;
    const char* end_;
};

// One Shape node as read, its indices still counting from its own first point. Nothing is checked
// against the point count until addShape.
struct Shape {
    std::vector<float> points;  // x, y, z
    std::vector<float> uvs;     // u, v
    std::vector<int64_t> coordIndex;
    std::vector<int64_t> texCoordIndex;
    std::string image;
};

// Accepts a token only when all of it is one number that T can hold. As a float, "1e39" becomes
// infinite and is refused; as an integer, "12x" fails because parsing stops before the end.
template <class T>
bool number(const std::string& token, T& value) {
    if constexpr (std::is_floating_point_v<T>) {
        double whole = 0;
        if (!readWholeNumber(token, whole) || !std::isfinite(T(whole)))
            return false;
        value = T(whole);
        return true;
    } else {
        const char* b = token.data();
        const char* e = b + token.size();
        // std::from_chars takes no leading plus sign, so it is stepped over.
        if (b != e && *b == '+')
            ++b;
        const auto result = std::from_chars(b, e, value);
        return result.ec == std::errc() && result.ptr == e;
    }
}

// The numbers of a "[ ... ]" list (or a single number); false, with why, for an unbalanced list
// or a word of it that reads whole as no number of the field's kind (an index of "-1.0", a cut
// or changed coordinate): stepped over, it would shift every value after it.
template <class T>
bool readList(Tokens& tokens, std::vector<T>& values, const std::string& field, std::string& why) {
    std::string token;
    bool quoted = false;
    const auto notANumber = [&] {
        // Quotes at most 64 characters, so a huge broken token does not fill the message.
        why = "field " + field + ": \"" + token.substr(0, 64) + "\" is not " +
              (std::is_floating_point_v<T> ? "a number" : "an integer");
        return false;
    };
    if (!tokens.next(token, quoted))
        return false;
    T value{};
    if (token != "[") {
        if (quoted || !number(token, value))
            return notANumber();
        values.push_back(value);
        return true;
    }
    // The list's brackets are consumed here, so the caller's bracket count never sees them. A
    // nested bracket is no number and ends the read with an error.
    while (tokens.next(token, quoted)) {
        if (token == "]" && !quoted)
            return true;
        if (quoted || !number(token, value))
            return notANumber();
        values.push_back(value);
    }
    why = "field " + field + ": the list has no end";
    return false;
}

// The polygons of an index list, each fanned into triangles: the corners of triangle t are
// fan[3 t], fan[3 t + 1], fan[3 t + 2], positions into the list; -1 ends a polygon.
std::vector<size_t> fans(const std::vector<int64_t>& index) {
    std::vector<size_t> corners;
    size_t start = 0;
    // Runs one step past the end so that a last polygon without its -1 is closed too. For 0 1 2 3
    // -1 4 5 6 the corners are positions (0, 1, 2), (0, 2, 3) and (5, 6, 7); a polygon of fewer
    // than three indices gives none.
    for (size_t i = 0; i <= index.size(); ++i) {
        if (i < index.size() && index[i] >= 0)
            continue;
        for (size_t k = start + 2; k < i; ++k)
            corners.insert(corners.end(), {start, k - 1, k});
        start = i + 1;
    }
    return corners;
}

void addShape(MeshReaderVRML& reader, MeshModel& model, const Shape& shape) {
    Mesh& mesh = model.mesh();
    TexMesh& tex = model.texMesh();
    const size_t points = shape.points.size() / 3, uvs = shape.uvs.size() / 2;
    // Taken before this shape's points are appended: its index 0 then means the first vertex added
    // below, behind those of earlier shapes.
    const auto vertexBase = int64_t(mesh.vertices.size());
    const auto uvBase = int64_t(tex.texVertices.size());
    for (size_t i = 0; i < points; ++i) {
        vector3d p{shape.points[3 * i], shape.points[3 * i + 1], shape.points[3 * i + 2]};
        if (reader.transform)
            p = reader.transform->toInternal(p);
        MeshVertex v;
        v.x = float(p.x), v.y = float(p.y), v.z = float(p.z);
        mesh.vertices.push_back(v);
    }
    for (size_t i = 0; i < uvs; ++i)
        tex.texVertices.push_back({shape.uvs[2 * i], shape.uvs[2 * i + 1]});
    // Texture faces follow the faces only when the two lists describe the same polygons.
    const bool textured =
        !shape.texCoordIndex.empty() && shape.texCoordIndex.size() == shape.coordIndex.size();
    const int32_t page = textured ? int32_t(reader.pageImages.size()) : 0;
    // Pushed even when the name is empty, so that later page numbers still match their positions.
    if (textured)
        reader.pageImages.push_back(shape.image);
    // The positions come from coordIndex and are used for both lists. Where texCoordIndex has its
    // -1 at another place, a corner gets a negative u and its triangle is dropped.
    const std::vector<size_t> corners = fans(shape.coordIndex);
    for (size_t t = 0; t + 2 < corners.size(); t += 3) {
        MeshFace face;
        MeshTexFace texFace;
        bool valid = true;
        for (int k = 0; k < 3; ++k) {
            const int64_t v = shape.coordIndex[corners[t + size_t(k)]];
            const int64_t u = textured ? shape.texCoordIndex[corners[t + size_t(k)]] : 0;
            valid = valid && v < int64_t(points) && (!textured || (u >= 0 && u < int64_t(uvs)));
            face.vertices[k] = int32_t(vertexBase + v);
            texFace.texVertices[k] = int32_t(uvBase + u);
        }
        if (!valid) {
            // Counts dropped triangles, not bad indices. Face and texture face are skipped
            // together, so the two lists stay in step.
            ++reader.invalidVertexIndices;
            continue;
        }
        texFace.page = page;
        mesh.faces.push_back(face);
        if (textured)
            tex.texFaces.push_back(texFace);
    }
}

}  // namespace
}  // namespace vrml_read

// Without the header the model is left as it was; after it the model is cleared, so a later
// failure leaves it empty, as shapes are added only at the end. Some failures, such as a stray
// closing bracket, return false with reader.error empty.
bool readVrmlText(MeshReaderVRML& reader, MeshModel& model, const std::string& text) {
    using namespace vrml_read;
    reader.error.clear();
    reader.pageImages.clear();
    reader.invalidVertexIndices = 0;
    if (text.compare(0, 10, "#VRML V2.0") != 0)
        return false;
    model.clear();
    Tokens tokens(text);
    // The node type opened by each "{", innermost last; the word before a "{" names it.
    std::vector<std::string> nodes;
    std::vector<Shape> shapes;
    Shape* shape = nullptr;
    std::string token, previous;
    bool quoted = false;
    int lists = 0;
    while (tokens.next(token, quoted)) {
        if (quoted) {
            // Forgets the word before a string, so that a quoted "Shape" can never name the node
            // of a following brace.
            previous.clear();
            continue;
        }
        const std::string inner = nodes.empty() ? std::string() : nodes.back();
        if (token == "{") {
            if (nodes.size() >= kDeepestNesting)
                return false;
            // In "DEF a Shape {" the word just before the brace is the type, so names given
            // earlier do not matter.
            nodes.push_back(previous);
            if (previous == "Shape") {
                shapes.emplace_back();
                // Growing the vector may move its elements, so the pointer is taken anew after
                // each insertion.
                shape = &shapes.back();
            }
        } else if (token == "}") {
            if (nodes.empty())
                return false;
            if (nodes.back() == "Shape")
                shape = nullptr;
            nodes.pop_back();
        } else if (token == "[") {
            ++lists;
        } else if (token == "]") {
            if (--lists < 0)
                return false;
        } else if (shape && token == "point" && (inner == "Coordinate" || inner == "TextureCoordinate")) {
            if (!readList(tokens, inner == "Coordinate" ? shape->points : shape->uvs, inner + " point",
                          reader.error))
                return false;
        } else if (shape && (token == "coordIndex" || token == "texCoordIndex") &&
                   inner == "IndexedFaceSet") {
            if (!readList(tokens, token == "coordIndex" ? shape->coordIndex : shape->texCoordIndex, token,
                          reader.error))
                return false;
        } else if (shape && token == "url" && inner == "ImageTexture") {
            // One string or a list of them: the first names the image.
            std::string url;
            if (!tokens.next(url, quoted))
                return false;
            if (url == "[") {
                std::string item;
                url.clear();
                bool inList = false;
                // Reads on to the closing bracket even after a name is found, or the bracket would
                // upset the list count. If the text ends first, the open ImageTexture node makes
                // the check after the main loop fail.
                while (tokens.next(item, inList) && !(item == "]" && !inList))
                    if (url.empty() && inList)
                        url = item;
            }
            shape->image = url;
        }
        previous = token;
    }
    if (!nodes.empty() || lists != 0) {
        reader.error = "the text ends inside a node or list";
        return false;
    }
    // A coordinate list holds whole points: a value lost or put in would shift the rest.
    for (const Shape& s : shapes)
        if (s.points.size() % 3 != 0 || s.uvs.size() % 2 != 0) {
            reader.error = s.points.size() % 3 != 0
                               ? "field Coordinate point: " + std::to_string(s.points.size()) +
                                     " numbers, no whole number of points"
                               : "field TextureCoordinate point: " + std::to_string(s.uvs.size()) +
                                     " numbers, no whole number of texture places";
            return false;
        }
    for (const Shape& s : shapes)
        addShape(reader, model, s);
    // Texture faces must pair with faces one to one. A textured shape of 12 triangles beside a
    // plain one of 2 gives 12 against 14, and all texture coordinates are dropped.
    if (model.texMesh().texFaces.size() != model.mesh().faces.size())
        model.clearTexMesh();
    return true;
}

bool MeshReaderVRML::readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) {
    utf8::ifstream in(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!in)
        return false;
    // The stream is opened in binary mode, so the text holds the file's bytes unchanged.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!readVrmlText(*this, model, text))
        return false;
    // pageImages can still hold names after the texture faces were cleared, hence the second test.
    // The read returns true whatever becomes of an image.
    for (size_t page = 0; page < pageImages.size(); ++page)
        if (!pageImages[page].empty() && !model.texMesh().texFaces.empty())
            loadNamedTexture(model, path, pageImages[page], page, progress);
    return true;
}

bool MeshReaderVRML::readArchive(MeshModel& model, ArchiveEntryReader& zip, const std::string& name,
                                 ProgressCallback*) {
    const uint64_t size = zip.entrySize(name);
    std::istream* in = size > 0 && size <= vrml_read::kLargestEntry ? zip.openEntry(name) : nullptr;
    if (!in)
        return false;
    // Grown with the bytes that arrive, never past the stated size.
    std::string text;
    std::vector<char> block(1 << 16);
    // read() yields false when it gets less than asked. An entry of 100000 bytes takes two rounds,
    // 65536 and 34464.
    for (uint64_t left = size;
         left > 0 && in->read(block.data(), std::streamsize(std::min<uint64_t>(left, block.size())));
         left -= uint64_t(in->gcount()))
        text.append(block.data(), size_t(in->gcount()));
    // Keeps the bytes of a final short read, which the loop left without appending. After a
    // complete read gcount() is still positive, and the size test stops the last block from being
    // added twice.
    if (in->gcount() > 0 && text.size() < size)
        text.append(block.data(), size_t(in->gcount()));
    if (!readVrmlText(*this, model, text))
        return false;
    // Same rule as for a file, but the images are looked up through the archive, relative to the
    // entry's name.
    for (size_t page = 0; page < pageImages.size(); ++page)
        if (!pageImages[page].empty() && !model.texMesh().texFaces.empty())
            readNamedTexture(model, zip, name, pageImages[page], page);
    return true;
}
