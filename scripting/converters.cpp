#include "scripting/converters.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "document/frame.h"
#include "document/records/camera.h"
#include "scripting/module_types.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"
#include "scripting/vector_type.h"

namespace scripting {
namespace {

constexpr char kNotSequence[] = "argument is not a sequence";

// The message of the value error the converters raised last. Compared by address only, never
// read: a value error is a converter's own refusal only while it carries this very message.
PyObject* ownValueRefusal = nullptr;

// Whether the pending error (a ValueError) is the converters' own refusal: its value is the
// message itself, or an instance made from it.
bool pendingIsOwnValueRefusal() {
    // With no refusal recorded the answer must be no at once: a pending ValueError without a value
    // would otherwise compare equal to the null pointer below.
    if (!ownValueRefusal)
        return false;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    // Fetching takes the exception out of the interpreter, so no return may come between here and
    // PyErr_Restore.
    PyErr_Fetch(&type, &value, &traceback);
    bool own = value == ownValueRefusal;
    if (!own && value && PyExceptionInstance_Check(value)) {
        PyObject* args = reinterpret_cast<PyBaseExceptionObject*>(value)->args;
        own = args && PyTuple_Check(args) && PyTuple_GET_SIZE(args) >= 1 &&
              PyTuple_GET_ITEM(args, 0) == ownValueRefusal;
    }
    PyErr_Restore(type, value, traceback);
    return own;
}

// Runs convert(element) over the elements of object's fast sequence, after out has room for
// them all; false from convert stops with its exception set. The count, or -1.
template <class Output, class Convert>
int forEachElement(PyObject* object, Output& out, Convert convert) {
    // A refusal left from an earlier call is no longer this one's.
    ownValueRefusal = nullptr;
    if (!object) {
        PyErr_SetString(PyExc_TypeError, kNotSequence);
        return -1;
    }
    // Lists and tuples come back as themselves; any other iterable is collected into a new list,
    // so a generator is used up by the call. The PyRef must outlive the loop, since items points
    // into this object.
    PyRef sequence(PySequence_Fast(object, kNotSequence));
    if (!sequence)
        return -1;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    if (count > INT_MAX) {
        refuse(PyExc_ValueError, "sequence is too long");
        return -1;
    }
    out.reserve(static_cast<std::size_t>(count));
    PyObject** items = PySequence_Fast_ITEMS(sequence.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!convert(items[i]))
            return -1;
    }
    return static_cast<int>(count);
}

// An element passes only if its type matches, it has a record and lock takes a non-null pointer
// from it. A plain mismatch leaves no exception pending, which replaceRefusal counts as a refusal,
// so the text is set then too.
template <class Binding, class Item>
int toItemList(PyObject* object, PyTypeObject* type, const char* refusal,
               std::shared_ptr<Item> (*lock)(const Binding&), std::vector<std::shared_ptr<Item>>& out) {
    out.clear();
    return forEachElement(object, out, [&](PyObject* element) {
        std::shared_ptr<Item> item;
        if (isOfType(element, type) && recordOf<Binding>(element))
            item = lock(*recordOf<Binding>(element));
        if (!item) {
            replaceRefusal(PyExc_ValueError, refusal);
            return false;
        }
        out.push_back(std::move(item));
        return true;
    });
}

// A camera removed from its frame lives on in its objects, but no operation on the document may
// take it as one of the frame's cameras.
std::shared_ptr<Camera> lockCamera(const CameraBinding& binding) {
    const std::shared_ptr<Camera>& camera = binding.camera;
    // The key finds a camera in the frame; the pointer comparison then proves it is this one and
    // not another with the same key.
    const std::shared_ptr<Frame> frame = camera ? camera->frame() : nullptr;
    return frame && frame->camera(camera->key()) == camera ? camera : nullptr;
}
std::shared_ptr<Chunk> lockChunk(const ChunkBinding& binding) {
    return binding.chunk;
}
std::shared_ptr<Frame> lockFrame(const ChunkBinding& binding) {
    return binding.frame;
}

template <int N>
int toVectorN(PyObject* object, double out[N], const char* refusal) {
    if (const std::vector<double>* vector = asVector(object)) {
        if (vector->size() != N) {
            PyErr_SetString(PyExc_TypeError, refusal);
            return -1;
        }
        for (int i = 0; i < N; ++i)
            out[i] = (*vector)[i];
        return N;
    }
    std::vector<double> values;
    if (toDoubleList(object, values) < 0)
        return -1;
    if (values.size() != N) {
        PyErr_SetString(PyExc_TypeError, refusal);
        return -1;
    }
    for (int i = 0; i < N; ++i)
        out[i] = values[i];
    return N;
}

}  // namespace

// The test for nothing pending comes first because PyErr_ExceptionMatches may be called only with
// an exception set. UnicodeError is a kind of ValueError but needs its own test, as the last line
// accepts only a ValueError that refuse recorded.
bool conversionRefused() {
    if (!PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_TypeError) ||
        PyErr_ExceptionMatches(PyExc_OverflowError) || PyErr_ExceptionMatches(PyExc_UnicodeError))
        return true;
    return PyErr_ExceptionMatches(PyExc_ValueError) && pendingIsOwnValueRefusal();
}

