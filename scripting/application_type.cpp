/*
 * Gives Python scripts access to the running program through the Application type: prompts, menu
 * entries, device settings and the current document. Entry points that need the window parse their
 * arguments first, then fetch the window's handler through handlerOrError and turn its answer into
 * a Python object. A null or -1 return tells Python that an exception is set, so each early exit
 * relies on the failing call having set one. The method and attribute tables wrap these functions
 * in guards, describeApplication joins the tables with the record functions, and applicationType
 * hands out the type from a cache.
 */
#include "scripting/application_type.h"

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "gui/shell/py_handler.h"
#include "scripting/console_types.h"
#include "scripting/converters.h"
#include "scripting/coordinate_system_type.h"
#include "scripting/document/document_type.h"
#include "scripting/module.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"
#include "scripting/viewpoint_type.h"
#include "tasks/opencl_devices.h"

namespace scripting {
namespace application_impl {

// A script's callable behind a menu item. The item shares the action, so it stays valid after the
// Application object that made it is gone; the callable is released with the last owner.
class PyActionInstance : public PyAction {
public:
    // The argument parser lends func without adding a reference, so the action needs one of its
    // own to outlive the addMenuItem call.
    explicit PyActionInstance(PyObject* callable) : callable_(PyRef::borrowed(callable)) {}
    ~PyActionInstance() override {
        // A menu item may outlive the interpreter; its reference then has nothing to go back to.
        if (!Py_IsInitialized()) {
            (void)callable_.release();
            // After release() callable_ is empty, so the member destructor that runs next does not
            // touch the dead interpreter.
            return;
        }
        // The last owner may be the menu, which can drop the action while its thread does not hold
        // the interpreter lock. Ensure also works if the thread already holds it.
        PyGILState_STATE state = PyGILState_Ensure();
        // Must happen between Ensure and Release. Left to the member destructor, the reference
        // would be given up after this body, when the lock may no longer be held.
        callable_ = PyRef();
        PyGILState_Release(state);
    }

    // An error the callable raises is printed to the console and cleared: left pending it would
    // fail the next, unrelated call into the interpreter.
    void call() override {
        // A menu item can still be clicked after the interpreter has shut down; the click then
        // does nothing.
        if (!Py_IsInitialized())
            return;
        PyGILState_STATE state = PyGILState_Ensure();
        PyRef result(PyObject_CallNoArgs(callable_.get()));
        if (!result)
            PyErr_Print();
        PyGILState_Release(state);
    }

private:
    PyRef callable_;
};

// The C++ state behind one Application object. Actions are only appended, so a callable stays
// referenced at least as long as this record, even if the menu lets go of its item earlier.
struct ApplicationRecord {
    std::vector<std::shared_ptr<PyAction>> actions;
};

// Gate for everything that touches the window. Null means that a Python error is set, so callers
// return at once without setting one; for the wrong thread that error has to come from
// onProgramThread.
std::shared_ptr<PyHandler> handlerOrError() {
    if (!onProgramThread())
        return nullptr;
    // Callers keep this shared pointer in a local variable, so the handler cannot be destroyed
    // under them while a dialog is open.
    std::shared_ptr<PyHandler> handler = pyHandler();
    if (!handler)
        PyErr_SetString(PyExc_RuntimeError, "application is not available");
    return handler;
}

// Passes the length, so text with embedded zero bytes is not cut short. The bytes must be valid
// UTF-8; otherwise the result is null with a UnicodeDecodeError. The caller owns the new string.
PyObject* text(const std::string& value) {
    return PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
}

// ---- prompts ----

PyObject* getInt(PyObject*, PyObject* args, PyObject* kwargs) {
    // The parser needs the list to end with null, in the same order as the format. The cast in the
    // call is there because the parameter is declared as char** in many Python versions, although
    // the names are not modified.
    static const char* keywords[] = {"label", "value", nullptr};
    const char* label = "";
    // Carries the default and the allowed range into takeInt, which the O& code calls with this
    // object's address. The range is that of a 32-bit int, so 2147483647 is the largest value
    // within it.
    IntArg value{"value", 0, INT32_MIN, INT32_MAX};
    // Everything after the bar is optional, and an omitted argument leaves its variable at the
    // default set above. The text after the colon is the function name that Python puts in its
    // error messages.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|sO&:getInt", const_cast<char**>(keywords), &label,
                                     &takeInt, &value))
        return nullptr;
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    return handler ? PyLong_FromLong(handler->getInt(label, value.value)) : nullptr;
}

