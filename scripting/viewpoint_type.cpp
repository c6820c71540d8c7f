#include "scripting/viewpoint_type.h"

#include <cmath>
#include <memory>

#include "document/tie_points/viewpoint.h"
#include "gui/shell/py_handler.h"
#include "scripting/application_type.h"
#include "scripting/converters.h"
#include "scripting/matrix_type.h"
#include "scripting/module.h"
#include "scripting/region_type.h"
#include "scripting/script_object.h"
#include "scripting/vector_type.h"

namespace scripting {
namespace viewpoint_impl {

// The host's current viewpoint; the defaults when there is no host or no model view.
Viewpoint current() {
    Viewpoint viewpoint;
    if (const std::shared_ptr<PyHandler> handler = pyHandler())
        handler->viewpoint(viewpoint);
    return viewpoint;
}

void apply(const Viewpoint& viewpoint) {
    if (const std::shared_ptr<PyHandler> handler = pyHandler())
        handler->setViewpoint(viewpoint);
}

PyObject* viewpointNew(PyTypeObject* type, PyObject* args, PyObject*) {
    PyObject* application = nullptr;
    if (!PyArg_ParseTuple(args, "O!:Viewpoint", applicationType(), &application))
        return nullptr;
    return allocateWithRecord<EmptyRecord>(type);
}

PyObject* getCoo(PyObject*, void*) {
    if (!onProgramThread())
        return nullptr;
    const Viewpoint viewpoint = current();
    return newVector3(viewpoint.coo.x, viewpoint.coo.y, viewpoint.coo.z);
}

int setCoo(PyObject*, PyObject* value, void*) {
    if (!onProgramThread())
        return -1;
    double values[3];
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "expected 3 component vector");
        return -1;
    }
    if (toFiniteVector3(value, values, "coo") < 0)
        return -1;
    Viewpoint viewpoint = current();
    viewpoint.coo = {values[0], values[1], values[2]};
    apply(viewpoint);
    return 0;
}

PyObject* getRot(PyObject*, void*) {
    if (!onProgramThread())
        return nullptr;
    return newMatrixObject(current().rot.data());
}

int setRot(PyObject*, PyObject* value, void*) {
    if (!onProgramThread())
        return -1;
    Viewpoint viewpoint = current();
    if (toRotation3x3(value, viewpoint.rot) < 0 || !finiteNumbers("rot", viewpoint.rot.data(), 9))
        return -1;
    apply(viewpoint);
    return 0;
}

// A float for mag and fov; -1 with ValueError "expected floating point value" otherwise.
int toFloat(PyObject* value, double& out) {
    out = value ? PyFloat_AsDouble(value) : -1.0;
    if (!value || (out == -1.0 && PyErr_Occurred())) {
        replaceRefusal(PyExc_ValueError, "expected floating point value");
        return -1;
    }
    return 0;
}

PyObject* getMag(PyObject*, void*) {
    if (!onProgramThread())
        return nullptr;
    return PyFloat_FromDouble(1.0 / current().mag);
}

// The view stores the inverse: 0 or a non-finite value would store an infinite or undefined one.
int setMag(PyObject*, PyObject* value, void*) {
    if (!onProgramThread())
        return -1;
    double mag = 0.0;
    if (toFloat(value, mag) < 0)
        return -1;
    if (mag == 0.0 || !std::isfinite(mag)) {
        PyErr_SetString(PyExc_ValueError, "expected floating point value");
        return -1;
    }
    Viewpoint viewpoint = current();
    viewpoint.mag = 1.0 / mag;
    apply(viewpoint);
    return 0;
}

PyObject* getFov(PyObject*, void*) {
    if (!onProgramThread())
        return nullptr;
    return PyFloat_FromDouble(current().fov);
}

int setFov(PyObject*, PyObject* value, void*) {
    if (!onProgramThread())
        return -1;
    double fov = 0.0;
    if (toFloat(value, fov) < 0)
        return -1;
    Viewpoint viewpoint = current();
    viewpoint.fov = fov;
    apply(viewpoint);
    return 0;
}

PyObject* getCenter(PyObject*, void*) {
    if (!onProgramThread())
        return nullptr;
    const Viewpoint viewpoint = current();
    const double halfAngle = viewpoint.fov == 0.0 ? 0.2617993877991494 : viewpoint.fov * 0.5 * M_PI / 180.0;
    const double distance = viewpoint.height * viewpoint.mag * 0.5 / std::tan(halfAngle);
    const matrix3d& rot = viewpoint.rot;
    return newVector3(viewpoint.coo.x + distance * rot(0, 2), viewpoint.coo.y + distance * rot(1, 2),
                      viewpoint.coo.z + distance * rot(2, 2));
}

PyObject* getWidth(PyObject*, void*) {
    if (!onProgramThread())
        return nullptr;
    return PyLong_FromLong(current().width);
}

PyObject* getHeight(PyObject*, void*) {
    if (!onProgramThread())
        return nullptr;
    return PyLong_FromLong(current().height);
}

PyGetSetDef viewpointAttributes[] = {
    {"coo", guardedGetter<&getCoo>(), guardedSetter<&setCoo>(), "Center of orbit.\n\n:type: :class:`Vector`",
     nullptr},
    {"rot", guardedGetter<&getRot>(), guardedSetter<&setRot>(),
     "Camera rotation matrix.\n\n:type: :class:`Matrix`", nullptr},
    {"mag", guardedGetter<&getMag>(), guardedSetter<&setMag>(),
     "Camera magnification defined by distance to the center of rotation.\n\n:type: float", nullptr},
    {"fov", guardedGetter<&getFov>(), guardedSetter<&setFov>(),
     "Camera vertical field of view in degrees.\n\n:type: float", nullptr},
    {"center", guardedGetter<&getCenter>(), nullptr, "Camera center.\n\n:type: :class:`Vector`", nullptr},
    {"width", guardedGetter<&getWidth>(), nullptr, "OpenGL window width.\n\n:type: int", nullptr},
    {"height", guardedGetter<&getHeight>(), nullptr, "OpenGL window height.\n\n:type: int", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ScriptTypeSpec describeViewpoint() {
    return {"Lumakorde.Viewpoint",
            "Viewpoint(app)\n\nRepresents viewpoint in the model view\n",
            true,
            &deallocWithRecord<EmptyRecord>,
            &Guard<&viewpointNew>::call,
            nullptr,
            viewpointAttributes};
}

TypeCache viewpointCache(&describeViewpoint);

}  // namespace viewpoint_impl

PyTypeObject* viewpointType() {
    return viewpoint_impl::viewpointCache.get();
}

}  // namespace scripting
