// Every binary PLY reader against bodies that disagree with their headers' counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_ply.h"
#include "document/products/points_files.h"
#include "document/tie_points/point_cloud_parts.h"
#include "document/tie_points/point_cloud_ply.h"

namespace ply_bodies {

// Bytes delivered forwards only, as an archive member delivers them: a reader cannot learn the
// length first and must find a wrong count from the body itself.
class ForwardOnly : public std::streambuf {
public:
    explicit ForwardOnly(std::string bytes) : bytes_(std::move(bytes)) {
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

private:
    std::string bytes_;
};

// A reader: true when it accepts the stream, with the items it read.
using Reader = std::function<bool(std::istream&, size_t& items)>;

struct Format {
    const char* name;
    std::string file;  // as its writer makes it
    size_t items;      // what the whole file reads as
    Reader read;
};

PointCloudPoint pointOf(float x, uint32_t track) {
    PointCloudPoint p;
    p.x = x;
    p.y = 1;
    p.z = 2;
    p.flags = 1;
    p.track = track;
    return p;
}

// Four coloured vertices and two faces; vertex i has red redStep * i.
std::shared_ptr<MeshModel> twoFaceModel(int redStep) {
    const auto model = MeshModel::create();
    for (int i = 0; i < 4; ++i) {
        MeshVertex v;
        v.x = float(i);
        v.y = float(i % 2);
        v.red = uint8_t(redStep * i);
        model->mesh().vertices.push_back(v);
    }
    MeshFace a, b;
    a.vertices[1] = 1, a.vertices[2] = 2;
    b.vertices[0] = 2, b.vertices[1] = 3, b.vertices[2] = 1;
    model->mesh().faces = {a, b};
    model->setHasColours(true);
    return model;
}

std::string meshFile() {
    // With colours a vertex takes 15 bytes, a face 13: a count moved by one puts the reader out of
    // step (with 12-byte vertices it would fall back in step on the zero bytes of an index).
    const auto model = twoFaceModel(0);
    MeshWriterPLY writer;
    writer.colors = true;
    std::ostringstream out;
    EXPECT_TRUE(writer.writePly(*model, out, nullptr));
    return out.str();
}

std::vector<Format> formats() {
    PointCloudTracks tracks;
    tracks.records() = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    PointCloudPoints points;
    points.records() = {pointOf(1, 0), pointOf(2, 2), pointOf(3, 1)};
    PointCloudProjections projections;
    projections.records() = {{0.5f, 1.5f, 0}, {2.5f, 3.5f, 2}, {4.5f, 5.5f, 1}};
    std::ostringstream t, p, j, l;
    writeTrackColorsPly(&tracks, nullptr, t);
    writePointsPly(&points, nullptr, p);
    writeProjectionsPly(&projections, j);
    writeLegacyPointsPly(&tracks, &points, nullptr, l, nullptr);
    std::string dense =
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nend_header\n";
    const float xyz[9] = {0, 0, 0, 5, 1, 0, 2, 7, 1};
    dense.append(reinterpret_cast<const char*>(xyz), sizeof xyz);
    std::string bigEndianTracks = t.str();
    bigEndianTracks.replace(bigEndianTracks.find("little"), 6, "big");
    const Reader tracksRead = [](std::istream& in, size_t& items) {
        PointCloudTracks read;
        const bool ok = readTrackColorsPly(&read, nullptr, in);
        items = read.records().size();
        return ok;
    };
    return {
        {"model", meshFile(), 6,
         [](std::istream& in, size_t& items) {
             const auto model = MeshModel::create();
             const bool ok = MeshReaderPLY::parse(*model, in, nullptr);
             items = model->mesh().vertices.size() + model->mesh().faces.size();
             return ok;
         }},
        {"tracks", t.str(), 3, tracksRead},
        {"big-endian tracks", bigEndianTracks, 3, tracksRead},
        {"tie points", p.str(), 3,
         [](std::istream& in, size_t& items) {
             PointCloudPoints read;
             const bool ok = readPointsPly(&read, nullptr, in);
             items = read.records().size();
             return ok;
         }},
        {"projections", j.str(), 3,
         [](std::istream& in, size_t& items) {
             PointCloudProjections read;
             const bool ok = readProjectionsPly(&read, in);
             items = read.records().size();
             return ok;
         }},
        {"merged tie points", l.str(), 3,
         [](std::istream& in, size_t& items) {
             PointCloudTracks tracks;
             PointCloudPoints points;
             const bool ok = readLegacyPointsPly(&tracks, &points, nullptr, in, nullptr);
             items = points.records().size();
             return ok;
         }},
        {"dense cloud", dense, 3,
         [](std::istream& in, size_t& items) {
             const auto cloud = DenseCloud::create();
             const bool ok = PointsReaderPLY::parse(*cloud, in, nullptr, nullptr);
             items = cloud->pointCount();
             return ok;
         }},
    };
}

// The file with the count of its element `name` changed by `change`.
std::string recounted(const std::string& file, const std::string& name,
                      const std::function<int(int)>& change) {
    const std::string line = "element " + name + " ";
    const size_t at = file.find(line) + line.size();
    const size_t end = file.find('\n', at);
    return file.substr(0, at) + std::to_string(change(std::stoi(file.substr(at, end - at)))) +
           file.substr(end);
}

int lower(int n) {
    return n - 1;
}
int raise(int n) {
    return n + 1;
}
int none(int) {
    return 0;
}

// A body must end exactly where the header's counts say, with every face corner naming a vertex
// it holds: a count lowered or raised, a byte more or less, and the file is refused, whether or
// not the stream can tell its length first. A whole file still reads as it was written.
TEST(PlyBodies, CountsTheBodyDoesNotMatchAreRefused) {
    for (const Format& format : formats()) {
        SCOPED_TRACE(format.name);
        const std::string& good = format.file;
        std::string badIndex = good;
        // The last corner of the last face, the file's last four bytes, names vertex 4 of 4.
        badIndex[badIndex.size() - 4] = 4;
        struct Case {
            const char* what;
            std::string bytes;
            bool accepted;
        };
        std::vector<Case> cases = {
            {"as written", good, true},
            {"vertex count lowered", recounted(good, "vertex", lower), false},
            {"vertex count raised", recounted(good, "vertex", raise), false},
            {"vertex count 0", recounted(good, "vertex", none), false},
            {"a byte more", good + 'x', false},
            {"a byte less", good.substr(0, good.size() - 1), false},
        };
        if (good.find("element face ") != std::string::npos) {
            cases.push_back({"face count lowered", recounted(good, "face", lower), false});
            cases.push_back({"face count raised", recounted(good, "face", raise), false});
            cases.push_back({"a corner past the vertices", badIndex, false});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            for (const bool seekable : {true, false}) {
                SCOPED_TRACE(seekable ? "seekable" : "forward only");
                std::istringstream whole(c.bytes);
                ForwardOnly forward(c.bytes);
                std::istream forwardStream(&forward);
                std::istream& in = seekable ? static_cast<std::istream&>(whole) : forwardStream;
                size_t items = 0;
                EXPECT_EQ(format.read(in, items), c.accepted);
                if (c.accepted) {
                    EXPECT_EQ(items, format.items);
                }
            }
        }
    }
}

}  // namespace ply_bodies

namespace ply_text_bodies {

using ply_bodies::ForwardOnly;

struct TextFormat {
    const char* name;
    std::string file;  // a text file as a program writes it
    size_t items;
    // True when the reader accepts the stream; items read and the reason when it gives one.
    std::function<bool(std::istream&, size_t& items, std::string& why)> read;
};

std::string header(const std::string& elements) {
    return "ply\nformat ascii 1.0\n" + elements + "end_header\n";
}

std::vector<TextFormat> textFormats() {
    const auto model = ply_bodies::twoFaceModel(10);
    MeshWriterPLY writer;
    writer.binary = false;
    writer.colors = true;
    std::ostringstream mesh;
    EXPECT_TRUE(writer.writePly(*model, mesh, nullptr));
    const auto tracksRead = [](std::istream& in, size_t& items, std::string&) {
        PointCloudTracks read;
        const bool ok = readTrackColorsPly(&read, nullptr, in);
        items = read.records().size();
        return ok;
    };
    const std::string rgb = "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    return {
        {"model", mesh.str(), 6,
         [](std::istream& in, size_t& items, std::string& why) {
             const auto read = MeshModel::create();
             const bool ok = MeshReaderPLY::parse(*read, in, nullptr, nullptr, nullptr, &why);
             items = read->mesh().vertices.size() + read->mesh().faces.size();
             return ok;
         }},
        {"tracks", header("element vertex 3\n" + rgb) + "1 2 3\n4 5 6\n7 8 9\n", 3, tracksRead},
        {"tie points",
         header("element vertex 3\n" + xyz + "property uint id\n") + "1 1 2 0\n2 1 2 2\n3 1 2 1\n", 3,
         [](std::istream& in, size_t& items, std::string&) {
             PointCloudPoints read;
             const bool ok = readPointsPly(&read, nullptr, in);
             items = read.records().size();
             return ok;
         }},
        {"projections",
         header("element vertex 3\nproperty float x\nproperty float y\nproperty int id\n") +
             "0.5 1.5 0\n2.5 3.5 2\n4.5 5.5 1\n",
         3,
         [](std::istream& in, size_t& items, std::string&) {
             PointCloudProjections read;
             const bool ok = readProjectionsPly(&read, in);
             items = read.records().size();
             return ok;
         }},
        {"merged tie points",
         header("element vertex 3\n" + xyz + rgb) + "1 1 2 1 2 3\n2 1 2 4 5 6\n3 1 2 7 8 9\n", 3,
         [](std::istream& in, size_t& items, std::string&) {
             PointCloudTracks tracks;
             PointCloudPoints points;
             const bool ok = readLegacyPointsPly(&tracks, &points, nullptr, in, nullptr);
             items = points.records().size();
             return ok;
         }},
        {"dense cloud", header("element vertex 3\n" + xyz) + "0 0 0\n5 1 0\n2 7 1\n", 3,
         [](std::istream& in, size_t& items, std::string&) {
             const auto cloud = DenseCloud::create();
             const bool ok = PointsReaderPLY::parse(*cloud, in, nullptr, nullptr);
             items = cloud->pointCount();
             return ok;
         }},
    };
}

// The file's body lines, and the header before them.
struct Split {
    std::string head;
    std::vector<std::string> lines;
    std::string join() const {
        std::string out = head;
        for (const std::string& line : lines)
            out += line + "\n";
        return out;
    }
};

Split split(const std::string& file) {
    const size_t body = file.find("end_header\n") + 11;
    Split s{file.substr(0, body), {}};
    std::istringstream in(file.substr(body));
    for (std::string line; std::getline(in, line);)
        s.lines.push_back(line);
    return s;
}

// The body with line `n` changed.
std::string withLine(const std::string& file, size_t n,
                     const std::function<std::string(std::string)>& change) {
    Split s = split(file);
    s.lines.at(n) = change(s.lines.at(n));
    return s.join();
}

std::string withLineInserted(const std::string& file, size_t n, const std::string& line) {
    Split s = split(file);
    s.lines.insert(s.lines.begin() + std::ptrdiff_t(n), line);
    return s.join();
}

std::string firstValueAs(const std::string& line, const std::string& value) {
    return value + line.substr(line.find(' '));
}

// A text body holds exactly the items its header declares, each line holding the values of its
// element's properties, each a number of its type: anything else is refused by every reader,
// whether or not the stream can tell its length first. A count moved by one, a letter, an empty
// or overflowing value, a value more or less, a comment or blank line, a line more: each is a
// file that no longer holds what it says.
TEST(PlyTextBodies, BodiesThatDoNotHoldWhatTheirHeadersDeclareAreRefused) {
    using ply_bodies::lower;
    using ply_bodies::none;
    using ply_bodies::raise;
    using ply_bodies::recounted;
    for (const TextFormat& format : textFormats()) {
        SCOPED_TRACE(format.name);
        const std::string& good = format.file;
        const size_t lines = split(good).lines.size();
        std::string crlf;
        for (char c : good)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        struct Case {
            const char* what;
            std::string bytes;
            bool accepted;
        };
        std::vector<Case> cases = {
            {"as written", good, true},
            {"with CR LF line ends", crlf, true},
            {"white space after the last item", good + "\n  \n", true},
            {"vertex count lowered", recounted(good, "vertex", lower), false},
            {"vertex count raised", recounted(good, "vertex", raise), false},
            {"vertex count 0", recounted(good, "vertex", none), false},
            {"a letter for a value", withLine(good, 0, [](std::string l) { return firstValueAs(l, "abc"); }),
             false},
            {"a value out of range",
             withLine(good, 1, [](std::string l) { return firstValueAs(l, "1e999"); }), false},
            {"a value left out", withLine(good, 1, [](std::string l) { return l.substr(0, l.rfind(' ')); }),
             false},
            {"a value more", withLine(good, 1, [](std::string l) { return l + " 7"; }), false},
            {"a comment line", withLineInserted(good, 1, "# 1 2 3"), false},
            {"a blank line", withLineInserted(good, 1, ""), false},
            {"a line more", good + split(good).lines.back() + "\n", false},
            {"the last line cut", good.substr(0, good.size() - 3), false},
        };
        if (good.find("element face ") != std::string::npos) {
            cases.push_back({"face count lowered", recounted(good, "face", lower), false});
            cases.push_back({"face count raised", recounted(good, "face", raise), false});
            cases.push_back({"a bracket in a face",
                             withLine(good, lines - 1, [](std::string l) { return "3 (" + l.substr(2); }),
                             false});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            for (const bool seekable : {true, false}) {
                SCOPED_TRACE(seekable ? "seekable" : "forward only");
                std::istringstream whole(c.bytes);
                ForwardOnly forward(c.bytes);
                std::istream forwardStream(&forward);
                std::istream& in = seekable ? static_cast<std::istream&>(whole) : forwardStream;
                size_t items = 0;
                std::string why;
                EXPECT_EQ(format.read(in, items, why), c.accepted);
                if (c.accepted) {
                    EXPECT_EQ(items, format.items);
                }
            }
        }
    }
}

// The model reader says which line and what it holds.
TEST(PlyTextBodies, TheRefusalNamesTheLine) {
    const std::string good = textFormats()[0].file;
    const size_t firstBodyLine =
        size_t(std::count(good.begin(), good.begin() + long(good.find("end_header")), '\n')) + 2;
    const struct {
        std::string bytes;
        std::string why;
    } cases[] = {
        {withLine(good, 0, [](std::string l) { return firstValueAs(l, "abc"); }),
         "line " + std::to_string(firstBodyLine) +
             ": \"abc\" is not a number of type double (element vertex, property x)"},
        {withLine(good, 4, [](std::string l) { return l + " 7"; }),
         "line " + std::to_string(firstBodyLine + 4) +
             ": the line holds more values than the properties of element face"},
        {withLine(good, 2, [](std::string l) { return l.substr(0, l.rfind(' ')); }),
         "line " + std::to_string(firstBodyLine + 2) +
             ": the line ends before a value of type uchar (element vertex, property blue)"},
        {ply_bodies::recounted(good, "face", ply_bodies::raise),
         "line " + std::to_string(firstBodyLine + 6) +
             ": the body ends before item 3 of the 3 of element face"},
        {ply_bodies::recounted(good, "face", ply_bodies::lower),
         "line " + std::to_string(firstBodyLine + 5) +
             ": the body holds lines past the items the header declares"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.bytes);
        const auto model = MeshModel::create();
        std::string why;
        EXPECT_FALSE(MeshReaderPLY::parse(*model, in, nullptr, nullptr, nullptr, &why));
        EXPECT_EQ(why, c.why);
    }
}

// A model file of four vertices and the given faces, in text or little-endian binary. With
// `texcoords` not negative the faces have texture coordinates: the second face that many, the
// others two a corner.
std::string polygonFile(bool binary, const std::vector<std::vector<int32_t>>& faces, int texcoords = -1) {
    std::string out = std::string("ply\nformat ") + (binary ? "binary_little_endian" : "ascii") +
                      " 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                      "element face " +
                      std::to_string(faces.size()) + "\nproperty list uchar int vertex_indices\n" +
                      (texcoords >= 0 ? "property list uchar float texcoord\n" : "") + "end_header\n";
    for (int i = 0; i < 4; ++i) {
        const float xyz[3] = {float(i), float(i % 2), 0};
        if (binary)
            out.append(reinterpret_cast<const char*>(xyz), sizeof xyz);
        else
            out += std::to_string(i) + " " + std::to_string(i % 2) + " 0\n";
    }
    for (size_t f = 0; f < faces.size(); ++f) {
        const std::vector<int32_t>& face = faces[f];
        const size_t uvs = texcoords < 0 ? 0 : f == 1 ? size_t(texcoords) : 2 * face.size();
        if (binary) {
            out.push_back(char(face.size()));
            out.append(reinterpret_cast<const char*>(face.data()), 4 * face.size());
            if (texcoords >= 0) {
                out.push_back(char(uvs));
                const std::vector<float> values(uvs, 0.5f);
                out.append(reinterpret_cast<const char*>(values.data()), 4 * uvs);
            }
            continue;
        }
        std::string line = std::to_string(face.size());
        for (int32_t corner : face)
            line += " " + std::to_string(corner);
        if (texcoords >= 0) {
            line += " " + std::to_string(uvs);
            for (size_t k = 0; k < uvs; ++k)
                line += " 0.5";
        }
        out += line + "\n";
    }
    return out;
}

// A face is a polygon of at least three corners with two texture coordinates a corner, or the
// file lies about it: such a face is refused with its line (text) or its record (binary), not
// dropped from a model that then opens with fewer faces.
TEST(PlyTextBodies, FacesThatAreNoPolygonsAreRefusedWithTheirLineOrRecord) {
    const std::vector<int32_t> quad = {0, 1, 3, 2};
    // Four vertex lines after the 9 header lines (10 with texture coordinates): the second face
    // is on line 15 (16).
    const struct {
        const char* what;
        std::vector<int32_t> second;
        int texcoords;
        std::string text, binary;
    } cases[] = {
        {"two corners",
         {2, 3},
         -1,
         "line 15: a face of 2 corners is no polygon",
         "face 2 of 3: a face of 2 corners is no polygon"},
        {"one corner",
         {2},
         -1,
         "line 15: a face of 1 corners is no polygon",
         "face 2 of 3: a face of 1 corners is no polygon"},
        {"no corner",
         {},
         -1,
         "line 15: a face of 0 corners is no polygon",
         "face 2 of 3: a face of 0 corners is no polygon"},
        {"no texture coordinates",
         {1, 2, 3},
         0,
         "line 16: a face of 3 corners holds 0 texture coordinates, not 6",
         "face 2 of 3: a face of 3 corners holds 0 texture coordinates, not 6"},
        {"five texture coordinates",
         {1, 2, 3},
         5,
         "line 16: a face of 3 corners holds 5 texture coordinates, not 6",
         "face 2 of 3: a face of 3 corners holds 5 texture coordinates, not 6"},
        {"nine texture coordinates",
         {1, 2, 3},
         9,
         "line 16: a face of 3 corners holds 9 texture coordinates, not 6",
         "face 2 of 3: a face of 3 corners holds 9 texture coordinates, not 6"},
    };
    for (const auto& c : cases) {
        for (const bool binary : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (binary ? " binary" : " text"));
            // The same file with whole faces reads them all: a quad gives two triangles.
            const std::vector<int32_t> good = c.texcoords < 0 ? std::vector<int32_t>{2, 3, 1} : c.second;
            std::istringstream whole(polygonFile(binary, {{0, 1, 2}, good, quad}, c.texcoords < 0 ? -1 : 6));
            const auto read = MeshModel::create();
            ASSERT_TRUE(MeshReaderPLY::parse(*read, whole, nullptr));
            EXPECT_EQ(read->mesh().faces.size(), 4u);
            std::istringstream in(polygonFile(binary, {{0, 1, 2}, c.second, quad}, c.texcoords));
            const auto model = MeshModel::create();
            std::string why;
            EXPECT_FALSE(MeshReaderPLY::parse(*model, in, nullptr, nullptr, nullptr, &why));
            EXPECT_EQ(why, binary ? c.binary : c.text);
        }
    }
}

}  // namespace ply_text_bodies
