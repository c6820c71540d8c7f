// Small mesh fixtures shared by the mesh model tests.
#pragma once

#include <cstdint>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/records/sigslot.h"

namespace mesh_test {

// A vertex of grey colour.
inline MeshVertex vertex(float x, float y, float z, uint8_t grey = 0) {
    MeshVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.red = v.green = v.blue = grey;
    return v;
}

inline MeshFace face(int32_t a, int32_t b, int32_t c, int32_t flags = 0) {
    MeshFace f;
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    f.flags = flags;
    return f;
}

// Records the model signals while it lives.
struct Signals {
    std::vector<int> masks;
    int selChanged = 0;
    sigslot::connection a =
        MeshModel::modified.connect([this](MeshModel*, int mask) { masks.push_back(mask); });
    sigslot::connection b = MeshModel::selChanged.connect([this](MeshModel*) { ++selChanged; });
    ~Signals() {
        a.disconnect();
        b.disconnect();
    }
};

}  // namespace mesh_test
