/*
 * Defines the script type that wraps a Region and converts between the two. Each script object
 * carries a RegionRecord; the getters build new matrix and vector objects from it, and the setters
 * convert and check a value in full before they write, so a refused value changes nothing.
 * regionType hands out the cached type, which asRegion tests against and newRegionObject
 * instantiates. The rot setter takes its matrix through toRotation3x3, which other types can call
 * too.
 */
#include "scripting/region_type.h"

#include <vector>

#include "scripting/converters.h"
#include "scripting/matrix_type.h"
#include "scripting/script_object.h"
#include "scripting/vector_type.h"

namespace scripting {
namespace region_impl {

// Region() is the null box with an identity rotation.
struct RegionRecord {
    Region region;
    RegionRecord() { region.rotation(0, 0) = region.rotation(1, 1) = region.rotation(2, 2) = 1.0; }
};

Region& regionOf(PyObject* self) {
    // Nothing is checked here: self must already be known to hold a RegionRecord, as asRegion
    // makes sure before it calls.
    return recordOf<RegionRecord>(self)->region;
}

PyObject* getRot(PyObject* self, void*) {
    return newMatrixObject(regionOf(self).rotation.data());
}

int setRot(PyObject* self, PyObject* value, void*) {
    // Converted aside, so that a refused matrix leaves the rotation as it was.
    auto rotation = regionOf(self).rotation;
    // A deleted attribute arrives as null and is refused by toRotation3x3. That function copies a
    // Matrix without looking at its values, so NaN and infinity are turned away by finiteNumbers.
    if (toRotation3x3(value, rotation) < 0 || !finiteNumbers("rot", rotation.data(), 9))
        return -1;
    regionOf(self).rotation = rotation;
    return 0;
}

// closure: 0 centre, 1 size.
PyObject* getVector(PyObject* self, void* closure) {
    const vector3<double>& v = closure ? regionOf(self).size : regionOf(self).center;
    return newVector3(v.x, v.y, v.z);
}

int setVector(PyObject* self, PyObject* value, void* closure) {
    double values[3];
    // Python calls a setter with null when the script deletes the attribute.
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "expected 3 component vector");
        return -1;
    }
    if (toFiniteVector3(value, values, closure ? "size" : "center") < 0)
        return -1;
    vector3<double>& v = closure ? regionOf(self).size : regionOf(self).center;
    v = {values[0], values[1], values[2]};
    return 0;
}

// The last field of each entry is the closure. The 1 for size is never followed as a pointer, only
// tested for being non-null.
PyGetSetDef regionAttributes[] = {
    {"rot", guardedGetter<&getRot>(), guardedSetter<&setRot>(),
     "Region rotation matrix.\n\n:type: :class:`Matrix`", nullptr},
    {"center", guardedGetter<&getVector>(), guardedSetter<&setVector>(),
     "Region center coordinates.\n\n:type: :class:`Vector`", nullptr},
    {"size", guardedGetter<&getVector>(), guardedSetter<&setVector>(),
     "Region size.\n\n:type: :class:`Vector`", reinterpret_cast<void*>(1)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ScriptTypeSpec describeRegion() {
    return {"Lumakorde.Region",
            "Region parameters\n",
            true,
            &deallocWithRecord<RegionRecord>,
            &newWithRecord<RegionRecord>,
            nullptr,
            regionAttributes};
}

TypeCache regionCache(&describeRegion);

int notRotation() {
    replaceRefusal(PyExc_TypeError, "expected 3x3 matrix");
    return -1;
}

}  // namespace region_impl

PyTypeObject* regionType() {
    return region_impl::regionCache.get();
}

Region* asRegion(PyObject* object) {
    // The pointer leads into the script object itself, so it is good only while that object lives,
    // and writes through it change what the script sees.
    return isOfType(object, regionType()) ? &region_impl::regionOf(object) : nullptr;
}

PyObject* newRegionObject(const Region& region) {
    // Calling the type with no arguments builds a default record, which the copy then overwrites.
    PyTypeObject* type = regionType();
    PyObject* object = type ? PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)) : nullptr;
    if (object)
        region_impl::regionOf(object) = region;
    return object;
}

int toRotation3x3(PyObject* value, matrix3<double>& out) {
    if (!value)
        return region_impl::notRotation();
    if (const MatrixRecord* matrix = asMatrix(value)) {
        if (matrix->rows != 3 || matrix->columns != 3)
            return region_impl::notRotation();
        for (int i = 0; i < 9; ++i)
            out[i] = matrix->values[i];
        return 0;
    }
    std::vector<std::vector<double>> columns;
    if (toDoubleListList(value, columns) < 0 || columns.size() != 3)
        return region_impl::notRotation();
    for (const std::vector<double>& column : columns) {
        if (column.size() != 3)
            return region_impl::notRotation();
    }
    // Reached only after all the lengths are checked, so out is never half written.
    // [[1,2,3],[4,5,6],[7,8,9]] puts 1, 2, 3 down column 0: out(1, 0) becomes 2 and out(0, 1)
    // becomes 4.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            out(j, i) = columns[i][j];
    }
    return 0;
}

}  // namespace scripting
