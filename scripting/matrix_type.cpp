/*
 * Implements the scripts' m-by-n matrix of doubles, kept in one flat row-major vector beside its
 * row and column counts, with values.size() equal to rows times columns. Results are built by
 * newSized(), which calls the type for an empty object and sizes its record; the caller then fills
 * it through at() or the flat vector, and the operands stay unchanged. An existing matrix changes
 * in place only through zero(), a new size or an assigned element. Errors are raised as Python
 * exceptions together with a null, false or -1 return.
 */
#include "scripting/matrix_type.h"

#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include "numerics/matrix.h"
#include "numerics/matrix4_inverse.h"
#include "scripting/converters.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"
#include "scripting/vector_type.h"

namespace scripting {
namespace {

// For the self of the type's own methods, where the interpreter has already matched the type.
// Operands that may be something else go through asMatrix(), which gives null for them.
MatrixRecord& matrix(PyObject* self) {
    return *recordOf<MatrixRecord>(self);
}

// Row-major offset without a bounds check, so callers check their indices first. With 4 columns,
// element (1, 2) is values[1 * 4 + 2], that is values[6].
double& at(MatrixRecord& m, int row, int column) {
    return m.values[static_cast<std::size_t>(row) * static_cast<std::size_t>(m.columns) +
                    static_cast<std::size_t>(column)];
}
double at(const MatrixRecord& m, int row, int column) {
    return m.values[static_cast<std::size_t>(row) * static_cast<std::size_t>(m.columns) +
                    static_cast<std::size_t>(column)];
}

// A new Matrix of that size, zero-filled; null with the interpreter's error.
PyObject* newSized(int rows, int columns, MatrixRecord*& record) {
    // Calling the type runs matrixNew() without arguments, which gives a 0 x 0 matrix to be sized
    // here. The record handed back lies inside the new object, so it may be used only while that
    // object is held.
    PyTypeObject* type = matrixType();
    if (!type)
        return nullptr;
    PyRef object(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)));
    record = asMatrix(object.get());
    if (!record)
        return nullptr;
    record->values.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), 0.0);
    record->rows = rows;
    record->columns = columns;
    return object.release();
}

// newSized() sets the shape, then the elements replace its zeros. The result is a plain Matrix
// even when the source belongs to a subclass.
PyObject* newFromRecord(const MatrixRecord& source) {
    MatrixRecord* record = nullptr;
    PyObject* object = newSized(source.rows, source.columns, record);
    if (object)
        record->values = source.values;
    return object;
}

