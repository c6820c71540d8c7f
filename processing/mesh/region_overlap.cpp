#include "processing/mesh/region_overlap.h"

#include <algorithm>

namespace {

// Local coordinates of corner k: minus half the size on an axis whose bit of k is set.
vector3d localCorner(const Region& r, int k) {
    return {(k & 1) ? -r.size.x / 2 : r.size.x / 2, (k & 2) ? -r.size.y / 2 : r.size.y / 2,
            (k & 4) ? -r.size.z / 2 : r.size.z / 2};
}

vector3d toChunk(const Region& r, const vector3d& local) {
    vector3d p;
    transformVector3(r.rotation, local, false, p);
    return {p.x + r.center.x, p.y + r.center.y, p.z + r.center.z};
}

vector3d toLocal(const Region& r, const vector3d& p) {
    vector3d l;
    transformVector3(r.rotation, vector3d{p.x - r.center.x, p.y - r.center.y, p.z - r.center.z}, true, l);
    return l;
}

void grow(box3d& box, const vector3d& p) {
    for (int i = 0; i < 3; ++i) {
        box.min[i] = std::min(box.min[i], p[i]);
        box.max[i] = std::max(box.max[i], p[i]);
    }
}

// Whether a box in r's local coordinates lies wholly outside r's half sizes on some axis.
bool separatedInLocal(const Region& r, const box3d& local) {
    for (int i = 0; i < 3; ++i)
        if (local.min[i] > r.size[i] / 2 || local.max[i] < -r.size[i] / 2)
            return true;
    return false;
}

// b's corners in a's local coordinates, separated from a along one of a's axes.
bool separatedAlongAxesOf(const Region& a, const Region& b) {
    box3d local = box3d::empty();
    for (int k = 0; k < 8; ++k)
        grow(local, toLocal(a, toChunk(b, localCorner(b, k))));
    return separatedInLocal(a, local);
}

}  // namespace

bool regionsOverlap(const Region& a, const Region& b) {
    return !separatedAlongAxesOf(b, a) && !separatedAlongAxesOf(a, b);
}

bool regionOverlapsBox(const Region& region, const box3d& box) {
    box3d bounds = box3d::empty();
    for (int k = 0; k < 8; ++k)
        grow(bounds, toChunk(region, localCorner(region, k)));
    for (int i = 0; i < 3; ++i)
        if (bounds.min[i] > box.max[i] || bounds.max[i] < box.min[i])
            return false;
    box3d local = box3d::empty();
    for (int k = 0; k < 8; ++k) {
        const vector3d q{(k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y,
                         (k & 4) ? box.max.z : box.min.z};
        grow(local, toLocal(region, q));
    }
    return !separatedInLocal(region, local);
}

void transformRegion(Region& region, const matrix4d& M) {
    region.center = transformPointProjective(M, region.center);
    const double k = matrixScale(M);
    region.size = {region.size.x * k, region.size.y * k, region.size.z * k};
    region.rotation = multiplyMatrix3x3(rotationWithoutScale(M), region.rotation);
}