void refuse(PyObject* type, const char* text) {
    PyErr_SetString(type, text);
    if (type != PyExc_ValueError)
        return;
    // Fetching and restoring at once yields the address of the stored value. PyErr_Restore takes
    // the reference back, so ownValueRefusal owns none.
    PyObject *pendingType = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&pendingType, &value, &traceback);
    ownValueRefusal = value;
    PyErr_Restore(pendingType, value, traceback);
}

void replaceRefusal(PyObject* type, const char* text) {
    if (!conversionRefused())
        return;
    PyErr_Clear();
    refuse(type, text);
}

// An "O&" converter returns 1 for success and 0 for failure, unlike the -1 used elsewhere here.
// PyNumber_Index takes True as 1 but refuses 3.0. On failure arg.value keeps its default.
int takeInt(PyObject* object, void* intArg) {
    IntArg& arg = *static_cast<IntArg*>(intArg);
    PyRef number(PyNumber_Index(object));
    if (!number)
        return 0;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
    if (value == -1 && PyErr_Occurred())
        return 0;
    // Past 64 bits the call returns -1 with overflow set and no exception, so without the overflow
    // test 2**64 would pass as -1 wherever low allows it. With name "count", low -1, lowMeaning
    // "all" and high 10 the text reads "count out of range: -1 (all) to 10". It bypasses refuse,
    // so replaceRefusal leaves it in place.
    if (overflow != 0 || value < arg.low || value > arg.high) {
        PyErr_Format(PyExc_ValueError, "%s out of range: %d%s%s%s to %d", arg.name, arg.low,
                     arg.lowMeaning ? " (" : "", arg.lowMeaning ? arg.lowMeaning : "",
                     arg.lowMeaning ? ")" : "", arg.high);
        return 0;
    }
    arg.value = static_cast<int>(value);
    return 1;
}

// PyNumber_Index refuses None, strings and floats, which a plain truth test would accept. Testing
// the truth of the integer, without converting it to a C type, lets 2**100 count as true.
int takeFlag(PyObject* object, void* flag) {
    PyRef number(PyNumber_Index(object));
    if (!number)
        return 0;
    const int truth = PyObject_IsTrue(number.get());
    if (truth < 0)
        return 0;
    *static_cast<bool*>(flag) = truth != 0;
    return 1;
}

int toDoubleList(PyObject* object, std::vector<double>& out) {
    out.clear();
    return forEachElement(object, out, [&](PyObject* element) {
        const double value = PyFloat_AsDouble(element);
        // -1.0 is both a valid element and the error mark; only a pending exception tells them
        // apart.
        if (value == -1.0 && PyErr_Occurred()) {
            replaceRefusal(PyExc_ValueError, "sequence element is not a number");
            return false;
        }
        out.push_back(value);
        return true;
    });
}

int toIntList(PyObject* object, std::vector<int32_t>& out) {
    out.clear();
    return forEachElement(object, out, [&](PyObject* element) {
        // long is 64 bits here: the 32-bit range is checked after the conversion.
        const long value = PyLong_AsLong(element);
        // 2147483648 fits a long and leaves no exception, so the range test catches it; 2**70
        // raises OverflowError instead. Both end with the same text.
        if ((value == -1 && PyErr_Occurred()) || value < INT32_MIN || value > INT32_MAX) {
            replaceRefusal(PyExc_ValueError, "sequence element is not a number");
            return false;
        }
        out.push_back(static_cast<int32_t>(value));
        return true;
    });
}

// Two refusals chain here. For [[1, 2], ["a"]] the inner call turns the TypeError for "a" into a
// ValueError recorded by refuse, and this level replaces that with its own text; out then holds
// just [1, 2].
int toDoubleListList(PyObject* object, std::vector<std::vector<double>>& out) {
    out.clear();
    return forEachElement(object, out, [&](PyObject* element) {
        std::vector<double> inner;
        if (toDoubleList(element, inner) < 0) {
            replaceRefusal(PyExc_ValueError, "sequence element is not a sequence");
            return false;
        }
        out.push_back(std::move(inner));
        return true;
    });
}

int toVector3(PyObject* object, double out[3]) {
    return toVectorN<3>(object, out, "expected 3 component vector");
}

int toVector2(PyObject* object, double out[2]) {
    return toVectorN<2>(object, out, "expected 2 component vector");
}

namespace {

// A failed conversion keeps its own exception. When the finiteness check fails, values already
// holds the refused numbers, so only the result tells whether they may be used.
int finiteVector(int converted, const double* values, const char* name, Stored stored) {
    if (converted < 0)
        return -1;
    const bool finite = stored == Stored::Floats ? finiteFloats(name, values, converted)
                                                 : finiteNumbers(name, values, converted);
    return finite ? converted : -1;
}

}  // namespace

