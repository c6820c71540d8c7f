#pragma once

#include <vector>

#include "processing/poisson/basis_functions.h"

// Evaluation of the implicit function, the sum over the octree's nodes of coefficient times basis
// function, at leaf centres and corners (Octree::getCenterValue, getCornerValue and
// getCornerValueAndGradient in octree.h). A leaf's value involves only its 3 x 3 x 3 neighbours
// at its own depth, with the depth's coefficients, and its parent's 3 x 3 x 3 neighbours, with
// the coarser solution prolonged to the parent's depth. For leaves at least two cells from the
// cube's faces the products of the three one-dimensional values are the same at every offset,
// and are precomputed per depth here.

namespace poisson6 {

// The precomputed weights of one depth d, over the 3 x 3 x 3 neighbour positions [i][j][k] (x
// slowest). Child positions and corners are numbered x + 2y + 4z. The node sits at offsets
// c = 2^(d - 1) (the parent sets: c + child bit, with parent e = 2^(d - 2)); entries stay 0 at
// depths where a set is not filled (same depth below 2, parent depth below 3).
struct EvaluationStencils {
    // Centre values, stored as float values widened to double.
    double centre[3][3][3] = {};
    double centreParent[8][3][3][3] = {};  // [child]
    // Corner values.
    double corner[8][3][3][3] = {};           // [corner]
    double cornerParent[8][8][3][3][3] = {};  // [corner][child]
    // Corner gradients: the three products with the derivative along x, y or z.
    double cornerGradient[8][3][3][3][3] = {};           // [corner][i][j][k][axis]
    double cornerGradientParent[8][8][3][3][3][3] = {};  // [corner][child][i][j][k][axis]
};

// Fill one depth's sets from the value tables.
void setCentreStencils(const std::vector<CentreValueTable>& tables, int d, EvaluationStencils& stencils);
void setCornerStencils(const std::vector<CornerValueTable>& tables, int d, EvaluationStencils& stencils);
void setCornerGradientStencils(const std::vector<CornerValueTable>& tables, int d,
                               EvaluationStencils& stencils);

// The implicit function and its gradient (with respect to the cube coordinates) at a corner.
struct CornerSample {
    float value = 0;
    float gradient[3] = {0, 0, 0};
};

}  // namespace poisson6
