/*
 * Gives scripts a Calibration type, a Python object that carries a native Calibration record and
 * passes attribute access, file input and output, and projection on to it. Arguments are converted
 * and checked before the record is touched, so a refused value or file leaves it as it was. Python
 * errors are raised for bad arguments, while a file that can't be read or written makes load or
 * save print its reason and return False. Native code uses the three functions at the end to get
 * the type, reach the record inside an object, or wrap a copy of a calibration.
 */
#include "scripting/calibration_type.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ios>
#include <iostream>
#include <string>

#include "camera/australis_file.h"
#include "camera/calcam_file.h"
#include "camera/calibcam_file.h"
#include "camera/calibration_convert.h"
#include "camera/photomodeler_file.h"
#include "document/images/image_files.h"
#include "foundation/utf8.h"
#include "project/calibration_xml.h"
#include "scripting/converters.h"
#include "scripting/enum_type.h"
#include "scripting/module.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"
#include "scripting/vector_type.h"

namespace scripting {
namespace {

// The reference points into the Python object, so it is valid only while that object lives. There
// is no type check here; self must already be a Calibration object.
Calibration& calibration(PyObject* self) {
    return *recordOf<Calibration>(self);
}

// Returns null so that a getter or method could return it directly; the setters here ignore the
// result and return -1 themselves.
PyObject* notANumber() {
    PyErr_SetString(PyExc_TypeError, "argument not a number");
    return nullptr;
}

// ---- attributes ----

PyObject* getType(PyObject* self, void*) {
    PyObject* value = sensorTypeEnum().fromValue(calibration(self).type);
    // A camera model without an enum value raises a ValueError with its number. An error already
    // set by fromValue is kept, as it says more about the cause.
    if (!value && !PyErr_Occurred())
        PyErr_Format(PyExc_ValueError, "camera model %d has no Sensor.Type value", calibration(self).type);
    return value;
}

int setType(PyObject* self, PyObject* value, void*) {
    const int type = sensorTypeEnum().toValue(value);
    // -1 alone doesn't prove a failure, since it could be a value of its own; only a pending
    // Python error makes it one.
    if (type == -1 && PyErr_Occurred())
        return -1;
    calibration(self).type = type;
    return 0;
}

// The closure is used as a flag: null, from closureOf(0), selects the width and anything else the
// height. Returning a reference lets getter and setter share the choice.
uint64_t& sideOf(Calibration& c, void* closure) {
    return closure ? c.height : c.width;
}

PyObject* getSide(PyObject* self, void* closure) {
    return PyLong_FromUnsignedLongLong(sideOf(calibration(self), closure));
}

int setSide(PyObject* self, PyObject* value, void* closure) {
    // A null value means the script is deleting the attribute. PyLong_AsSize_t reports failure as
    // the largest size_t, which is also a legal result, so the test below asks for a pending error
    // as well. Negative integers fail here with an overflow error.
    const std::size_t side = value ? PyLong_AsSize_t(value) : static_cast<std::size_t>(-1);
    if (!value || (side == static_cast<std::size_t>(-1) && PyErr_Occurred())) {
        // Only errors that conversionRefused recognises are replaced by the plain "argument not a
        // number"; others reach the script unchanged.
        if (!conversionRefused())
            return -1;
        PyErr_Clear();
        notANumber();
        return -1;
    }
    sideOf(calibration(self), closure) = side;
    return 0;
}

// The eleven doubles in the order of their closure values.
double Calibration::*const kCoefficients[] = {
    &Calibration::fx,   &Calibration::fy, &Calibration::cx, &Calibration::cy,
    &Calibration::skew, &Calibration::k1, &Calibration::k2, &Calibration::k3,
    &Calibration::k4,   &Calibration::p1, &Calibration::p2,
};
// Runs parallel to kCoefficients and to the indices in the attribute table. Index 9, for example,
// must be p1 in all three; a coefficient inserted in only one of them would make attributes read
// or name the wrong field.
const char* const kCoefficientNames[] = {"fx", "fy", "cx", "cy", "skew", "k1", "k2", "k3", "k4", "p1", "p2"};

// The closure isn't an address but the table index cast to a pointer. With index 5 the expression
// yields the record's k1.
double& coefficient(PyObject* self, void* closure) {
    return calibration(self).*kCoefficients[reinterpret_cast<std::intptr_t>(closure)];
}

PyObject* getCoefficient(PyObject* self, void* closure) {
    return PyFloat_FromDouble(coefficient(self, closure));
}

int setCoefficient(PyObject* self, PyObject* value, void* closure) {
    // PyFloat_AsDouble returns -1.0 on failure, yet -1.0 is also a valid coefficient, so only a
    // pending error tells them apart. The deletion case takes the same value but is caught by the
    // null test.
    const double number = value ? PyFloat_AsDouble(value) : -1.0;
    if (!value || (number == -1.0 && PyErr_Occurred())) {
        if (!conversionRefused())
            return -1;
        PyErr_Clear();
        notANumber();
        return -1;
    }
    // Checked before the store, so a number that is refused never reaches the record. The name is
    // passed along to identify the coefficient.
    if (!finiteNumbers(kCoefficientNames[reinterpret_cast<std::intptr_t>(closure)], &number))
        return -1;
    coefficient(self, closure) = number;
    return 0;
}

// Index 0 becomes a null pointer, which sideOf relies on to mean width and coefficient() reads as
// fx.
void* closureOf(std::intptr_t index) {
    return reinterpret_cast<void*>(index);
}

// The name and the index are given separately, so the macro can't notice a mismatch: the index
// alone decides which field is read and written.
#define LUMAK_COEFFICIENT(name, index, doc) \
    { name, guardedGetter<&getCoefficient>(), guardedSetter<&setCoefficient>(), doc, closureOf(index) }

// The table ends with an entry of nulls, by which Python finds its end; new attributes go before
// it.
PyGetSetDef calibrationAttributes[] = {
    {"type", guardedGetter<&getType>(), guardedSetter<&setType>(),
     "Camera model.\n\n:type: :class:`Sensor.Type`", nullptr},
    {"width", guardedGetter<&getSide>(), guardedSetter<&setSide>(), "Image width.\n\n:type: int",
     closureOf(0)},
    {"height", guardedGetter<&getSide>(), guardedSetter<&setSide>(), "Image height.\n\n:type: int",
     closureOf(1)},
    LUMAK_COEFFICIENT("fx", 0, "X focal length component.\n\n:type: float"),
    LUMAK_COEFFICIENT("fy", 1, "Y focal length component.\n\n:type: float"),
    LUMAK_COEFFICIENT("cx", 2, "Principal point X coordinate.\n\n:type: float"),
    LUMAK_COEFFICIENT("cy", 3, "Principal point Y coordinate.\n\n:type: float"),
    LUMAK_COEFFICIENT("skew", 4, "Skew coefficient.\n\n:type: float"),
    LUMAK_COEFFICIENT("k1", 5, "Radial distortion coefficient K1.\n\n:type: float"),
    LUMAK_COEFFICIENT("k2", 6, "Radial distortion coefficient K2.\n\n:type: float"),
    LUMAK_COEFFICIENT("k3", 7, "Radial distortion coefficient K3.\n\n:type: float"),
    LUMAK_COEFFICIENT("k4", 8, "Radial distortion coefficient K4.\n\n:type: float"),
    LUMAK_COEFFICIENT("p1", 9, "Tangential distortion coefficient P1.\n\n:type: float"),
    LUMAK_COEFFICIENT("p2", 10, "Tangential distortion coefficiant P2.\n\n:type: float"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef LUMAK_COEFFICIENT

// ---- files ----

// Reads an outside format's parameters and, when they parse, replaces the calibration with them.
// why receives the reader's reason (outsideFormatFault) when it refuses the file.
template <class Camera, bool (*Read)(std::istream&, Camera&), Calibration (*Convert)(const Camera&)>
bool loadOutside(const std::string& path, Calibration& target, std::string& why) {
    // A file that doesn't open returns false with why untouched, and calibrationLoad then works
    // out the reason itself.
    utf8::ifstream stream(path.c_str());
    Camera camera;
    if (!stream)
        return false;
    if (!Read(stream, camera)) {
        why = outsideFormatFault();
        return false;
    }
    // The only write to target, reached after a complete parse. The conversion replaces the whole
    // calibration, not just the fields the format knows.
    target = Convert(camera);
    return true;
}

// why receives the reader's reason for a calibration file it refuses, where it gives one.
bool loadFile(const std::string& path, const std::string& format, Calibration& target, std::string& why) {
    if (format == "xml") {
        utf8::ifstream stream(path.c_str(), std::ios_base::in | std::ios_base::binary);
        // The reader works directly on target, without the separate camera that loadOutside uses.
        // Callers should therefore pass a copy they can throw away, as calibrationLoad does.
        return stream && readCalibrationXml(stream, target, nullptr, &why);
    }
    if (format == "australis")
        return loadOutside<AustralisCamera, &readAustralis, &calibrationFromAustralis>(path, target, why);
    if (format == "photomodeler")
        return loadOutside<PhotoModelerCamera, &readPhotoModeler, &calibrationFromPhotoModeler>(path, target,
                                                                                                why);
    if (format == "calibcam")
        return loadOutside<CalibCamCamera, &readCalibCam, &calibrationFromCalibCam>(path, target, why);
    if (format == "calcam")
        return loadOutside<CalCamCamera, &readCalCam, &calibrationFromCalCam>(path, target, why);
    // An unknown format returns false without opening the file and leaves why empty. A format
    // added here also belongs in the list of known names in calibrationLoad, in saveFile and in
    // LUMAK_FORMATS.
    return false;
}

PyObject* calibrationLoad(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "format", nullptr};
    const char* path = nullptr;
    const char* format = "xml";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|s:load", const_cast<char**>(keywords), &path, &format))
        return nullptr;
    // Read aside: a file that is refused leaves the object as it was.
    Calibration read = calibration(self);
    std::string why;
    const bool loaded = loadFile(path, format, read, why);
    if (loaded)
        calibration(self) = read;
    // Loading and returning True are not the same: a file with another camera type still replaces
    // the calibration, but the call reports False and says it isn't a frame camera calibration.
    if (loaded && read.type == Calibration::Frame)
        Py_RETURN_TRUE;
    // Every False with its reason on the script's output.
    const bool known = std::string(format) == "xml" || std::string(format) == "australis" ||
                       std::string(format) == "photomodeler" || std::string(format) == "calibcam" ||
                       std::string(format) == "calcam";
    // The order of the tests matters, as the first that applies is printed. An unknown format
    // comes before the file test because no file was opened for it, and the reader's own reason is
    // used only once the file is known to exist.
    const std::string reason = !known                       ? std::string("unknown format ") + format
                               : !utf8::isRegularFile(path) ? std::string("the file cannot be opened")
                               : loaded                     ? std::string("not a frame camera calibration")
                               : !why.empty()               ? why
                                                            : std::string("the file holds no calibration");
    // The path is passed as an argument, never as the format string, so percent signs in it print
    // as they are. The precision cuts it at 1000 bytes.
    PySys_FormatStdout("can't load calibration: %s (%.1000s)\n", reason.c_str(), path);
    Py_RETURN_FALSE;
}

// Writes the file whole or not at all: through a temporary file beside it that replaces it only
// once every byte is on the disk. why says what failed: the system's reason for the write, or
// that the calibration does not convert to the format.
bool writeWhole(const std::string& path, const std::function<bool(std::ostream&)>& write, std::string& why) {
    // Cleared first, because successful calls leave errno alone: a value left by earlier work
    // would otherwise be reported as the reason for this failure.
    errno = 0;
    if (writeFileReplacing(path, write))
        return true;
    // The file writer's own refusal goes first, then the system's error. The general sentence
    // remains for failures that set neither, such as a format writer returning false.
    why = !writeReplacingFault().empty() ? std::string("not a regular file")
          : errno != 0                   ? std::string(std::strerror(errno))
                                         : std::string("the file can't be written");
    return false;
}

// Converts before anything touches the disk, so a refused conversion leaves no file.
template <class Camera, class Write>
bool saveOutside(const std::string& path, const std::optional<Camera>& camera, Write write,
                 std::string& why) {
    // The conversion has already run in the caller's argument list; an empty optional is its way
    // of saying that the format can't express this calibration.
    if (!camera) {
        why = "the calibration has no form in this format";
        return false;
    }
    // The stream state is tested as well as the writer's result, so output that failed partway
    // counts as a failure even if the writer returned true. The lambda captures by reference, so
    // it must run before this function returns.
    return writeWhole(
        path, [&](std::ostream& stream) { return write(*camera, stream) && stream.good(); }, why);
}

// The lengths are in millimetres. By the time saveFile gets them, calibrationSave has replaced
// zeros with defaults.
struct SaveOptions {
    std::string format;
    double focalLength;
    std::array<double, 2> pixelSize;
    std::string label;
};

bool saveFile(const std::string& path, const Calibration& c, const SaveOptions& options, std::string& why) {
    const std::string& format = options.format;
    if (format == "xml")
        return writeWhole(
            path, [&](std::ostream& stream) { return writeCalibrationXml(stream, c) && stream.good(); }, why);
    const std::string& label = options.label;
    // Each format takes only the options it needs: Australis and CalibCam the pixel size,
    // PhotoModeler and CalCam the focal length. The label goes to all of them but PhotoModeler.
    if (format == "australis")
        return saveOutside(
            path, calibrationToAustralis(c, options.pixelSize),
            [&](const AustralisCamera& camera, std::ostream& stream) {
                return writeAustralis(camera, stream, label);
            },
            why);
    if (format == "photomodeler")
        return saveOutside(
            path, calibrationToPhotoModeler(c, options.focalLength),
            [](const PhotoModelerCamera& camera, std::ostream& stream) {
                return writePhotoModeler(camera, stream);
            },
            why);
    if (format == "calibcam")
        return saveOutside(
            path, calibrationToCalibCam(c, options.pixelSize),
            [&](const CalibCamCamera& camera, std::ostream& stream) {
                return writeCalibCam(camera, stream, label);
            },
            why);
    if (format == "calcam") {
        const double f = options.focalLength;
        // CalCam needs the sensor size, found from the focal length in both units: pixels * mm /
        // pixels. With a width of 6000, fx of 5000 and f of 50 mm, the sensor is 6000 * 50 / 5000
        // = 60 mm wide; a height of 4000 with the same fy gives 40 mm.
        const std::array<double, 2> sensor = {static_cast<double>(c.width) * f / c.fx,
                                              static_cast<double>(c.height) * f / c.fy};
        return saveOutside(
            path, calibrationToCalCam(c, sensor),
            [&](const CalCamCamera& camera, std::ostream& stream) {
                return writeCalCam(camera, stream, label);
            },
            why);
    }
    why = "unknown format " + format;
    return false;
}

PyObject* calibrationSave(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "format", "focal_length", "pixel_size", "label", nullptr};
    const char* path = nullptr;
    const char* format = "xml";
    const char* label = "unknown";
    double focalLength = 0.0;
    PyObject* pixelSize = nullptr;
    // Everything after the path is optional, and a variable keeps its initial value when its
    // argument is left out. That is how a null pixelSize and a zero focalLength come to mean "not
    // given". The object in pixelSize is borrowed and isn't released here.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|sdOs:save", const_cast<char**>(keywords), &path,
                                     &format, &focalLength, &pixelSize, &label))
        return nullptr;
    const Calibration& c = calibration(self);
    // A focal length of zero, left out or passed as such, becomes 50 mm.
    SaveOptions options{format, focalLength == 0.0 ? 50.0 : focalLength, {0.0, 0.0}, label};
    if (pixelSize && toVector2(pixelSize, options.pixelSize.data()) < 0)
        return nullptr;
    // One zero component is enough to discard both, so a pixel size of (0.005, 0) is replaced as a
    // whole and not completed.
    if (options.pixelSize[0] == 0.0 || options.pixelSize[1] == 0.0) {
        // The pixel size at which the image diagonal is that of a 36 x 24 mm frame.
        const double w = static_cast<double>(c.width);
        const double h = static_cast<double>(c.height);
        // 1872 is 36 * 36 + 24 * 24, the squared diagonal in mm. For a 6000 x 4000 image the
        // squared diagonal is 52,000,000 pixels, and sqrt(1872 / 52,000,000) = 0.006 mm, the same
        // as 36 / 6000. Using the diagonal gives square pixels for images of other proportions
        // too.
        const double size = std::sqrt(1872.0 / (w * w + h * h));
        options.pixelSize = {size, size};
    }
    // Every False with its reason on the script's output, as a refused load.
    std::string why;
    if (saveFile(path, c, options, why))
        Py_RETURN_TRUE;
    PySys_FormatStdout("can't save calibration: %s (%.1000s)\n", why.c_str(), path);
    Py_RETURN_FALSE;
}

