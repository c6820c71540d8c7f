/*
 * Gives scripts an image class whose record can hold a shared pixel buffer in one of three sample
 * types: 8-bit, 16-bit or float. A data type text is turned into a C++ type by withDataType, and a
 * stored buffer back into its type by withBuffer, so the typed work is written once as generic
 * lambdas. New pixels travel as a unique_ptr through imageOrNone or newImageObject into a fresh
 * record, which then shares ownership. Sizes that come from a script are checked before a buffer
 * is allocated. Failures take two forms: misuse raises a Python exception, while an unreadable
 * file or an impossible conversion gives None, for files with the reason printed.
 */
#include "scripting/image_type.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ios>
#include <new>
#include <string>

#include "camera/calibration.h"
#include "document/image_operations/image_resampling.h"
#include "document/image_operations/image_warp.h"
#include "document/images/image_files.h"
#include "foundation/imageio/channel_mapping.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/utf8.h"
#include "numerics/matrix.h"
#include "scripting/calibration_type.h"
#include "scripting/converters.h"
#include "scripting/matrix_type.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"

namespace scripting {

// Multiplies sample size, channels, width and height in 64 bits, stopping at the first overflow,
// and compares the product with kLargestImageBytes. For example 2 bytes x 3 channels x 4000 x 3000
// is 72,000,000 bytes. The test for negative channels must stay first, as the cast to unsigned
// would turn -1 into a huge number.
bool imageSizeFits(uint64_t width, uint64_t height, int channels, std::size_t sampleBytes) {
    uint64_t bytes = sampleBytes;
    const bool fits = channels >= 0 && !__builtin_mul_overflow(bytes, uint64_t(channels), &bytes) &&
                      !__builtin_mul_overflow(bytes, width, &bytes) &&
                      !__builtin_mul_overflow(bytes, height, &bytes) && bytes <= kLargestImageBytes;
    if (fits)
        return true;
    // The ValueError is set here, so a caller that gets false returns null at once and sets no
    // error of its own.
    PyErr_Format(PyExc_ValueError,
                 "image too large: %llu x %llu x %d samples of %zu bytes, at most %llu bytes",
                 static_cast<unsigned long long>(width), static_cast<unsigned long long>(height), channels,
                 sampleBytes, static_cast<unsigned long long>(kLargestImageBytes));
    return false;
}

namespace {

// An empty object that carries a type as an argument: a generic lambda gets it as `tag` and
// recovers the type with `typename decltype(tag)::type`.
template <class T>
struct SampleTag {
    using type = T;
};

// The general template has no body, so a sample type without a name below fails at build time
// instead of giving a wrong text. The names must match those withDataType accepts, since
// imageConvert feeds one into the other.
template <class T>
const char* dataTypeName();
template <>
const char* dataTypeName<unsigned char>() {
    return "U8";
}
template <>
const char* dataTypeName<unsigned short>() {
    return "U16";
}
template <>
const char* dataTypeName<float>() {
    return "F32";
}

// Calls f with the sample type a data type text names; false when it names none.
template <class F>
bool withDataType(const std::string& name, F&& f) {
    // The match is exact and sensitive to case: "u8" calls nothing and returns false, and the
    // caller chooses between an exception and None.
    if (name == "U8")
        f(SampleTag<unsigned char>{});
    else if (name == "U16")
        f(SampleTag<unsigned short>{});
    else if (name == "F32")
        f(SampleTag<float>{});
    else
        return false;
    return true;
}

// Gives 1 for U8, 2 for U16, 4 for F32, and 0 for an unknown name because the lambda then doesn't
// run. Callers use that 0 as a sign, so it must not become an error here.
std::size_t sampleSizeOf(const std::string& name) {
    std::size_t size = 0;
    withDataType(name, [&](auto tag) { size = sizeof(typename decltype(tag)::type); });
    return size;
}

// Meant for self in methods and slots, where Python has already matched the type. For an object of
// unknown type use asImage, which tests it first.
ImageRecord& record(PyObject* self) {
    return *recordOf<ImageRecord>(self);
}

// f applied to the set buffer, or onEmpty() when none is set.
template <class F, class E>
auto withBuffer(const ImageRecord& r, F&& f, E&& onEmpty) -> decltype(f(*r.bytes)) {
    // The first buffer set wins, in the order bytes, words, floats, so a record should hold one at
    // most. The return type is that of f on the 8-bit buffer; the results for the other types and
    // of onEmpty must convert to it, which is why many lambdas spell out `-> PyObject*`.
    if (r.bytes)
        return f(*r.bytes);
    if (r.words)
        return f(*r.words);
    if (r.floats)
        return f(*r.floats);
    return onEmpty();
}

// Makes the onEmpty argument of withBuffer from a plain value. The value is captured by copy, so
// the callable doesn't depend on the argument's lifetime.
template <class V>
auto constant(V value) {
    return [value] { return value; };
}

// A real function rather than a lambda, so that its address can serve as onEmpty wherever an image
// without a buffer answers None.
PyObject* noneResult() {
    Py_RETURN_NONE;
}

// Empty means that no buffer is set, not that there are no pixels: Image(0, 0, "RGB") has a buffer
// of size 0 x 0 with 3 channels and isn't empty in this sense.
bool isEmpty(const ImageRecord& r) {
    return !r.bytes && !r.words && !r.floats;
}

// This and the two overloads below fill their own slot and leave the others alone. The record must
// therefore be new; over an older buffer of another type, withBuffer could go on finding the old
// one.
void setBuffer(ImageRecord& r, std::shared_ptr<image<unsigned char>> buffer) {
    r.bytes = std::move(buffer);
}
void setBuffer(ImageRecord& r, std::shared_ptr<image<unsigned short>> buffer) {
    r.words = std::move(buffer);
}
void setBuffer(ImageRecord& r, std::shared_ptr<image<float>> buffer) {
    r.floats = std::move(buffer);
}

// Calls the type as a script would with no arguments, which makes imageNew return an object
// without a buffer. Null means that a Python error is set.
PyObject* newEmptyImage() {
    PyTypeObject* type = imageType();
    return type ? PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)) : nullptr;
}

