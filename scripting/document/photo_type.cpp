/*
 * Builds the Python type Photo over a shared Photo record. Getters, setters and methods reach the
 * record through photoOf, and a script can start from an empty photo and fill it with open or
 * through the path and layer attributes. Pixel reads turn the photo's image into a new Image
 * object, with None where there is nothing to read. describePhoto joins the tables to the type,
 * and the functions at the end let other C++ code unwrap and wrap photos.
 */
#include "scripting/document/photo_type.h"

#include <string>

#include "document/images/stored_images.h"
#include "document/photos/file_utils.h"
#include "document/photos/photo.h"
#include "foundation/image.h"
#include "scripting/converters.h"
#include "scripting/document/item_guard.h"
#include "scripting/image_type.h"
#include "scripting/metadata_type.h"
#include "scripting/script_object.h"
#include "scripting/thumbnail_type.h"

namespace scripting {
namespace photo_impl {

// Channel layout presets: intensity, RGB and alpha alone.
constexpr int kIntensityLayout = 0;
constexpr int kRgbLayout = 1;
constexpr int kAlphaLayout = 3;

// Record kept inside the Python object; its shared pointer keeps the photo alive after a camera
// has let go of it.
struct PhotoBinding {
    std::shared_ptr<Photo> photo;
};

// Returns a copy of the pointer, so the caller holds the photo for the length of its own work.
std::shared_ptr<Photo> photoOf(PyObject* self) {
    return recordOf<PhotoBinding>(self)->photo;
}

// The length is passed explicitly, so a zero byte inside the string does not cut it short. Bytes
// that are not valid UTF-8 give null with a UnicodeDecodeError.
PyObject* text(const std::string& value) {
    return PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
}

// A script's own photo: empty path, layer 0 and an empty map.
PyObject* newPhoto(PyTypeObject* type, PyObject*, PyObject*) {
    std::shared_ptr<Photo> photo = std::make_shared<Photo>();
    PyObject* object = allocateWithRecord<PhotoBinding>(type);
    if (object)
        recordOf<PhotoBinding>(object)->photo = std::move(photo);
    return object;
}

PyObject* getPath(PyObject* self, void*) {
    return text(photoOf(self)->path());
}

int setPath(PyObject* self, PyObject* value, void*) {
    std::string path;
    // The conversion is finished before the photo is touched, so a refused value leaves the old
    // path in place.
    if (toStoredText(value, path, "path", "expected string value") < 0)
        return -1;
    photoOf(self)->setPath(path);
    return 0;
}

PyObject* getLayer(PyObject* self, void*) {
    return PyLong_FromLong(photoOf(self)->layer());
}

// A layer of a file is counted from 0; a larger number than 32 bits hold would otherwise wrap.
int setLayer(PyObject* self, PyObject* value, void*) {
    IntArg layer{"layer", 0};
    // Python calls a setter with a null value for "del photo.layer", so null is tested before
    // takeInt gets to see it.
    if (!value || !takeInt(value, &layer)) {
        replaceRefusal(PyExc_TypeError, "integer value expected");
        return -1;
    }
    photoOf(self)->setLayer(layer.value);
    return 0;
}

PyObject* getMeta(PyObject* self, void*) {
    const std::shared_ptr<Photo> photo = photoOf(self);
    MetaDataOwner owner;
    owner.kind = MetaDataOwner::Photo;
    // The owner record shares the photo, so the metadata object can outlive the Python object it
    // was read from.
    owner.item = photo;
    return newMetaDataObject(photo->meta(), owner);
}

PyObject* open(PyObject* self, PyObject* args) {
    const char* path = nullptr;
    // The image readers know no frame -1: a photo opened without a layer takes the first one, or
    // neither the open nor any later read of the photo could succeed.
    IntArg layer{"layer", 0};
    // The path points into the str argument and is valid only while args is alive. The "s" code
    // also refuses a str with an embedded null character.
    if (!PyArg_ParseTuple(args, "s|O&:open", &path, &takeInt, &layer))
        return nullptr;
    if (photoOf(self)->loadMeta(path, layer.value, ImageInfo(), FileInfo()))
        Py_RETURN_TRUE;
    // A file that cannot be read is no exception: the reason for this layer is printed and the
    // script gets False.
    PySys_FormatStdout("can't open photo: %s (%.1000s)\n", imageFileProblem(path, layer.value).c_str(), path);
    Py_RETURN_FALSE;
}

PyObject* copy(PyObject* self, PyObject*) {
    return newPhotoObject(photoOf(self)->clone());
}

PyObject* image(PyObject* self, PyObject*) {
    const std::shared_ptr<Photo> photo = photoOf(self);
    const ImageInfo info = photo->imageInfo();
    // A photo without channels has no image to read, so None is returned before any pixels are
    // asked for.
    if (info.channels == 0)
        Py_RETURN_NONE;
    const ChannelLayout rgb = ChannelLayout::fromPreset(kRgbLayout);
    if (info.sampleType == SampleType::Float32) {
        // The leading colons are needed because the function named image in this namespace hides
        // the global class template.
        std::shared_ptr<::image<float>> pixels(photo->imageFloat(rgb));
        if (!pixels)
            Py_RETURN_NONE;
        return newImageObject(pixels);
    }
    std::shared_ptr<::image<unsigned char>> pixels(photo->image(rgb));
    if (!pixels)
        Py_RETURN_NONE;
    return newImageObject(pixels);
}

// Unlike image(), this asks for 8-bit pixels whatever the sample type of the file. A null result
// becomes None.
PyObject* alpha(PyObject* self, PyObject*) {
    std::shared_ptr<::image<unsigned char>> pixels(
        photoOf(self)->image(ChannelLayout::fromPreset(kAlphaLayout)));
    if (!pixels)
        Py_RETURN_NONE;
    // The single channel is relabelled from alpha to intensity, so the script receives an ordinary
    // grey image.
    pixels->setChannelLayout(ChannelLayout::fromPreset(kIntensityLayout));
    return newImageObject(pixels);
}

PyObject* thumbnail(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"width", "height", nullptr};
    // The lower bound of 1 matters for the casts below: -1 cast to uint64_t would become
    // 18446744073709551615.
    IntArg width{"width", 192, 1}, height{"height", 192, 1};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O&O&:thumbnail", const_cast<char**>(keywords), &takeInt,
                                     &width, &takeInt, &height))
        return nullptr;
    const std::shared_ptr<Thumbnail> made = photoOf(self)->createThumbnail(
        static_cast<uint64_t>(width.value), static_cast<uint64_t>(height.value));
    if (!made)
        Py_RETURN_NONE;
    return newThumbnailObject(made);
}

