#include "processing/texture/decimation/decimation_mesh.h"

#include <algorithm>
#include <cmath>

#include <sys/mman.h>

void decimation_memory::adviseLargePages(void* p, std::size_t bytes) {
    constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kLargePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

DecimationMesh::DecimationMesh(std::uint32_t vertexCount, std::uint32_t faceCount)
    : vertices_(vertexCount), faces_(faceCount) {}

void DecimationMesh::setVertexAlive(std::uint32_t v, bool alive) {
    if (alive)
        vertices_[v].flags |= 1;
    else
        vertices_[v].flags &= static_cast<std::uint8_t>(~1u);
}

void DecimationMesh::initTopology() {
    for (DecimationVertex& v : vertices_) {
        v.flags |= 1;
        v.firstFace = -1;
    }
    for (std::uint32_t i = 0; i < faceCount(); ++i) {
        DecimationFace& f = faces_[i];
        f.flags |= 1;
        if (f.vertex[0] == f.vertex[1] || f.vertex[1] == f.vertex[2] || f.vertex[0] == f.vertex[2]) {
            f.flags &= static_cast<std::uint8_t>(~1u);
            continue;
        }
        for (int k = 0; k < 3; ++k)
            pushFront(f.vertex[k], i, k);
    }
}

void DecimationMesh::pushFront(std::uint32_t v, std::uint32_t f, int k) {
    DecimationVertex& V = vertices_[v];
    DecimationFace& face = faces_[f];
    face.nextFace[k] = V.firstFace;
    face.prevFace[k] = -1;
    if (V.firstFace != -1) {
        DecimationFace& head = faces_[static_cast<std::uint32_t>(V.firstFace)];
        head.prevFace[corner(head, v)] = static_cast<std::int32_t>(f);
    }
    V.firstFace = static_cast<std::int32_t>(f);
}

std::vector<std::uint32_t> DecimationMesh::facesAround(std::uint32_t v) const {
    std::vector<std::uint32_t> out;
    forEachFace(v, [&](std::uint32_t f) { out.push_back(f); });
    return out;
}

void DecimationMesh::oneRing(std::uint32_t v, std::vector<std::uint32_t>& out) {
    // A short ring is searched instead of marking its vertices: one walk, and no vertex record
    // touched. Past kShortRing neighbours the marks take over, since the search grows with the
    // square of the valence.
    constexpr std::size_t kShortRing = 32;
    out.clear();
    for (std::int32_t f = vertices_[v].firstFace; f != -1;) {
        const DecimationFace& face = faces_[static_cast<std::uint32_t>(f)];
        for (std::uint32_t w : face.vertex)
            if (w != v && std::find(out.begin(), out.end(), w) == out.end())
                out.push_back(w);
        if (out.size() > kShortRing) {
            markedRing(v, out);
            return;
        }
        f = face.nextFace[corner(face, v)];
    }
}

void DecimationMesh::markedRing(std::uint32_t v, std::vector<std::uint32_t>& out) {
    out.clear();
    forEachFace(v, [&](std::uint32_t f) {
        for (std::uint32_t w : faces_[f].vertex)
            vertices_[w].mark = 0;
    });
    vertices_[v].mark = 1;
    forEachFace(v, [&](std::uint32_t f) {
        for (std::uint32_t w : faces_[f].vertex)
            if (vertices_[w].mark == 0) {
                out.push_back(w);
                vertices_[w].mark = 1;
            }
    });
}

void DecimationMesh::ringEdgeFaces(std::uint32_t v, std::vector<std::uint32_t>& ring,
                                   std::vector<std::uint32_t>& faceCount,
                                   std::vector<std::uint32_t>& firstFace) {
    oneRing(v, ring);
    faceCount.assign(ring.size(), 0);
    firstFace.assign(ring.size(), 0);
    forEachFace(v, [&](std::uint32_t f) {
        for (std::uint32_t w : faces_[f].vertex) {
            if (w == v)
                continue;
            const std::size_t i =
                static_cast<std::size_t>(std::find(ring.begin(), ring.end(), w) - ring.begin());
            if (faceCount[i]++ == 0)
                firstFace[i] = f;
        }
    });
}

std::vector<std::uint32_t> DecimationMesh::oneRing(std::uint32_t v) {
    std::vector<std::uint32_t> out;
    oneRing(v, out);
    return out;
}

void DecimationMesh::edgeFaces(std::uint32_t a, std::uint32_t b, std::vector<std::uint32_t>& out) {
    out.clear();
    forEachFace(a, [&](std::uint32_t f) { faces_[f].mark = 1; });
    forEachFace(b, [&](std::uint32_t f) { faces_[f].mark = 0; });
    forEachFace(a, [&](std::uint32_t f) {
        if (faces_[f].mark == 0) {
            out.push_back(f);
            faces_[f].mark = 1;
        }
    });
}

std::vector<std::uint32_t> DecimationMesh::edgeFaces(std::uint32_t a, std::uint32_t b) {
    std::vector<std::uint32_t> out;
    edgeFaces(a, b, out);
    return out;
}

bool DecimationMesh::canCollapse(std::uint32_t u, std::uint32_t v) {
    // Both lists are walked at once, so that the two chains of faces come in from memory side by
    // side; the marks are then set from the corners noted, in the order of one list after the other.
    std::vector<std::array<std::uint32_t, 3>>& around = linkCorners_;
    std::vector<std::array<std::uint32_t, 3>>& keep = keepCorners_;
    around.clear();
    keep.clear();
    std::int32_t fv = vertices_[v].firstFace, fu = vertices_[u].firstFace;
    while (fv != -1 || fu != -1) {
        if (fv != -1) {
            const DecimationFace& face = faces_[static_cast<std::uint32_t>(fv)];
            around.push_back({face.vertex[0], face.vertex[1], face.vertex[2]});
            fv = face.nextFace[corner(face, v)];
        }
        if (fu != -1) {
            const DecimationFace& face = faces_[static_cast<std::uint32_t>(fu)];
            keep.push_back({face.vertex[0], face.vertex[1], face.vertex[2]});
            fu = face.nextFace[corner(face, u)];
        }
    }
    // Refused when a corner of v's faces is a corner of u's and of no face holding both. Small
    // lists are compared directly, which leaves the neighbours' vertex records untouched (each
    // of them a likely cache miss); long ones go through the marks.
    constexpr std::size_t kDirect = 256;
    if (around.size() * keep.size() <= kDirect) {
        auto holdsU = [u](const std::array<std::uint32_t, 3>& c) {
            return c[0] == u || c[1] == u || c[2] == u;
        };
        for (const std::array<std::uint32_t, 3>& c : around) {
            if (holdsU(c))
                continue;
            for (std::uint32_t w : c) {
                bool shared = false;
                for (const std::array<std::uint32_t, 3>& s : around)
                    if (holdsU(s) && (s[0] == w || s[1] == w || s[2] == w)) {
                        shared = true;
                        break;
                    }
                if (shared)
                    continue;
                for (const std::array<std::uint32_t, 3>& k : keep)
                    if (k[0] == w || k[1] == w || k[2] == w)
                        return false;
            }
        }
        return true;
    }
    for (const std::array<std::uint32_t, 3>& c : around)
        for (std::uint32_t w : c)
            vertices_[w].mark = 0;
    for (const std::array<std::uint32_t, 3>& c : keep)
        for (std::uint32_t w : c)
            vertices_[w].mark = 1;
    for (const std::array<std::uint32_t, 3>& c : around)
        if (c[0] == u || c[1] == u || c[2] == u)
            for (std::uint32_t w : c)
                vertices_[w].mark = 0;
    bool allowed = true;
    for (const std::array<std::uint32_t, 3>& c : around)
        for (std::uint32_t w : c)
            if (vertices_[w].mark != 0)
                allowed = false;
    return allowed;
}

void DecimationMesh::prepareCollapse(std::uint32_t u, std::uint32_t v, CollapseRecord& record,
                                     const float* position) {
    record.keep = u;
    record.remove = v;
    const DecimationVertex& U = vertices_[u];
    const DecimationVertex& V = vertices_[v];
    if (position) {
        const float pu[3] = {U.x, U.y, U.z}, pv[3] = {V.x, V.y, V.z};
        float m = 0, e = 0;
        for (int a = 0; a < 3; ++a) {
            record.moveKeep[a] = position[a] - pu[a];
            m += (position[a] - pv[a]) * (position[a] - pv[a]);
            e += (position[a] - pu[a]) * (position[a] - pu[a]);
        }
        const float o = m + e;
        const std::uint8_t cu[3] = {U.red, U.green, U.blue}, cv[3] = {V.red, V.green, V.blue};
        // The weighted mean (cu m + cv e) / o written as cv + (cu - cv) m / o: equal colours
        // then blend to themselves exactly, where rounding in the sums would let truncation take
        // one unit off at every collapse.
        const double w = o > 0 ? double(m) / double(o) : 0.5;
        for (int a = 0; a < 3; ++a) {
            const double blended = double(cv[a]) + (double(cu[a]) - double(cv[a])) * w;
            const std::uint8_t colour = static_cast<std::uint8_t>(static_cast<int>(blended));
            record.recolourKeep[a] = static_cast<std::uint8_t>(colour - cu[a]);
        }
    } else {
        for (int a = 0; a < 3; ++a) {
            record.moveKeep[a] = 0;
            record.recolourKeep[a] = 0;
        }
    }
    record.changedFaces.clear();
    record.removedFaces.clear();
    // Faces of u alone end with mark 1, of v alone with 1, of both with 2.
    forEachFace(v, [&](std::uint32_t f) { faces_[f].mark = 0; });
    forEachFace(u, [&](std::uint32_t f) { faces_[f].mark = 1; });
    forEachFace(v, [&](std::uint32_t f) { ++faces_[f].mark; });
    auto sort = [&](std::uint32_t f) {
        DecimationFace& face = faces_[f];
        if (face.mark == 1) {
            record.changedFaces.push_back(f);
        } else if (face.mark >= 2) {
            record.removedFaces.push_back(f);
            // The applying relinks the third corner's neighbours in its list, which nothing has
            // read lately.
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t w = face.vertex[k];
                if (w == u || w == v)
                    continue;
                if (face.prevFace[k] != -1)
                    __builtin_prefetch(&faces_[static_cast<std::uint32_t>(face.prevFace[k])], 1);
                else
                    __builtin_prefetch(&vertices_[w], 1);
                if (face.nextFace[k] != -1)
                    __builtin_prefetch(&faces_[static_cast<std::uint32_t>(face.nextFace[k])], 1);
            }
        }
        if (face.mark != 0)
            face.mark = 0;
    };
    forEachFace(u, sort);
    record.keepOnlyCount = static_cast<std::int32_t>(record.changedFaces.size());
    forEachFace(v, sort);
}