// A new Image owning buffer; None for a null buffer.
template <class T>
PyObject* imageOrNone(std::unique_ptr<image<T>> buffer) {
    // Null is read as "no result", not as an error. A caller whose buffer is null because an
    // exception is pending must return null itself before coming here, since None returned with an
    // error set is a fault to the interpreter.
    if (!buffer)
        Py_RETURN_NONE;
    return newImageObject(std::shared_ptr<image<T>>(std::move(buffer)));
}

// A compact buffer with every sample 0; MemoryError for sizes that cannot be allocated.
template <class T>
std::unique_ptr<image<T>> zeroedBuffer(uint64_t width, uint64_t height, int32_t channels) {
    // The product below isn't checked for overflow here, so callers bound the size first: by
    // imageSizeFits, by the length of the data given, or by taking the size of an existing buffer.
    // The samples form one run without row padding, which lets the fill treat them as a flat
    // array.
    try {
        auto buffer = std::make_unique<image<T>>(width, height, channels);
        std::fill(buffer->data, buffer->data + width * height * static_cast<uint64_t>(channels), T(0));
        return buffer;
    } catch (const std::bad_alloc&) {
        // The C++ exception is turned into a Python one; callers test for null and return without
        // setting another error.
        PyErr_NoMemory();
        return nullptr;
    }
}

constexpr int kLargestSide = kLargestImageSide;

// The range starts at 0, not 1, because zero sides have a meaning: the constructor makes a buffer
// without pixels and resize returns an empty image.
IntArg sideArg(const char* name) {
    return {name, 0, 0, kLargestSide};
}

// The casts to unsigned need sides that aren't negative, which the range in sideArg provides.
bool sizeFits(int width, int height, int channels, std::size_t sampleBytes) {
    return imageSizeFits(uint64_t(width), uint64_t(height), channels, sampleBytes);
}

PyObject* imageNew(PyTypeObject* type, PyObject* args, PyObject*) {
    IntArg width = sideArg("width");
    IntArg height = sideArg("height");
    const char* channels = nullptr;
    const char* dataType = "U8";
    // With no arguments the parsing is skipped and `channels` stays null, which below means an
    // image without a buffer; newEmptyImage relies on this. Once one argument is given, width,
    // height and channels are all required.
    if (PyTuple_GET_SIZE(args) > 0 &&
        !PyArg_ParseTuple(args, "O&O&s|s", &takeInt, &width, &takeInt, &height, &channels, &dataType))
        return nullptr;
    // The PyRef owns the new object, so the error returns below free it; release() hands it to the
    // caller on success.
    PyRef self(allocateWithRecord<ImageRecord>(type));
    if (!self || !channels)
        return self.release();
    const ChannelLayout layout = parseChannelString(channels);
    // The count is the length of the text, so this refuses just an empty text. Letters without a
    // role are counted too: "XY" passes with 2 channels.
    if (layout.count == 0) {
        PyErr_SetString(PyExc_ValueError, "expected a channel string");
        return nullptr;
    }
    // An unknown data type has size 0 and skips this check, so that it is reported below as an
    // unsupported type and not as a size problem.
    if (sampleSizeOf(dataType) > 0 &&
        !sizeFits(width.value, height.value, layout.count, sampleSizeOf(dataType)))
        return nullptr;
    // Separates two failures: withDataType returns false for an unknown name, while a known name
    // with `made` still false means that the allocation failed and MemoryError is already set.
    bool made = false;
    if (!withDataType(dataType, [&](auto tag) {
            using T = typename decltype(tag)::type;
            std::unique_ptr<image<T>> buffer = zeroedBuffer<T>(
                static_cast<uint64_t>(width.value), static_cast<uint64_t>(height.value), layout.count);
            if (!buffer)
                return;
            buffer->setChannelLayout(layout);
            setBuffer(record(self.get()), std::shared_ptr<image<T>>(std::move(buffer)));
            made = true;
        })) {
        PyErr_SetString(PyExc_ValueError, "unsupported data type");
        return nullptr;
    }
    return made ? self.release() : nullptr;
}

// ---- methods ----

PyObject* imageCopy(PyObject* self, PyObject*) {
    return withBuffer(
        record(self),
        [](const auto& buffer) -> PyObject* {
            using T = std::remove_const_t<std::remove_reference_t<decltype(buffer.data[0])>>;
            // newImageObject shares the pointer it is given. Passing the record's own pointer
            // would leave two script objects writing to the same pixels, so a new buffer object is
            // made first.
            return newImageObject(std::make_shared<image<T>>(buffer));
        },
        &noneResult);
}

PyObject* imageSave(PyObject* self, PyObject* args) {
    const char* path = nullptr;
    if (!PyArg_ParseTuple(args, "s", &path))
        return nullptr;
    // Checked before anything touches the disk; the writer replaces the file only once complete.
    // Each False with its reason, as Image.open gives its None.
    if (imageFormatFromPath(path) == 0) {
        // At most 1000 bytes of the path are printed, here and in the two messages below.
        PySys_FormatStdout("can't save image: unknown image format (%.1000s)\n", path);
        Py_RETURN_FALSE;
    }
    if (isEmpty(record(self))) {
        PySys_FormatStdout("can't save image: the image is empty (%.1000s)\n", path);
        Py_RETURN_FALSE;
    }
    // The empty case has been answered above; constant(false) is there because withBuffer needs a
    // callable for it with a matching result type.
    const bool saved = withBuffer(
        record(self), [&](const auto& buffer) { return saveImage(path, buffer); }, constant(false));
    if (!saved)
        PySys_FormatStdout("can't save image: the file cannot be written (%.1000s)\n", path);
    return PyBool_FromLong(saved);
}

