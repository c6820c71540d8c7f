/*
 * Checks the small matrix, vector, region, box and ray helpers against sums written out by hand,
 * algebraic identities and cases with known answers. Random matrices come from generators with
 * fixed seeds, so a run can be repeated. A tolerance of 0 marks places where two routes must give
 * equal values, such as an in-place call and a separate output. Sentinel values in outputs show
 * whether a failing call left them alone or a reset really wrote them.
 */
#include "numerics/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// The generator is passed by reference and advances, so successive calls give different matrices;
// entries lie between −2 and 2.
matrix3<double> randomMatrix3(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    matrix3<double> m;
    for (double& e : m.m)
        e = u(rng);
    return m;
}

// With tol = 0 the elements must compare equal.
void expectNear(const matrix3<double>& a, const matrix3<double>& b, double tol) {
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a[i], b[i], tol) << "element " << i;
}

matrix3<double> identity3() {
    matrix3<double> I;
    identityMatrix3x3(I);
    return I;
}

TEST(SmallMatrices, DefaultsAreZero) {
    // Const objects without an initialiser compile only if the types initialise their own members,
    // which is the behaviour checked here.
    const matrix3<double> m3;
    const matrix4<float> m4;
    for (double e : m3.m)
        EXPECT_EQ(e, 0.0);
    for (float e : m4.m)
        EXPECT_EQ(e, 0.0f);
}

TEST(SmallMatrices, ProductsAndTransformsAgreeWithExplicitSums) {
    std::mt19937 rng(1);
    const matrix3<double> A = randomMatrix3(rng), B = randomMatrix3(rng);
    const matrix3<double> AB = multiplyMatrix3x3(A, B);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(AB(i, j), A(i, 0) * B(0, j) + A(i, 1) * B(1, j) + A(i, 2) * B(2, j), 1e-15);

    // The result may overwrite either operand.
    matrix3<double> left = A, right = B;
    // The product is returned by value, so the assignment happens after both operands have been
    // read.
    left = multiplyMatrix3x3(left, B);
    right = multiplyMatrix3x3(A, right);
    expectNear(left, AB, 0);
    expectNear(right, AB, 0);

    matrix3<double> M = B;
    // The flag transposes the operand, not the target: M becomes Aᵀ·B here, and B·A in the
    // untransposed postmultiplication below.
    premultiplyMatrix3x3(M, A, true);
    expectNear(M, multiplyMatrix3x3(transposeMatrix3x3(A), B), 1e-15);
    M = B;
    postmultiplyMatrix3x3(M, A, false);
    expectNear(M, multiplyMatrix3x3(B, A), 1e-15);
    M = A;
    premultiplyMatrix3x3(M, M, false);  // operand aliases the target
    expectNear(M, multiplyMatrix3x3(A, A), 1e-15);

    vector3<double> v(0.5, -1.5, 2.0), out;
    // With the transpose flag, component i sums down column i of A instead of along row i.
    transformVector3(A, v, true, out);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(out[i], A(0, i) * v.x + A(1, i) * v.y + A(2, i) * v.z, 1e-15);
    transformVector3(A, v, false, v);  // in place
    // v has been overwritten by now, so the expected value uses its original components as
    // literals.
    EXPECT_NEAR(v.x, A(0, 0) * 0.5 - A(0, 1) * 1.5 + A(0, 2) * 2.0, 1e-15);

    const vector3<double> a(1, -2, 3), b(-4, 0.5, 2);
    vector3<double> ab;
    // The cross product matrix of a times b must equal a × b, here (−5.5, −14, −7.5).
    transformVector3(crossProductMatrix(a), b, false, ab);
    const vector3<double> expected = cross(a, b);
    EXPECT_DOUBLE_EQ(ab.x, expected.x);
    EXPECT_DOUBLE_EQ(ab.y, expected.y);
    EXPECT_DOUBLE_EQ(ab.z, expected.z);
}

