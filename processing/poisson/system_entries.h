#pragma once

#include <vector>

#include "processing/poisson/integral_tables.h"
#include "processing/poisson/neighbour_key.h"
#include "processing/poisson/point3.h"

// The numbers of the Poisson system, built from the one-dimensional integral tables: the
// Laplacian entry between two nodes, the divergence vector a splatted normal is dotted with to
// give its share of a constraint, and their per-depth stencils for nodes away from the cube's
// faces. A pair of nodes is given by the offsets of its two nodes: both at depth d (same depth),
// or the first at depth d and the second at depth d - 1 (childParent). The matrix rows and the
// constraint corrections built from them are members of Octree (octree.h).

namespace poisson6 {

// Which function of a pair carries the normal and is differentiated in a divergence vector.
enum class DivergenceSide { first, second };

// The integral over [0, 1] of the two functions of a pair (each differentiated when asked), from
// tables. Same depth: needs 0 <= o1, o2 < 2^d and |o2 - o1| <= 2. childParent (o1 at depth d, o2
// at depth d - 1, p = o1 / 2): needs d >= 1, o1, o2 >= 0, p and o2 below 2^(d - 1) and
// |o2 - p| <= 2. Anything else, and a depth without a table, gives 0.
double integralValue(const std::vector<DepthIntegralTable>& tables, int d, int o1, int o2, bool derivative1,
                     bool derivative2, bool childParent);

// The stiffness entry DDx VVy VVz + VVx DDy VVz + VVx VVy DDz of a pair (u at depth d, v at depth
// d or d - 1); positive on the diagonal.
double laplacianEntry(const std::vector<DepthIntegralTable>& tables, int d, const int u[3], const int v[3],
                      bool childParent);

// (Gx VVy VVz, VVx Gy VVz, VVx VVy Gz) with G the integral whose `which` function is
// differentiated.
Point3d divergenceVector(const std::vector<DepthIntegralTable>& tables, int d, const int u[3], const int v[3],
                         bool childParent, DivergenceSide which);

// A float normal dotted with a divergence vector in double precision, as (ny vy + nx vx) + nz vz.
inline double divergenceDot(const Point3f& normal, const Point3d& v) {
    return (double(normal.y) * v.y + double(normal.x) * v.x) + double(normal.z) * v.z;
}

// Stencils of depth d over the 5 x 5 x 5 neighbour positions, x slowest. They hold the entries of
// the node at offsets c = 2^(d - 1) on every axis (the child-parent ones: of the node at c + child
// bit, with the parent-depth neighbours at c / 2 - 2 + i), which every node at least 2 (child-
// parent: 4) cells from the faces shares. Entries whose second offset lies outside its depth are 0.
using LaplacianStencil = NeighbourBlock<double, 5>;
using DivergenceStencil = NeighbourBlock<Point3d, 5>;
// One stencil per child position, indexed [cx][cy][cz].
struct LaplacianChildStencils {
    LaplacianStencil child[2][2][2];
};
struct DivergenceChildStencils {
    DivergenceStencil child[2][2][2];
};

// Each fills its stencils for depth d >= 2 and leaves them untouched for smaller d.
void setLaplacianStencil(const std::vector<DepthIntegralTable>& tables, int d, LaplacianStencil& out);
void setLaplacianChildStencils(const std::vector<DepthIntegralTable>& tables, int d,
                               LaplacianChildStencils& out);
void setDivergenceStencil(const std::vector<DepthIntegralTable>& tables, int d, DivergenceStencil& out,
                          DivergenceSide which);
void setDivergenceChildStencils(const std::vector<DepthIntegralTable>& tables, int d,
                                DivergenceChildStencils& out, DivergenceSide which);

}  // namespace poisson6
