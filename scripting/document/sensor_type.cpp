/*
 * Gives Python scripts read and write access to a camera sensor: its projection model, image size,
 * label, physical lengths, calibrations and fixed flag. Each attribute function takes the sensor
 * from the object's record, and setters convert and check the whole value before they change it.
 * Some setters call the sensor's own methods, while others write its fields and then mark the
 * chunk modified. One getter and setter pair can serve several attributes, told apart by a small
 * number carried in the closure pointer.
 */
#include "scripting/document/sensor_type.h"

#include <cstdint>
#include <functional>
#include <string>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/records/sensor.h"
#include "scripting/calibration_type.h"
#include "scripting/converters.h"
#include "scripting/document/item_guard.h"
#include "scripting/enum_type.h"
#include "scripting/module.h"
#include "scripting/script_object.h"
#include "scripting/vector_type.h"

namespace scripting {
namespace sensor_impl {

struct SensorBinding {
    std::shared_ptr<Sensor> sensor;
};

// The returned copy of the shared pointer holds the sensor for the length of the call, independent
// of the Python object.
std::shared_ptr<Sensor> sensorOf(PyObject* self) {
    return recordOf<SensorBinding>(self)->sensor;
}

// Fields stored directly announce nothing; the chunk is still marked, or an unpacked save, which
// writes modified chunks only, would lose the edit.
void markModified(const Sensor& sensor) {
    // A sensor may have no chunk; there is then nothing to mark.
    if (const std::shared_ptr<Chunk> chunk = sensor.chunk())
        chunk->setModified(true);
}

PyObject* text(const std::string& value) {
    return PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
}

PyObject* getKey(PyObject* self, void*) {
    return PyLong_FromLong(sensorOf(self)->key());
}

PyObject* getType(PyObject* self, void*) {
    const int32_t type = sensorOf(self)->type();
    PyObject* value = sensorTypeEnum().fromValue(type);
    // A stored number without an enum member raises ValueError, so reading the attribute can fail
    // even though the sensor itself is valid.
    if (!value)
        PyErr_Format(PyExc_ValueError, "unknown sensor type %d", static_cast<int>(type));
    return value;
}

int setType(PyObject* self, PyObject* value, void*) {
    // Deleting the attribute is refused as assigning None is.
    const int type = sensorTypeEnum().toValue(value ? value : Py_None);
    // The enum lookup reports failure as -1, so that number cannot serve as a sensor type.
    if (type == -1)
        return -1;
    sensorOf(self)->setType(type);
    return 0;
}

// Reads an integer into out and returns 0, or -1 on failure. A null value, which Python passes
// when an attribute is deleted, is refused like a value of the wrong type.
int toInteger(PyObject* value, long long& out, const char* refusal) {
    out = value ? PyLong_AsLongLong(value) : -1;
    // PyLong_AsLongLong returns -1 both for an error and for a real -1; only the pending exception
    // tells them apart.
    if (!value || (out == -1 && PyErr_Occurred())) {
        replaceRefusal(PyExc_TypeError, refusal);
        return -1;
    }
    return 0;
}

// closure: 0 width, 1 height.
PyObject* getSize(PyObject* self, void* closure) {
    const std::shared_ptr<Sensor> sensor = sensorOf(self);
    return PyLong_FromLongLong(closure ? sensor->height : sensor->width);
}

// A side in pixels: a negative one, or one past what 32 bits hold, names no photo size.
int setSize(PyObject* self, PyObject* value, void* closure) {
    IntArg size{closure ? "height" : "width", 0};
    if (!value || !takeInt(value, &size)) {
        replaceRefusal(PyExc_TypeError, "integer value expected");
        return -1;
    }
    const std::shared_ptr<Sensor> sensor = sensorOf(self);
    // The sensor takes both sides at once, so the side not being set is passed back unchanged.
    // Setting height to 3000 on a 4000 by 2000 sensor calls setResolution(4000, 3000).
    if (closure)
        sensor->setResolution(sensor->width, size.value);
    else
        sensor->setResolution(size.value, sensor->height);
    // The reader sizes the stored calibrations to the sensor: so does the setter, or the
    // calibration read before a save differs from the one read after it.
    if (sensor->userCalibrationSet)
        sensor->setUserCalibration(Calibration(sensor->userCalibration));
    // This has to follow setResolution, since the calibration is to take the new size. It passes a
    // temporary copy, so the argument does not alias the field being replaced.
    if (sensor->calibrationSet)
        sensor->setCalibration(Calibration(sensor->adjustedCalibration));
    markModified(*sensor);
    return 0;
}

PyObject* getLabel(PyObject* self, void*) {
    return text(sensorOf(self)->label());
}

int setLabel(PyObject* self, PyObject* value, void*) {
    std::string label;
    if (toStoredText(value, label, "label", "expected string value") < 0)
        return -1;
    sensorOf(self)->setLabel(label);
    return 0;
}

// Unlike pixel_width and pixel_height, which read None for zero, this returns the stored numbers
// as they are, zeros included.
PyObject* getPixelSize(PyObject* self, void*) {
    const std::shared_ptr<Sensor> sensor = sensorOf(self);
    return newVector2(sensor->pixelWidth, sensor->pixelHeight);
}

int setPixelSize(PyObject* self, PyObject* value, void*) {
    double size[2];
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "expected 2 component vector");
        return -1;
    }
    // Both components are converted into a local array first, so a bad second one cannot leave
    // only the width changed.
    if (toFiniteVector2(value, size, "pixel_size") < 0)
        return -1;
    const std::shared_ptr<Sensor> sensor = sensorOf(self);
    sensor->pixelWidth = size[0];
    sensor->pixelHeight = size[1];
    markModified(*sensor);
    return 0;
}