// The float conversion of any operand: false (no error left pending) when it has none.
bool asNumber(PyObject* object, double& value) {
    if (!object)
        return false;
    // PyFloat_AsDouble returns -1.0 both on failure and for a real -1, so only a pending error
    // tells them apart. It is cleared because the callers raise messages of their own.
    value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// The most elements a matrix of a size a script gives may have: the size costs nothing to write,
// its elements are allocated (a diagonal of n entries makes n x n of them).
constexpr int64_t kLargestElements = int64_t(1) << 24;
// A diagonal of 4096 entries makes 4096 x 4096 = 16777216 elements, exactly kLargestElements, so
// diag() and translation() need only this one check.
constexpr int kLargestDiagonal = 1 << 12;

// The result is false in every case, so that a check can raise and return in one statement.
bool elementsOutOfRange() {
    PyErr_Format(PyExc_ValueError, "matrix size out of range: at most %lld elements",
                 static_cast<long long>(kLargestElements));
    return false;
}

// Rows and elements within the bound, where the sequence and its first row tell their lengths:
// converting a list of lists costs its elements again, so the size is checked before.
bool listOfRowsFits(PyObject* rows) {
    if (!PySequence_Check(rows))
        return true;
    const Py_ssize_t count = PySequence_Size(rows);
    // A length of 0, or -1 with an error when the length cannot be had, settles nothing here: the
    // conversion in matrixNew() decides what becomes of the argument.
    if (count <= 0) {
        PyErr_Clear();
        return true;
    }
    if (count > kLargestElements)
        return elementsOutOfRange();
    PyRef first(PySequence_GetItem(rows, 0));
    const Py_ssize_t columns = first && PySequence_Check(first.get()) ? PySequence_Size(first.get()) : -1;
    PyErr_Clear();
    // Each length is compared alone first, which keeps the product of two numbers of at most 2^24
    // well inside int64. 5000 rows of 5000 make 25000000 elements and are refused. Only the first
    // row is measured; matrixNew() compares the others with it after the conversion.
    if (columns > 0 && (columns > kLargestElements || int64_t(count) * int64_t(columns) > kLargestElements))
        return elementsOutOfRange();
    return true;
}

PyObject* matrixNew(PyTypeObject* type, PyObject* args, PyObject*) {
    PyRef self(allocateWithRecord<MatrixRecord>(type));
    if (!self)
        return nullptr;
    // Without an argument the record stays empty; newSized() depends on this path.
    if (PyTuple_GET_SIZE(args) == 0)
        return self.release();
    std::vector<std::vector<double>> rows;
    if (!listOfRowsFits(PyTuple_GET_ITEM(args, 0)))
        return nullptr;
    if (toDoubleListList(PyTuple_GET_ITEM(args, 0), rows) < 0) {
        replaceRefusal(PyExc_TypeError, "expected a sequence of numeric sequences");
        return nullptr;
    }
    // An empty outer sequence gives 0 x 0, while [[]] passes on and gives 1 x 0, a matrix with a
    // row but no elements.
    if (rows.empty())
        return self.release();
    const std::size_t columns = rows.front().size();
    // The flat layout needs one common row length, so a row that differs from the first is refused
    // before the record is touched.
    for (const std::vector<double>& row : rows) {
        if (row.size() != columns) {
            PyErr_SetString(PyExc_TypeError, "numeric sequences have different sizes");
            return nullptr;
        }
    }
    // An iterable tells no length before it is read: the bound holds here too.
    if (rows.size() > std::size_t(kLargestElements) || columns > std::size_t(kLargestElements) ||
        rows.size() * columns > std::size_t(kLargestElements)) {
        elementsOutOfRange();
        return nullptr;
    }
    MatrixRecord& m = matrix(self.get());
    m.values.reserve(rows.size() * columns);
    for (const std::vector<double>& row : rows)
        m.values.insert(m.values.end(), row.begin(), row.end());
    m.rows = static_cast<int>(rows.size());
    m.columns = static_cast<int>(columns);
    return self.release();
}

// ---- methods ----

bool squareUpTo4(const MatrixRecord& m, const char* error) {
    // What passes has 0, 1, 4, 9 or 16 elements, so determinant() and matrixInverse() can choose
    // their case by the element count alone.
    if (m.rows == m.columns && m.rows <= 4)
        return true;
    PyErr_SetString(PyExc_AttributeError, error);
    return false;
}

// Call it only after squareUpTo4(): a 1 x 4 matrix has as many elements as a 2 x 2 one and would
// take the same case. [[1, 2], [3, 4]] is stored as {1, 2, 3, 4} and gives 1 * 4 - 2 * 3 = -2. A 0
// x 0 matrix gives 0.
double determinant(const MatrixRecord& m) {
    const std::vector<double>& a = m.values;
    switch (a.size()) {
        case 0:
            return 0.0;
        case 1:
            return a[0];
        case 4:
            return a[0] * a[3] - a[1] * a[2];
        case 9:
            return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                   a[2] * (a[3] * a[7] - a[4] * a[6]);
        default: {
            // The 4 x 4 determinant is what adjugateMatrix4x4() returns; the adjugate it writes is
            // scratch space, dropped on return.
            double adjugate[16];
            return adjugateMatrix4x4(a.data(), adjugate);
        }
    }
}

PyObject* matrixDet(PyObject* self, PyObject*) {
    const MatrixRecord& m = matrix(self);
    if (!squareUpTo4(m, "Matrix.det(): only square matrices up to 4x4 size are supported"))
        return nullptr;
    return PyFloat_FromDouble(determinant(m));
}

PyObject* matrixTranspose(PyObject* self, PyObject*) {
    const MatrixRecord& m = matrix(self);
    MatrixRecord* result = nullptr;
    // The sides are swapped: a 2 x 3 matrix becomes 3 x 2, and its element (0, 2) moves from
    // values[2] to (2, 0), which is values[4].
    PyObject* object = newSized(m.columns, m.rows, result);
    if (!object)
        return nullptr;
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.columns; ++j)
            at(*result, j, i) = at(m, i, j);
    return object;
}