// ---- projection ----

PyObject* calibrationProject(PyObject* self, PyObject* args) {
    PyObject* argument = nullptr;
    if (!PyArg_ParseTuple(args, "O:project", &argument))
        return nullptr;
    double point[3];
    if (toVector3(argument, point) < 0)
        return nullptr;
    const Calibration& c = calibration(self);
    // A frame camera sees only points in front of it, so depth zero or less returns None instead
    // of dividing by it or giving a mirrored pixel. Other camera models skip this test and go
    // straight to the projection.
    if (c.type == Calibration::Frame && point[2] <= 0.0)
        Py_RETURN_NONE;
    const ImagePoint pixel = c.project(vector3d(point[0], point[1], point[2]));
    return newVector2(pixel.u, pixel.v);
}

PyObject* calibrationUnproject(PyObject* self, PyObject* args) {
    PyObject* argument = nullptr;
    if (!PyArg_ParseTuple(args, "O:unproject", &argument))
        return nullptr;
    // toVector2 sets the Python error when it refuses the argument, so returning null is enough
    // here and in the neighbouring methods.
    double pixel[2];
    if (toVector2(argument, pixel) < 0)
        return nullptr;
    // The direction is handed over as the camera model gives it; it isn't scaled to unit length
    // here.
    const vector3d direction = calibration(self).unproject(ImagePoint(pixel[0], pixel[1]));
    return newVector3(direction.x, direction.y, direction.z);
}