// closure: 0 pixel width, 1 pixel height, 2 focal length.
double& lengthField(Sensor& sensor, void* closure) {
    const auto which = reinterpret_cast<std::intptr_t>(closure);
    return which == 0 ? sensor.pixelWidth : (which == 1 ? sensor.pixelHeight : sensor.focalLength);
}

PyObject* getLength(PyObject* self, void* closure) {
    const double value = lengthField(*sensorOf(self), closure);
    // Zero stands for a length that is not set. Assigning None stores 0.0, and assigning 0.0 also
    // reads back as None.
    if (value == 0.0)
        Py_RETURN_NONE;
    return PyFloat_FromDouble(value);
}

int setLength(PyObject* self, PyObject* value, void* closure) {
    double length = 0.0;
    // Three cases: None keeps the 0.0 above, a value is converted, and null, meaning deletion, is
    // refused.
    if (value && value != Py_None) {
        length = PyFloat_AsDouble(value);
        // -1.0 is also a legitimate conversion result, so the pending exception decides.
        if (length == -1.0 && PyErr_Occurred()) {
            replaceRefusal(PyExc_TypeError, "expected float value");
            return -1;
        }
    } else if (!value) {
        PyErr_SetString(PyExc_TypeError, "expected float value");
        return -1;
    }
    // The order must match lengthField: closure 2 names focal_length here and selects focalLength
    // there. The closure is used as an index, so it must stay within 0 to 2.
    static const char* const names[] = {"pixel_width", "pixel_height", "focal_length"};
    if (!finiteNumbers(names[reinterpret_cast<std::intptr_t>(closure)], &length))
        return -1;
    const std::shared_ptr<Sensor> sensor = sensorOf(self);
    lengthField(*sensor, closure) = length;
    markModified(*sensor);
    return 0;
}

PyObject* getUserCalib(PyObject* self, void*) {
    const std::shared_ptr<Sensor> sensor = sensorOf(self);
    if (!sensor->userCalibrationSet)
        Py_RETURN_NONE;
    return newCalibrationObject(sensor->userCalibration);
}

// A copy of a Calibration value with the sensor's image size; false with TypeError otherwise.
bool calibrationFor(const Sensor& sensor, PyObject* value, Calibration& out) {
    // Deletion arrives as null and ends in the same TypeError as an object of another type.
    const Calibration* given = value ? asCalibration(value) : nullptr;
    if (!given) {
        PyErr_SetString(PyExc_TypeError, "expected Calibration object");
        return false;
    }
    out = *given;
    // Only the image size is replaced; the other calibration values are not rescaled. A
    // calibration made for 2000 by 1500 and assigned to a 4000 by 3000 sensor keeps its parameters
    // and gets the size 4000 by 3000. The script's own object is left alone, as out is a copy.
    out.width = static_cast<uint64_t>(sensor.width);
    out.height = static_cast<uint64_t>(sensor.height);
    return true;
}

// None clears the user calibration. Anything else must be a Calibration, and a refused value
// leaves the present one in place.
int setUserCalib(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Sensor> sensor = sensorOf(self);
    if (value == Py_None) {
        sensor->resetUserCalibration();
        return 0;
    }
    Calibration calibration;
    if (!calibrationFor(*sensor, value, calibration))
        return -1;
    sensor->setUserCalibration(calibration);
    return 0;
}

// No flag is checked here, so unlike user_calib this does not turn an unset calibration into None.
PyObject* getCalibration(PyObject* self, void*) {
    return newCalibrationObject(sensorOf(self)->calibration());
}

int setCalibration(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Sensor> sensor = sensorOf(self);
    if (value == Py_None) {
        sensor->resetCalibration();
        return 0;
    }
    Calibration calibration;
    if (!calibrationFor(*sensor, value, calibration))
        return -1;
    sensor->setCalibration(calibration);
    return 0;
}

PyObject* getFixed(PyObject* self, void*) {
    return PyBool_FromLong(sensorOf(self)->fixed);
}

// Takes an integer, which covers Python's bool as its subclass; any nonzero number, such as 2,
// sets the flag.
int setFixed(PyObject* self, PyObject* value, void*) {
    long long fixed = 0;
    if (toInteger(value, fixed, "boolean value expected") < 0)
        return -1;
    const std::shared_ptr<Sensor> sensor = sensorOf(self);
    sensor->fixed = fixed != 0;
    markModified(*sensor);
    return 0;
}