void DecimationMesh::unlink(std::uint32_t f, int k) {
    const DecimationFace& face = faces_[f];
    const std::uint32_t w = face.vertex[k];
    const std::int32_t prev = face.prevFace[k], next = face.nextFace[k];
    if (prev == -1) {
        vertices_[w].firstFace = next;
    } else {
        DecimationFace& p = faces_[static_cast<std::uint32_t>(prev)];
        p.nextFace[corner(p, w)] = next;
    }
    if (next != -1) {
        DecimationFace& n = faces_[static_cast<std::uint32_t>(next)];
        n.prevFace[corner(n, w)] = prev;
    }
}

void DecimationMesh::applyCollapse(const CollapseRecord& record) {
    const std::uint32_t u = record.keep, v = record.remove;
    DecimationVertex& U = vertices_[u];
    U.x += record.moveKeep[0];
    U.y += record.moveKeep[1];
    U.z += record.moveKeep[2];
    U.red = static_cast<std::uint8_t>(U.red + record.recolourKeep[0]);
    U.green = static_cast<std::uint8_t>(U.green + record.recolourKeep[1]);
    U.blue = static_cast<std::uint8_t>(U.blue + record.recolourKeep[2]);
    // v's list is dropped whole: its shared faces leave only the lists of u and the third corner.
    for (std::uint32_t f : record.removedFaces) {
        DecimationFace& face = faces_[f];
        for (int k = 0; k < 3; ++k)
            if (face.vertex[k] != v)
                unlink(f, k);
        face.flags &= static_cast<std::uint8_t>(~1u);
    }
    for (std::size_t i = static_cast<std::size_t>(record.keepOnlyCount); i < record.changedFaces.size();
         ++i) {
        const std::uint32_t f = record.changedFaces[i];
        DecimationFace& face = faces_[f];
        const int k = corner(face, v);
        face.vertex[k] = u;
        pushFront(u, f, k);
    }
    vertices_[v].firstFace = -1;
    setVertexAlive(v, false);
}

