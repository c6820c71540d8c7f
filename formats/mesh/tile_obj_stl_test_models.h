// Small models the tile, OBJ and STL tests write and read back.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "formats/mesh/mesh_test_parts.h"
#include "foundation/image.h"

namespace mesh_file_test {

using mesh_test_parts::face;
using mesh_test_parts::fileBytes;
using mesh_test_parts::texFace;
using mesh_test_parts::vertex;

// The unit cube: 8 corners, 12 triangles. With islands, each side is a texture island of its own
// (four UV vertices per side, 24 in all), so every corner meets three islands; pages gives the
// page of side s as pageOfSide(s).
template <class PageOfSide>
std::shared_ptr<MeshModel> cube(bool islands, PageOfSide pageOfSide) {
    auto model = MeshModel::create();
    Mesh& m = model->mesh();
    for (int i = 0; i < 8; ++i)
        m.vertices.push_back(vertex(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1), uint8_t(30 * i)));
    // Sides as quads of corner numbers, counter-clockwise seen from outside.
    const int32_t sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                 {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    TexMesh& t = model->texMesh();
    for (int s = 0; s < 6; ++s) {
        const int32_t* q = sides[s];
        m.faces.push_back(face(q[0], q[1], q[2]));
        m.faces.push_back(face(q[0], q[2], q[3]));
        if (islands) {
            const int32_t b = int32_t(t.texVertices.size());
            const float u0 = float(s) / 6;
            t.texVertices.push_back({u0, 0});
            t.texVertices.push_back({u0 + 0.1f, 0});
            t.texVertices.push_back({u0 + 0.1f, 0.1f});
            t.texVertices.push_back({u0, 0.1f});
            t.texFaces.push_back(texFace(b, b + 1, b + 2, pageOfSide(s)));
            t.texFaces.push_back(texFace(b, b + 2, b + 3, pageOfSide(s)));
        }
    }
    return model;
}

inline std::shared_ptr<MeshModel> cube(bool islands) {
    return cube(islands, [](int) { return 0; });
}

// A texture page holding a small encoded image (format 1 JPEG, 3 PNG, 4 BMP).
inline std::shared_ptr<Texture> encodedPage(int format, unsigned char grey) {
    image<unsigned char> img(4, 4, 3);
    std::fill(img.data, img.data + 48, grey);
    auto texture = std::make_shared<Texture>();
    texture->setImage(&img, format);
    return texture;
}

// What `assimp info <path>` prints, or empty when the program fails or is missing; the program is
// run directly, without a shell.
inline std::string assimpInfo(const std::string& path) {
    if (::access("/usr/bin/assimp", X_OK) != 0)
        return std::string();
    int fds[2];
    if (::pipe(fds) != 0)
        return std::string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        const char* argv[] = {"assimp", "info", path.c_str(), nullptr};
        ::execv("/usr/bin/assimp", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::string();
    return out;
}

// The number after "<key>:" on the line of assimp's summary that starts with the key; -1 when none.
inline long assimpCount(const std::string& info, const std::string& key) {
    size_t at = 0;
    while ((at = info.find(key + ":", at)) != std::string::npos) {
        if (at == 0 || info[at - 1] == '\n')
            return std::strtol(info.c_str() + at + key.size() + 1, nullptr, 10);
        at += key.size();
    }
    return -1;
}

}  // namespace mesh_file_test
