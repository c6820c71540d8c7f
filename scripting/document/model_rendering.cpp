/*
 * Renders a model as seen from a given pose and calibration, into a colour image, a mask, a depth
 * map or a normal map for Python. Each entry point parses its arguments into a View, checks the
 * image size, allocates the pixels, calls the matching rasteriser and passes the outcome to
 * result. The size check has to come before the allocation, since width and height come from the
 * script's calibration. A rendering that reports failure becomes None, except that a colour
 * rendering raises when the first texture page does not decode.
 */
#include "scripting/document/model_rendering.h"

#include <memory>

#include "camera/calibration.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "foundation/image.h"
#include "numerics/matrix.h"
#include "processing/texture/model_rasterizer.h"
#include "processing/texture/texture_blender.h"
#include "scripting/calibration_type.h"
#include "scripting/document/model_type.h"
#include "scripting/image_type.h"
#include "scripting/matrix_type.h"

namespace scripting {
namespace model_rendering {
namespace {

// Pose and calibration are copies, so the rendering does not depend on the script's own objects
// once parsing is done.
struct View {
    std::shared_ptr<MeshModel> model;
    matrix4d pose;
    Calibration calibration;
};

// Parses and checks the two arguments: false with the TypeError of the first one refused.
bool parseView(PyObject* self, PyObject* args, PyObject* kwargs, const char* format, View& view) {
    static const char* keywords[] = {"transform", "calibration", nullptr};
    PyObject* transform = nullptr;
    PyObject* calibration = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &transform,
                                     &calibration))
        return false;
    const MatrixRecord* matrix = asMatrix(transform);
    // The number of stored values is tested along with the shape, because the loop below reads 16
    // of them without further checks.
    if (!matrix || matrix->rows != 4 || matrix->columns != 4 || matrix->values.size() != 16) {
        PyErr_SetString(PyExc_TypeError, "expected 4x4 Matrix");
        return false;
    }
    const Calibration* camera = asCalibration(calibration);
    if (!camera) {
        PyErr_SetString(PyExc_TypeError, "expected Calibration object");
        return false;
    }
    // The values keep the order in which the matrix stores them; nothing is transposed.
    for (int i = 0; i < 16; ++i)
        view.pose[i] = matrix->values[static_cast<std::size_t>(i)];
    view.calibration = *camera;
    view.model = asModel(self);
    return view.model != nullptr;
}

template <class T>
std::shared_ptr<image<T>> newImage(const Calibration& calibration, int channels) {
    return std::make_shared<image<T>>(calibration.width, calibration.height, channels);
}

// The rendering's images take the calibration's size; false with imageSizeFits's ValueError for
// one (or, for the normal map, the pair) past the bound.
bool renderingFits(const Calibration& calibration, int channels, std::size_t sampleBytes) {
    return imageSizeFits(calibration.width, calibration.height, channels, sampleBytes);
}

// None stands for a rendering that reported failure. A negative preset leaves the channel layout
// as the new image has it, which the mask and depth maps use.
template <class T>
PyObject* result(bool rendered, const std::shared_ptr<image<T>>& pixels, int preset) {
    if (!rendered)
        Py_RETURN_NONE;
    if (preset >= 0)
        pixels->setChannelLayout(ChannelLayout::fromPreset(preset));
    return newImageObject(pixels);
}

// Float samples when page 0 is stored with them; 8-bit in every other case.
bool hasFloatTexture(const MeshModel& model) {
    // Only the first page decides: a model whose second page alone holds floats is rendered with
    // 8-bit samples.
    if (model.textureCount() == 0)
        return false;
    const std::shared_ptr<Texture> page = model.texture(0);
    return page && page->imageInfo().sampleType == SampleType::Float32;
}

// Raises the reason when a colour rendering failed on page 0 not decoding: that is damage to
// name, not a view that shows nothing.
bool pageRefused(const MeshModel& model) {
    const std::shared_ptr<Texture> page = model.textureCount() > 0 ? model.texture(0) : nullptr;
    // A missing page or one without bytes is no decoding failure, so the caller goes on to return
    // None. The tests run in this order so that decodes() is asked only of a page that has data.
    if (!page || page->bytes.empty() || page->decodes())
        return false;
    PyErr_SetString(PyExc_RuntimeError, ("Model.renderImage(): " + page->decodeFault()).c_str());
    return true;
}

}  // namespace