void DecimationMesh::compactVertices() {
    std::uint32_t i = 0;
    for (std::uint32_t l = 0; l < vertexCount(); ++l) {
        if (!vertexAlive(l))
            continue;
        if (i != l) {
            vertices_[i] = vertices_[l];
            setVertexAlive(i, true);
            // The next face is read before the corner is renamed, which would hide it.
            for (std::int32_t f = vertices_[l].firstFace; f != -1;) {
                DecimationFace& face = faces_[static_cast<std::uint32_t>(f)];
                const int c = corner(face, l);
                f = face.nextFace[c];
                face.vertex[c] = i;
            }
        }
        ++i;
    }
    vertices_.resize(i);
}

double DecimationMesh::faceArea(std::uint32_t f) const {
    const vector3d n = faceNormal(f, false);
    return 0.5 * std::sqrt(dot(n, n));
}

vector3d DecimationMesh::faceNormal(std::uint32_t f, bool normalise) const {
    const DecimationFace& face = faces_[f];
    const vector3d p0 = position(face.vertex[0]);
    const vector3d n = cross(position(face.vertex[1]) - p0, position(face.vertex[2]) - p0);
    if (!normalise)
        return n;
    const double length = std::sqrt(dot(n, n));
    return length < 1e-20 ? vector3d() : (1.0 / length) * n;
}