// Copies the values in their stored order, without transposing. The copy has no bound of its own
// and result.m holds 16 numbers, so the caller must first check that the matrix is 4x4, as
// imageWarp does.
matrix4d matrix4Of(const MatrixRecord& m) {
    matrix4d result;
    std::copy(m.values.begin(), m.values.end(), result.m);
    return result;
}

PyObject* imageWarp(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"calib0", "trans0", "calib1", "trans1", nullptr};
    PyObject* calib0 = nullptr;
    PyObject* trans0 = nullptr;
    PyObject* calib1 = nullptr;
    PyObject* trans1 = nullptr;
    // The format marks the four arguments as optional so that a missing one isn't refused by the
    // parser but by the checks below, with their own messages.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O!O!O!O!", const_cast<char**>(keywords),
                                     calibrationType(), &calib0, matrixType(), &trans0, calibrationType(),
                                     &calib1, matrixType(), &trans1))
        return nullptr;
    const MatrixRecord* source = asMatrix(trans0);
    const MatrixRecord* target = asMatrix(trans1);
    if (!source || !target || source->rows != 4 || source->columns != 4 || target->rows != 4 ||
        target->columns != 4) {
        PyErr_SetString(PyExc_TypeError, "expected 4x4 matrix");
        return nullptr;
    }
    if (!calib0 || !calib1) {
        PyErr_SetString(PyExc_TypeError, "expected Calibration object");
        return nullptr;
    }
    // The names ending in 0 are the source view and those ending in 1 the target view: Ts and Ks
    // describe where the pixels come from, Tt and Kt where they go.
    const matrix4d Ts = matrix4Of(*source);
    const matrix4d Tt = matrix4Of(*target);
    const Calibration Ks = *asCalibration(calib0);
    const Calibration Kt = *asCalibration(calib1);
    return withBuffer(
        record(self),
        [&](const auto& buffer) -> PyObject* {
            // The result takes the target calibration's size.
            if (!imageSizeFits(Kt.width, Kt.height, buffer.channels, sizeof(buffer.data[0])))
                return nullptr;
            // If the reprojection yields no buffer the script gets None, whereas a result too
            // large to allow has already raised ValueError above.
            return imageOrNone(reprojectImageParallel(&buffer, Ts, Tt, Ks, Kt));
        },
        &noneResult);
}

// Builds the rows (fx, skew, cx), (0, fy, cy), (0, 0, 1). The elements not written here count on a
// new matrix3d being zero. Calibration types outside the range below get the identity, so their
// fx, fy, cx and cy play no part in the matrix.
matrix3d cameraMatrixOf(const Calibration& c) {
    matrix3d K;
    K(0, 0) = K(1, 1) = K(2, 2) = 1.0;
    // The range test depends on the order of the enumerators: a type added between these two would
    // be given a camera matrix as well.
    if (c.type >= Calibration::Pinhole && c.type <= Calibration::EquisolidFisheye) {
        K(0, 0) = c.fx;
        K(0, 1) = c.skew;
        K(0, 2) = c.cx;
        K(1, 1) = c.fy;
        K(1, 2) = c.cy;
    }
    return K;
}

PyObject* imageUndistort(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"calib", "center_principal_point", "square_pixels", nullptr};
    PyObject* calib = nullptr;
    bool centerPrincipalPoint = true;
    bool squarePixels = true;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O!O&O&", const_cast<char**>(keywords), calibrationType(),
                                     &calib, &takeFlag, &centerPrincipalPoint, &takeFlag, &squarePixels))
        return nullptr;
    const ImageRecord& r = record(self);
    // An image without a buffer counts as 0 channels, so it ends in the TypeError below and not in
    // None, unlike in the other methods that make an image.
    const int32_t channels = withBuffer(
        r, [](const auto& buffer) { return buffer.channels; }, constant(0));
    if (channels != 3) {
        PyErr_SetString(PyExc_TypeError, "source image should contain 3 color channels");
        return nullptr;
    }
    if (!calib) {
        PyErr_SetString(PyExc_TypeError, "expected Calibration object");
        return nullptr;
    }
    const Calibration& c = *asCalibration(calib);
    const matrix3d K = cameraMatrixOf(c);
    // Starts as the camera matrix of the source; the two options then change parts of it. With
    // both off it stays equal to K, and for an invertible K the product T is the identity.
    matrix3d target = K;
    const uint64_t width = withBuffer(
        r, [](const auto& buffer) { return buffer.width; }, constant(uint64_t(0)));
    const uint64_t height = withBuffer(
        r, [](const auto& buffer) { return buffer.height; }, constant(uint64_t(0)));
    // Moves the principal point to half the image size: a 4000 x 3000 image gets (2000, 1500).
    if (centerPrincipalPoint) {
        target(0, 2) = static_cast<double>(width) / 2.0;
        target(1, 2) = static_cast<double>(height) / 2.0;
    }
    // Replaces both focal lengths by their mean and drops the skew: 1000 and 1010 both become
    // 1005.
    if (squarePixels) {
        target(0, 0) = target(1, 1) = (target(0, 0) + target(1, 1)) / 2.0;
        target(0, 1) = 0.0;
    }
    // A singular K leaves its inverse zero, which makes the whole target 0.
    matrix3d inverse;
    // The return value is ignored on purpose, as the inverse is usable either way in the sense
    // given above.
    tryInvertMatrix3x3(K, inverse);
    // T is target times the inverse of K, so it takes a pixel of the source camera to the target
    // camera. With focal lengths of 1000, a principal point of (1980, 1510) and a 4000 x 3000
    // image, centring makes T a shift by (20, -10). The sums need T to start at zero.
    matrix3d T;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                T(i, j) += target(i, k) * inverse(k, j);
    return withBuffer(
        r,
        [&](const auto& buffer) -> PyObject* {
            using T_ = std::remove_const_t<std::remove_reference_t<decltype(buffer.data[0])>>;
            // The result has the size of the source image, not the one in the calibration. It
            // starts at zero, so pixels the warp doesn't write stay black.
            std::unique_ptr<image<T_>> result = zeroedBuffer<T_>(width, height, 3);
            if (!result)
                return nullptr;
            result->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
            if (!warpImage(&buffer, result.get(), T, c))
                Py_RETURN_NONE;
            return imageOrNone(std::move(result));
        },
        &noneResult);
}