PyObject* getFloat(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"label", "value", nullptr};
    const char* label = "";
    // Must be a double, since the d code writes one through the pointer. It also takes Python
    // integers, so value=3 arrives as 3.0.
    double value = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|sd:getFloat", const_cast<char**>(keywords), &label,
                                     &value))
        return nullptr;
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    return handler ? PyFloat_FromDouble(handler->getFloat(label, value)) : nullptr;
}

PyObject* getString(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"label", "value", nullptr};
    // The s code makes these point into the caller's Python strings. They stay valid for the
    // length of the call and must not be freed or kept.
    const char* label = "";
    const char* value = "";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ss:getString", const_cast<char**>(keywords), &label,
                                     &value))
        return nullptr;
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    return handler ? text(handler->getString(label, value)) : nullptr;
}

PyObject* getCoordinateSystem(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"label", "value", nullptr};
    const char* label = "";
    // Stays null when the argument is omitted. The O! code accepts only instances of the given
    // type, so passing None explicitly raises TypeError instead of selecting the default.
    PyObject* value = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|sO!:getCoordinateSystem", const_cast<char**>(keywords),
                                     &label, coordinateSystemType(), &value))
        return nullptr;
    // The system offered when the script names none: WGS 84 latitude and longitude.
    CoordinateSystem offered = CoordinateSystem::fromString("EPSG::4326");
    if (value) {
        // The parser has checked the type, but the lookup can still give null, and the result is
        // dereferenced below.
        const CoordinateSystem* given = asCoordinateSystem(value);
        if (!given) {
            PyErr_SetString(PyExc_TypeError, "expected CoordinateSystem object");
            return nullptr;
        }
        offered = *given;
    }
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    if (!handler)
        return nullptr;
    // An invalid system stands for a cancelled dialog and becomes None, so scripts can test the
    // result before using it.
    const CoordinateSystem chosen = handler->getCoordinateSystem(label, offered);
    if (!chosen.isValid())
        Py_RETURN_NONE;
    return newCoordinateSystemObject(chosen);
}

// The file and folder choosers share one form: an optional hint, a text back.
template <std::string (PyHandler::*Choose)(const std::string&)>
PyObject* chooseOne(PyObject*, PyObject* args) {
    // The handler method is a template argument, not a runtime one, so each chooser becomes a
    // plain function that fits in the method table.
    const char* hint = "";
    // No function name in the format, because the same code serves three methods.
    if (!PyArg_ParseTuple(args, "|s", &hint))
        return nullptr;
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    return handler ? text(((*handler).*Choose)(hint)) : nullptr;
}

// Stands apart from chooseOne because it returns a list. No selection gives an empty list, not
// None, so scripts can loop over the result directly.
PyObject* getOpenFileNames(PyObject*, PyObject* args) {
    const char* hint = "";
    if (!PyArg_ParseTuple(args, "|s:getOpenFileNames", &hint))
        return nullptr;
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    if (!handler)
        return nullptr;
    const std::vector<std::string> files = handler->getOpenFileNames(hint);
    PyRef list(PyList_New(0));
    if (!list)
        return nullptr;
    for (const std::string& file : files) {
        // PyList_Append takes its own reference, so item gives up this one at the end of each
        // round. On failure the early return also frees the partly filled list.
        PyRef item(text(file));
        if (!item || PyList_Append(list.get(), item.get()) < 0)
            return nullptr;
    }
    // Hands the reference to the caller; returning get() instead would leave Python with a list
    // already freed by the PyRef destructor.
    return list.release();
}