PyObject* matrixInverse(PyObject* self, PyObject*) {
    const MatrixRecord& m = matrix(self);
    if (!squareUpTo4(m, "Matrix.inv(): only square matrices up to 4x4 size are supported"))
        return nullptr;
    MatrixRecord* result = nullptr;
    // The result has storage of its own, so a can still be read in full while r is being written.
    PyObject* object = newSized(m.rows, m.columns, result);
    if (!object)
        return nullptr;
    const std::vector<double>& a = m.values;
    std::vector<double>& r = result->values;
    switch (a.size()) {
        case 0:
            break;
        case 1:
            r[0] = 1.0 / a[0];
            break;
        case 4: {
            // A singular 2 x 2 divides by its zero determinant, as the closed form does.
            const double d = determinant(m);
            // For {1, 2, 3, 4}, d is -2 and the result is {-2, 1, 1.5, -0.5}: the diagonal entries
            // change places, the other two change sign, and all four are divided by d.
            r = {a[3] / d, -a[1] / d, -a[2] / d, a[0] / d};
            break;
        }
        case 9:
            tryInvertMatrix3x3(a.data(), r.data());
            break;
        default:
            tryInvertMatrix4x4(a.data(), r.data());
            break;
    }
    return object;
}

// Works in place and keeps the size; the script gets None, not the matrix.
PyObject* matrixZero(PyObject* self, PyObject*) {
    for (double& value : matrix(self).values)
        value = 0.0;
    Py_RETURN_NONE;
}

PyObject* matrixCopy(PyObject* self, PyObject*) {
    return newFromRecord(matrix(self));
}

PyObject* outOfRangeIndex() {
    PyErr_SetString(PyExc_IndexError, "out of range index");
    return nullptr;
}

PyObject* matrixRow(PyObject* self, PyObject* args) {
    // Any int: one outside the matrix is the IndexError below.
    IntArg indexArg{"index", 0, INT32_MIN, INT32_MAX};
    if (!PyArg_ParseTuple(args, "O&", &takeInt, &indexArg))
        return nullptr;
    const int index = indexArg.value;
    const MatrixRecord& m = matrix(self);
    // Negative indices do not count from the end: row(-1) raises IndexError, just as row(3) does
    // on a matrix of three rows.
    if (index < 0 || index >= m.rows)
        return outOfRangeIndex();
    std::vector<double> row(static_cast<std::size_t>(m.columns));
    for (int j = 0; j < m.columns; ++j)
        row[static_cast<std::size_t>(j)] = at(m, index, j);
    return newVectorObject(row);
}

PyObject* matrixColumn(PyObject* self, PyObject* args) {
    // Any int: one outside the matrix is the IndexError below.
    IntArg indexArg{"index", 0, INT32_MIN, INT32_MAX};
    if (!PyArg_ParseTuple(args, "O&", &takeInt, &indexArg))
        return nullptr;
    const int index = indexArg.value;
    const MatrixRecord& m = matrix(self);
    // The bound is the column count here: on a 2 x 4 matrix col(3) is valid, while row(3) is not.
    if (index < 0 || index >= m.columns)
        return outOfRangeIndex();
    std::vector<double> column(static_cast<std::size_t>(m.rows));
    for (int i = 0; i < m.rows; ++i)
        column[static_cast<std::size_t>(i)] = at(m, i, index);
    return newVectorObject(column);
}

// The vector argument of mulp and mulv, checked against n + 1 columns and at least one row (the
// last row is the homogeneous one).
const std::vector<double>* homogeneousArgument(const MatrixRecord& m, PyObject* args) {
    PyObject* argument = nullptr;
    if (!PyArg_ParseTuple(args, "O!", vectorType(), &argument))
        return nullptr;
    // The pointer leads into the Vector object, which the argument tuple keeps alive during the
    // call. A 4 x 4 matrix takes a vector of 3 entries, the fourth being implied by the caller's
    // arithmetic.
    const std::vector<double>* v = asVector(argument);
    if (v->size() + 1 != static_cast<std::size_t>(m.columns)) {
        PyErr_SetString(PyExc_AttributeError,
                        "matrix * vector: vector length does not match matrix row size minus 1");
        return nullptr;
    }
    if (m.rows < 1) {
        PyErr_SetString(PyExc_AttributeError, "matrix * vector: matrix has no rows");
        return nullptr;
    }
    return v;
}