PyObject* renderImage(PyObject* self, PyObject* args, PyObject* kwargs) {
    View view;
    // The sample size must agree with the branch taken below. Four channels need 4 bytes a pixel
    // with 8-bit samples and 16 with floats, so a 1000 by 1000 view takes 4,000,000 or 16,000,000
    // bytes.
    if (!parseView(self, args, kwargs, "OO:renderImage", view) ||
        !renderingFits(view.calibration, 4, hasFloatTexture(*view.model) ? sizeof(float) : 1))
        return nullptr;
    if (hasFloatTexture(*view.model)) {
        const auto pixels = newImage<float>(view.calibration, 4);
        const bool rendered =
            texture::renderModelImage(view.model.get(), pixels.get(), view.pose, view.calibration);
        // The page is examined only after a failed rendering. When pageRefused has set the error,
        // null must be returned with it, not None.
        return !rendered && pageRefused(*view.model) ? nullptr
                                                     : result(rendered, pixels, ChannelLayout::RGBA);
    }
    const auto pixels = newImage<unsigned char>(view.calibration, 4);
    const bool rendered =
        texture::renderModelImage(view.model.get(), pixels.get(), view.pose, view.calibration);
    return !rendered && pageRefused(*view.model) ? nullptr : result(rendered, pixels, ChannelLayout::RGBA);
}

PyObject* renderMask(PyObject* self, PyObject* args, PyObject* kwargs) {
    View view;
    // One channel of one byte each; the mask has no float variant, whatever the texture holds.
    if (!parseView(self, args, kwargs, "OO:renderMask", view) || !renderingFits(view.calibration, 1, 1))
        return nullptr;
    const auto pixels = newImage<unsigned char>(view.calibration, 1);
    const bool rendered =
        texture::renderModelMask(view.model.get(), pixels.get(), view.pose, view.calibration);
    return result(rendered, pixels, -1);
}

PyObject* renderDepth(PyObject* self, PyObject* args, PyObject* kwargs) {
    View view;
    if (!parseView(self, args, kwargs, "OO:renderDepth", view) ||
        !renderingFits(view.calibration, 1, sizeof(float)))
        return nullptr;
    // The depth rasteriser samples whole projected positions; moving the principal point by half a
    // pixel makes it sample the pixel centres as the other renderings do.
    Calibration centred = view.calibration;
    // A principal point at 320 becomes 319.5. The shift is made on a copy, and the image still
    // takes its size from the unshifted calibration.
    centred.cx -= 0.5;
    centred.cy -= 0.5;
    const auto pixels = newImage<float>(view.calibration, 1);
    const bool rendered = renderModelDepth(view.model.get(), pixels.get(), view.pose, centred);
    return result(rendered, pixels, -1);
}

PyObject* renderNormalMap(PyObject* self, PyObject* args, PyObject* kwargs) {
    View view;
    // Four float channels cover both images together, one for depth and three for normals, which
    // makes 16 bytes a pixel.
    if (!parseView(self, args, kwargs, "OO:renderNormalMap", view) ||
        !renderingFits(view.calibration, 4, sizeof(float)))
        return nullptr;
    // The rasteriser fills a depth image beside the normals; it is dropped on return and only the
    // normals reach the script.
    const auto depth = newImage<float>(view.calibration, 1);
    const auto normals = newImage<float>(view.calibration, 3);
    const bool rendered = texture::renderModelNormals(view.model.get(), depth.get(), normals.get(), view.pose,
                                                      view.calibration);
    return result(rendered, normals, ChannelLayout::RGB);
}

}  // namespace model_rendering
}  // namespace scripting