PyObject* messageBox(PyObject*, PyObject* args) {
    // The message is required: the format has no bar, so Python raises TypeError when it is
    // missing.
    const char* message = nullptr;
    if (!PyArg_ParseTuple(args, "s:messageBox", &message))
        return nullptr;
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    if (!handler)
        return nullptr;
    handler->messageBox(message);
    Py_RETURN_NONE;
}

// ---- application state ----

PyObject* update(PyObject*, PyObject*) {
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    if (!handler)
        return nullptr;
    handler->update();
    Py_RETURN_NONE;
}

PyObject* quit(PyObject*, PyObject*) {
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    if (!handler)
        return nullptr;
    handler->quit();
    Py_RETURN_NONE;
}

// Sets one key of a device dictionary; false with the error.
bool setKey(PyObject* dictionary, const char* key, PyObject* value) {
    // Takes ownership of value, which lets callers pass a freshly made object inline. A null value
    // means its creation failed with an error already set, and that is reported as false. The
    // dictionary adds its own reference.
    PyRef owned(value);
    return owned && PyDict_SetItemString(dictionary, key, owned.get()) == 0;
}

PyObject* enumOpenCLDevices(PyObject*, PyObject*) {
    // Does not go through handlerOrError, so the list can be read even when there is no window.
    OpenCLDevices devices;
    // A failed enumeration gives the script an empty list instead of an exception; clearing also
    // discards devices found before the failure.
    if (!devices.enumerate())
        devices.devices.clear();
    PyRef list(PyList_New(0));
    if (!list)
        return nullptr;
    for (const OpenCLDevice& device : devices.devices) {
        // The chain below stops at the first failure, so no further Python object is created while
        // an error is pending. Memory size goes through the long long conversion because 8 GiB is
        // 8589934592, which does not fit the 32-bit unsigned long of Windows.
        PyRef entry(PyDict_New());
        if (!entry || !setKey(entry.get(), "name", text(device.name)) ||
            !setKey(entry.get(), "vendor", text(device.vendor)) ||
            !setKey(entry.get(), "version", text(device.version)) ||
            !setKey(entry.get(), "compute_units", PyLong_FromUnsignedLong(device.compute_units)) ||
            !setKey(entry.get(), "mem_size", PyLong_FromUnsignedLongLong(device.mem_size)) ||
            !setKey(entry.get(), "clock", PyLong_FromUnsignedLong(device.clock)) ||
            PyList_Append(list.get(), entry.get()) < 0)
            return nullptr;
    }
    return list.release();
}

// ---- menus ----

PyObject* addMenuItem(PyObject* self, PyObject* args, PyObject* kwargs) {
    // In the format, label and func come before the bar and are required; shortcut is optional and
    // defaults to an empty string.
    static const char* keywords[] = {"label", "func", "shortcut", nullptr};
    const char* label = nullptr;
    PyObject* func = nullptr;
    const char* shortcut = "";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sO|s:addMenuItem", const_cast<char**>(keywords), &label,
                                     &func, &shortcut))
        return nullptr;
    // Checked while the script is still running, so the error points to the faulty call. Otherwise
    // it would only show up when the user clicks the item.
    if (!PyCallable_Check(func)) {
        PyErr_SetString(PyExc_TypeError, "func parameter must be callable");
        return nullptr;
    }
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    if (!handler)
        return nullptr;
    // Created only after the arguments and the handler have been checked, so a refused call leaves
    // neither a record entry nor a menu item behind.
    auto action = std::make_shared<PyActionInstance>(func);
    // The record and the menu share the action, and whichever lets go last releases the callable.
    recordOf<ApplicationRecord>(self)->actions.push_back(action);
    handler->addMenuItem(action, label, shortcut);
    Py_RETURN_NONE;
}

PyObject* addMenuSeparator(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"label", nullptr};
    const char* label = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s:addMenuSeparator", const_cast<char**>(keywords),
                                     &label))
        return nullptr;
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    if (!handler)
        return nullptr;
    handler->addMenuSeparator(label);
    Py_RETURN_NONE;
}