// The point is extended by an implied 1, and the results of all rows but the last are divided by
// w, the result of the last row. With the matrix translation((1, 2, 3)) the point (4, 5, 6) has w
// = 1 and becomes (5, 7, 9). The matrix need not be square: the result has one entry fewer than
// there are rows.
PyObject* matrixMulp(PyObject* self, PyObject* args) {
    const MatrixRecord& m = matrix(self);
    const std::vector<double>* point = homogeneousArgument(m, args);
    if (!point)
        return nullptr;
    const int n = m.columns - 1;
    auto applyRow = [&](int row) {
        // The sum starts with the last column, which is that column times the implied 1.
        double sum = at(m, row, n);
        for (int k = 0; k < n; ++k)
            sum += at(m, row, k) * (*point)[static_cast<std::size_t>(k)];
        return sum;
    };
    const double w = applyRow(m.rows - 1);
    // With w = 0 there is no finite point to return; the factor 0 turns finite sums into a zero
    // vector and avoids the division.
    const double s = w != 0.0 ? 1.0 / w : 0.0;
    std::vector<double> result(static_cast<std::size_t>(m.rows - 1));
    for (int i = 0; i + 1 < m.rows; ++i)
        result[static_cast<std::size_t>(i)] = applyRow(i) * s;
    return newVectorObject(result);
}

// The implied last entry is 0 here, so the last column plays no part and nothing is divided by w:
// translation((1, 2, 3)) leaves the direction (4, 5, 6) as it is. The last row is not read; it
// only makes the result one entry shorter than the row count.
PyObject* matrixMulv(PyObject* self, PyObject* args) {
    const MatrixRecord& m = matrix(self);
    const std::vector<double>* direction = homogeneousArgument(m, args);
    if (!direction)
        return nullptr;
    const int n = m.columns - 1;
    std::vector<double> result(static_cast<std::size_t>(m.rows - 1));
    for (int i = 0; i + 1 < m.rows; ++i) {
        double sum = 0.0;
        for (int k = 0; k < n; ++k)
            sum += at(m, i, k) * (*direction)[static_cast<std::size_t>(k)];
        result[static_cast<std::size_t>(i)] = sum;
    }
    return newVectorObject(result);
}

// The first positional argument as a list of numbers; false with the method's own error.
bool listArgument(PyObject* args, const char* error, std::vector<double>& values) {
    // The count is tested first because PyTuple_GET_ITEM does not check its index; a call without
    // arguments gets the same message as one with a wrong argument.
    if (PyTuple_GET_SIZE(args) < 1 || toDoubleList(PyTuple_GET_ITEM(args, 0), values) < 0) {
        replaceRefusal(PyExc_AttributeError, error);
        return false;
    }
    if (values.size() >= static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        PyErr_SetString(PyExc_ValueError, "matrix size out of range");
        return false;
    }
    return true;
}

PyObject* matrixDiag(PyObject*, PyObject* args) {
    std::vector<double> diagonal;
    if (!listArgument(args, "Matrix.diag(): expected a Vector object or list of floats as a parameter",
                      diagonal))
        return nullptr;
    if (diagonal.size() > static_cast<std::size_t>(kLargestDiagonal)) {
        PyErr_Format(PyExc_ValueError, "Matrix.diag(): vector out of range: at most %d entries",
                     kLargestDiagonal);
        return nullptr;
    }
    const int n = static_cast<int>(diagonal.size());
    MatrixRecord* result = nullptr;
    // newSized() has zeroed the elements, so only the diagonal is written. An empty list gives a 0
    // x 0 matrix.
    PyObject* object = newSized(n, n, result);
    if (object) {
        for (int i = 0; i < n; ++i)
            at(*result, i, i) = diagonal[static_cast<std::size_t>(i)];
    }
    return object;
}

PyObject* matrixTranslation(PyObject*, PyObject* args) {
    std::vector<double> column;
    if (!listArgument(args, "Matrix.translation(): expected a Vector object or list of floats as a parameter",
                      column))
        return nullptr;
    // A column of n entries makes (n + 1) x (n + 1) elements.
    if (column.size() >= static_cast<std::size_t>(kLargestDiagonal)) {
        PyErr_Format(PyExc_ValueError, "Matrix.translation(): vector out of range: at most %d entries",
                     kLargestDiagonal - 1);
        return nullptr;
    }
    // The appended 1 becomes the bottom right corner: (5, 6) gives the rows (1, 0, 5), (0, 1, 6)
    // and (0, 0, 1). In the last pass of the loop both assignments hit that corner, and both write
    // 1. An empty list gives a 1 x 1 matrix holding 1.
    column.push_back(1.0);
    const int n = static_cast<int>(column.size());
    MatrixRecord* result = nullptr;
    PyObject* object = newSized(n, n, result);
    if (object) {
        for (int i = 0; i < n; ++i) {
            at(*result, i, i) = 1.0;
            at(*result, i, n - 1) = column[static_cast<std::size_t>(i)];
        }
    }
    return object;
}

