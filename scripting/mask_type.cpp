/*
 * Wraps a shared Mask for scripts: a Mask object's record holds one shared pointer, and the
 * methods reach the mask through it. Both load() and setImage() end in Mask::setImage with an
 * 8-bit buffer, while image() decodes the mask into a new Image. newMaskObject() and asMask()
 * carry the pointer between C++ and scripts, so a change made on either side shows on the other. A
 * file that cannot be read makes load() return False, while wrong arguments raise.
 */
#include "scripting/mask_type.h"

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

// The pointer starts on a Mask of its own and does not become null later, since newMaskObject()
// turns a null pointer into None first; mask() relies on this when it dereferences.
struct MaskRecord {
    std::shared_ptr<Mask> mask = std::make_shared<Mask>();
};

Mask& mask(PyObject* self) {
    return *recordOf<MaskRecord>(self)->mask;
}

PyObject* maskCopy(PyObject* self, PyObject*) {
    return newMaskObject(mask(self).clone());
}

// False, keeping the stored image, with the reason on the script's output.
PyObject* refuseLoad(const char* path, int layer) {
    PySys_FormatStdout("can't load mask: %s (%.1000s)\n", imageFileProblem(path, layer).c_str(), path);
    Py_RETURN_FALSE;
}

PyObject* maskLoad(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "layer", nullptr};
    const char* path = nullptr;
    IntArg layerArg{"layer", 0};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|O&", const_cast<char**>(keywords), &path, &takeInt,
                                     &layerArg))
        return nullptr;
    const int layer = layerArg.value;
    utf8::ifstream stream(path, std::ios_base::in | std::ios_base::binary);
    if (!stream)
        return refuseLoad(path, layer);
    std::unique_ptr<image<unsigned char>> buffer(loadImage<unsigned char>(
        stream, ImageFormat::None, ChannelLayout::fromPreset(ChannelLayout::Intensity), layer));
    if (!buffer)
        return refuseLoad(path, layer);
    // The mask gets a plain pointer; buffer keeps the ownership and frees the pixels on return.
    mask(self).setImage(buffer.get());
    Py_RETURN_TRUE;
}

PyObject* maskImage(PyObject* self, PyObject*) {
    std::unique_ptr<image<unsigned char>> decoded(mask(self).decodeImage());
    // A mask that decodes to nothing reads as None, not as an empty Image.
    if (!decoded)
        Py_RETURN_NONE;
    return newImageObject(std::shared_ptr<image<unsigned char>>(std::move(decoded)));
}

PyObject* maskSetImage(PyObject* self, PyObject* args) {
    PyObject* argument = nullptr;
    if (!PyArg_ParseTuple(args, "O!", imageType(), &argument))
        return nullptr;
    const ImageRecord* image = asImage(argument);
    // An Image with 16-bit or float samples, or with none at all, has no bytes buffer and is
    // refused here, so setImage() below is not handed a null pointer.
    if (!image || !image->bytes) {
        PyErr_SetString(PyExc_TypeError, "setImage(): 8bpc color depth required");
        return nullptr;
    }
    mask(self).setImage(image->bytes.get());
    Py_RETURN_TRUE;
}

PyMethodDef maskMethods[] = {
    {"copy", guardedMethod<&maskCopy>(), METH_NOARGS,
     "copy()\n\nReturns a copy of the mask.\n\n:return: Copy of the mask.\n:rtype: :class:`Mask`\n"},
    {"load", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Guard<&maskLoad>::call)),
     METH_VARARGS | METH_KEYWORDS,
     "load(path, [layer])\n\nLoads mask from file.\n\n:arg path: Path to the image file to be loaded.\n"
     ":type path: string\n:arg layer: Optional layer index in case of multipage files.\n:type layer: int\n"
     ":return: Success of operation.\n:rtype: boolean\n"},
    {"image", guardedMethod<&maskImage>(), METH_NOARGS,
     "image()\n\nReturns image data.\n\n:return: Image data.\n:rtype: :class:`Image`\n"},
    {"setImage", guardedMethod<&maskSetImage>(), METH_VARARGS,
     "setImage(image)\n\n:arg image: Image object with mask data.\n:type image: :class:`Image`\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef maskAttributes[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ScriptTypeSpec describeMask() {
    return ScriptTypeSpec{
        "Lumakorde.Mask",           "Mask instance\n", true,          &deallocWithRecord<MaskRecord>,
        &newWithRecord<MaskRecord>, maskMethods,       maskAttributes};
}

TypeCache maskCache(&describeMask);

}  // namespace

PyTypeObject* maskType() {
    return maskCache.get();
}

// The result shares ownership, so a caller that keeps it can use the mask after the script object
// is gone.
std::shared_ptr<Mask> asMask(PyObject* object) {
    return isOfType(object, maskType()) ? recordOf<MaskRecord>(object)->mask : nullptr;
}

PyObject* newMaskObject(const std::shared_ptr<Mask>& shared) {
    PyTypeObject* type = maskType();
    if (!shared)
        Py_RETURN_NONE;
    if (!type)
        return nullptr;
    // The call builds an object with a fresh mask in its record; the assignment below drops that
    // one and shares the caller's.
    PyRef object(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)));
    if (!object || !isOfType(object.get(), type))
        return nullptr;
    recordOf<MaskRecord>(object.get())->mask = shared;
    return object.release();
}

}  // namespace scripting