PyObject* imageResize(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"width", "height", nullptr};
    IntArg widthArg = sideArg("width");
    IntArg heightArg = sideArg("height");
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&O&", const_cast<char**>(keywords), &takeInt, &widthArg,
                                     &takeInt, &heightArg))
        return nullptr;
    const int width = widthArg.value, height = heightArg.value;
    const ImageRecord& r = record(self);
    // The order of the two tests decides the answer: an image without a buffer gives None whatever
    // the sides are, while a zero side on an image with a buffer gives an empty Image object.
    if (isEmpty(r))
        Py_RETURN_NONE;
    if (width == 0 || height == 0)
        return newEmptyImage();
    return withBuffer(
        r,
        [&](const auto& buffer) -> PyObject* {
            using T = std::remove_const_t<std::remove_reference_t<decltype(buffer.data[0])>>;
            if (!sizeFits(width, height, buffer.channels, sizeof(T)))
                return nullptr;
            auto result = resizeImage(&buffer, static_cast<uint64_t>(width), static_cast<uint64_t>(height));
            // Copies the channel roles from the source, so that `channels` reads the same on the
            // resized image.
            if (result)
                result->setChannelLayout(buffer.channelLayout());
            return imageOrNone(std::move(result));
        },
        &noneResult);
}

PyObject* imageConvert(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"channels", "datatype", nullptr};
    const char* channels = nullptr;
    const char* dataType = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|s", const_cast<char**>(keywords), &channels, &dataType))
        return nullptr;
    const ImageRecord& r = record(self);
    // Without a datatype the image keeps its present sample type, found through its buffer. An
    // image without a buffer has no type to name, so the call ends in None.
    const std::string target =
        dataType ? dataType
                 : withBuffer(
                       r,
                       [](const auto& buffer) -> std::string {
                           using S = std::remove_const_t<std::remove_reference_t<decltype(buffer.data[0])>>;
                           return dataTypeName<S>();
                       },
                       constant(std::string()));
    const ChannelLayout layout = parseChannelString(channels);
    // An empty channel text gives None here, while the constructor raises ValueError for it.
    if (layout.count == 0)
        Py_RETURN_NONE;
    PyObject* result = nullptr;
    // Two dispatches are nested: the outer one fixes the target type D, the inner one the type of
    // the stored buffer. With three types on both sides this builds nine conversions.
    const bool known = withDataType(target, [&](auto tag) {
        using D = typename decltype(tag)::type;
        result = withBuffer(
            r,
            [&](const auto& buffer) -> PyObject* {
                // The conversion hands back a raw pointer, which the unique_ptr takes over at
                // once; a null one becomes None.
                return imageOrNone(std::unique_ptr<image<D>>(convertImageChannels<D>(&buffer, layout)));
            },
            &noneResult);
    });
    if (!known)
        Py_RETURN_NONE;
    return result;
}

// Why the file's frame gave no buffer, in words.
std::string unreadableReason(std::istream& stream, int layer, bool opened, const std::string& damage,
                             const ChannelLayout& layout) {
    // The reasons go from the most certain to the least: damage the reader reported, then a frame
    // that opened but gave no pixels, then what can be learned by probing the stream again.
    if (!damage.empty())
        return "damaged image (" + damage + ")";
    // The frame was reached, so the request is to blame: the channels if a layout was asked for,
    // otherwise the data type.
    if (opened)
        return layout.count > 0 ? "its channels cannot be converted to the ones asked for"
                                : "its samples cannot be read as the data type asked for";
    // The earlier read may have left the stream in a failed state, in which seekg does nothing, so
    // clear() has to come before the rewind. The same pair is repeated before the second probe.
    stream.clear();
    stream.seekg(0);
    if (imageFormatFromStream(stream) == ImageFormat::None)
        return "not an image";
    std::string unused;
    stream.clear();
    stream.seekg(0);
    // Tells a missing layer from a bad file: if layer 0 of the same file opens, the file is
    // readable and the layer asked for is the problem. The callback does nothing because the
    // pixels aren't wanted.
    if (layer != 0 && readImageFrame(
                          stream, ImageFormat::None, 0, [](ImageReader&) {}, unused))
        return "no layer " + std::to_string(layer);
    return "the image cannot be read";
}

// Presumes that loading has already failed and doesn't test for success: for a readable image and
// layer 0 it still answers "the image cannot be read".
std::string fileProblem(const std::string& path, int layer) {
    utf8::ifstream stream(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!stream)
        return "the file cannot be opened";
    return unreadableReason(stream, layer, false, std::string(), ChannelLayout());
}

// An unreadable file is no error to the script: it gets None, and its console the reason.
PyObject* noImage(const char* path, const std::string& reason) {
    // The whole message goes in through "%s", so a percent sign in the path or reason isn't taken
    // as a format code.
    PySys_FormatStdout("%s\n", ("can't load image: " + reason + " (" + path + ")").c_str());
    Py_RETURN_NONE;
}