PyMethodDef matrixMethods[] = {
    {"det", guardedMethod<&matrixDet>(), METH_NOARGS,
     "det()\n\nReturn the determinant of a matrix.\n\n:return: Return a the determinant of a matrix.\n"
     ":rtype: float\n"},
    {"t", guardedMethod<&matrixTranspose>(), METH_NOARGS,
     "t()\n\nReturn a new, transposed matrix.\n\n:return: a transposed matrix\n:rtype: :class:`Matrix`\n"},
    {"inv", guardedMethod<&matrixInverse>(), METH_NOARGS,
     "inv()\n\nReturns an inverted copy of the matrix.\n\n:return: inverted matrix.\n:rtype: "
     ":class:`Matrix`\n"},
    {"zero", guardedMethod<&matrixZero>(), METH_NOARGS, "zero()\n\nSet all matrix elements to zero.\n"},
    {"copy", guardedMethod<&matrixCopy>(), METH_NOARGS,
     "copy()\n\nReturns a copy of this matrix.\n\n:return: an instance of itself\n:rtype: :class:`Matrix`\n"},
    {"row", guardedMethod<&matrixRow>(), METH_VARARGS,
     "row(index)\n\nReturns row of the matrix.\n\n:return: matrix row.\n:rtype: :class:`Vector`\n"},
    {"col", guardedMethod<&matrixColumn>(), METH_VARARGS,
     "col(index)\n\nReturns column of the matrix.\n\n:return: matrix column.\n:rtype: :class:`Vector`\n"},
    {"mulp", guardedMethod<&matrixMulp>(), METH_VARARGS,
     "mulp(point)\n\nTransforms a point in homogeneous coordinates.\n\n:arg point: The point to be "
     "transformed.\n:type point: :class:`Vector`\n:return: transformed point.\n:rtype: :class:`Vector`\n"},
    {"mulv", guardedMethod<&matrixMulv>(), METH_VARARGS,
     "mulv(vector)\n\nTransforms vector in homogeneous coordinates.\n\n:arg vector: The vector to be "
     "transformed.\n:type vector: :class:`Vector`\n:return: transformed vector.\n:rtype: :class:`Vector`\n"},
    {"__copy__", guardedMethod<&matrixCopy>(), METH_NOARGS, nullptr},
    {"diag", guardedMethod<&matrixDiag>(), METH_VARARGS | METH_CLASS,
     "diag(vector)\n\nCreate a diagonal matrix.\n\n:arg vector: The vector of diagonal entries.\n"
     ":type vector: :class:`Vector` or list of floats\n:return: A diagonal matrix.\n:rtype: "
     ":class:`Matrix`\n"},
    {"translation", guardedMethod<&matrixTranslation>(), METH_VARARGS | METH_CLASS,
     "translation(vector)\n\nCreate a translation matrix.\n\n:arg vector: The translation vector.\n"
     ":type vector: :class:`Vector`\n:return: A matrix representing translation.\n:rtype: :class:`Matrix`\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- attributes ----

PyObject* getSize(PyObject* self, void*) {
    const MatrixRecord& m = matrix(self);
    return Py_BuildValue("(ii)", m.rows, m.columns);
}

// One side of a new size: an integer, negative counting as 0, at most the largest int. False with
// the interpreter's error otherwise.
bool sideOf(PyObject* item, int64_t& side) {
    int overflow = 0;
    // An integer too large for long long sets overflow to 1 or -1 and raises nothing, so a -1
    // result is a failure only when overflow is 0 and an error is pending. Thus 2**40 and 10**30
    // are out of range, while -1 and -10**30 both become 0.
    const long long value = PyLong_AsLongLongAndOverflow(item, &overflow);
    if (!overflow && value == -1 && PyErr_Occurred()) {
        replaceRefusal(PyExc_TypeError, "integer value expected");
        return false;
    }
    if (overflow > 0 || (!overflow && value > std::numeric_limits<int>::max())) {
        PyErr_SetString(PyExc_ValueError, "matrix size out of range");
        return false;
    }
    if (overflow < 0 || value < 0) {
        side = 0;
        return true;
    }
    side = value;
    return true;
}

// The flat vector is cut or extended at its end, so elements keep their flat position, not their
// row and column. Values 1 to 6 in a 2 x 3 matrix read (1, 2), (3, 4), (5, 6) after the size (3,
// 2). A 2 x 2 matrix of 1 to 4 set to (2, 3) reads (1, 2, 3), (4, 0, 0).
int setSize(PyObject* self, PyObject* value, void*) {
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "cannot delete the matrix size");
        return -1;
    }
    if (!PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "expected a tuple value");
        return -1;
    }
    if (PyTuple_GET_SIZE(value) != 2) {
        PyErr_SetString(PyExc_TypeError, "tuple must contain 2 indices");
        return -1;
    }
    int64_t rows = 0;
    int64_t columns = 0;
    // Both sides are converted before the record is touched, so a refused size leaves the matrix
    // as it was.
    if (!sideOf(PyTuple_GET_ITEM(value, 0), rows) || !sideOf(PyTuple_GET_ITEM(value, 1), columns))
        return -1;
    // Both sides fit 31 bits, so the product fits 62; the array must also fit its own limit.
    const int64_t count = rows * columns;
    MatrixRecord& m = matrix(self);
    if (count > kLargestElements) {
        PyErr_Format(PyExc_ValueError, "matrix size out of range: at most %lld elements",
                     static_cast<long long>(kLargestElements));
        return -1;
    }
    try {
        // resize changes nothing when it cannot allocate, so the matrix stays whole.
        m.values.resize(static_cast<std::size_t>(count), 0.0);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return -1;
    }
    m.rows = static_cast<int>(rows);
    m.columns = static_cast<int>(columns);
    return 0;
}

