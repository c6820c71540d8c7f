// Models, an in-memory archive and outside-tool runners shared by the scene mesh writer tests.
#pragma once

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/products/archive_entries_test_util.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/products/texture_test_util.h"
#include "formats/mesh/mesh_test_parts.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"

namespace scene_mesh_test {

using mesh_test_parts::face;
using mesh_test_parts::texFace;
using mesh_test_parts::vertex;

// A triangle strip of n faces along x, rising in z, so the lowest-height order is the model's.
inline std::shared_ptr<MeshModel> strip(int n) {
    const auto model = MeshModel::create();
    for (int i = 0; i < n + 2; ++i)
        model->mesh().vertices.push_back(vertex(float(i / 2), float(i % 2), float(i) * 0.001f));
    for (int i = 0; i < n; ++i)
        model->mesh().faces.push_back(i % 2 ? face(i + 1, i, i + 2) : face(i, i + 1, i + 2));
    return model;
}

// n faces, each of three vertices of its own, rising in z.
inline std::shared_ptr<MeshModel> separateTriangles(int n) {
    const auto model = MeshModel::create();
    for (int i = 0; i < n; ++i) {
        const float z = float(i) * 0.001f;
        model->mesh().vertices.push_back(vertex(0, 0, z));
        model->mesh().vertices.push_back(vertex(1, 0, z));
        model->mesh().vertices.push_back(vertex(0, 1, z));
        model->mesh().faces.push_back(face(3 * i, 3 * i + 1, 3 * i + 2));
    }
    return model;
}

// A flat grid of cols x rows cells, two faces each, texture coordinates per vertex.
inline std::shared_ptr<MeshModel> grid(int cols, int rows) {
    const auto model = MeshModel::create();
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= cols; ++c) {
            model->mesh().vertices.push_back(vertex(float(c), float(r), 0));
            model->texMesh().texVertices.push_back({float(c) / float(cols), float(r) / float(rows)});
        }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int32_t a = r * (cols + 1) + c, b = a + 1, d = a + cols + 1, e = d + 1;
            model->mesh().faces.push_back(face(a, b, e));
            model->mesh().faces.push_back(face(a, e, d));
            model->texMesh().texFaces.push_back(texFace(a, b, e, 0));
            model->texMesh().texFaces.push_back(texFace(a, e, d, 0));
        }
    return model;
}

using texture_test::jpegBytes;

// Two triangles sharing the edge 1-2 (vertex 1 and 2 on both pages): face 0 on page 0, face 1 on
// page 1, JPEG pages 0 and 1; four texture vertices per face corner layout.
inline std::shared_ptr<MeshModel> twoPages() {
    const auto model = MeshModel::create();
    auto& mesh = model->mesh();
    mesh.vertices = {vertex(0, 0, 0, 255, 128, 0), vertex(1, 0, 0), vertex(0, 1, 0), vertex(1, 1, 1)};
    mesh.faces = {face(0, 1, 2), face(1, 3, 2)};
    model->texMesh().texVertices = {{0, 0}, {1, 0}, {0, 1}, {0.5f, 0.5f}, {1, 1}, {0.25f, 0.75f}};
    model->texMesh().texFaces = {texFace(0, 1, 2, 0), texFace(3, 4, 5, 1)};
    model->setTexture(0, makeTexture(jpegBytes(40)));
    model->setTexture(1, makeTexture(jpegBytes(200)));
    return model;
}

using archive_test::MemoryArchive;

// Runs a command of fixed text around a test's own temporary path; exit code and output.
inline int runTool(const std::string& command, std::string* output = nullptr) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!pipe)
        return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        text.append(buffer, n);
    const int status = pclose(pipe.release());
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The assimp command-line tool's summary of a file, and whether it imported.
inline bool assimpImports(const std::string& path, std::string* summary = nullptr) {
    return runTool("assimp info '" + path + "'", summary) == 0;
}

inline bool xmllintAccepts(const std::string& path, std::string* messages = nullptr) {
    return runTool("xmllint --noout '" + path + "'", messages) == 0;
}

inline std::string readBytes(const std::string& path) {
    return mesh_test_parts::fileBytes(path);
}

// The member names of a zip file in central-directory order.
inline std::vector<std::string> zipMemberNames(const std::string& path) {
    const std::string bytes = readBytes(path);
    std::vector<std::string> names;
    const std::string signature("PK\x01\x02", 4);
    for (size_t at = bytes.find(signature); at != std::string::npos && at + 46 <= bytes.size();
         at = bytes.find(signature, at + 4)) {
        const size_t length = uint8_t(bytes[at + 28]) | size_t(uint8_t(bytes[at + 29])) << 8;
        names.push_back(bytes.substr(at + 46, length));
    }
    return names;
}

// Keeps every percentage it hears.
struct ProgressRecorder : ProgressCallback {
    std::vector<double> values;
    void progress(double percent) override { values.push_back(percent); }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

// Occurrences of `what` in `text`.
inline size_t countOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

}  // namespace scene_mesh_test
