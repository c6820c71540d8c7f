/*
 * Gives scripts a Python type for creating, filling and reading a Thumbnail. The Python object
 * holds a shared pointer, so one made by newThumbnailObject works on the caller's thumbnail, while
 * one made by a script starts with a fresh thumbnail of its own. Pixels enter through load or
 * setImage as 8-bit images and leave through image as a newly decoded RGB Image. A file that can't
 * be read gives False and a printed line, whereas a wrong argument raises.
 */
#include "scripting/thumbnail_type.h"

#include <ios>

#include "document/images/stored_images.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/utf8.h"
#include "scripting/converters.h"
#include "scripting/image_type.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"

namespace scripting {
namespace {

// The pointer is never null: it starts with a new Thumbnail, and newThumbnailObject replaces it
// only with a non-null one. thumbnail() dereferences it unchecked on that ground.
struct ThumbnailRecord {
    std::shared_ptr<Thumbnail> thumbnail = std::make_shared<Thumbnail>();
};

Thumbnail& thumbnail(PyObject* self) {
    return *recordOf<ThumbnailRecord>(self)->thumbnail;
}

PyObject* thumbnailCopy(PyObject* self, PyObject*) {
    return newThumbnailObject(thumbnail(self).clone());
}

// False, keeping the stored image, with the reason on the script's output.
PyObject* refuseLoad(const char* path, int layer) {
    PySys_FormatStdout("can't load thumbnail: %s (%.1000s)\n", imageFileProblem(path, layer).c_str(), path);
    Py_RETURN_FALSE;
}

PyObject* thumbnailLoad(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "layer", nullptr};
    const char* path = nullptr;
    IntArg layerArg{"layer", 0};
    // The path points into the argument's own UTF-8 buffer, which lives as long as the argument,
    // so nothing is freed here.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|O&", const_cast<char**>(keywords), &path, &takeInt,
                                     &layerArg))
        return nullptr;
    const int layer = layerArg.value;
    utf8::ifstream stream(path, std::ios_base::in | std::ios_base::binary);
    if (!stream)
        return refuseLoad(path, layer);
    std::unique_ptr<image<unsigned char>> buffer(loadImage<unsigned char>(
        stream, ImageFormat::None, ChannelLayout::fromPreset(ChannelLayout::RGBA), layer));
    if (!buffer)
        return refuseLoad(path, layer);
    // Reached only with a decoded image, so a refusal above happens before the thumbnail is
    // touched. The buffer stays owned here and is freed on return.
    thumbnail(self).setImage(buffer.get());
    Py_RETURN_TRUE;
}

PyObject* thumbnailImage(PyObject* self, PyObject*) {
    std::unique_ptr<image<unsigned char>> decoded(
        thumbnail(self).decodeImage(ChannelLayout::fromPreset(ChannelLayout::RGB)));
    if (!decoded)
        Py_RETURN_NONE;
    return newImageObject(std::shared_ptr<image<unsigned char>>(std::move(decoded)));
}

PyObject* thumbnailSetImage(PyObject* self, PyObject* args) {
    PyObject* argument = nullptr;
    if (!PyArg_ParseTuple(args, "O!", imageType(), &argument))
        return nullptr;
    const ImageRecord* image = asImage(argument);
    if (!image) {
        PyErr_SetString(PyExc_TypeError, "setImage(): expected argument of class Image");
        return nullptr;
    }
    // The type check doesn't settle the depth: an Image without 8-bit samples has null bytes and
    // is refused here.
    if (!image->bytes) {
        PyErr_SetString(PyExc_TypeError, "setImage(): 8bpc color depth required");
        return nullptr;
    }
    thumbnail(self).setImage(image->bytes.get());
    Py_RETURN_TRUE;
}

// METH_KEYWORDS makes the interpreter pass a third argument, so the flags of load must match the
// signature of thumbnailLoad. PyCFunction has two parameters, hence the cast through void (*)().
PyMethodDef thumbnailMethods[] = {
    {"copy", guardedMethod<&thumbnailCopy>(), METH_NOARGS,
     "copy()\n\nReturns a copy of thumbnail.\n\n:return: Copy of thumbnail.\n:rtype: :class:`Mask`\n"},
    {"load", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Guard<&thumbnailLoad>::call)),
     METH_VARARGS | METH_KEYWORDS,
     "load(path, [layer])\n\nLoads thumbnail from file.\n\n:arg path: Path to the image file to be loaded.\n"
     ":type path: string\n:arg layer: Optional layer index in case of multipage files.\n:type layer: int\n"
     ":return: Success of operation.\n:rtype: boolean\n"},
    {"image", guardedMethod<&thumbnailImage>(), METH_NOARGS,
     "image()\n\nReturns image data.\n\n:return: Image data.\n:rtype: :class:`Image`\n"},
    {"setImage", guardedMethod<&thumbnailSetImage>(), METH_VARARGS,
     "setImage(image)\n\n:arg image: Image object with thumbnail data.\n:type image: :class:`Image`\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef thumbnailAttributes[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The allocating and deallocating functions must name the same record type, since one destroys
// what the other constructed.
ScriptTypeSpec describeThumbnail() {
    return ScriptTypeSpec{"Lumakorde.Thumbnail",
                          "Thumbnail instance\n",
                          true,
                          &deallocWithRecord<ThumbnailRecord>,
                          &newWithRecord<ThumbnailRecord>,
                          thumbnailMethods,
                          thumbnailAttributes};
}

TypeCache thumbnailCache(&describeThumbnail);

}  // namespace

PyTypeObject* thumbnailType() {
    return thumbnailCache.get();
}

std::shared_ptr<Thumbnail> asThumbnail(PyObject* object) {
    return isOfType(object, thumbnailType()) ? recordOf<ThumbnailRecord>(object)->thumbnail : nullptr;
}

// Calls the type without arguments and then swaps the default thumbnail for the shared one, so the
// type must stay constructible with no arguments.
PyObject* newThumbnailObject(const std::shared_ptr<Thumbnail>& shared) {
    PyTypeObject* type = thumbnailType();
    if (!shared)
        Py_RETURN_NONE;
    if (!type)
        return nullptr;
    PyRef object(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)));
    if (!object || !isOfType(object.get(), type))
        return nullptr;
    recordOf<ThumbnailRecord>(object.get())->thumbnail = shared;
    return object.release();
}

}  // namespace scripting