PyObject* calibrationError(PyObject* self, PyObject* args) {
    PyObject* pointArgument = nullptr;
    PyObject* projectionArgument = nullptr;
    if (!PyArg_ParseTuple(args, "OO:error", &pointArgument, &projectionArgument))
        return nullptr;
    double point[3];
    double projection[2];
    // The second conversion runs only if the first succeeded, so a single error is pending when
    // null is returned.
    if (toVector3(pointArgument, point) < 0 || toVector2(projectionArgument, projection) < 0)
        return nullptr;
    const ImagePoint difference = calibration(self).error(vector3d(point[0], point[1], point[2]),
                                                          ImagePoint(projection[0], projection[1]));
    return newVector2(difference.u, difference.v);
}

// String literals that stand side by side are joined by the compiler, so the docs of load and save
// share one format list. It is undefined again after the table.
#define LUMAK_FORMATS                                                                                \
    ":type format: string\n:arg format: Calibration format in ['xml', 'australis', 'photomodeler', " \
    "'calibcam', 'calcam'].\n"

// load and save take keywords, so their functions have a third parameter that PyCFunction lacks.
// The cast through void (*)() is the usual way to store them, and METH_KEYWORDS must stay with it,
// as it tells Python to call them with three arguments.
PyMethodDef calibrationMethods[] = {
    {"load", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Guard<&calibrationLoad>::call)),
     METH_VARARGS | METH_KEYWORDS,
     "load(path, format='xml')\n\nLoads calibration from file.\n\n:arg path: path to calibration file\n"
     ":type path: string\n" LUMAK_FORMATS ":return: success of operation\n:rtype: boolean\n"},
    {"save", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Guard<&calibrationSave>::call)),
     METH_VARARGS | METH_KEYWORDS,
     "save(path, format='xml', [focal_length], [pixel_size], [label])\n\nSaves calibration to file.\n\n"
     ":arg path: path to calibration file\n:type path: string\n" LUMAK_FORMATS
     ":arg focal_length: Focal length in mm used to convert normalized calibration coefficients to "
     "PhotoModeler "
     "and CalCam coefficients.\n:type focal_length: float\n"
     ":arg pixel_size: Pixel size in mm used to convert normalized calibration coefficients to Australis and "
     "CalibCam coefficients.\n:type pixel_size: :class:`Vector`\n"
     ":arg label: Calibration label used in Australis, CalibCam and CalCam formats.\n:type label: string\n"
     ":return: success of operation\n:rtype: boolean\n"},
    {"project", guardedMethod<&calibrationProject>(), METH_VARARGS,
     "project(point)\n\nReturns projected pixel coordinates of the point.\n\n"
     ":arg point: Coordinates of the point to be projected.\n:type point: :class:`Vector`\n"
     ":return: 2D projected point coordinates.\n:rtype: :class:`Vector`\n"},
    {"unproject", guardedMethod<&calibrationUnproject>(), METH_VARARGS,
     "unproject(point)\n\nReturns direction corresponding to the image point.\n\n"
     ":arg point: Pixel coordinates of the point.\n:type point: :class:`Vector`\n"
     ":return: 3D vector in the camera coordinate system.\n:rtype: :class:`Vector`\n"},
    {"error", guardedMethod<&calibrationError>(), METH_VARARGS,
     "error(point, proj)\n\nReturns projection error.\n\n"
     ":arg point: Coordinates of the point to be projected.\n:type point: :class:`Vector`\n"
     ":arg proj: Pixel coordinates of the point.\n:type proj: :class:`Vector`\n"
     ":return: 2D projection error.\n:rtype: :class:`Vector`\n"},
    {nullptr, nullptr, 0, nullptr},
};