// Functions with keywords take three arguments, while PyCFunction is declared with two. The step
// through void (*)() avoids the compiler's warning about mismatched function types. Python calls
// the pointer correctly only if the table entry also carries METH_KEYWORDS, so use this helper and
// that flag together.
template <auto F>
PyCFunction keywordMethod() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Guard<F>::call));
}

// Python's method objects keep pointers into this table, so it must live as long as the type. A
// new entry goes before the null row that ends the table, with flags that match the function:
// METH_NOARGS for those that ignore their arguments, METH_VARARGS where a tuple is parsed.
PyMethodDef applicationMethods[] = {
    {"getInt", keywordMethod<&getInt>(), METH_VARARGS | METH_KEYWORDS,
     "getInt(label='', value=0)\n\nPrompt user for the integer value.\n\n"
     ":arg label: Optional text label for the dialog.\n:type label: string\n"
     ":arg value: Default value.\n:type value: int\n"
     ":return: Integer value entered by the user.\n:rtype: int\n"},
    {"getFloat", keywordMethod<&getFloat>(), METH_VARARGS | METH_KEYWORDS,
     "getFloat(label='', value=0)\n\nPrompt user for the floating point value.\n\n"
     ":arg label: Optional text label for the dialog.\n:type label: string\n"
     ":arg value: Default value.\n:type value: float\n"
     ":return: Floating point value entered by the user.\n:rtype: float\n"},
    {"getString", keywordMethod<&getString>(), METH_VARARGS | METH_KEYWORDS,
     "getString(label='', value='')\n\nPrompt user for the string value.\n\n"
     ":arg label: Optional text label for the dialog.\n:type label: string\n"
     ":arg value: Default value.\n:type value: string\n"
     ":return: String entered by the user.\n:rtype: string\n"},
    {"getCoordinateSystem", keywordMethod<&getCoordinateSystem>(), METH_VARARGS | METH_KEYWORDS,
     "getCoordinateSystem([label], [value])\n\nPrompt user for coordinate system.\n\n"
     ":arg label: Optional text label for the dialog.\n:type label: string\n"
     ":arg value: Default value.\n:type value: :class:`CoordinateSystem`\n"
     ":return: Selected coordinate system. If the dialog was cancelled, None is returned.\n"
     ":rtype: :class:`CoordinateSystem`\n"},
    {"getOpenFileName", guardedMethod<&chooseOne<&PyHandler::getOpenFileName>>(), METH_VARARGS,
     "getOpenFileName([hint])\n\nPrompt user for the existing file.\n\n"
     ":arg hint: Optional text label for the dialog.\n:type hint: string\n"
     ":return: Path to the file selected. If the input was cancelled, empty string is returned.\n"
     ":rtype: string\n"},
    {"getOpenFileNames", guardedMethod<&getOpenFileNames>(), METH_VARARGS,
     "getOpenFileNames([hint])\n\nPrompt user for one or more existing files.\n\n"
     ":arg hint: Optional text label for the dialog.\n:type hint: string\n"
     ":return: List of file paths selected by the user. If the input was cancelled, empty list is "
     "returned.\n:rtype: list\n"},
    {"getSaveFileName", guardedMethod<&chooseOne<&PyHandler::getSaveFileName>>(), METH_VARARGS,
     "getSaveFileName([hint])\n\nPrompt user for the file. The file does not have to exist.\n\n"
     ":arg hint: Optional text label for the dialog.\n:type hint: string\n"
     ":return: Path to the file selected. If the input was cancelled, empty string is returned.\n"
     ":rtype: string\n"},
    {"getExistingDirectory", guardedMethod<&chooseOne<&PyHandler::getExistingDirectory>>(), METH_VARARGS,
     "getExistingDirectory([hint])\n\nPrompt user for the existing folder.\n\n"
     ":arg hint: Optional text label for the dialog.\n:type hint: string\n"
     ":return: Path to the folder selected. If the input was cancelled, empty string is returned.\n"
     ":rtype: string\n"},
    {"messageBox", guardedMethod<&messageBox>(), METH_VARARGS,
     "messageBox(message)\n\nDisplay message box to the user.\n\n"
     ":arg message: Text message to be displayed.\n:type message: string\n"},
    {"update", guardedMethod<&update>(), METH_NOARGS,
     "update()\n\nUpdate user interface during long operations.\n"},
    {"quit", guardedMethod<&quit>(), METH_NOARGS, "quit()\n\nExit application.\n"},
    {"enumOpenCLDevices", guardedMethod<&enumOpenCLDevices>(), METH_NOARGS,
     "enumOpenCLDevices()\n\nEnumerate installed OpenCL devices.\n\n:return: A list of devices.\n"
     ":rtype: list\n"},
    {"addMenuItem", keywordMethod<&addMenuItem>(), METH_VARARGS | METH_KEYWORDS,
     "addMenuItem(label, func, [shortcut])\n\nCreate a new menu entry.\n\n"
     ":arg label: Menu item label.\n:type label: string\n"
     ":arg func: Function to be called.\n:type func: function\n"
     ":arg shortcut: Keyboard shortcut.\n:type shortcut: string\n"},
    {"addMenuSeparator", keywordMethod<&addMenuSeparator>(), METH_VARARGS | METH_KEYWORDS,
     "addMenuSeparator(label)\n\nAdd menu separator.\n\n:arg label: Menu label.\n:type label: string\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- attributes ----

PyObject* getDocument(PyObject*, void*) {
    // A new object on every read, bound to the window's current workspace.
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    if (!handler)
        return nullptr;
    // With no current workspace the attribute reads as None and raises nothing, so scripts have to
    // check before using the document.
    const std::shared_ptr<Workspace> document = handler->document();
    if (!document)
        Py_RETURN_NONE;
    return newDocumentObject(document);
}

PyObject* getVersion(PyObject*, void*) {
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    return handler ? text(handler->version()) : nullptr;
}

// Builds a new viewpoint on each read by calling the two types as a script would. The viewpoint
// gets a fresh Application object and not the one being read, so the menu actions recorded on the
// latter are not visible through it.
PyObject* getViewpoint(PyObject*, void*) {
    PyTypeObject* application = applicationType();
    PyTypeObject* viewpoint = viewpointType();
    if (!application || !viewpoint)
        return nullptr;
    // Dropped when this function returns; the viewpoint has to take its own reference if it keeps
    // the object.
    PyRef made(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(application)));
    if (!made)
        return nullptr;
    return PyObject_CallOneArg(reinterpret_cast<PyObject*>(viewpoint), made.get());
}

// Also makes a new object on each read, so two reads of the attribute need not be the same Python
// object.
PyObject* getConsole(PyObject*, void*) {
    PyTypeObject* type = consolePaneType();
    return type ? PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)) : nullptr;
}