PyObject* photoRepr(PyObject* self) {
    return text("<Photo '" + photoOf(self)->path() + "'>");
}

PyMethodDef photoMethods[] = {
    {"open", itemMethod<&open>(), METH_VARARGS,
     "open(path, [layer])\n\nLoads specified image file.\n\n:arg path: Path to the image file to be loaded.\n"
     ":type path: string\n:arg layer: Optional layer index in case of multipage files.\n:type layer: int\n"
     ":return: Success of operation.\n:rtype: bool"},
    {"copy", itemMethod<&copy>(), METH_NOARGS,
     "copy()\n\nReturns a copy of the photo.\n\n:return: Copy of the photo.\n:rtype: :class:`Photo`"},
    {"image", itemMethod<&image>(), METH_NOARGS,
     "image()\n\nReturns image data.\n\n:return: Image data.\n:rtype: :class:`Image`"},
    {"alpha", itemMethod<&alpha>(), METH_NOARGS,
     "alpha()\n\nReturns alpha channel data.\n\n:return: Alpha channel data.\n:rtype: :class:`Image`"},
    {"thumbnail", itemMethod<&thumbnail>(), METH_VARARGS | METH_KEYWORDS,
     "thumbnail(width=192, height=192)\n\nCreates new thumbnail with specified dimensions.\n\n"
     ":arg width: Thumbnail width.\n:type width: int\n:arg height: Thumbnail height.\n:type height: int\n"
     ":return: Thumbnail data.\n:rtype: :class:`Thumbnail`"},
    {nullptr, nullptr, 0, nullptr},
};

// path and layer have setters, while meta has none and so cannot be replaced, only edited through
// the object it returns.
PyGetSetDef photoAttributes[] = {
    {"path", itemGetter<&getPath>(), itemSetter<&setPath>(), "Path to the image file.\n\n:type: string",
     nullptr},
    {"layer", itemGetter<&getLayer>(), itemSetter<&setLayer>(),
     "Layer index in the image file.\n\n:type: int", nullptr},
    {"meta", itemGetter<&getMeta>(), nullptr, "Frame meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// No comparison or hash slot is given, so Python's defaults apply: two objects wrapping the same
// photo are unequal, yet a change made through one shows in the other.
ScriptTypeSpec describePhoto() {
    return {"Lumakorde.Photo",
            "Photo instance",
            true,
            &deallocWithRecord<PhotoBinding>,
            &ItemGuard<&newPhoto>::call,
            photoMethods,
            photoAttributes,
            {{Py_tp_repr, itemGuarded<&photoRepr>()}}};
}

TypeCache photoCache(&describePhoto);

}  // namespace photo_impl

PyTypeObject* photoType() {
    return photo_impl::photoCache.get();
}

// The type is tested before photoOf reads the record as a PhotoBinding.
std::shared_ptr<Photo> asPhoto(PyObject* object) {
    return isOfType(object, photoType()) ? photo_impl::photoOf(object) : nullptr;
}

// Shares ownership of photo, which must not be null, since the getters dereference it untested.
PyObject* newPhotoObject(const std::shared_ptr<Photo>& photo) {
    PyTypeObject* type = photoType();
    PyObject* object = type ? allocateWithRecord<photo_impl::PhotoBinding>(type) : nullptr;
    if (object)
        recordOf<photo_impl::PhotoBinding>(object)->photo = photo;
    return object;
}

}  // namespace scripting
