#include "processing/texture/decimation/decimation_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <sys/mman.h>

void decimation_memory::adviseLargePages(void* p, std::size_t bytes) {
    constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kLargePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void* decimation_memory::allocateLineAligned(std::size_t bytes) {
    // The block's own address is kept just before the aligned one.
    constexpr std::size_t kLine = 64;
    char* raw = static_cast<char*>(::operator new(bytes + kLine + sizeof(void*)));
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    char* aligned = raw + sizeof(void*) + (kLine - start % kLine) % kLine;
    std::memcpy(aligned - sizeof(void*), &raw, sizeof(void*));
    adviseLargePages(aligned, bytes);
    return aligned;
}

void decimation_memory::releaseLineAligned(void* p) {
    if (!p)
        return;
    void* raw;
    std::memcpy(&raw, static_cast<char*>(p) - sizeof(void*), sizeof(void*));
    ::operator delete(raw);
}

DecimationMesh::DecimationMesh(std::uint32_t vertexCount, std::uint32_t faceCount)
    : vertices_(vertexCount), faces_(faceCount), lists_(vertexCount) {}

void DecimationMesh::setVertexAlive(std::uint32_t v, bool alive) {
    if (alive)
        vertices_[v].flags |= 1;
    else
        vertices_[v].flags &= static_cast<std::uint8_t>(~1u);
}

void DecimationMesh::initTopology(const std::function<void()>& heard) {
    for (DecimationVertex& v : vertices_)
        v.flags |= 1;
    for (DecimationFaceList& l : lists_)
        l = DecimationFaceList();
    spills_.clear();
    freeSpills_.clear();
    for (std::uint32_t i = 0; i < faceCount(); ++i) {
        // Seconds on millions of faces: heard every so many.
        if (heard && i % (std::uint32_t(1) << 16) == 0)
            heard();
        DecimationFace& f = faces_[i];
        f.flags |= 1;
        if (f.vertex[0] == f.vertex[1] || f.vertex[1] == f.vertex[2] || f.vertex[0] == f.vertex[2]) {
            f.flags &= static_cast<std::uint8_t>(~1u);
            continue;
        }
        for (int k = 0; k < 3; ++k)
            pushFront(f.vertex[k], i);
    }
}

void DecimationMesh::pushFront(std::uint32_t v, std::uint32_t f) {
    DecimationFaceList& l = lists_[v];
    if (l.spill < 0 && l.count < DecimationFaceList::kInline) {
        l.slot[l.count++] = f;
        return;
    }
    if (l.spill < 0) {
        if (freeSpills_.empty()) {
            l.spill = static_cast<std::int32_t>(spills_.size());
            spills_.emplace_back();
        } else {
            l.spill = freeSpills_.back();
            freeSpills_.pop_back();
        }
        spills_[static_cast<std::size_t>(l.spill)].assign(l.slot, l.slot + l.count);
    }
    spills_[static_cast<std::size_t>(l.spill)].push_back(f);
    ++l.count;
}

void DecimationMesh::clearList(std::uint32_t v) {
    DecimationFaceList& l = lists_[v];
    if (l.spill >= 0) {
        spills_[static_cast<std::size_t>(l.spill)].clear();
        freeSpills_.push_back(l.spill);
        l.spill = -1;
    }
    l.count = 0;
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
    const std::uint32_t* faces = listFaces(v);
    for (std::uint32_t i = lists_[v].count; i-- > 0;) {
        for (std::uint32_t w : faces_[faces[i]].vertex)
            if (w != v && std::find(out.begin(), out.end(), w) == out.end())
                out.push_back(w);
        if (out.size() > kShortRing) {
            markedRing(v, out);
            return;
        }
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
    // Every alive face is in the lists of its three corners: a face of a's is one of b's when b
    // is a corner of it.
    out.clear();
    forEachFace(a, [&](std::uint32_t f) {
        const DecimationFace& face = faces_[f];
        if (face.vertex[0] == b || face.vertex[1] == b || face.vertex[2] == b)
            out.push_back(f);
    });
}

std::vector<std::uint32_t> DecimationMesh::edgeFaces(std::uint32_t a, std::uint32_t b) {
    std::vector<std::uint32_t> out;
    edgeFaces(a, b, out);
    return out;
}

bool DecimationMesh::canCollapse(std::uint32_t u, std::uint32_t v) {
    // Refused when a corner of v's faces is a corner of u's and of no face holding both. Small
    // lists are compared directly, which leaves the neighbours' vertex records untouched (each
    // of them a likely cache miss); long ones go through the marks.
    constexpr std::size_t kDirect = 256;
    const std::size_t nv = lists_[v].count, nu = lists_[u].count;
    const std::uint32_t* facesV = listFaces(v);
    const std::uint32_t* facesU = listFaces(u);
    if (nv * nu <= kDirect) {
        // The corners of u's faces as bits of a word, by a hash of the vertex number: a corner of
        // v's whose bit is clear is none of them, which settles nearly every corner without a
        // search. v itself never refuses: it is a corner of u's faces only through the shared ones.
        auto bit = [](std::uint32_t w) { return std::uint64_t(1) << ((w * 0x9E3779B1u) >> 26); };
        std::uint64_t keepBits = 0;
        for (std::size_t i = 0; i < nu; ++i)
            for (std::uint32_t w : faces_[facesU[i]].vertex)
                keepBits |= bit(w);
        for (std::size_t i = 0; i < nv; ++i) {
            const DecimationFace& face = faces_[facesV[i]];
            if (face.vertex[0] == u || face.vertex[1] == u || face.vertex[2] == u)
                continue;
            for (std::uint32_t w : face.vertex) {
                if (w == v || !(keepBits & bit(w)))
                    continue;
                bool shared = false;
                for (std::size_t j = 0; j < nv && !shared; ++j) {
                    const DecimationFace& s = faces_[facesV[j]];
                    shared = (s.vertex[0] == u || s.vertex[1] == u || s.vertex[2] == u) &&
                             (s.vertex[0] == w || s.vertex[1] == w || s.vertex[2] == w);
                }
                if (shared)
                    continue;
                for (std::size_t j = 0; j < nu; ++j) {
                    const DecimationFace& k = faces_[facesU[j]];
                    if (k.vertex[0] == w || k.vertex[1] == w || k.vertex[2] == w)
                        return false;
                }
            }
        }
        return true;
    }
    for (std::size_t i = 0; i < nv; ++i)
        for (std::uint32_t w : faces_[facesV[i]].vertex)
            vertices_[w].mark = 0;
    for (std::size_t i = 0; i < nu; ++i)
        for (std::uint32_t w : faces_[facesU[i]].vertex)
            vertices_[w].mark = 1;
    for (std::size_t i = 0; i < nv; ++i) {
        const DecimationFace& face = faces_[facesV[i]];
        if (face.vertex[0] == u || face.vertex[1] == u || face.vertex[2] == u)
            for (std::uint32_t w : face.vertex)
                vertices_[w].mark = 0;
    }
    bool allowed = true;
    for (std::size_t i = 0; i < nv; ++i)
        for (std::uint32_t w : faces_[facesV[i]].vertex)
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
    // A face of u's holding v is shared, and so is a face of v's holding u: they are in both lists.
    auto holds = [&](std::uint32_t f, std::uint32_t w) {
        const DecimationFace& face = faces_[f];
        return face.vertex[0] == w || face.vertex[1] == w || face.vertex[2] == w;
    };
    forEachFace(u, [&](std::uint32_t f) {
        if (!holds(f, v)) {
            record.changedFaces.push_back(f);
            return;
        }
        record.removedFaces.push_back(f);
        // The applying takes the face out of the third corner's list, which nothing has read lately.
        for (std::uint32_t w : faces_[f].vertex)
            if (w != u && w != v)
                __builtin_prefetch(&lists_[w], 1);
    });
    record.keepOnlyCount = static_cast<std::int32_t>(record.changedFaces.size());
    forEachFace(v, [&](std::uint32_t f) {
        if (!holds(f, u))
            record.changedFaces.push_back(f);
    });
}

void DecimationMesh::unlink(std::uint32_t f, int k) {
    const std::uint32_t w = faces_[f].vertex[k];
    DecimationFaceList& l = lists_[w];
    if (l.spill >= 0) {
        std::vector<std::uint32_t>& faces = spills_[static_cast<std::size_t>(l.spill)];
        faces.erase(std::find(faces.begin(), faces.end(), f));
    } else {
        std::uint32_t* const end = l.slot + l.count;
        std::uint32_t* at = l.slot;
        while (*at != f)
            ++at;
        for (; at + 1 < end; ++at)
            *at = at[1];
    }
    --l.count;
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
        face.vertex[corner(face, v)] = u;
        pushFront(u, f);
    }
    clearList(v);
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
            lists_[i] = lists_[l];
            forEachFace(i, [&](std::uint32_t f) {
                DecimationFace& face = faces_[f];
                face.vertex[corner(face, l)] = i;
            });
        }
        ++i;
    }
    vertices_.resize(i);
    lists_.resize(i);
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