PyObject* imageOpen(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "layer", "datatype", "channels", nullptr};
    const char* path = nullptr;
    IntArg layerArg{"layer", 0};
    const char* dataType = "U8";
    const char* channels = "";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|O&ss", const_cast<char**>(keywords), &path, &takeInt,
                                     &layerArg, &dataType, &channels))
        return nullptr;
    const int layer = layerArg.value;
    // Opened before the data type is looked at, so a file that can't be opened is reported first
    // when both are wrong.
    utf8::ifstream stream(path, std::ios_base::in | std::ios_base::binary);
    if (!stream)
        return noImage(path, "the file cannot be opened");
    // A layout of no channels keeps the file's own.
    const ChannelLayout layout = parseChannelString(channels);
    PyObject* result = nullptr;
    std::string reason;
    const bool known = withDataType(dataType, [&](auto tag) {
        using T = typename decltype(tag)::type;
        std::unique_ptr<image<T>> loaded;
        std::string damage, refusal;
        // Neither a format nor the path is passed on, so the file's extension plays no part in how
        // it is read.
        const bool opened = readImageFrame(
            stream, ImageFormat::None, layer,
            [&](ImageReader& reader) {
                // The reader is handed to this callback alone, so both the pixels and its refusal
                // text have to be taken out here. A later look at the reader isn't possible.
                loaded.reset(readImagePixels<T>(&reader, layout));
                refusal = reader.refusal;
            },
            damage);
        if (!loaded) {
            // A refusal stated by the reader is exact and wins over the reason worked out
            // afterwards. Either way the reason isn't empty, and the test below relies on that to
            // return None.
            reason = refusal.empty() ? unreadableReason(stream, layer, opened, damage, layout) : refusal;
            return;
        }
        result = imageOrNone(std::move(loaded));
    });
    // An unknown data type is printed and gives None here, where the constructor and fromstring
    // raise ValueError.
    if (!known)
        return noImage(path, std::string("unsupported data type ") + dataType);
    if (!reason.empty())
        return noImage(path, reason);
    // Null at this point means that creating the Python object failed and its error is set.
    return result;
}

PyObject* imageToString(PyObject* self, PyObject*) {
    return withBuffer(
        record(self),
        [](const auto& buffer) -> PyObject* {
            // The bytes of a row without padding: 4 pixels of 3 channels in U16 are 4 x 3 x 2 = 24
            // bytes, so a 4 x 2 image gives 48 bytes in all.
            const std::size_t rowBytes =
                buffer.width * static_cast<uint64_t>(buffer.channels) * sizeof(buffer.data[0]);
            // The bytes object is created without contents and filled in place, which saves a
            // second copy. This is allowed while no other code holds a reference to it.
            PyRef bytes(
                PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(rowBytes * buffer.height)));
            if (!bytes)
                return nullptr;
            char* out = PyBytes_AS_STRING(bytes.get());
            // Goes by row() rather than one large copy, so that a buffer whose rows are spaced
            // apart still comes out packed. The samples keep the machine's byte order.
            for (uint64_t y = 0; y < buffer.height; ++y)
                std::memcpy(out + y * rowBytes, buffer.row(y), rowBytes);
            return bytes.release();
        },
        &noneResult);
}

PyObject* imageFromString(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "width", "height", "channels", "datatype", nullptr};
    const char* data = nullptr;
    Py_ssize_t length = 0;
    // Any 32-bit side is taken here, so that a side past it is named; a negative one matches no
    // buffer below.
    IntArg widthArg{"width", 0, INT32_MIN, INT32_MAX};
    IntArg heightArg{"height", 0, INT32_MIN, INT32_MAX};
    const char* channels = nullptr;
    const char* dataType = "U8";
    // "s#" takes a str, as its UTF-8 bytes, or a bytes-like object, and gives the length in bytes,
    // so zero bytes inside the data don't cut it short.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s#O&O&s|s", const_cast<char**>(keywords), &data, &length,
                                     &takeInt, &widthArg, &takeInt, &heightArg, &channels, &dataType))
        return nullptr;
    const int width = widthArg.value;
    const int height = heightArg.value;
    const ChannelLayout layout = parseChannelString(channels);
    // Negative sides match no buffer; the product is checked so that no overflow can match one.
    uint64_t expected = sampleSizeOf(dataType);
    // The product must equal the length exactly: 4 x 2 pixels of "RGB" in U16 need 2 x 3 x 2 x 4 =
    // 48 bytes. The sign tests come before the casts, since a negative side cast to unsigned would
    // be huge.
    const bool fits = width >= 0 && height >= 0 &&
                      !__builtin_mul_overflow(expected, static_cast<uint64_t>(layout.count), &expected) &&
                      !__builtin_mul_overflow(expected, static_cast<uint64_t>(height), &expected) &&
                      !__builtin_mul_overflow(expected, static_cast<uint64_t>(width), &expected);
    if (!fits || expected != static_cast<uint64_t>(length)) {
        PyErr_SetString(PyExc_ValueError, "wrong buffer size");
        return nullptr;
    }
    PyObject* result = nullptr;
    const bool known = withDataType(dataType, [&](auto tag) {
        using T = typename decltype(tag)::type;
        std::unique_ptr<image<T>> buffer =
            zeroedBuffer<T>(static_cast<uint64_t>(width), static_cast<uint64_t>(height), layout.count);
        if (!buffer)
            return;
        buffer->setChannelLayout(layout);
        // One copy for the whole image is right because zeroedBuffer makes compact rows and the
        // check above has made the length equal to the buffer's size in bytes.
        std::memcpy(buffer->data, data, static_cast<std::size_t>(length));
        result = newImageObject(std::shared_ptr<image<T>>(std::move(buffer)));
    });
    // An unknown data type has sample size 0, so the expected length is 0 and data with contents
    // has already been refused for its size; this error appears when the data is empty.
    if (!known) {
        PyErr_SetString(PyExc_ValueError, "unsupported data type");
        return nullptr;
    }
    return result;
}