#undef LUMAK_FORMATS

constexpr char kCalibrationDoc[] =
    "Calibration object contains camera calibration information including image size,\n"
    "focal length, principal point coordinates and distortion coefficients.\n";

// The deallocator and the constructor must name the same record type, since one destroys what the
// other created, and recordOf<Calibration> relies on it as well.
ScriptTypeSpec describeCalibration() {
    return ScriptTypeSpec{"Lumakorde.Calibration",
                          kCalibrationDoc,
                          true,
                          &deallocWithRecord<Calibration>,
                          &newWithRecord<Calibration>,
                          calibrationMethods,
                          calibrationAttributes};
}

TypeCache calibrationCache(&describeCalibration);

}  // namespace

// Can be null when the type couldn't be made, so callers test it before use, as
// newCalibrationObject does.
PyTypeObject* calibrationType() {
    return calibrationCache.get();
}

// Turns an object of another type into null instead of raising an error, which lets callers try it
// on arguments of several kinds. The pointer is borrowed from the object and lives no longer than
// it.
Calibration* asCalibration(PyObject* object) {
    return isOfType(object, calibrationType()) ? recordOf<Calibration>(object) : nullptr;
}

PyObject* newCalibrationObject(const Calibration& value) {
    PyTypeObject* type = calibrationType();
    if (!type)
        return nullptr;
    // Creates the object the way a script would, by calling the type without arguments, and then
    // overwrites its fresh record. PyRef drops the object if a later step returns early.
    PyRef object(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)));
    Calibration* record = asCalibration(object.get());
    if (!record)
        return nullptr;
    *record = value;
    // Gives the reference up to the caller, who must release it. The object holds its own copy, so
    // later changes by a script don't reach the calibration passed in.
    return object.release();
}

}  // namespace scripting
