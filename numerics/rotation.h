#pragma once

// Rotation matrices and the parameterisations of rotations: elementary axis
// rotations, the six Euler-angle factorisations, the angle-axis vector with its
// exact derivatives, and the RQ split of a 3x3 matrix. Angles are in radians;
// rotations act on column vectors.

#include "numerics/matrix.h"

void rotationMatrixX(matrix3<double>& R, double angle);
void rotationMatrixY(matrix3<double>& R, double angle);
void rotationMatrixZ(matrix3<double>& R, double angle);

// Each factorisation inverts the named product of elementary rotations, e.g.
// eulerFactorXYZ finds R = Rx(x)·Ry(y)·Rz(z). The angles always come back as
// (x, y, z). When the middle angle is ±π/2 the last angle of the product is 0
// and the first absorbs the rest; the angles still reproduce R.
void eulerFactorXYZ(const matrix3<double>& R, double& x, double& y, double& z);
void eulerFactorXZY(const matrix3<double>& R, double& x, double& y, double& z);
void eulerFactorYXZ(const matrix3<double>& R, double& x, double& y, double& z);
void eulerFactorYZX(const matrix3<double>& R, double& x, double& y, double& z);
void eulerFactorZXY(const matrix3<double>& R, double& x, double& y, double& z);
void eulerFactorZYX(const matrix3<double>& R, double& x, double& y, double& z);

// The same six factorisations named by the order in which the rotations act on a vector, the
// first letter acting first, returning (a, b, c) about x, y and z: eulerXYZFromMatrix finds
// R = Rz(c)·Ry(b)·Rx(a), eulerXZYFromMatrix R = Ry(b)·Rz(c)·Rx(a), eulerYXZFromMatrix
// R = Rz(c)·Rx(a)·Ry(b), eulerYZXFromMatrix R = Rx(a)·Rz(c)·Ry(b), eulerZXYFromMatrix
// R = Ry(b)·Rx(a)·Rz(c), eulerZYXFromMatrix R = Rx(a)·Ry(b)·Rz(c). At gimbal lock the angle
// acting first is 0 and the angles still reproduce R, for either sign of the middle angle.
vector3<double> eulerXYZFromMatrix(const matrix3<double>& R);
vector3<double> eulerXZYFromMatrix(const matrix3<double>& R);
vector3<double> eulerYXZFromMatrix(const matrix3<double>& R);
vector3<double> eulerYZXFromMatrix(const matrix3<double>& R);
vector3<double> eulerZXYFromMatrix(const matrix3<double>& R);
vector3<double> eulerZYXFromMatrix(const matrix3<double>& R);

// R(w) for the angle-axis vector w (three doubles). When derivatives is not
// null it receives ∂R/∂w0, ∂R/∂w1, ∂R/∂w2, each nine doubles row by row.
void angleAxisToRotation(const double* w, matrix3<double>& R, double* derivatives);

// The angle-axis vector of the rotation nearest to M (M need not be exactly
// orthogonal; any scale is removed). Near an angle of π the axis sign is
// recovered from the symmetric part.
void rotationToAngleAxis(const matrix3<double>& M, double* w);

// M = K·Q with K upper triangular (the three lower elements exactly 0) and Q
// orthogonal, by Givens rotations. The signs of K's diagonal are not adjusted.
// Rows 1 and 2 of M must have full rank. Returns true.
bool rqDecompose3x3(const matrix3<double>& M, matrix3<double>& K, matrix3<double>& Q);