PyGetSetDef matrixAttributes[] = {
    {"size", guardedGetter<&getSize>(), guardedSetter<&setSize>(), "Matrix dimensions.\n\n:type: tuple",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- representation, sequence and mapping ----

PyObject* matrixRepr(PyObject* self) {
    const MatrixRecord& m = matrix(self);
    // A matrix without elements prints as Matrix() whatever its sides are, so the shape of a 3 x 0
    // one does not show.
    if (m.rows < 1 || m.columns < 1)
        return PyUnicode_FromString("Matrix()");
    std::string text = "Matrix([";
    for (int i = 0; i < m.rows; ++i) {
        // Each row is formatted by the interpreter as a list of floats, which gives text such as
        // Matrix([[1.0, 2.0], [3.0, 4.0]]) with a line break between rows.
        PyRef row(PyList_New(m.columns));
        if (!row)
            return nullptr;
        for (int j = 0; j < m.columns; ++j) {
            PyObject* item = PyFloat_FromDouble(at(m, i, j));
            if (!item)
                return nullptr;
            // PyList_SET_ITEM takes over the reference to item, so it is not released here.
            PyList_SET_ITEM(row.get(), j, item);
        }
        PyRef rowText(PyObject_Repr(row.get()));
        // The characters belong to rowText, so they are appended to text before the end of this
        // pass releases it.
        const char* utf8 = rowText ? PyUnicode_AsUTF8(rowText.get()) : nullptr;
        if (!utf8)
            return nullptr;
        if (i > 0)
            text += ",\n       ";
        text += utf8;
    }
    text += "])";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// The length counts elements, not rows: a 3 x 4 matrix has length 12.
Py_ssize_t matrixLength(PyObject* self) {
    return static_cast<Py_ssize_t>(matrix(self).values.size());
}

// Reads by flat position, row after row. The type fills no iterator slot, so a for loop calls this
// with 0, 1, 2 and on until the IndexError ends it; looping over a 2 x 2 matrix yields four
// floats.
PyObject* flatItem(PyObject* self, Py_ssize_t index) {
    const std::vector<double>& values = matrix(self).values;
    if (index < 0 || static_cast<std::size_t>(index) >= values.size())
        return outOfRangeIndex();
    return PyFloat_FromDouble(values[static_cast<std::size_t>(index)]);
}

int assignFlatItem(PyObject* self, Py_ssize_t index, PyObject* value) {
    double number = 0.0;
    // Deleting an item arrives here with a null value, which asNumber() turns down, so it ends in
    // this TypeError. The conversion can run a script's __float__, which might resize the matrix;
    // the index is therefore compared with the size afterwards.
    if (!asNumber(value, number)) {
        PyErr_SetString(PyExc_TypeError, "expected float value");
        return -1;
    }
    std::vector<double>& values = matrix(self).values;
    if (index < 0 || static_cast<std::size_t>(index) >= values.size()) {
        outOfRangeIndex();
        return -1;
    }
    values[static_cast<std::size_t>(index)] = number;
    return 0;
}

// The element (i, j) a key names; false with the Part's error.
bool elementIndex(const MatrixRecord& m, PyObject* key, int& row, int& column) {
    if (!PyTuple_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "expected tuple of indices");
        return false;
    }
    if (PyTuple_GET_SIZE(key) != 2) {
        PyErr_SetString(PyExc_TypeError, "tuple must contain 2 indices");
        return false;
    }
    const long long i = PyLong_AsLongLong(PyTuple_GET_ITEM(key, 0));
    // The second index is converted only when the first one raised nothing, so the first error
    // stays the pending one. A genuine -1 goes on and fails the range test.
    const long long j = i == -1 && PyErr_Occurred() ? -1 : PyLong_AsLongLong(PyTuple_GET_ITEM(key, 1));
    // The range is tested on the long long values, before they are narrowed to int, and after both
    // conversions, since a script's __index__ could resize the matrix. Negative indices are
    // refused, not counted from the end.
    if (PyErr_Occurred() || i < 0 || i >= m.rows || j < 0 || j >= m.columns) {
        replaceRefusal(PyExc_TypeError, "invalid index");
        return false;
    }
    row = static_cast<int>(i);
    column = static_cast<int>(j);
    return true;
}

PyObject* matrixSubscript(PyObject* self, PyObject* key) {
    const MatrixRecord& m = matrix(self);
    int i = 0;
    int j = 0;
    if (!elementIndex(m, key, i, j))
        return nullptr;
    return PyFloat_FromDouble(at(m, i, j));
}

int matrixAssignSubscript(PyObject* self, PyObject* key, PyObject* value) {
    double number = 0.0;
    // As in assignFlatItem(), a deletion comes with a null value and is refused, and the
    // conversion runs before the key is checked against the size.
    if (!asNumber(value, number)) {
        PyErr_SetString(PyExc_TypeError, "expected floating point value");
        return -1;
    }
    MatrixRecord& m = matrix(self);
    int i = 0;
    int j = 0;
    if (!elementIndex(m, key, i, j))
        return -1;
    at(m, i, j) = number;
    return 0;
}

// ---- number protocol ----

template <bool Subtract>
PyObject* matrixAddOrSubtract(PyObject* a, PyObject* b) {
    // The interpreter calls this when either operand is a Matrix, so each of the two has to be
    // checked.
    const MatrixRecord* left = asMatrix(a);
    const MatrixRecord* right = asMatrix(b);
    if (!left || !right) {
        PyErr_SetString(PyExc_AttributeError, "invalid arguments");
        return nullptr;
    }
    // Equal element counts are not enough: a 2 x 3 and a 3 x 2 matrix would pair up wrong elements
    // in the flat loop below.
    if (left->rows != right->rows || left->columns != right->columns) {
        PyErr_SetString(PyExc_AttributeError, "matrices have different dimensions");
        return nullptr;
    }
    MatrixRecord* result = nullptr;
    PyObject* object = newSized(left->rows, left->columns, result);
    if (object) {
        for (std::size_t k = 0; k < result->values.size(); ++k)
            result->values[k] =
                Subtract ? left->values[k] - right->values[k] : left->values[k] + right->values[k];
    }
    return object;
}

PyObject* matrixProduct(const MatrixRecord& a, const MatrixRecord& b) {
    // A 2 x 3 matrix times a 3 x 4 one gives 2 x 4. The result is a new object, so both operands
    // may be the same matrix.
    if (b.rows != a.columns) {
        PyErr_SetString(PyExc_AttributeError, "invalid size of matrices");
        return nullptr;
    }
    MatrixRecord* result = nullptr;
    PyObject* object = newSized(a.rows, b.columns, result);
    if (!object)
        return nullptr;
    for (int i = 0; i < a.rows; ++i)
        for (int j = 0; j < b.columns; ++j) {
            // When the shared side is 0 the inner loop does not run, and a 2 x 0 matrix times a 0
            // x 3 one gives 2 x 3 zeros.
            double sum = 0.0;
            for (int k = 0; k < a.columns; ++k)
                sum += at(a, i, k) * at(b, k, j);
            at(*result, i, j) = sum;
        }
    return object;
}

PyObject* matrixTimesVector(const MatrixRecord& m, const std::vector<double>& v) {
    // Unlike mulp() and mulv(), the product implies no extra entry: a 3 x 4 matrix needs a vector
    // of 4 and gives one of 3.
    if (static_cast<std::size_t>(m.columns) != v.size()) {
        PyErr_SetString(PyExc_AttributeError,
                        "matrix * vector: vector length does not match matrix row size");
        return nullptr;
    }
    std::vector<double> result(static_cast<std::size_t>(m.rows), 0.0);
    for (int i = 0; i < m.rows; ++i) {
        double sum = 0.0;
        for (int k = 0; k < m.columns; ++k)
            sum += at(m, i, k) * v[static_cast<std::size_t>(k)];
        result[static_cast<std::size_t>(i)] = sum;
    }
    return newVectorObject(result);
}

// The cases are tried in order: two matrices, a matrix with a vector on its right, then a matrix
// and a number on either side.
PyObject* matrixMultiply(PyObject* a, PyObject* b) {
    const MatrixRecord* left = asMatrix(a);
    const MatrixRecord* right = asMatrix(b);
    if (left && right)
        return matrixProduct(*left, *right);
    if (left) {
        if (const std::vector<double>* v = asVector(b))
            return matrixTimesVector(*left, *v);
    }
    // Either operand may be the matrix in the scalar case, so 2 * m and m * 2 give the same
    // result; the other operand must convert to a float.
    const MatrixRecord* scaled = left ? left : right;
    double factor = 0.0;
    if (!scaled || !asNumber(left ? b : a, factor)) {
        PyErr_SetString(PyExc_TypeError, "unsupported types");
        return nullptr;
    }
    PyObject* object = newFromRecord(*scaled);
    if (object) {
        for (double& value : asMatrix(object)->values)
            value *= factor;
    }
    return object;
}

constexpr char kMatrixDoc[] =
    "m-by-n matrix\n"
    "\n"
    ">>> import Lumakorde\n"
    ">>> m1 = Lumakorde.Matrix.diag( (1,2,3,4) )\n"
    ">>> m3 = Lumakorde.Matrix( [[1,2,3,4], [1,2,3,4], [1,2,3,4], [1,2,3,4]] )\n"
    ">>> m2 = m1.inv()\n"
    ">>> m3 = m1 * m2\n"
    ">>> x = m3.det()\n"
    ">>> if x == 1:\n"
    "...     Lumakorde.app.messageBox(\"Diagonal matrix dimensions: \" + str(m3.size))\n";

// Both the mapping and the sequence slots are filled. A subscript in a script goes to the mapping
// slots first, so m[1, 2] works and m[5] raises TypeError, while iteration uses the flat sequence
// slots. There is no truth slot, so bool(m) follows the length and is false for a matrix without
// elements.
ScriptTypeSpec describeMatrix() {
    ScriptTypeSpec spec{
        "Lumakorde.Matrix", kMatrixDoc,      true, &deallocWithRecord<MatrixRecord>, &matrixNew,
        matrixMethods,      matrixAttributes};
    spec.slots = {
        {Py_tp_repr, guarded<&matrixRepr>()},
        {Py_nb_add, guarded<&matrixAddOrSubtract<false>>()},
        {Py_nb_subtract, guarded<&matrixAddOrSubtract<true>>()},
        {Py_nb_multiply, guarded<&matrixMultiply>()},
        {Py_sq_length, guarded<&matrixLength>()},
        {Py_sq_item, guarded<&flatItem>()},
        {Py_sq_ass_item, guarded<&assignFlatItem>()},
        {Py_mp_length, guarded<&matrixLength>()},
        {Py_mp_subscript, guarded<&matrixSubscript>()},
        {Py_mp_ass_subscript, guarded<&matrixAssignSubscript>()},
    };
    return spec;
}

// newSized() and asMatrix() both get the type through matrixType(), and so from this one cache.
TypeCache matrixCache(&describeMatrix);

// Reads side * side doubles in row-major order; the array's length cannot be checked here, so the
// caller has to supply that many.
PyObject* newFromArray(int side, const double* values) {
    MatrixRecord* record = nullptr;
    PyObject* object = newSized(side, side, record);
    if (object)
        record->values.assign(values, values + side * side);
    return object;
}

}  // namespace

PyTypeObject* matrixType() {
    return matrixCache.get();
}

// The record belongs to the object, so the pointer must not be used after the object is released.
MatrixRecord* asMatrix(PyObject* object) {
    return isOfType(object, matrixType()) ? recordOf<MatrixRecord>(object) : nullptr;
}

// Negative sides count as 0, as they do when a script sets the size.
PyObject* newZeroMatrixObject(int rows, int columns) {
    MatrixRecord* record = nullptr;
    return newSized(rows < 0 ? 0 : rows, columns < 0 ? 0 : columns, record);
}

// A parameter declared as an array is only a pointer, so the 9 is a demand on the caller that the
// compiler does not enforce.
PyObject* newMatrixObject(const double values[9]) {
    return newFromArray(3, values);
}

PyObject* newMatrix4Object(const double values[16]) {
    return newFromArray(4, values);
}

}  // namespace scripting