// Casts a function of three arguments to the two-argument type that the method table stores, by
// way of a plain function pointer. The entry must carry METH_KEYWORDS, which makes the interpreter
// call it with three arguments; without the flag the call wouldn't match the function.
template <auto F>
PyCFunction keywordMethod() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Guard<F>::call));
}

// `open` and `fromstring` are class methods, so their first argument is the class, which they
// ignore: the result is built through imageType(). The row of nulls ends the table and must stay
// last.
PyMethodDef imageMethods[] = {
    {"copy", guardedMethod<&imageCopy>(), METH_NOARGS,
     "copy()\n\nReturn a copy of the image.\n\n:return: copy of the image\n:rtype: :class:`Image`\n"},
    {"save", guardedMethod<&imageSave>(), METH_VARARGS,
     "save(path)\n\nSave image to the file.\n\n:arg path: path to the image file\n:type path: string\n"
     ":return: success of operation\n:rtype: boolean\n"},
    {"warp", keywordMethod<&imageWarp>(), METH_VARARGS | METH_KEYWORDS,
     "warp(calib0, trans0, calib1, trans1)\n\nWarp image by rotating virtual viewpoint.\n\n"
     ":arg calib0: initial calibration\n:type calib0: :class:`Calibration`\n"
     ":arg trans0: initial camera orientation as 4x4 matrix\n:type trans0: :class:`Matrix`\n"
     ":arg calib1: final calibration\n:type calib1: :class:`Calibration`\n"
     ":arg trans1: final camera orientation as 4x4 matrix\n:type trans1: :class:`Matrix`\n"
     ":return: warped image\n:rtype: :class:`Image`\n"},
    {"undistort", keywordMethod<&imageUndistort>(), METH_VARARGS | METH_KEYWORDS,
     "undistort(calib, center_principal_point = True, square_pixels = True)\n\n"
     "Undistort image using provided calibration.\n\n:arg calib: lens calibration\n"
     ":type calib: :class:`Calibration`\n:arg center_principal_point: moves principal point to the image "
     "center\n"
     ":type center_principal_point: boolean\n:arg square_pixels: create image with square pixels\n"
     ":type square_pixels: boolean\n:return: undistorted image\n:rtype: :class:`Image`\n"},
    {"resize", keywordMethod<&imageResize>(), METH_VARARGS | METH_KEYWORDS,
     "resize(width, height)\n\nResize image to specified dimensions.\n\n:arg width: new image width\n"
     ":type width: int\n:arg height: new image height\n:type height: int\n:return: resized image\n"
     ":rtype: :class:`Image`\n"},
    {"convert", keywordMethod<&imageConvert>(), METH_VARARGS | METH_KEYWORDS,
     "convert(channels, [datatype])\n\nConvert image to specified data type and channel layout.\n\n"
     ":arg channels: color channels to be loaded, e.g. 'RGB', 'RGBA', etc.\n:type channels: string\n"
     ":arg datatype: pixel data type in ['U8', 'U16', 'F32']\n:type datatype: string\n"
     ":return: converted image\n:rtype: :class:`Image`\n"},
    {"open", keywordMethod<&imageOpen>(), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "open(path, layer=0, datatype='U8', [channels])\n\nLoad image from file.\n\n:arg path: path to the "
     "image file\n"
     ":type path: string\n:arg layer: image layer in case of multipage file\n:type layer: int\n"
     ":arg datatype: pixel data type in ['U8', 'U16', 'F32']\n:type datatype: string\n"
     ":arg channels: color channels to be loaded, e.g. 'RGB', 'RGBA', etc.\n:type channels: string\n"
     ":return: loaded image\n:rtype: :class:`Image`\n"},
    {"tostring", guardedMethod<&imageToString>(), METH_NOARGS,
     "tostring()\n\nConvert image to byte array.\n\n:return: byte array\n:rtype: bytes\n"},
    {"fromstring", keywordMethod<&imageFromString>(), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "fromstring(data, width, height, channels, datatype='U8')\n\nCreate image from byte array.\n\n"
     ":arg data: raw image data\n:type data: string\n:arg width: image width\n:type width: int\n"
     ":arg height: image height\n:type height: int\n"
     ":arg channels: color channel layout, e.g. 'RGB', 'RGBA', etc.\n:type channels: string\n"
     ":arg datatype: pixel data type in ['U8', 'U16', 'F32']\n:type datatype: string\n"
     ":return: image\n:rtype: :class:`Image`\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- attributes ----

PyObject* getWidth(PyObject* self, void*) {
    // An image without a buffer reads as 0 here, and the getters below likewise give 0 or an empty
    // text, so scripts can look at one without an error. The type of the constant matches the
    // buffer's field.
    return PyLong_FromUnsignedLongLong(withBuffer(
        record(self), [](const auto& b) { return b.width; }, constant(uint64_t(0))));
}

PyObject* getHeight(PyObject* self, void*) {
    return PyLong_FromUnsignedLongLong(withBuffer(
        record(self), [](const auto& b) { return b.height; }, constant(uint64_t(0))));
}

PyObject* getChannelCount(PyObject* self, void*) {
    return PyLong_FromLong(withBuffer(
        record(self), [](const auto& b) { return b.channels; }, constant(0)));
}

PyObject* getChannels(PyObject* self, void*) {
    const std::string text = withBuffer(
        record(self), [](const auto& b) { return channelString(b.channelLayout()); },
        constant(std::string()));
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* getDataType(PyObject* self, void*) {
    // The results are string literals, so the pointer stays valid after withBuffer returns.
    return PyUnicode_FromString(withBuffer(
        record(self),
        [](const auto& b) {
            using T = std::remove_const_t<std::remove_reference_t<decltype(b.data[0])>>;
            return dataTypeName<T>();
        },
        constant("")));
}

// The null in the setter column makes these attributes read-only; a script gets another size or
// type by making a new image.
PyGetSetDef imageAttributes[] = {
    {"width", guardedGetter<&getWidth>(), nullptr, "Image width.\n\n:type: int", nullptr},
    {"height", guardedGetter<&getHeight>(), nullptr, "Image height.\n\n:type: int", nullptr},
    {"cn", guardedGetter<&getChannelCount>(), nullptr, "Number of color channels.\n\n:type: int", nullptr},
    {"channels", guardedGetter<&getChannels>(), nullptr, "Channel mapping for the image.\n\n:type: string",
     nullptr},
    {"data_type", guardedGetter<&getDataType>(), nullptr,
     "Data type used to store pixel values.\n\n:type: string", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- representation and pixels ----

PyObject* imageRepr(PyObject* self) {
    // The channel count and data type are joined without a separator: a 640 x 480 RGB image in U8
    // shows as <Image '640x480x3U8'>, and one without a buffer as <Image '0x0x0'>.
    const std::string text = withBuffer(
        record(self),
        [](const auto& b) {
            using T = std::remove_const_t<std::remove_reference_t<decltype(b.data[0])>>;
            return std::to_string(b.width) + "x" + std::to_string(b.height) + "x" +
                   std::to_string(b.channels) + dataTypeName<T>();
        },
        constant(std::string("0x0x0")));
    return PyUnicode_FromString(("<Image '" + text + "'>").c_str());
}

// Counts pixels, not samples. Python also uses the length for truth tests, so an image without
// pixels is false in an `if`.
Py_ssize_t imageLength(PyObject* self) {
    return static_cast<Py_ssize_t>(withBuffer(
        record(self), [](const auto& b) { return b.width * b.height; }, constant(uint64_t(0))));
}

// The first sample of the pixel a key names; null with the Part's error.
template <class T>
T* pixelOf(image<T>& buffer, PyObject* key) {
    // The key is (x, y), column first, and must be a real tuple: a list of two numbers is refused.
    if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2) {
        PyErr_SetString(PyExc_TypeError, "tuple must contain 2 indices");
        return nullptr;
    }
    const long long x = PyLong_AsLongLong(PyTuple_GET_ITEM(key, 0));
    // PyLong_AsLongLong returns -1 both for the number -1 and on failure, so PyErr_Occurred has to
    // tell them apart. The second index isn't converted while an error from the first is pending.
    const long long y = x == -1 && PyErr_Occurred() ? -1 : PyLong_AsLongLong(PyTuple_GET_ITEM(key, 1));
    if (PyErr_Occurred()) {
        // Whatever went wrong is replaced by one TypeError, so an integer too large for 64 bits is
        // reported this way and not as out of range.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "tuple must contain 2 indices");
        return nullptr;
    }
    // Negative indices don't count from the end as in Python lists; they are refused, and before
    // the casts that would make them large numbers.
    if (x < 0 || y < 0 || static_cast<uint64_t>(x) >= buffer.width ||
        static_cast<uint64_t>(y) >= buffer.height) {
        PyErr_SetString(PyExc_IndexError, "out of range index");
        return nullptr;
    }
    // The step is in samples: pixel (5, 2) of a 3-channel image begins 15 samples into row 2.
    return buffer.row(static_cast<uint64_t>(y)) +
           static_cast<uint64_t>(x) * static_cast<uint64_t>(buffer.channels);
}

// An empty image has no pixel: the key's own error, else out of range.
PyObject* refuseOnEmpty(PyObject* key) {
    if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2)
        PyErr_SetString(PyExc_TypeError, "tuple must contain 2 indices");
    else
        PyErr_SetString(PyExc_IndexError, "out of range index");
    return nullptr;
}

PyObject* imageSubscript(PyObject* self, PyObject* key) {
    return withBuffer(
        record(self),
        [&](auto& buffer) -> PyObject* {
            using T = std::remove_reference_t<decltype(buffer.data[0])>;
            const T* pixel = pixelOf(const_cast<image<T>&>(buffer), key);
            if (!pixel)
                return nullptr;
            // The result is a tuple even for one channel. If creating it fails, the loop doesn't
            // run and release() passes the null on with its error.
            PyRef values(PyTuple_New(buffer.channels));
            for (int32_t k = 0; values && k < buffer.channels; ++k) {
                PyObject* item = std::is_floating_point_v<T> ? PyFloat_FromDouble(pixel[k])
                                                             : PyLong_FromLong(static_cast<long>(pixel[k]));
                if (!item)
                    return nullptr;
                // The tuple takes over the reference to the item, so it isn't released here; if a
                // later item fails, the PyRef frees the tuple along with the items already in it.
                PyTuple_SET_ITEM(values.get(), k, item);
            }
            return values.release();
        },
        [&]() -> PyObject* { return refuseOnEmpty(key); });
}

int imageAssignSubscript(PyObject* self, PyObject* key, PyObject* value) {
    // Python calls this same slot with a null value for `del image[x, y]`.
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "pixels cannot be deleted");
        return -1;
    }
    return withBuffer(
        record(self),
        [&](auto& buffer) -> int {
            using T = std::remove_const_t<std::remove_reference_t<decltype(buffer.data[0])>>;
            // The key is resolved before the value is read, so a bad index is reported first when
            // both are wrong.
            T* pixel = pixelOf(const_cast<image<T>&>(buffer), key);
            if (!pixel)
                return -1;
            const std::size_t channels = static_cast<std::size_t>(buffer.channels);
            bool read = false;
            if constexpr (std::is_floating_point_v<T>) {
                std::vector<double> numbers;
                // The count must equal the channels, and a pixel is written once the whole list
                // has been read, so a refused value leaves the pixel as it was.
                read = toDoubleList(value, numbers) >= 0 && numbers.size() == channels;
                if (read)
                    for (std::size_t k = 0; k < channels; ++k)
                        pixel[k] = static_cast<T>(numbers[k]);
            } else {
                std::vector<int32_t> numbers;
                // Integers wrap and aren't clamped: in U8, 300 is stored as 44 and -1 as 255; in
                // U16, -1 becomes 65535.
                read = toIntList(value, numbers) >= 0 && numbers.size() == channels;
                // The low bits of each integer, as scripts expect of fixed-width samples.
                if (read)
                    for (std::size_t k = 0; k < channels; ++k)
                        pixel[k] = static_cast<T>(static_cast<uint32_t>(numbers[k]));
            }
            if (!read) {
                // A failed conversion may have left its own error, while a wrong count leaves
                // none; clearing first makes both end in the same TypeError.
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError, "expected tuple of numbers");
                return -1;
            }
            return 0;
        },
        [&] {
            // The null it returns is dropped, as this slot signals failure with -1; the call is
            // made for the error it sets.
            refuseOnEmpty(key);
            return -1;
        });
}