int toFiniteVector3(PyObject* object, double out[3], const char* name, Stored stored) {
    return finiteVector(toVector3(object, out), out, name, stored);
}

int toFiniteVector2(PyObject* object, double out[2], const char* name, Stored stored) {
    return finiteVector(toVector2(object, out), out, name, stored);
}

// The result counts bytes, not characters: "é" gives 2. A lone surrogate cannot be encoded and
// ends in a UnicodeError.
int toStdString(PyObject* object, std::string& out) {
    out.clear();
    ownValueRefusal = nullptr;
    if (!object) {
        PyErr_SetString(PyExc_TypeError, "expected a string");
        return -1;
    }
    PyRef bytes(PyUnicode_AsUTF8String(object));
    if (!bytes)
        return -1;
    const Py_ssize_t size = PyBytes_GET_SIZE(bytes.get());
    if (size > INT_MAX) {
        refuse(PyExc_ValueError, "string is too long");
        return -1;
    }
    // The explicit size keeps a null character inside the text from cutting it short; toStoredText
    // depends on this to find and refuse one.
    out.assign(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(size));
    return static_cast<int>(size);
}

int toStoredText(PyObject* object, std::string& out, const char* name, const char* refusal) {
    if (!object || !PyUnicode_Check(object) || toStdString(object, out) < 0) {
        replaceRefusal(PyExc_TypeError, refusal);
        return -1;
    }
    for (const char c : out) {
        // As unsigned values the bytes of multi-byte UTF-8 characters are 0x80 or more and pass;
        // as signed chars they would be negative and fall below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            char code[8];
            std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(byte));
            PyErr_Format(PyExc_ValueError,
                         "%s holds the control character U+%s, which a project file cannot keep", name, code);
            return -1;
        }
    }
    return static_cast<int>(out.size());
}

int toStringList(PyObject* object, std::vector<std::string>& out) {
    out.clear();
    return forEachElement(object, out, [&](PyObject* element) {
        std::string text;
        if (toStdString(element, text) < 0) {
            replaceRefusal(PyExc_ValueError, "sequence element is not a string");
            return false;
        }
        out.push_back(std::move(text));
        return true;
    });
}

bool finiteNumbers(const char* name, const double* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) {
            PyErr_Format(PyExc_ValueError, "%s must be a finite number", name);
            return false;
        }
    return true;
}

// The cast decides: 1e39 passes finiteNumbers as a double but is refused here, since the largest
// float is about 3.4e38.
bool finiteFloats(const char* name, const double* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(static_cast<float>(values[i]))) {
            PyErr_Format(PyExc_ValueError, "%s must be a finite number within the float range", name);
            return false;
        }
    return true;
}

bool cameraNotRemoved(const Camera& camera) {
    const std::shared_ptr<Frame> frame = camera.frame();
    if (frame && frame->camera(camera.key()).get() == &camera)
        return true;
    // Set without refuse, so a later replaceRefusal cannot hide which camera was meant.
    PyErr_Format(PyExc_ValueError, "camera '%.200s' was removed from its chunk", camera.label().c_str());
    return false;
}

int toCameraRefList(PyObject* object, std::vector<std::shared_ptr<Camera>>& out) {
    out.clear();
    PyTypeObject* type = cameraType();
    return forEachElement(object, out, [&](PyObject* element) {
        const CameraBinding* binding = isOfType(element, type) ? recordOf<CameraBinding>(element) : nullptr;
        // Has to run before lockCamera, which turns a removed camera into null and would lead to
        // the text for a wrong type.
        if (binding && binding->camera && !cameraNotRemoved(*binding->camera))
            return false;
        std::shared_ptr<Camera> camera = binding ? lockCamera(*binding) : nullptr;
        if (!camera) {
            replaceRefusal(PyExc_ValueError, "sequence element is not a Camera object");
            return false;
        }
        out.push_back(std::move(camera));
        return true;
    });
}

// The shared references end with this call, so the pointers depend on the frames that hold the
// cameras. When count is -1, out still receives the cameras before the bad element.
int toCameraList(PyObject* object, std::vector<Camera*>& out) {
    out.clear();
    std::vector<std::shared_ptr<Camera>> cameras;
    const int count = toCameraRefList(object, cameras);
    for (const std::shared_ptr<Camera>& camera : cameras)
        out.push_back(camera.get());
    return count;
}

int toChunkList(PyObject* object, std::vector<std::shared_ptr<Chunk>>& out) {
    return toItemList(object, chunkType(), "sequence element is not a Chunk object", &lockChunk, out);
}

// Frames are read from the same script type as chunks; lockFrame picks the binding's frame, and an
// object whose frame is null is refused.
int toFrameList(PyObject* object, std::vector<std::shared_ptr<Frame>>& out) {
    return toItemList(object, chunkType(), "sequence element is not a Frame object", &lockFrame, out);
}

}  // namespace scripting