PyObject* sensorRepr(PyObject* self) {
    return text("<Sensor '" + sensorOf(self)->label() + "'>");
}

// Compares the sensors behind the objects, since newSensorObject makes a fresh wrapper on each
// call. Order follows memory addresses: it is consistent within a run but says nothing about keys
// or labels.
PyObject* sensorCompare(PyObject* a, PyObject* b, int op) {
    const std::shared_ptr<Sensor> left = asSensor(a);
    const std::shared_ptr<Sensor> right = asSensor(b);
    if (!left || !right)
        Py_RETURN_NOTIMPLEMENTED;
    // std::less gives a total order over pointers, which the built-in < does not promise for
    // unrelated objects.
    const std::less<const Sensor*> less;
    bool result = false;
    switch (op) {
        case Py_EQ:
            result = left == right;
            break;
        case Py_NE:
            result = left != right;
            break;
        case Py_LT:
            result = less(left.get(), right.get());
            break;
        case Py_LE:
            // The remaining orderings are built from less alone: a <= b is "not b < a", which also
            // holds when both are the same sensor.
            result = !less(right.get(), left.get());
            break;
        case Py_GT:
            result = less(right.get(), left.get());
            break;
        case Py_GE:
            result = !less(left.get(), right.get());
            break;
        default:
            Py_RETURN_NOTIMPLEMENTED;
    }
    return PyBool_FromLong(result);
}

// Packs a selector into the closure pointer; field(0) equals nullptr, so the width entry below
// selects 0 as well.
void* field(std::intptr_t which) {
    return reinterpret_cast<void*>(which);
}

// Selectors have meaning only for the function they are paired with: field(1) is the height for
// getSize but the pixel height for getLength.
PyGetSetDef sensorAttributes[] = {
    {"key", itemGetter<&getKey>(), nullptr, "Sensor identifier.\n\n:type: int", nullptr},
    {"type", itemGetter<&getType>(), itemSetter<&setType>(),
     "Sensor projection model.\n\n:type: :class:`Sensor.Type`", nullptr},
    {"width", itemGetter<&getSize>(), itemSetter<&setSize>(), "Image width.\n\n:type: int", nullptr},
    {"height", itemGetter<&getSize>(), itemSetter<&setSize>(), "Image height.\n\n:type: int", field(1)},
    {"label", itemGetter<&getLabel>(), itemSetter<&setLabel>(), "Sensor label.\n\n:type: string", nullptr},
    {"pixel_size", itemGetter<&getPixelSize>(), itemSetter<&setPixelSize>(),
     "Pixel size in mm.\n\n:type: :class:`Vector`", nullptr},
    {"pixel_width", itemGetter<&getLength>(), itemSetter<&setLength>(), "Pixel width in mm.\n\n:type: float",
     field(0)},
    {"pixel_height", itemGetter<&getLength>(), itemSetter<&setLength>(),
     "Pixel height in mm.\n\n:type: float", field(1)},
    {"focal_length", itemGetter<&getLength>(), itemSetter<&setLength>(),
     "Focal length in mm.\n\n:type: float", field(2)},
    {"user_calib", itemGetter<&getUserCalib>(), itemSetter<&setUserCalib>(),
     "Custom calibration used as initial calibration during photo alignment.\n\n:type: :class:`Calibration`",
     nullptr},
    {"calibration", itemGetter<&getCalibration>(), itemSetter<&setCalibration>(),
     "Adjusted calibration of the photo.\n\n:type: :class:`Calibration`", nullptr},
    {"fixed", itemGetter<&getFixed>(), itemSetter<&setFixed>(), "Fix calibration flag.\n\n:type: boolean",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Sensors define comparison without a hash, so hash() raises TypeError and they cannot be
// dictionary keys.
ScriptTypeSpec describeSensor() {
    return {"Lumakorde.Sensor",
            "Sensor instance",
            false,
            &deallocWithRecord<SensorBinding>,
            nullptr,
            nullptr,
            sensorAttributes,
            {{Py_tp_repr, itemGuarded<&sensorRepr>()},
             {Py_tp_richcompare, itemGuarded<&sensorCompare>()},
             {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)}}};
}

TypeCache sensorCache(&describeSensor);

}  // namespace sensor_impl

PyTypeObject* sensorType() {
    return sensor_impl::sensorCache.get();
}

// Null for an object of another type, without touching its memory as a SensorBinding;
// sensorCompare depends on this for foreign operands.
std::shared_ptr<Sensor> asSensor(PyObject* object) {
    return isOfType(object, sensorType()) ? sensor_impl::sensorOf(object) : nullptr;
}

PyObject* newSensorObject(const std::shared_ptr<Sensor>& sensor) {
    // Scripts cannot call the type, so the object is allocated directly.
    PyTypeObject* type = sensorType();
    PyObject* object = type ? allocateWithRecord<sensor_impl::SensorBinding>(type) : nullptr;
    if (object)
        recordOf<sensor_impl::SensorBinding>(object)->sensor = sensor;
    return object;
}

}  // namespace scripting