constexpr char kImageDoc[] = "Image(width, height, channels, datatype='U8')\n\n1 or 3-channel image\n";

ScriptTypeSpec describeImage() {
    ScriptTypeSpec spec{"Lumakorde.Image", kImageDoc,    true,           &deallocWithRecord<ImageRecord>,
                        &imageNew,         imageMethods, imageAttributes};
    // Length and indexing use the mapping slots, so the key of image[x, y] arrives as one tuple,
    // in the form pixelOf expects.
    spec.slots = {
        {Py_tp_repr, guarded<&imageRepr>()},
        {Py_mp_length, guarded<&imageLength>()},
        {Py_mp_subscript, guarded<&imageSubscript>()},
        {Py_mp_ass_subscript, guarded<&imageAssignSubscript>()},
    };
    return spec;
}

TypeCache imageCache(&describeImage);

template <class T>
PyObject* newSharing(const std::shared_ptr<image<T>>& buffer) {
    PyRef object(newEmptyImage());
    ImageRecord* r = asImage(object.get());
    if (!r)
        return nullptr;
    // The record comes from a new empty image, so this leaves exactly one buffer set. The pointer
    // is shared, not the pixels copied: a script that assigns a pixel changes what other holders
    // of the buffer see.
    setBuffer(*r, buffer);
    return object.release();
}

}  // namespace