TEST(SmallMatrices, InversesOfRegularMatrices) {
    std::mt19937 rng(2);
    for (int trial = 0; trial < 20; ++trial) {
        const matrix3<double> A = randomMatrix3(rng);
        // Rounding error grows as a random matrix comes closer to singular, so this tolerance is
        // far looser than the 1e-15 used for plain products.
        expectNear(multiplyMatrix3x3(A, invertMatrix3x3(A)), identity3(), 1e-10);
        matrix3<double> inPlace = A;
        ASSERT_TRUE(tryInvertMatrix3x3(inPlace, inPlace));
        expectNear(inPlace, invertMatrix3x3(A), 0);
        matrix3<double> plain = A;
        // The overload on plain arrays has to agree exactly with the one on matrix objects, also
        // when input and output are the same.
        ASSERT_TRUE(tryInvertMatrix3x3(plain.m, plain.m));
        expectNear(plain, inPlace, 0);

        matrix4<double> B;
        for (double& e : B.m)
            e = std::uniform_real_distribution<double>(-2, 2)(rng);
        const matrix4<double> P = multiplyMatrix4x4(B, invertMatrix4x4(B));
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(P(i, j), i == j ? 1.0 : 0.0, 1e-9);
    }
}

TEST(SmallMatrices, SingularInversesGiveZeroOrFalse) {
    matrix3<double> A = identity3();
    // With a whole row of zeros every term of the determinant has a zero factor, so it is exactly
    // 0 and not merely small.
    A(1, 0) = A(1, 1) = A(1, 2) = 0.0;  // zero row
    // The two forms report singularity differently: this one returns a zero matrix, while the try
    // form returns false and leaves its output as it was.
    for (double e : invertMatrix3x3(A).m)
        EXPECT_EQ(e, 0.0);

    matrix3<double> out;
    for (double& e : out.m)
        e = 7.0;
    EXPECT_FALSE(tryInvertMatrix3x3(A, out));
    for (double e : out.m)
        EXPECT_EQ(e, 7.0);

    double plainOut[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(tryInvertMatrix3x3(A.m, plainOut));
    for (double e : plainOut)
        EXPECT_EQ(e, 7.0);

    matrix4<double> B = matrix3x3ToMatrix4x4(identity3());
    // The third row is now all zero, which makes the 4x4 matrix singular as well.
    B(2, 2) = 0.0;
    for (double e : invertMatrix4x4(B).m)
        EXPECT_EQ(e, 0.0);
}

TEST(SmallMatrices, ColumnLengthsAndRotationWithoutScale) {
    // R starts as zero, so the three ones set below give columns of length exactly 1.
    matrix3<double> R;
    // A rotation about (1, 1, 1) by 120 degrees permutes the axes.
    R(0, 2) = R(1, 0) = R(2, 1) = 1.0;
    matrix4<double> S = matrix3x3ToMatrix4x4(R);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            S(i, j) *= 2.0;
    // The translation must not enter the lengths. Measuring rows by mistake would also show, since
    // row 0 would then give sqrt(4 + 25).
    S(0, 3) = 5.0;
    const vector3<double> lengths = matrixColumnLengths(S);
    EXPECT_EQ(lengths, vector3<double>(2, 2, 2));
    // Dividing 2 by the length 2 is exact, so the original rotation comes back without tolerance.
    expectNear(rotationWithoutScale(S), R, 0);

    S(0, 1) = S(1, 1) = S(2, 1) = 0.0;  // a column of zero length stays zero
    // Dividing the empty column by its length would be 0 / 0 and give NaN, which would fail the
    // comparisons with 0 below. The other columns are still normalised.
    const matrix3<double> r = rotationWithoutScale(S);
    EXPECT_EQ(matrixColumnLengths(S).y, 0.0);
    EXPECT_EQ(r(0, 1), 0.0);
    EXPECT_EQ(r(1, 1), 0.0);
    EXPECT_EQ(r(2, 1), 0.0);
    EXPECT_EQ(r(1, 0), 1.0);
}

TEST(SmallMatrices, MatrixScaleIsTheMeanColumnLength) {
    matrix4<double> S;
    S(0, 0) = 1.0;  // column lengths 1, 2 and 3: sqrt((1 + 4 + 9) / 3)
    S(1, 1) = 2.0;
    // The sign drops out because the column lengths are built from squares.
    S(2, 2) = -3.0;
    S(0, 3) = 100.0;  // the translation does not count
    S(3, 3) = 7.0;
    // This is the root of the mean squared length, about 2.16, not the arithmetic mean of 1, 2 and
    // 3, which would be 2. The 7 in the corner is not used as a divisor.
    EXPECT_DOUBLE_EQ(matrixScale(S), std::sqrt(14.0 / 3.0));
    EXPECT_EQ(matrixScale(matrix4<double>()), 0.0);
}

TEST(SmallMatrices, RegionTransforms) {
    Region region;
    // The nines make sure that the reset overwrites size and centre rather than relying on their
    // defaults.
    region.size = {9, 9, 9};
    region.center = {9, 9, 9};
    setIdentityTransform(region);
    expectNear(region.rotation, identity3(), 0);
    EXPECT_EQ(region.center, vector3<double>());
    EXPECT_EQ(region.size, vector3<double>());

    std::mt19937 rng(3);
    // The matrix need not be a true rotation, because its entries are only copied into the 4x4
    // form.
    region.rotation = randomMatrix3(rng);
    region.center = {1, 2, 3};
    region.size = {4, 5, 6};
    const matrix4<double> M = transformToMatrix4x4(region);
    const double expected[16] = {region.rotation(0, 0),
                                 region.rotation(0, 1),
                                 region.rotation(0, 2),
                                 1,
                                 region.rotation(1, 0),
                                 region.rotation(1, 1),
                                 region.rotation(1, 2),
                                 2,
                                 region.rotation(2, 0),
                                 region.rotation(2, 1),
                                 region.rotation(2, 2),
                                 3,
                                 0,
                                 0,
                                 0,
                                 1};
    // The size (4, 5, 6) appears nowhere in the expected matrix: only rotation and centre take
    // part.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(M[i], expected[i]);

    // An affine matrix moves a point as the affine transform does.
    const vector3<double> p(0.5, -1, 2);
    vector3<double> q;
    // q is the rotated point alone; the centre (1, 2, 3) is added in the expectations.
    transformVector3(region.rotation, p, false, q);
    const vector3<double> r = transformPointProjective(M, p);
    EXPECT_NEAR(r.x, q.x + 1, 1e-15);
    EXPECT_NEAR(r.y, q.y + 2, 1e-15);
    EXPECT_NEAR(r.z, q.z + 3, 1e-15);

    matrix4<double> projective = M;
    projective(3, 2) = 1.0;  // W = z + 1
    const vector3<double> h = transformPointProjective(projective, p);
    // The bottom row is now (0, 0, 1, 1), so for p.z = 2 the result is divided by W = 3.
    EXPECT_NEAR(h.x, (q.x + 1) / 3, 1e-15);
}

TEST(SmallMatrices, RegionNullAndContains) {
    Region region;
    setIdentityTransform(region);
    EXPECT_TRUE(region.isNull());
    region.center = {5, 5, 5};  // centre and rotation do not matter
    EXPECT_TRUE(region.isNull());
    // Null means that every size component is exactly zero, without a tolerance. A NaN size does
    // not equal zero either, so it is not null.
    region.size = {0, 0, 1e-300};
    EXPECT_FALSE(region.isNull());
    region.size = {0, std::nan(""), 0};
    EXPECT_FALSE(region.isNull());

    // The bounds belong to the box, on every axis and on both sides.
    region.center = {0, 0, 0};
    // Size is the full edge length, so the box reaches 1 to each side of its centre.
    region.size = {2, 2, 2};
    EXPECT_TRUE(region.contains({1, 1, 1}));
    EXPECT_TRUE(region.contains({-1, -1, -1}));
    EXPECT_FALSE(region.contains({1, 1, 1.0000001}));
    EXPECT_FALSE(region.contains({1.0000001, 0, 0}));
    EXPECT_FALSE(region.contains({0, -1.0000001, 0}));
    EXPECT_TRUE(region.contains({0, 0, std::nan("")}));  // NaN fails no comparison

    // Rotated 90 degrees about z: the box's x axis is the world's y axis.
    region.rotation = matrix3<double>();
    region.rotation(0, 1) = -1;
    region.rotation(1, 0) = 1;
    region.rotation(2, 2) = 1;
    // A point is taken into the box's axes with the transposed rotation. (0, 1.9, 0) becomes (1.9,
    // 0, 0), within the half size 2, while (1.9, 0, 0) becomes (0, −1.9, 0), beyond the half size
    // 1.
    region.size = {4, 2, 2};
    region.center = {0, 0, 0};
    EXPECT_TRUE(region.contains({0, 1.9, 0}));
    EXPECT_FALSE(region.contains({1.9, 0, 0}));
    // The centre is subtracted before rotating: y = 2.9 leaves 1.9 and is inside, y = 3.1 leaves
    // 2.1 and is outside.
    region.center = {1, 1, 0};
    EXPECT_TRUE(region.contains({1, 2.9, 0}));
    EXPECT_FALSE(region.contains({1, 3.1, 0}));
}

TEST(SmallMatrices, ExpandBoundingBox) {
    const box3<double> b{{-1, 0, 2}, {3, 4, 5}};
    // The empty box is the neutral start for accumulation: the first box merged into it comes out
    // unchanged.
    box3<double> acc = box3<double>::empty();
    EXPECT_TRUE(acc.isEmpty());
    expandBoundingBox(acc, b);
    EXPECT_EQ(acc.min, b.min);
    EXPECT_EQ(acc.max, b.max);

    expandBoundingBox(acc, box3<double>::empty());
    EXPECT_EQ(acc.min, b.min);
    EXPECT_EQ(acc.max, b.max);

    // A box with min above max on one axis is skipped as a whole. Merging it axis by axis would
    // have raised the maximum to (10, 8, 10).
    const box3<double> flat{{0, 9, 0}, {10, 8, 10}};  // empty on y only
    expandBoundingBox(acc, flat);
    EXPECT_EQ(acc.max, b.max);

    // This box has zero thickness on z, yet it is not empty and still lowers the minimum there
    // from 2 to 1.
    expandBoundingBox(acc, box3<double>{{-2, 1, 1}, {0, 6, 1}});
    EXPECT_EQ(acc.min, vector3<double>(-2, 0, 1));
    EXPECT_EQ(acc.max, vector3<double>(3, 6, 5));
}

TEST(SmallMatrices, IntersectRayTriangle) {
    // With this triangle u is the hit's x and v its y: u weighs B and v weighs C.
    const vector3<float> A(0, 0, 0), B(1, 0, 0), C(0, 1, 0);
    struct Case {
        const char* name;
        vector3<float> o, d;
        int hit;
        float t, u, v;
    };
    // Points on an edge count as hits, and so does an intersection behind the origin, with
    // negative t. A caller that wants only what lies ahead has to test t itself.
    const Case cases[] = {
        {"inside", {0.25f, 0.25f, 2}, {0, 0, -1}, 1, 2, 0.25f, 0.25f},
        {"on edge u = 0", {0, 0.5f, 1}, {0, 0, -1}, 1, 1, 0, 0.5f},
        {"on edge u + v = 1", {0.5f, 0.5f, 1}, {0, 0, -1}, 1, 1, 0.5f, 0.5f},
        {"behind the origin", {0.25f, 0.25f, -3}, {0, 0, -1}, 1, -3, 0.25f, 0.25f},
        {"direction in the plane", {-1, 0.25f, 0}, {1, 0, 0}, 0, 0, 0, 0},
        {"outside", {0.75f, 0.75f, 1}, {0, 0, -1}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float t = 0, u = 0, v = 0;
        EXPECT_EQ(intersectRayTriangle(c.o, c.d, A, B, C, t, u, v), c.hit);
        // On a miss t, u and v are not compared, so nothing is required of them.
        if (c.hit) {
            EXPECT_FLOAT_EQ(t, c.t);
            EXPECT_FLOAT_EQ(u, c.u);
            EXPECT_FLOAT_EQ(v, c.v);
        }
    }
}

TEST(SmallMatrices, TwoDimensionalBuildersPremultiply) {
    // Each call multiplies from the left, so the steps act on a point in the order in which they
    // are called.
    matrix3<double> M = identity3();
    applyTranslation2D(M, 1, 2);
    applyScale2D(M, 2, 3);
    applyRotation2D(M, std::acos(-1.0) / 2);
    applyFlip2D(M, true, false);
    // (1, 1) → translate (2, 3) → scale (4, 9) → rotate by [[c, s], [−s, c]] (9, −4) → flip x (−9, −4).
    vector3<double> p(1, 1, 1);
    transformVector3(M, p, false, p);
    EXPECT_NEAR(p.x, -9, 1e-12);
    EXPECT_NEAR(p.y, -4, 1e-12);
    EXPECT_NEAR(p.z, 1, 1e-12);
}

}  // namespace