// The interpreter's integer conversion; -1 with TypeError "integer value expected" otherwise.
int toInteger(PyObject* value, long& out) {
    // Python calls a setter with null when a script deletes the attribute, as in "del
    // app.gpu_mask"; that case is turned into an error here. A converted -1 is ambiguous, so
    // PyErr_Occurred decides: assigning -1 has no error pending and is accepted, while assigning a
    // string has one and is refused.
    out = value ? PyLong_AsLong(value) : -1;
    if (!value || (out == -1 && PyErr_Occurred())) {
        replaceRefusal(PyExc_TypeError, "integer value expected");
        return -1;
    }
    return 0;
}

PyObject* getGpuMask(PyObject*, void*) {
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    return handler ? PyLong_FromUnsignedLong(handler->gpuMask()) : nullptr;
}

int setGpuMask(PyObject*, PyObject* value, void*) {
    long mask = 0;
    // The value is converted before the handler is looked up, so a wrong type is reported as
    // TypeError even when no window exists.
    if (toInteger(value, mask) < 0)
        return -1;
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    if (!handler)
        return -1;
    // Bit n stands for device n, so 6, binary 110, selects devices 1 and 2. The cast keeps the low
    // 32 bits, which turns -1 into a mask with every bit set.
    handler->setGpuMask(static_cast<unsigned>(mask));
    return 0;
}

