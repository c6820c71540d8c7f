/*
 * Lets scripts define a coordinate system and convert points with it. Each script object carries a
 * CoordinateSystem record, reached through system(); a script fills it by giving text to the
 * constructor or to init, while C++ code copies a system in through newCoordinateSystemObject. The
 * point methods read their argument with pointArgument and return a new Vector or Matrix, so the
 * script's own point stays unchanged.
 */
#include "scripting/coordinate_system_type.h"

#include <string>

#include "crs/coordinate_system.h"
#include "scripting/converters.h"
#include "scripting/matrix_type.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"
#include "scripting/vector_type.h"

namespace scripting {
namespace {

// The reference points into self and is valid only while that object lives. The type is not
// checked here, so self must already be known to be a CoordinateSystem object.
CoordinateSystem& system(PyObject* self) {
    return *recordOf<CoordinateSystem>(self);
}

// Allocates from type, so a subclass gets instances of its own. Wrong argument types and counts
// are reworded: CoordinateSystem(5) raises ValueError, not the parser's TypeError. Keyword
// arguments are ignored.
PyObject* coordinateSystemNew(PyTypeObject* type, PyObject* args, PyObject*) {
    const char* text = nullptr;
    if (!args || !PyArg_ParseTuple(args, "s", &text)) {
        replaceRefusal(PyExc_ValueError, "wrong crs definition string");
        return nullptr;
    }
    // Held in a PyRef so that the new object is dropped if init refuses the text; release passes
    // the reference to the caller.
    PyRef self(allocateWithRecord<CoordinateSystem>(type));
    if (!self)
        return nullptr;
    if (!system(self.get()).init(text)) {
        PyErr_SetString(PyExc_ValueError, "wrong crs definition string");
        return nullptr;
    }
    return self.release();
}

// Sets up the existing object again, in place. An argument that is not a string raises, but a text
// that cannot be used prints a message and returns False, so a script has to look at the result.
PyObject* crsInit(PyObject* self, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text))
        return nullptr;
    if (system(self).init(text))
        Py_RETURN_TRUE;
    PySys_FormatStdout("can't init coordinate system: neither an authority identifier nor WKT: %.200s\n",
                       text);
    Py_RETURN_FALSE;
}

// The one argument of project, unproject and localframe: a Vector of 3 components.
bool pointArgument(PyObject* args, vector3d& point) {
    // Only a Vector is taken, where toVector3 would also accept a list: project([1, 2, 3]) raises
    // TypeError.
    const std::vector<double>* v =
        PyTuple_GET_SIZE(args) == 1 ? asVector(PyTuple_GET_ITEM(args, 0)) : nullptr;
    if (!v || v->size() != 3) {
        PyErr_SetString(PyExc_TypeError, "expected a 3 component Vector as an argument");
        return false;
    }
    point = vector3d((*v)[0], (*v)[1], (*v)[2]);
    return true;
}

// The direction is a template parameter so that each one is a separate function, which
// guardedMethod can take as its own template argument.
template <bool Forward>
PyObject* crsProject(PyObject* self, PyObject* args) {
    vector3d point;
    if (!pointArgument(args, point))
        return nullptr;
    const vector3d result = Forward ? system(self).project(point) : system(self).unproject(point);
    return newVector3(result.x, result.y, result.z);
}

PyObject* crsLocalFrame(PyObject* self, PyObject* args) {
    vector3d point;
    if (!pointArgument(args, point))
        return nullptr;
    const matrix4d frame = system(self).localFrame(point);
    return newMatrix4Object(frame.m);
}

