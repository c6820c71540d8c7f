#include "formats/mesh/obj_mesh_reader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

#include "document/products/archive_entries.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/world_transform.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"

namespace obj_parse {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The white-space separated tokens of one line, one after the other.
class Tokens {
public:
    Tokens(const char* begin, const char* end) : p_(begin), end_(end) {}
    // The next token; false at the end of the line.
    bool next(const char*& begin, const char*& end) {
        while (p_ < end_ && isBlank(*p_))
            ++p_;
        if (p_ == end_)
            return false;
        begin = p_;
        while (p_ < end_ && !isBlank(*p_))
            ++p_;
        end = p_;
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

// The text between begin and end without the blanks around it.
std::string trimmed(const char* begin, const char* end) {
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
    return std::string(begin, end);
}

bool equals(const char* begin, const char* end, const char* word) {
    const size_t n = std::char_traits<char>::length(word);
    return size_t(end - begin) == n && std::char_traits<char>::compare(begin, word, n) == 0;
}

// A number in the classic format, or `fallback` when the token holds none.
template <class T>
T number(const char* begin, const char* end, T fallback) {
    if (begin < end && *begin == '+')
        ++begin;
    T value = fallback;
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() ? value : fallback;
}

// atoi's reading of the start of a token (optional sign, digits; 0 without digits), saturated far
// beyond the int32 range instead of overflowing.
int64_t leadingInteger(const char* begin, const char* end) {
    bool negative = false;
    if (begin < end && (*begin == '-' || *begin == '+'))
        negative = *begin++ == '-';
    int64_t value = 0;
    for (; begin < end && *begin >= '0' && *begin <= '9'; ++begin)
        if (value < (int64_t(1) << 40))
            value = value * 10 + (*begin - '0');
    return negative ? -value : value;
}

// An OBJ index (from 1, negative counted back from `count`) as a 0-based index; -1 for 0 and for
// any value outside the int32 range, which the index repair then resets.
int32_t resolveIndex(int64_t value, size_t count) {
    const int64_t index = value < 0 ? int64_t(count) + value : value - 1;
    if (index < std::numeric_limits<int32_t>::min() || index > std::numeric_limits<int32_t>::max())
        return -1;
    return static_cast<int32_t>(index);
}

// A double position as float; values beyond the float range become infinities rather than an
// undefined conversion.
float toFloat(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax)
        return std::numeric_limits<float>::infinity();
    if (value < -kMax)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

class ObjParser {
public:
    ObjParser(MeshReaderOBJ& reader, MeshModel& model) : reader_(reader), model_(model) {}

    void line(const char* begin, const char* end) {
        Tokens tokens(begin, end);
        const char *b, *e;
        if (!tokens.next(b, e))
            return;
        if (equals(b, e, "v"))
            vertex(tokens);
        else if (equals(b, e, "vt"))
            texVertex(tokens);
        else if (equals(b, e, "f"))
            face(tokens);
        else if (equals(b, e, "mtllib"))
            reader_.materialLibraries.push_back(trimmed(e, end));
        else if (equals(b, e, "usemtl")) {
            material_ = tokens.next(b, e) ? std::string(b, e) : std::string();
            page_ = -1;
        }
    }

private:
    void vertex(Tokens& tokens) {
        double xyz[3] = {0, 0, 0};
        const char *b, *e;
        for (int k = 0; k < 3 && tokens.next(b, e); ++k)
            xyz[k] = number<double>(b, e, 0.0);
        vector3d p{xyz[0], xyz[1], xyz[2]};
        if (reader_.transform)
            p = reader_.transform->toInternal(p);
        MeshVertex v;
        v.x = toFloat(p.x), v.y = toFloat(p.y), v.z = toFloat(p.z);
        model_.mesh().vertices.push_back(v);
    }

    void texVertex(Tokens& tokens) {
        float uv[2] = {0, 0};
        const char *b, *e;
        for (int k = 0; k < 2 && tokens.next(b, e); ++k)
            uv[k] = toFloat(number<double>(b, e, 0.0));
        model_.texMesh().texVertices.push_back({uv[0], uv[1]});
    }

    void face(Tokens& tokens) {
        corners_.clear();
        const size_t vertexCount = model_.mesh().vertices.size();
        const size_t texVertexCount = model_.texMesh().texVertices.size();
        const char *b, *e;
        while (tokens.next(b, e)) {
            const int32_t v = resolveIndex(leadingInteger(b, e), vertexCount);
            int32_t t = -1;
            const char* slash = std::char_traits<char>::find(b, size_t(e - b), '/');
            if (slash && slash + 1 < e && slash[1] != '/')
                t = resolveIndex(leadingInteger(slash + 1, e), texVertexCount);
            corners_.push_back({v, t});
        }
        if (corners_.size() < 3)
            return;
        if (page_ < 0)
            page_ = pageOf(material_);
        Mesh& mesh = model_.mesh();
        TexMesh& tex = model_.texMesh();
        for (size_t k = 1; k + 1 < corners_.size(); ++k) {
            MeshFace f;
            MeshTexFace t;
            const std::pair<int32_t, int32_t>* c[3] = {&corners_[0], &corners_[k], &corners_[k + 1]};
            for (int i = 0; i < 3; ++i) {
                f.vertices[i] = c[i]->first;
                t.texVertices[i] = c[i]->second;
            }
            t.page = page_;
            mesh.faces.push_back(f);
            tex.texFaces.push_back(t);
        }
    }

    // The page of a material: its place in the list, appended when new.
    int32_t pageOf(const std::string& name) {
        const auto found = pages_.find(name);
        if (found != pages_.end())
            return found->second;
        const int32_t page = static_cast<int32_t>(reader_.materials.size());
        reader_.materials.push_back(name);
        pages_.emplace(name, page);
        return page;
    }

    MeshReaderOBJ& reader_;
    MeshModel& model_;
    std::string material_;
    int32_t page_ = -1;  // unresolved
    std::unordered_map<std::string, int32_t> pages_;
    std::vector<std::pair<int32_t, int32_t>> corners_;
};

// The stream's length from its position, restoring the position; -1 when it cannot seek.
int64_t streamLength(std::istream& in) {
    const auto start = in.tellg();
    if (start == std::istream::pos_type(-1))
        return -1;
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    in.clear();
    in.seekg(start);
    return end == std::istream::pos_type(-1) ? -1 : int64_t(end);
}

// The image file of each material of a material library: "newmtl" names the material and its
// "map_Kd" line the image, the rest of the line as one name (names may hold spaces) unless it
// begins with options, whose last token is the name then. Later lines win.
void readMaterialLibrary(std::istream& in, std::unordered_map<std::string, std::string>& images) {
    std::string line, material;
    while (std::getline(in, line)) {
        const char* begin = line.data();
        const char* end = begin + line.size();
        Tokens tokens(begin, end);
        const char *b, *e;
        if (!tokens.next(b, e))
            continue;
        if (equals(b, e, "newmtl")) {
            material = trimmed(e, end);
        } else if (equals(b, e, "map_Kd")) {
            std::string name = trimmed(e, end);
            if (!name.empty() && name[0] == '-') {
                const size_t blank = name.find_last_of(" \t");
                name = blank == std::string::npos ? std::string() : name.substr(blank + 1);
            }
            images[material] = name;
        }
    }
}

// The files a "mtllib" line names: the whole rest of the line when a file of that name exists
// beside the model, else each blank-separated name.
std::vector<std::string> libraryFiles(const std::string& objPath, const std::string& line) {
    const std::string whole = mesh_files::resolveNamedFile(objPath, line);
    if (!whole.empty() && utf8::ifstream(whole.c_str(), std::ios_base::in))
        return {whole};
    std::vector<std::string> files;
    Tokens tokens(line.data(), line.data() + line.size());
    const char *b, *e;
    while (tokens.next(b, e)) {
        const std::string path = mesh_files::resolveNamedFile(objPath, std::string(b, e));
        if (!path.empty())
            files.push_back(path);
    }
    return files;
}

// Each page whose material names an image in the file's material libraries gets that image;
// one that fails is warned about and left without a page.
void loadMaterialImages(MeshReaderOBJ& reader, MeshModel& model, const std::string& objPath) {
    for (const std::string& line : reader.materialLibraries) {
        for (const std::string& library : libraryFiles(objPath, line)) {
            utf8::ifstream in(library.c_str(), std::ios_base::in);
            if (!in)
                continue;
            std::unordered_map<std::string, std::string> images;
            readMaterialLibrary(in, images);
            for (size_t page = 0; page < reader.materials.size(); ++page) {
                const auto image = images.find(reader.materials[page]);
                if (image != images.end() && !image->second.empty() && !model.hasTexture(page))
                    MeshReader::loadNamedTexture(model, library, image->second, page);
            }
        }
    }
}

// The material libraries a "mtllib" line names beside the entry, as libraryFiles does for files.
std::vector<std::string> libraryEntries(ArchiveEntryReader& zip, const std::string& entry,
                                        const std::string& line) {
    const std::string whole = mesh_files::resolveNamedFile(entry, line);
    if (!whole.empty() && zip.entrySize(whole) > 0)
        return {whole};
    std::vector<std::string> entries;
    Tokens tokens(line.data(), line.data() + line.size());
    const char *b, *e;
    while (tokens.next(b, e)) {
        const std::string name = mesh_files::resolveNamedFile(entry, std::string(b, e));
        if (!name.empty())
            entries.push_back(name);
    }
    return entries;
}

// A material library is a few lines per material; one past this is no library of a tile.
constexpr uint64_t kLargestLibraryEntry = 16 << 20;

// loadMaterialImages for an archive entry: the libraries and images are entries beside it.
void readMaterialImages(MeshReaderOBJ& reader, MeshModel& model, ArchiveEntryReader& zip,
                        const std::string& entry) {
    for (const std::string& line : reader.materialLibraries) {
        for (const std::string& library : libraryEntries(zip, entry, line)) {
            const uint64_t size = zip.entrySize(library);
            std::istream* in = size > 0 && size <= kLargestLibraryEntry ? zip.openEntry(library) : nullptr;
            if (!in)
                continue;
            std::unordered_map<std::string, std::string> images;
            readMaterialLibrary(*in, images);
            for (size_t page = 0; page < reader.materials.size(); ++page) {
                const auto image = images.find(reader.materials[page]);
                if (image != images.end() && !image->second.empty() && !model.hasTexture(page))
                    MeshReader::readNamedTexture(model, zip, library, image->second, page);
            }
        }
    }
}

}  // namespace

}  // namespace obj_parse

bool readObjText(MeshReaderOBJ& reader, MeshModel& model, std::istream& stream, ProgressCallback* progress) {
    if (stream.fail() || stream.bad())
        return false;
    reader.materials.clear();
    reader.materialLibraries.clear();
    reader.invalidVertexIndices = 0;
    model.clear();
    const int64_t length = progress ? obj_parse::streamLength(stream) : -1;
    obj_parse::ObjParser parser(reader, model);

    // The text is read in blocks; a line is handled once its line feed (or the end) is seen.
    constexpr size_t kBlock = size_t(1) << 20;
    std::string buffer;
    size_t start = 0;      // first byte of the current line in buffer
    int64_t consumed = 0;  // stream bytes before buffer[0]
    bool atEnd = false;
    while (true) {
        size_t feed = buffer.find('\n', start);
        if (feed == std::string::npos && !atEnd) {
            consumed += int64_t(start);
            buffer.erase(0, start);
            start = 0;
            const size_t at = buffer.size();
            buffer.resize(at + kBlock);
            stream.read(&buffer[at], static_cast<std::streamsize>(kBlock));
            buffer.resize(at + static_cast<size_t>(stream.gcount()));
            atEnd = !stream;
            continue;
        }
        if (feed == std::string::npos) {
            if (start == buffer.size())
                break;
            feed = buffer.size();
        }
        const char* begin = buffer.data() + start;
        const char* end = buffer.data() + feed;
        start = feed < buffer.size() ? feed + 1 : feed;
        if (begin < end && *begin == '#')
            continue;
        parser.line(begin, end);
        if (progress && length > 0)
            progress->progress(100.0 * double(consumed + int64_t(start)) / double(length));
    }

    Mesh& mesh = model.mesh();
    TexMesh& tex = model.texMesh();
    if (mesh.vertices.empty())
        mesh.faces.clear();
    if (tex.texVertices.empty())
        tex.texFaces.clear();
    if (tex.texFaces.size() != mesh.faces.size())
        model.clearTexMesh();
    model.setHasColours(false);
    reader.invalidVertexIndices = model.repairIndices();
    return true;
}

bool MeshReaderOBJ::readArchive(MeshModel& model, ArchiveEntryReader& zip, const std::string& name,
                                ProgressCallback* progress) {
    std::istream* in = zip.openEntry(name);
    if (!in || !readObjText(*this, model, *in, progress))
        return false;
    if (!model.texMesh().texFaces.empty())
        obj_parse::readMaterialImages(*this, model, zip, name);
    return true;
}

bool MeshReaderOBJ::readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) {
    utf8::ifstream in(path.c_str(), std::ios_base::in);
    if (!in)
        return false;
    if (!readObjText(*this, model, in, progress))
        return false;
    if (!model.texMesh().texFaces.empty())
        obj_parse::loadMaterialImages(*this, model, path);
    return true;
}