PyObject* getCoresInactive(PyObject*, void*) {
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    return handler ? PyLong_FromLong(handler->cpuCoresInactive()) : nullptr;
}

// Setters return 0 for success and -1 with an error set, unlike the getters, which return an
// object or null.
int setCoresInactive(PyObject*, PyObject* value, void*) {
    long count = 0;
    if (toInteger(value, count) < 0)
        return -1;
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    if (!handler)
        return -1;
    handler->setCpuCoresInactive(static_cast<int>(count));
    return 0;
}

// A null setter makes an attribute read-only, and Python raises AttributeError on assignment. As
// with the methods, the row of nulls ends the table and new entries go before it.
PyGetSetDef applicationAttributes[] = {
    {"document", guardedGetter<&getDocument>(), nullptr,
     "Main application document object.\n\n:type: :class:`Document`", nullptr},
    {"version", guardedGetter<&getVersion>(), nullptr, "Lumakorde version.\n\n:type: string", nullptr},
    {"viewpoint", guardedGetter<&getViewpoint>(), nullptr,
     "Viewpoint in the model view.\n\n:type: :class:`Viewpoint`", nullptr},
    {"console", guardedGetter<&getConsole>(), nullptr, "Console pane.\n\n:type: ConsolePane", nullptr},
    {"gpu_mask", guardedGetter<&getGpuMask>(), guardedSetter<&setGpuMask>(),
     "GPU device bit mask: 1 - use device, 0 - do not use (i.e. value 5 enables device number 0 and 2)."
     "\n\n:type: int",
     nullptr},
    {"cpu_cores_inactive", guardedGetter<&getCoresInactive>(), guardedSetter<&setCoresInactive>(),
     "Number of CPU cores to reserve for GPU tasks during processing. It is recommended to deactivate "
     "one CPU core for each GPU in use for optimal performance.\n\n:type: int",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Shown to scripts as the help text of the type. A string literal lives for the whole run, so the
// pointer can be passed around freely.
constexpr const char* kApplicationDoc =
    "Application class provides access to several global application attributes, such as\n"
    "document object loaded in the user interface, software version and OpenCL device\n"
    "configuration. It also contains a set of routines for prompting the user for input\n"
    "parameters (file selection, coordinate system selection and others).\n\n"
    "An instance of Application object can be accessed using Lumakorde.app attribute, so\n"
    "there is usually no need to create additional instances in the user code.\n\n"
    "The following example prompts the user to select a new coordinate system, applies it to\n"
    "the active chunk and saves the project under the user selected file name::\n\n"
    "  >>> import Lumakorde\n"
    "  >>> doc = Lumakorde.app.document\n"
    "  >>> crs = Lumakorde.app.getCoordinateSystem(\"Select Coordinate System\", doc.chunk.crs)\n"
    "  >>> doc.chunk.crs = crs\n"
    "  >>> path = Lumakorde.app.getSaveFileName(\"Save Project As\")\n"
    "  >>> try:\n"
    "  ...     doc.save(path)\n"
    "  ... except RuntimeError:\n"
    "  ...     Lumakorde.app.messageBox(\"Can't save project\")\n";

// The values are matched by position, so their order must follow the fields of ScriptTypeSpec. The
// functions that create and free an object must name the same record type as the recordOf call in
// addMenuItem, or that call would read the memory as the wrong type.
ScriptTypeSpec describeApplication() {
    return {"Lumakorde.Application",
            kApplicationDoc,
            true,
            &deallocWithRecord<ApplicationRecord>,
            &newWithRecord<ApplicationRecord>,
            applicationMethods,
            applicationAttributes};
}

// One cache for the whole program, so that all callers get the same type object; Python compares
// types by identity, and a second copy would fail instance checks against the first.
TypeCache applicationCache(&describeApplication);

}  // namespace application_impl

// Can return null, so callers check it before use, as getViewpoint does. The result is used there
// without being released, so treat it as a borrowed reference.
PyTypeObject* applicationType() {
    return application_impl::applicationCache.get();
}

}  // namespace scripting