// The interpreter reads entries up to the null name, so new methods go before it.
PyMethodDef crsMethods[] = {
    {"init", guardedMethod<&crsInit>(), METH_VARARGS,
     "init(crs)\n\nInitialize projection based on specified WKT definition or authority identifier.\n\n"
     ":arg crs: WKT definition of coordinate system or authority identifier.\n:type crs: string\n"
     ":return: Success of operation.\n:rtype: boolean\n"},
    {"project", guardedMethod<&crsProject<true>>(), METH_VARARGS,
     "project(point)\n\nProjects point from geocentric coordinates to projected geographic coordinate "
     "system.\n\n"
     ":arg point: 3D point in geocentric coordinates.\n:type point: :class:`Vector`\n"
     ":return: 3D point in projected coordinates.\n:rtype: :class:`Vector`\n"},
    {"unproject", guardedMethod<&crsProject<false>>(), METH_VARARGS,
     "unproject(point)\n\nUnprojects point from projected coordinates to geocentric coordinates.\n\n"
     ":arg point: 3D point in projected coordinate system.\n:type point: :class:`Vector`\n"
     ":return: 3D point in geocentric coordinates.\n:rtype: :class:`Vector`\n"},
    {"localframe", guardedMethod<&crsLocalFrame>(), METH_VARARGS,
     "localframe(point)\n\nReturns 4x4 transformation matrix to LSE coordinates at the given point.\n\n"
     ":arg point: Coordinates of the origin in the geocentric coordinates.\n:type point: :class:`Vector`\n"
     ":return: Transformation from geocentric coordinates to local coordinates.\n:rtype: :class:`Matrix`\n"},
    {nullptr, nullptr, 0, nullptr},
};

// An empty authority or WKT reads as None in scripts, not as an empty str. Other text is decoded
// as UTF-8.
PyObject* textOrNone(const std::string& text) {
    if (text.empty())
        Py_RETURN_NONE;
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* getAuthority(PyObject* self, void*) {
    return textOrNone(system(self).authority());
}

PyObject* getWkt(PyObject* self, void*) {
    return textOrNone(system(self).toWkt());
}

// Neither attribute has a setter, so assigning to one raises AttributeError; scripts change the
// system through init.
PyGetSetDef crsAttributes[] = {
    {"authority", guardedGetter<&getAuthority>(), nullptr,
     "Authority identifier of the coordinate system.\n\n:type: string", nullptr},
    {"wkt", guardedGetter<&getWkt>(), nullptr,
     "WKT string identifier of the coordinate system.\n\n:type: string", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr char kCoordinateSystemDoc[] =
    "Coordinate reference system (local, geographic or projected).\n"
    "\n"
    ">>> import Lumakorde\n"
    ">>> chunk = Lumakorde.app.document.chunk\n"
    ">>> chunk.crs = Lumakorde.CoordinateSystem(\"EPSG::32641\")\n"
    ">>> chunk.loadReference(\"gcp.txt\", \"csv\")\n"
    ">>> chunk.updateTransform()\n";

// The deallocator must name the same record type that allocateWithRecord is given, or the wrong
// destructor would run.
ScriptTypeSpec describeCoordinateSystem() {
    return ScriptTypeSpec{"Lumakorde.CoordinateSystem",
                          kCoordinateSystemDoc,
                          true,
                          &deallocWithRecord<CoordinateSystem>,
                          &coordinateSystemNew,
                          crsMethods,
                          crsAttributes};
}

TypeCache coordinateSystemCache(&describeCoordinateSystem);

}  // namespace

PyTypeObject* coordinateSystemType() {
    return coordinateSystemCache.get();
}

CoordinateSystem* asCoordinateSystem(PyObject* object) {
    return isOfType(object, coordinateSystemType()) ? recordOf<CoordinateSystem>(object) : nullptr;
}

// Allocates directly, without coordinateSystemNew, so no definition text is parsed. Calling init
// on the new object later does not alter crs.
PyObject* newCoordinateSystemObject(const CoordinateSystem& crs) {
    PyTypeObject* type = coordinateSystemType();
    PyObject* object = type ? allocateWithRecord<CoordinateSystem>(type) : nullptr;
    if (object)
        system(object) = crs;
    return object;
}

}  // namespace scripting
