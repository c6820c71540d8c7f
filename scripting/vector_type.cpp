/*
 * Implements a Python vector of doubles whose length is set at run time, with named components,
 * indexing, arithmetic and a norm. The numbers live in a std::vector inside the Python object, and
 * the methods and operators work on it through components() or asVector(). Operators giving a
 * vector build a plain result first and wrap it with newVectorObject, while the in-place ones
 * change the left operand and return it. Operands are checked before anything is written, so a
 * refused operation leaves the vector as it was.
 */
#include "scripting/vector_type.h"

#include <cmath>

#include "scripting/converters.h"
#include "scripting/module_types.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"

namespace scripting {
namespace {

using Components = std::vector<double>;

Components& components(PyObject* self) {
    return *recordOf<Components>(self);
}

// The float conversion of any operand: false (no error left pending) when it has none.
bool asNumber(PyObject* object, double& value) {
    // Null arrives when a script deletes an attribute or item, as in del v.x, since the
    // interpreter calls the setter without a value.
    if (!object)
        return false;
    value = PyFloat_AsDouble(object);
    // -1.0 is both a valid number and the failure value of PyFloat_AsDouble, so only a pending
    // error tells them apart. Clearing it lets the caller raise its own.
    if (value == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

double sumOfSquares(const Components& values) {
    double sum = 0.0;
    for (double value : values)
        sum += value * value;
    return sum;
}

void scale(Components& values, double factor) {
    for (double& value : values)
        value *= factor;
}

// Reads only the first positional argument. Calling without arguments must keep working, because
// newVectorObject creates its objects that way.
PyObject* vectorNew(PyTypeObject* type, PyObject* args, PyObject*) {
    PyRef self(allocateWithRecord<Components>(type));
    if (!self)
        return nullptr;
    // On a failed conversion PyRef drops the half-built object, so the script never sees it.
    if (PyTuple_GET_SIZE(args) > 0 && toDoubleList(PyTuple_GET_ITEM(args, 0), components(self.get())) < 0)
        return nullptr;
    return self.release();
}

// ---- methods ----

PyObject* vectorZero(PyObject* self, PyObject*) {
    for (double& value : components(self))
        value = 0.0;
    Py_RETURN_NONE;
}

PyObject* vectorNorm(PyObject* self, PyObject*) {
    return PyFloat_FromDouble(std::sqrt(sumOfSquares(components(self))));
}

PyObject* vectorNorm2(PyObject* self, PyObject*) {
    return PyFloat_FromDouble(sumOfSquares(components(self)));
}

// Scales by the reciprocal of the norm: (3, 4) has the sum 25, so the factor is 0.2 and the result
// (0.6, 0.8). A zero vector takes the factor 0.0 and stays zero, where dividing would give
// infinity and then NaN.
void normalizeInPlace(Components& values) {
    const double sum = sumOfSquares(values);
    scale(values, sum == 0.0 ? 0.0 : 1.0 / std::sqrt(sum));
}

PyObject* vectorNormalize(PyObject* self, PyObject*) {
    normalizeInPlace(components(self));
    Py_RETURN_NONE;
}

// Works on a copy, so self keeps its values. The result is built from vectorType(), not from the
// type of self.
PyObject* vectorNormalized(PyObject* self, PyObject*) {
    Components copy = components(self);
    normalizeInPlace(copy);
    return newVectorObject(copy);
}

PyObject* vectorCopy(PyObject* self, PyObject*) {
    return newVectorObject(components(self));
}

PyMethodDef vectorMethods[] = {
    {"zero", guardedMethod<&vectorZero>(), METH_NOARGS, "zero()\n\nSet all elements to zero.\n"},
    {"norm", guardedMethod<&vectorNorm>(), METH_NOARGS, "norm()\n\nReturn norm of the vector.\n\n"},
    {"norm2", guardedMethod<&vectorNorm2>(), METH_NOARGS,
     "norm2()\n\nReturn squared norm of the vector.\n\n"},
    {"normalize", guardedMethod<&vectorNormalize>(), METH_NOARGS,
     "normalize()\n\nNormalize vector to the unit length.\n\n"},
    {"normalized", guardedMethod<&vectorNormalized>(), METH_NOARGS,
     "normalized()\n\nReturn a new, normalized vector.\n\n:return: a normalized copy of the vector\n"
     ":rtype: :class:`Vector`\n"},
    {"copy", guardedMethod<&vectorCopy>(), METH_NOARGS,
     "copy()\n\nReturn a copy of the vector.\n\n:return: A copy of the vector.\n:rtype: :class:`Vector`\n"},
    {"__copy__", guardedMethod<&vectorCopy>(), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- attributes ----

PyObject* getComponent(PyObject* self, void* closure) {
    // The closure carries the component number itself, 0 for x up to 3 for w, and is never
    // dereferenced.
    const auto index = static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(closure));
    const Components& values = components(self);
    // A component beyond the size reads as 0.0, so z of a two-component vector is 0.0 and not an
    // error.
    return PyFloat_FromDouble(index < values.size() ? values[index] : 0.0);
}

int setComponent(PyObject* self, PyObject* value, void* closure) {
    double number = 0.0;
    if (!asNumber(value, number)) {
        PyErr_SetString(PyExc_TypeError, "argument not a number");
        return -1;
    }
    const auto index = static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(closure));
    // Fetched after the conversion, which can run a script's __float__ and so change the vector's
    // size.
    Components& values = components(self);
    // Assigning a component beyond the size changes nothing and still succeeds. The size has to be
    // raised first, as the example in kVectorDoc does before setting w.
    if (index < values.size())
        values[index] = number;
    return 0;
}

PyObject* getSize(PyObject* self, void*) {
    return PyLong_FromSize_t(components(self).size());
}

// The most components a size set by a script gives a vector: the number costs nothing to write,
// the components it asks for are allocated.
constexpr long kLargestSize = 1L << 24;

// A negative size empties the vector; one beyond the bound is refused before anything changes.
int setSize(PyObject* self, PyObject* value, void*) {
    int overflow = 0;
    // An integer too large for long sets overflow to 1, one too small sets it to -1, and both
    // return -1 with no error pending. A plain -1 is a valid size, so only a pending error marks a
    // value that isn't an integer. Deleting the attribute passes null and is refused the same way.
    const long size = value ? PyLong_AsLongAndOverflow(value, &overflow) : -1;
    if (!value || (size == -1 && !overflow && PyErr_Occurred())) {
        replaceRefusal(PyExc_TypeError, "integer value expected");
        return -1;
    }
    // The bound itself is allowed: 16777216 components pass and 16777217 are refused. Testing
    // overflow as well catches numbers that don't fit in long, for which size holds just -1.
    if (overflow > 0 || size > kLargestSize) {
        PyErr_Format(PyExc_ValueError, "size out of range: at most %ld", kLargestSize);
        return -1;
    }
    try {
        // Growing appends zeros and shrinking drops the last components: (1, 2, 3) set to size 4
        // becomes (1, 2, 3, 0). If the allocation fails, the vector keeps its old contents.
        components(self).resize(size < 0 || overflow < 0 ? 0 : static_cast<std::size_t>(size), 0.0);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

// Packs a small number into the closure pointer, so that one getter and one setter serve x, y, z
// and w. The accessors undo the cast through the same integer type.
void* componentIndex(std::intptr_t index) {
    return reinterpret_cast<void*>(index);
}

PyGetSetDef vectorAttributes[] = {
    {"x", guardedGetter<&getComponent>(), guardedSetter<&setComponent>(),
     "Vector X component.\n\n:type: float", componentIndex(0)},
    {"y", guardedGetter<&getComponent>(), guardedSetter<&setComponent>(),
     "Vector Y component.\n\n:type: float", componentIndex(1)},
    {"z", guardedGetter<&getComponent>(), guardedSetter<&setComponent>(),
     "Vector Z component.\n\n:type: float", componentIndex(2)},
    {"w", guardedGetter<&getComponent>(), guardedSetter<&setComponent>(),
     "Vector W component.\n\n:type: float", componentIndex(3)},
    {"size", guardedGetter<&getSize>(), guardedSetter<&setSize>(), "Vector dimensions.\n\n:type: int",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- representation, sequence and mapping ----

PyObject* vectorRepr(PyObject* self) {
    // Lets Python's list format the numbers, so (1, 2) prints as Vector([1.0, 2.0]).
    const Components& values = components(self);
    PyRef list(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list)
        return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyFloat_FromDouble(values[i]);
        if (!item)
            return nullptr;
        // Hands the reference to the list, so item must not be released here. On an early return
        // PyRef frees the list with the items stored so far.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return PyUnicode_FromFormat("Vector(%R)", list.get());
}

Py_ssize_t vectorLength(PyObject* self) {
    return static_cast<Py_ssize_t>(components(self).size());
}

// The index of key, or -1 with the Part's error: not an integer, or outside 0 .. size - 1.
Py_ssize_t checkedIndex(PyObject* key) {
    PyRef index(PyNumber_Index(key));
    if (!index) {
        replaceRefusal(PyExc_TypeError, "invalid index type");
        return -1;
    }
    // Clipped at the ends, which are out of range anyway.
    return PyNumber_AsSsize_t(index.get(), nullptr);
}

// The IndexError does more than report a mistake: Python iterates over a type with item access but
// no iterator by counting up from 0 until this error, so it is what ends a for loop over a vector.
bool inRange(PyObject* self, Py_ssize_t index) {
    if (index >= 0 && index < vectorLength(self))
        return true;
    PyErr_SetString(PyExc_IndexError, "index out of range");
    return false;
}

PyObject* itemAt(PyObject* self, Py_ssize_t index) {
    if (!inRange(self, index))
        return nullptr;
    return PyFloat_FromDouble(components(self)[static_cast<std::size_t>(index)]);
}

// The value is converted before the range is checked, because the conversion can run script code
// that resizes the vector. The check then holds for the size at the moment of writing. Deleting an
// item passes null and ends in the TypeError.
int assignAt(PyObject* self, Py_ssize_t index, PyObject* value) {
    double number = 0.0;
    if (!asNumber(value, number)) {
        PyErr_SetString(PyExc_TypeError, "expected float value");
        return -1;
    }
    if (!inRange(self, index))
        return -1;
    components(self)[static_cast<std::size_t>(index)] = number;
    return 0;
}

// Python prefers this slot to the sequence one for v[key], so a negative key arrives as written
// and isn't counted from the end: v[-1] raises IndexError.
PyObject* vectorSubscript(PyObject* self, PyObject* key) {
    const Py_ssize_t index = checkedIndex(key);
    // A key of -1 also returns -1 from checkedIndex, so a pending error is needed to tell failure
    // from that key, which itemAt then refuses.
    if (index == -1 && PyErr_Occurred())
        return nullptr;
    return itemAt(self, index);
}

int vectorAssignSubscript(PyObject* self, PyObject* key, PyObject* value) {
    const Py_ssize_t index = checkedIndex(key);
    if (index == -1 && PyErr_Occurred())
        return -1;
    return assignAt(self, index, value);
}

// ---- number protocol ----

// Both operands vectors of one size; the Part's AttributeError otherwise.
bool sameSizeVectors(PyObject* a, PyObject* b) {
    const Components* left = asVector(a);
    const Components* right = asVector(b);
    if (!left || !right) {
        PyErr_SetString(PyExc_AttributeError, "invalid arguments");
        return false;
    }
    if (left->size() != right->size()) {
        PyErr_SetString(PyExc_AttributeError, "different vector dimensions");
        return false;
    }
    return true;
}

// The target's size drives the loop, so it must be sized beforehand and the operands must be at
// least as long. Both callers ensure this through sameSizeVectors.
template <bool Subtract>
void combine(Components& target, const Components& left, const Components& right) {
    for (std::size_t i = 0; i < target.size(); ++i)
        target[i] = Subtract ? left[i] - right[i] : left[i] + right[i];
}

template <bool Subtract>
PyObject* vectorAddOrSubtract(PyObject* a, PyObject* b) {
    if (!sameSizeVectors(a, b))
        return nullptr;
    Components result(asVector(a)->size());
    combine<Subtract>(result, *asVector(a), *asVector(b));
    return newVectorObject(result);
}

template <bool Subtract>
PyObject* vectorInPlaceAddOrSubtract(PyObject* a, PyObject* b) {
    if (!sameSizeVectors(a, b))
        return nullptr;
    // a += a reads and writes the same array componentwise, which is safe.
    combine<Subtract>(*asVector(a), *asVector(a), *asVector(b));
    // An in-place slot returns a new reference, which Python binds to the name on the left.
    // Without the increment the object could be freed while still in use.
    Py_INCREF(a);
    return a;
}

PyObject* vectorNegative(PyObject* self) {
    Components result = components(self);
    for (double& value : result)
        value = -value;
    return newVectorObject(result);
}

PyObject* unsupportedTypes() {
    PyErr_SetString(PyExc_TypeError, "unsupported types");
    return nullptr;
}

// The matrix values are stored row by row, so with 3 columns the element at row 1, column 2 is
// number 1 * 3 + 2 = 5. A matrix with rows (1, 2, 3) and (4, 5, 6) times (1, 0, 1) gives (4, 10):
// one result component per row.
PyObject* matrixTimesVector(const MatrixRecord& matrix, const Components& vector) {
    if (static_cast<std::size_t>(matrix.columns) != vector.size()) {
        PyErr_SetString(PyExc_AttributeError,
                        "matrix * vector: vector length does not match matrix row size");
        return nullptr;
    }
    Components result(static_cast<std::size_t>(matrix.rows), 0.0);
    for (int row = 0; row < matrix.rows; ++row) {
        double sum = 0.0;
        for (int k = 0; k < matrix.columns; ++k)
            sum += matrix.values[static_cast<std::size_t>(row * matrix.columns + k)] *
                   vector[static_cast<std::size_t>(k)];
        result[static_cast<std::size_t>(row)] = sum;
    }
    return newVectorObject(result);
}

// Python calls this slot for either operand order, so the vector may be a or b. Two vectors give
// their scalar product as a float, for example (1, 2, 3) * (4, 5, 6) = 32, and two empty ones give
// 0.0. The remaining cases return a new vector.
PyObject* vectorMultiply(PyObject* a, PyObject* b) {
    const Components* left = asVector(a);
    const Components* right = asVector(b);
    if (left && right) {
        if (left->size() != right->size()) {
            PyErr_SetString(PyExc_AttributeError, "different vector dimensions");
            return nullptr;
        }
        double sum = 0.0;
        for (std::size_t i = 0; i < left->size(); ++i)
            sum += (*left)[i] * (*right)[i];
        return PyFloat_FromDouble(sum);
    }
    // A matrix is looked for only on the left of a vector. If the left operand isn't one, control
    // falls through to scaling by a number.
    if (right) {
        if (const MatrixRecord* matrix = asMatrix(a))
            return matrixTimesVector(*matrix, *right);
    }
    // At most one operand is a vector from here on, so the other is the factor, and 2 * v equals v
    // * 2.
    const Components* vector = left ? left : right;
    double factor = 0.0;
    if (!vector || !asNumber(left ? b : a, factor))
        return unsupportedTypes();
    Components result = *vector;
    scale(result, factor);
    return newVectorObject(result);
}

PyObject* vectorInPlaceMultiply(PyObject* a, PyObject* b) {
    Components* vector = asVector(a);
    double factor = 0.0;
    // A vector on the right is refused because the scalar product is a number and can't be stored
    // in the left vector. Since this raises, Python doesn't fall back to vectorMultiply.
    if (!vector || asVector(b) || !asNumber(b, factor)) {
        PyErr_SetString(PyExc_TypeError, "invalid arguments");
        return nullptr;
    }
    scale(*vector, factor);
    Py_INCREF(a);
    return a;
}

// The reciprocal of the divisor, or false with the Part's error.
bool reciprocal(PyObject* a, PyObject* b, double& factor) {
    double divisor = 0.0;
    // The slot also runs for a number divided by a vector, where a is no vector, so both sides are
    // checked.
    if (!asVector(a) || asVector(b) || !asNumber(b, divisor)) {
        unsupportedTypes();
        return false;
    }
    // Negative zero compares equal to 0.0 and is refused too.
    if (divisor == 0.0) {
        PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
        return false;
    }
    // Dividing by 4 scales by 0.25, turning (2, 6) into (0.5, 1.5). For divisors such as 3 the
    // reciprocal is already rounded, so the last digit can differ from a direct division.
    factor = 1.0 / divisor;
    return true;
}

PyObject* vectorDivide(PyObject* a, PyObject* b) {
    double factor = 0.0;
    if (!reciprocal(a, b, factor))
        return nullptr;
    Components result = *asVector(a);
    scale(result, factor);
    return newVectorObject(result);
}

PyObject* vectorInPlaceDivide(PyObject* a, PyObject* b) {
    double factor = 0.0;
    if (!reciprocal(a, b, factor))
        return nullptr;
    scale(*asVector(a), factor);
    Py_INCREF(a);
    return a;
}

constexpr char kVectorDoc[] =
    "n-component vector\n"
    "\n"
    ">>> import Lumakorde\n"
    ">>> vect = Lumakorde.Vector( (1, 2, 3) )\n"
    ">>> vect2 = vect.copy()\n"
    ">>> vect2.size = 4\n"
    ">>> vect2.w = 5\n"
    ">>> vect2 *= -1.5\n"
    ">>> vect.size = 4\n"
    ">>> vect.normalize()\n"
    ">>> Lumakorde.app.messageBox(\"Scalar product is \" + str(vect2 * vect))\n";

ScriptTypeSpec describeVector() {
    ScriptTypeSpec spec{"Lumakorde.Vector", kVectorDoc,      true, &deallocWithRecord<Components>, &vectorNew,
                        vectorMethods,      vectorAttributes};
    // Length and item access are registered for both the sequence and the mapping protocol.
    // Indexing in a script uses the mapping slots, while iteration goes through the sequence item
    // slot.
    spec.slots = {
        {Py_tp_repr, guarded<&vectorRepr>()},
        {Py_sq_length, guarded<&vectorLength>()},
        {Py_sq_item, guarded<&itemAt>()},
        {Py_sq_ass_item, guarded<&assignAt>()},
        {Py_mp_length, guarded<&vectorLength>()},
        {Py_mp_subscript, guarded<&vectorSubscript>()},
        {Py_mp_ass_subscript, guarded<&vectorAssignSubscript>()},
        {Py_nb_add, guarded<&vectorAddOrSubtract<false>>()},
        {Py_nb_subtract, guarded<&vectorAddOrSubtract<true>>()},
        {Py_nb_inplace_add, guarded<&vectorInPlaceAddOrSubtract<false>>()},
        {Py_nb_inplace_subtract, guarded<&vectorInPlaceAddOrSubtract<true>>()},
        {Py_nb_negative, guarded<&vectorNegative>()},
        {Py_nb_multiply, guarded<&vectorMultiply>()},
        {Py_nb_inplace_multiply, guarded<&vectorInPlaceMultiply>()},
        {Py_nb_true_divide, guarded<&vectorDivide>()},
        {Py_nb_inplace_true_divide, guarded<&vectorInPlaceDivide>()},
    };
    return spec;
}

TypeCache vectorCache(&describeVector);

}  // namespace

PyTypeObject* vectorType() {
    return vectorCache.get();
}

// The pointer leads into the Python object and isn't owned by the caller, so it is valid only
// while that object lives. The type check must come before recordOf, which reads the object as
// holding Components.
std::vector<double>* asVector(PyObject* object) {
    if (!isOfType(object, vectorType())) {
        return nullptr;
    }
    return recordOf<Components>(object);
}

// Creates an empty object by calling the type, then copies the values in, so the result shares
// nothing with its source. The caller owns the returned reference.
PyObject* newVectorObject(const std::vector<double>& values) {
    PyTypeObject* type = vectorType();
    if (!type)
        return nullptr;
    PyRef object(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)));
    std::vector<double>* record = asVector(object.get());
    if (!record)
        return nullptr;
    *record = values;
    return object.release();
}

PyObject* newVector3(double x, double y, double z) {
    return newVectorObject({x, y, z});
}

PyObject* newVector2(double x, double y) {
    return newVectorObject({x, y});
}

}  // namespace scripting