PyTypeObject* imageType() {
    return imageCache.get();
}

ImageRecord* asImage(PyObject* object) {
    // The type is tested before the record is reached, so a foreign object gives null instead of
    // being read as an image.
    return isOfType(object, imageType()) ? recordOf<ImageRecord>(object) : nullptr;
}

PyObject* newImageObject(const std::shared_ptr<image<unsigned char>>& buffer) {
    return newSharing(buffer);
}
PyObject* newImageObject(const std::shared_ptr<image<unsigned short>>& buffer) {
    return newSharing(buffer);
}
PyObject* newImageObject(const std::shared_ptr<image<float>>& buffer) {
    return newSharing(buffer);
}

// The position of a letter becomes the index of its role, in either case: "BGRA" gives blue 0,
// green 1, red 2, alpha 3 and a count of 4. If a letter is repeated, the last position wins. An
// empty text gives count 0, which callers use as a sign of no layout.
ChannelLayout parseChannelString(const std::string& text) {
    ChannelLayout layout;
    layout.count = static_cast<int32_t>(text.size());
    for (int32_t k = 0; k < layout.count; ++k) {
        switch (text[static_cast<std::size_t>(k)]) {
            case 'R':
            case 'r':
                layout.red = k;
                break;
            case 'G':
            case 'g':
                layout.green = k;
                break;
            case 'B':
            case 'b':
                layout.blue = k;
                break;
            case 'A':
            case 'a':
                layout.alpha = k;
                break;
            case 'I':
            case 'i':
                layout.intensity = k;
                break;
            case 'Z':
            case 'z':
                layout.depth = k;
                break;
            default:
                // A letter without a role still takes up its channel: "RXB" has 3 channels with
                // red at 0 and blue at 2.
                break;
        }
    }
    return layout;
}

std::string channelString(const ChannelLayout& layout) {
    // Channels without a role stay spaces, so the layout of "rXb" comes back as "R B". The max()
    // keeps a negative count from turning into a huge length in the cast.
    std::string text(static_cast<std::size_t>(std::max(layout.count, 0)), ' ');
    const std::pair<int32_t, char> roles[] = {{layout.red, 'R'},       {layout.green, 'G'},
                                              {layout.blue, 'B'},      {layout.alpha, 'A'},
                                              {layout.intensity, 'I'}, {layout.depth, 'Z'}};
    for (const auto& [index, letter] : roles) {
        // A role is written if its index lies within the count, so roles that aren't set or point
        // past the end are left out. If two roles share an index, the later one in the list shows.
        if (index >= 0 && index < layout.count)
            text[static_cast<std::size_t>(index)] = letter;
    }
    return text;
}

std::string imageFileProblem(const std::string& path, int layer) {
    return fileProblem(path, layer);
}

}  // namespace scripting
