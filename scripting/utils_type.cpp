/*
 * Offers scripts two image helpers, one building a mask from a photo and a background, the other
 * rating sharpness. Both take their arguments from Python, borrow the pixel data of the Image
 * objects passed in, and hand the computation to the document's image functions. The mask needs
 * 8-bit images, while the rating accepts either sample depth and reduces it to one float channel
 * first. No state is kept between calls.
 */
#include "scripting/utils_type.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "document/image_operations/difference_mask.h"
#include "document/images/image_quality.h"
#include "foundation/imageio/channel_mapping.h"
#include "scripting/converters.h"
#include "scripting/image_type.h"
#include "scripting/script_object.h"

namespace scripting {
namespace utils_impl {

// Returns null so that a caller can set the error and leave in one statement.
PyObject* notU8() {
    PyErr_SetString(PyExc_RuntimeError, "expected Image object in U8 mode");
    return nullptr;
}

// Takes over the mask: the pixels pass to the new Image object, and a null mask becomes None
// rather than an error.
PyObject* maskOrNone(std::unique_ptr<image<unsigned char>> mask) {
    if (!mask)
        Py_RETURN_NONE;
    return newImageObject(std::shared_ptr<image<unsigned char>>(std::move(mask)));
}

// The background is tried as an Image first and as a colour second. The inner call with image
// pointers picks the document's function of the same name, because its arguments don't fit this
// one.
PyObject* createDifferenceMask(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"image", "background", "tolerance", "fit_colors", nullptr};
    PyObject* imageObject = nullptr;
    PyObject* background = nullptr;
    IntArg tolerance{"tolerance", 10, 0, 255};
    bool fitColors = true;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O&O&:createDifferenceMask",
                                     const_cast<char**>(keywords), &imageObject, &background, &takeInt,
                                     &tolerance, &takeFlag, &fitColors))
        return nullptr;
    const ImageRecord* photo = asImage(imageObject);
    if (!photo || !photo->bytes)
        return notU8();
    if (const ImageRecord* other = asImage(background)) {
        if (!other->bytes)
            return notU8();
        return maskOrNone(createDifferenceMask(photo->bytes.get(), other->bytes.get(),
                                               static_cast<unsigned>(tolerance.value), fitColors));
    }
    // A colour needs one component per channel of the photo: for a three-channel photo (255, 0) is
    // refused. A failed conversion and a wrong count give the same message.
    std::vector<int32_t> components;
    if (toIntList(background, components) < 0 ||
        components.size() != static_cast<std::size_t>(photo->bytes->channels)) {
        replaceRefusal(PyExc_RuntimeError, "invalid color format");
        return nullptr;
    }
    // Components are wrapped to a byte, not clamped: 300 becomes 44 and -1 becomes 255.
    std::vector<unsigned char> color;
    for (int32_t component : components)
        color.push_back(static_cast<unsigned char>(component & 0xff));
    return maskOrNone(createDifferenceMaskFromColor(photo->bytes.get(), color,
                                                    static_cast<unsigned>(tolerance.value), fitColors));
}

PyObject* estimateQuality(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"image", nullptr};
    PyObject* imageObject = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:estimateImageQuality", const_cast<char**>(keywords),
                                     &imageObject))
        return nullptr;
    const ImageRecord* record = asImage(imageObject);
    if (!record) {
        PyErr_SetString(PyExc_RuntimeError, "expected Image object");
        return nullptr;
    }
    const ChannelLayout intensity = ChannelLayout::fromPreset(ChannelLayout::Intensity);
    std::unique_ptr<image<float>> gray;
    // An Image holding neither words nor bytes leaves gray null and gives None, unlike a non-Image
    // argument, which raises above.
    if (record->words)
        gray.reset(convertImageChannels<float>(record->words.get(), intensity));
    else if (record->bytes)
        gray.reset(convertImageChannels<float>(record->bytes.get(), intensity));
    if (!gray)
        Py_RETURN_NONE;
    return PyFloat_FromDouble(estimateImageQuality(gray.get()));
}

// Adapts a function taking keywords to the method table's pointer type. Entries using it must
// carry METH_KEYWORDS, or the interpreter would call with too few arguments.
template <auto F>
PyCFunction keywordMethod() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Guard<F>::call));
}

PyMethodDef utilsMethods[] = {
    {"createDifferenceMask", keywordMethod<&createDifferenceMask>(), METH_VARARGS | METH_KEYWORDS,
     "createDifferenceMask(image, background, tolerance=10, fit_colors=True)\n\n"
     "Creates mask from a pair of images or an image and specified color.\n\n"
     ":arg image: Image to be masked.\n:type image: :class:`Image`\n"
     ":arg background: Background image or color value.\n:type background: :class:`Image` or color tuple\n"
     ":arg tolerance: Tolerance value.\n:type tolerance: int\n"
     ":arg fit_colors: Enables white balance correction.\n:type fit_colors: boolean\n"
     ":return: Resulting mask.\n:rtype: :class:`Image`\n"},
    {"estimateImageQuality", keywordMethod<&estimateQuality>(), METH_VARARGS | METH_KEYWORDS,
     "estimateImageQuality(image)\n\nEstimates image sharpness.\n\n"
     ":arg image: Image to be analyzed.\n:type image: :class:`Image`\n"
     ":return: Quality metric.\n:rtype: float\n"},
    {nullptr, nullptr, 0, nullptr},
};

// EmptyRecord fits here because neither method reads its self argument.
ScriptTypeSpec describeUtils() {
    return {"Lumakorde.Utils",
            "Utility functions.\n",
            true,
            &deallocWithRecord<EmptyRecord>,
            &newWithRecord<EmptyRecord>,
            utilsMethods};
}

TypeCache utilsCache(&describeUtils);

}  // namespace utils_impl

PyTypeObject* utilsType() {
    return utils_impl::utilsCache.get();
}

}  // namespace scripting
