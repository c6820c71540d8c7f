/*
 * Turns the export calls of a chunk object into tasks: it parses the Python arguments, fills a
 * task's fields and runs it on the chunk, its frame or its model. Words such as formats are
 * translated to the task's numbers, and coordinates are settled before the task runs, so a wrong
 * argument raises before the export starts. Orthophoto and DEM exports share exportRaster, which
 * is told their differences through a RasterKind. A missing chunk is not an argument error, and
 * the calls that test for it return False.
 */
#include "scripting/document/chunk_exports.h"

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "exports/cameras/camera_export.h"
#include "exports/export_tasks.h"
#include "gui/shell/py_handler.h"
#include "scripting/converters.h"
#include "scripting/coordinate_system_type.h"
#include "scripting/document/chunk_products.h"
#include "scripting/document/task_road.h"
#include "scripting/matrix_type.h"
#include "scripting/module.h"
#include "scripting/module_types.h"
#include "tasks/task_decimate_model.h"

namespace scripting {

// Settles the coordinate system and shift for a point or model export. A given projection wins,
// then the chunk's own system; when that is invalid or local, the system that fromEpsg(0) gives is
// used. Without a shift, taskShift is left as the task was made. False means that a Python error
// is set, and coordinates may have been changed by then.
bool outputCoordinates(PyObject* projection, PyObject* shift, const Chunk& chunk,
                       CoordinateSystem& coordinates, std::array<double, 3>& taskShift) {
    if (projection) {
        const CoordinateSystem* given = asCoordinateSystem(projection);
        if (!given) {
            PyErr_SetString(PyExc_TypeError, "expected CoordinateSystem object");
            return false;
        }
        coordinates = *given;
    } else {
        const CoordinateSystem crs = chunk.crs();
        coordinates = crs.isValid() && !crs.isLocal() ? crs : CoordinateSystem::fromEpsg(0);
    }
    if (shift) {
        double vector[3];
        if (toVector3(shift, vector) < 0) {
            replaceRefusal(PyExc_TypeError, "shift should be a 3-element vector");
            return false;
        }
        // A shift that is not finite would write NaN or an infinity on every line.
        if (!finiteNumbers("shift", vector, 3))
            return false;
        // The task takes the shift with its sign turned: a script's (100, 20, 5) is stored as
        // (-100, -20, -5).
        for (int i = 0; i < 3; ++i)
            taskShift[static_cast<std::size_t>(i)] = -vector[i];
    }
    return true;
}

namespace chunk_exports_impl {

// Needs self to be a Chunk object, since the result of asChunk is dereferenced as it is. The
// reference points into self and is good only while self lives.
const ChunkBinding& bindingOf(PyObject* self) {
    return *asChunk(self);
}

// Null with TypeError text.
PyObject* typeError(const char* text) {
    PyErr_SetString(PyExc_TypeError, text);
    return nullptr;
}

PyObject* exportCameras(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "format", "projection", "rotation_order", nullptr};
    // The type has to exist before parsing, because the O! unit compares the projection with it.
    // Null means that making the type failed, and its error is passed on.
    PyTypeObject* crsType = coordinateSystemType();
    if (!crsType)
        return nullptr;
    const char* path = "";
    const char* format = "xml";
    const char* rotationOrder = "xyz";
    PyObject* projection = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ssO!s:exportCameras", keywordList(keywords), &path,
                                     &format, crsType, &projection, &rotationOrder))
        return nullptr;
    // The position in this list is the task's format number, so the order must not change: 'chan'
    // is 1 and 'bundler' is 2, although the error text below names 'boujou' before it.
    const int number =
        wordIndex(format, {"xml", "chan", "bundler", "boujou", "opk", "patb", "bingo", "aerosys", "inpho"});
    if (number < 0)
        return typeError(
            "format should be in ['xml', 'chan', 'boujou', 'bundler', 'opk', 'patb', 'bingo', "
            "'aerosys', 'inpho']");
    // Numbered by position as well, from 'xyz' as 0 to 'zyx' as 5. The word is checked for every
    // format, even those the help says do not use it.
    const int order = wordIndex(rotationOrder, {"xyz", "xzy", "yxz", "yzx", "zxy", "zyx"});
    if (order < 0)
        return typeError("rotation_order should be in ['xyz', 'xzy', 'yxz', 'yzx', 'zxy', 'zyx']");
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    // Checked after the arguments, so a misspelt format raises even when there is no chunk to
    // export.
    if (!chunk)
        Py_RETURN_FALSE;
    const auto task = std::make_shared<TaskExportCameras>();
    task->path = path;
    task->format = number;
    task->order_rotate = order;
    // The exchange XML and CHAN files are written in the chunk's own frame.
    const bool projected =
        projection && number != camera_exchange::ExportXml && number != camera_exchange::ExportChan;
    // A projection given with 'xml' or 'chan' is passed on as null, so it is ignored and not
    // refused. For the other formats the transform is worked out before the task runs, and one
    // that cannot be made raises TypeError.
    if (!camera_exchange::cameraExportTransform(*chunk, projected ? asCoordinateSystem(projection) : nullptr,
                                                task->transform))
        return typeError("Selected transformation is not supported");
    return runOnChunk(task, chunk);
}

PyObject* exportPoints(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path",   "source",  "binary", "precision",  "normals",
                                     "colors", "comment", "format", "projection", "shift",
                                     "blockw", "blockh",  nullptr};
    // Both types are needed by the O! units below, so a failure to get either ends the call before
    // parsing.
    PyTypeObject* sourceType = enumType("PointsSource");
    PyTypeObject* crsType = coordinateSystemType();
    if (!sourceType || !crsType)
        return nullptr;
    const char* path = nullptr;
    PyObject *source = nullptr, *projection = nullptr, *shift = nullptr;
    bool binary = true, normals = true, colors = true;
    IntArg precision{"precision", 6};
    const char* comment = "";
    const char* format = "";
    double blockw = 0, blockh = 0;
    // The units, the keywords and the pointers must keep the same order, which the compiler does
    // not check. O! consumes a type and a target, O& a converter and a target, so adding an
    // argument means changing all three lists at the same place.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|O!O&O&O&O&ssO!Odd:exportPoints", keywordList(keywords),
                                     &path, sourceType, &source, &takeFlag, &binary, &takeInt, &precision,
                                     &takeFlag, &normals, &takeFlag, &colors, &comment, &format, crsType,
                                     &projection, &shift, &blockw, &blockh))
        return nullptr;
    const ChunkBinding& binding = bindingOf(self);
    if (!binding.chunk)
        Py_RETURN_FALSE;
    const auto task = std::make_shared<TaskExportPoints>();
    task->path = path;
    // Without a source argument the dense cloud is exported if the frame has one, else the sparse
    // points. An explicit source replaces this choice further down.
    task->dense_points = binding.frame && binding.frame->denseCloud();
    task->binary = binary;
    task->precision = precision.value;
    task->export_normals = normals;
    task->export_colors = colors;
    task->comment = comment;
    task->export_comment = !task->comment.empty();
    task->format = 0;
    // Tiling needs both sizes: blockw = 100 with blockh left at 0 writes no tiles, and the given
    // width is then dropped.
    task->write_tiles = blockw != 0 && blockh != 0;
    // Without tiles the block sizes keep their defaults, the sizes the task's declaration takes.
    if (task->write_tiles) {
        task->tile_width = blockw;
        task->tile_height = blockh;
    }
    // An enum value of 0 selects the sparse points and any other value the dense cloud, whether or
    // not the frame has one.
    if (source)
        task->dense_points = enumValue("PointsSource", source, 0) != 0;
    // The numbers skip 3 and 6, so each word carries its own and its place in the list means
    // nothing. A new format needs an entry here and in the error text below.
    const int number = formatNumber(format, {{"", 0},
                                             {"obj", 1},
                                             {"ply", 2},
                                             {"xyz", 4},
                                             {"las", 5},
                                             {"u3d", 7},
                                             {"pdf", 8},
                                             {"e57", 9},
                                             {"oc3", 10},
                                             {"potree", 11}});
    if (number < 0)
        return typeError(
            "format should be in ['obj', 'ply', 'xyz', 'las', 'u3d', 'pdf', 'e57', 'potree', 'oc3']");
    task->format = number;
    // This has to wait until both the format and the source are final: 'oc3' is accepted without a
    // source when the frame has a dense cloud, and refused with TypeError when only sparse points
    // are there or were asked for.
    if (number == 10 && !task->dense_points)
        return typeError("sparse point cloud export in oc3 format is not supported");
    if (!outputCoordinates(projection, shift, *binding.chunk, task->coordinates, task->shift))
        return nullptr;
    return runOnFrame(task, binding.frame);
}

PyObject* exportModel(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {
        "path",    "binary",           "precision", "texture_format", "texture",    "normals", "colors",
        "cameras", "strip_extensions", "comment",   "format",         "projection", "shift",   nullptr};
    PyTypeObject* crsType = coordinateSystemType();
    if (!crsType)
        return nullptr;
    const char* path = nullptr;
    bool binary = true, texture = true, normals = true, colors = true, cameras = true,
         stripExtensions = false;
    IntArg precision{"precision", 6};
    const char* textureFormat = "jpg";
    const char* comment = "";
    const char* format = "";
    PyObject *projection = nullptr, *shift = nullptr;
    // Each O& takes two pointers, the converter and its target, while s takes one. The order
    // follows the keywords, so texture_format comes between precision and texture although it is a
    // plain string among flags.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|O&O&sO&O&O&O&O&ssO!O:exportModel",
                                     keywordList(keywords), &path, &takeFlag, &binary, &takeInt, &precision,
                                     &textureFormat, &takeFlag, &texture, &takeFlag, &normals, &takeFlag,
                                     &colors, &takeFlag, &cameras, &takeFlag, &stripExtensions, &comment,
                                     &format, crsType, &projection, &shift))
        return nullptr;
    const ChunkBinding& binding = bindingOf(self);
    if (!binding.chunk)
        Py_RETURN_FALSE;
    const auto task = std::make_shared<TaskExportModel>();
    task->format = 0;
    task->texture_format = 0;
    task->export_texture = texture;
    task->export_colors = colors;
    task->export_normals = normals;
    task->export_cameras = cameras;
    task->binary = binary;
    task->precision = precision.value;
    task->comment = comment;
    task->path = path;
    task->strip_camera_ext = stripExtensions;
    // The numbers run from 1 to 10 and then jump to 12, so they are written out word by word and
    // not taken from the position.
    const int number = formatNumber(format, {{"", 0},
                                             {"obj", 1},
                                             {"3ds", 2},
                                             {"vrml", 3},
                                             {"ply", 4},
                                             {"collada", 5},
                                             {"u3d", 6},
                                             {"pdf", 7},
                                             {"dxf", 8},
                                             {"fbx", 9},
                                             {"kmz", 10},
                                             {"stl", 12}});
    if (number < 0)
        return typeError(
            "format should be in ['3ds', 'obj', 'ply', 'vrml', 'collada', 'dxf', 'fbx', 'pdf', 'u3d', 'stl', "
            "'kmz']");
    task->format = number;
    // The texture format is checked even with texture=False, so a misspelt word is refused whether
    // or not textures are written.
    const int textureNumber =
        formatNumber(textureFormat, {{"", 0}, {"jpg", 1}, {"tif", 2}, {"png", 3}, {"bmp", 4}, {"exr", 5}});
    if (textureNumber < 0)
        return typeError("texture_format should be in ['jpg', 'png', 'tif', 'exr', 'bmp']");
    task->texture_format = textureNumber;
    if (!outputCoordinates(projection, shift, *binding.chunk, task->coordinates, task->shift))
        return nullptr;
    // A 3D PDF opens on the view the user looks at.
    if (number == 7) {
        // The view belongs to the window, so the thread is checked before the handler is asked for
        // it; on a failed check the export ends here. Without a handler the task keeps the
        // viewpoint it was made with. Only 'pdf', number 7, takes this path.
        if (!onProgramThread())
            return nullptr;
        if (const std::shared_ptr<PyHandler> handler = pyHandler())
            handler->viewpoint(task->viewpoint);
    }
    return runOnModel(task, binding.frame);
}

PyObject* exportModelTiles(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "pixel_size", "tile_size", nullptr};
    const char* path = nullptr;
    double pixelSize = 0.0;
    // The default is 256 and the accepted range runs from 1 to kMaxTileSize, so a tile size of 0
    // or below is refused while the arguments are parsed.
    IntArg tileSize{"tile_size", 256, 1, TaskExportModelTiles::kMaxTileSize};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|dO&:exportModelTiles", keywordList(keywords), &path,
                                     &pixelSize, &takeInt, &tileSize))
        return nullptr;
    const auto task = std::make_shared<TaskExportModelTiles>();
    task->path = path;
    // A pixel_size left out reaches the task as 0; nothing is worked out for it here, unlike in
    // the raster exports.
    task->pixel_size = pixelSize;
    task->tile_size = tileSize.value;
    return runOnFrame(task, bindingOf(self).frame);
}

// What the orthomosaic and DEM calls share, as parsed.
struct RasterCall {
    // The strings and objects are borrowed from the arguments of the running call, so a RasterCall
    // must not be kept after that call returns.
    const char* path = nullptr;
    const char* format = "tif";
    PyObject* projection = nullptr;
    PyObject* region = nullptr;
    // Pixel size along each axis, in units of the output plane. These are plain doubles without a
    // range of their own, so exportRaster checks them.
    double dx = 0, dy = 0;
    // 0 leaves the raster whole (or, for "kmz", takes the default block).
    IntArg blockw{"blockw", 0, 0, INT32_MAX, "no tiles"};
    IntArg blockh{"blockh", 0, 0, INT32_MAX, "no tiles"};
    bool writeKml = false, writeWorld = false;
};

// Where the two calls differ.
struct RasterKind {
    // Chooses how a missing pixel size is estimated, from the model for a DEM and from the mosaic
    // for an orthophoto, and whether a projection of the wrong kind is refused at once.
    bool dem;
    std::vector<FormatWord> formats;
    const char* formatError;
    const char* regionError;
    // Replaces a block side left at 0 in a "kmz" export; the other formats do not use it.
    int kmzBlock;
    // The export format for "kmz", which has no entry in formats because exportRaster handles that
    // word by itself.
    int kmzFormat;
};

// region: exactly a tuple of four numbers; false with TypeError text otherwise.
bool regionOf(PyObject* object, const char* text, double region[4]) {
    if (!object) {
        // Without a region the box is turned inside out, its lower corner at DBL_MAX and its upper
        // at -DBL_MAX, so it cannot be mistaken for a region whose corners are in order.
        region[0] = region[1] = DBL_MAX;
        region[2] = region[3] = -DBL_MAX;
        return true;
    }
    // PyTuple_GET_SIZE and PyTuple_GET_ITEM check nothing themselves, so the type test must come
    // first and the length test before the loop. A list of four numbers is refused.
    bool ok = PyTuple_Check(object) && PyTuple_GET_SIZE(object) == 4;
    for (Py_ssize_t i = 0; ok && i < 4; ++i) {
        region[i] = PyFloat_AsDouble(PyTuple_GET_ITEM(object, i));
        // PyFloat_AsDouble returns -1.0 on failure, which is also a valid coordinate, so the error
        // indicator is asked. The loop stops at the first bad item, and region may then be partly
        // filled.
        ok = !PyErr_Occurred();
    }
    if (!ok) {
        replaceRefusal(PyExc_TypeError, text);
    }
    return ok;
}

// A CoordinateSystem or a 4 x 4 Matrix as the raster's plane; false for any other object.
template <class Task>
bool projectionOf(PyObject* object, Task& task) {
    // Type 0 goes with projection_geo and type 1 with projection_planar, so the type and its data
    // are set together. When neither kind matches, the task is left untouched, which exportRaster
    // relies on to keep an earlier choice.
    if (const CoordinateSystem* crs = asCoordinateSystem(object)) {
        task.projection_type = 0;
        task.projection_geo = *crs;
        return true;
    }
    const MatrixRecord* matrix = asMatrix(object);
    if (matrix && matrix->rows == 4 && matrix->columns == 4) {
        task.projection_type = 1;
        // The values are copied, so the task does not depend on the script's Matrix object staying
        // alive or unchanged.
        for (std::size_t i = 0; i < 16; ++i)
            task.projection_planar[i] = matrix->values[i];
        return true;
    }
    return false;
}

// The common part of both raster exports. The caller has already set what only its own task has,
// such as blending or the no-data value. The steps build on each other: the format may set a first
// projection, the projection step replaces or completes it, and the default pixel size comes last
// because it is expressed in the units of the projection.
template <class Task>
PyObject* exportRaster(const ChunkBinding& binding, const RasterCall& call, const RasterKind& kind,
                       const std::shared_ptr<Task>& task) {
    // 0 asks for the default pixel size; NaN, an infinity or a negative size would only end in
    // the exporter's "Raster size overflow".
    for (const auto& [name, size] : {std::pair{"dx", call.dx}, std::pair{"dy", call.dy}})
        if (!(size >= 0.0) || !std::isfinite(size)) {
            // NaN fails the comparison with 0 and positive infinity passes it, which is why
            // isfinite is asked as well. A size of 0 gets through and means the default.
            PyErr_Format(PyExc_ValueError, "%s must be a finite number not below 0", name);
            return nullptr;
        }
    // The chunk is taken from the frame, not from the binding, so the coordinate system and scale
    // used below belong to the frame being exported. No frame, or a frame without a chunk, gives
    // False.
    const std::shared_ptr<Frame> frame = binding.frame;
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk)
        Py_RETURN_FALSE;
    task->path = call.path;
    task->write_kml = call.writeKml;
    task->write_world = call.writeWorld;
    task->resolution_x = call.dx;
    task->resolution_y = call.dy;
    task->tile_width = call.blockw.value;
    task->tile_height = call.blockh.value;
    // Both sides must be given: blockw = 1000 with blockh = 0 writes no tiles, except for "kmz",
    // which turns tiling on below.
    task->write_tiles = call.blockw.value != 0 && call.blockh.value != 0;
    task->export_format = -1;
    // A negative type means that no plane has been chosen yet; it must be replaced before the
    // check that follows the projection step.
    task->projection_type = -1;
    const std::string word = call.format;
    if (word == "kmz") {
        task->projection_type = 0;
        task->projection_geo.initFromAuthority("EPSG::4326");
        task->size_type = 0;
        task->dimension = 4096;
        // A "kmz" is always tiled, and each side is filled in by itself: an orthophoto with blockw
        // = 0 and blockh = 1000 gets blocks of 512 by 1000.
        task->write_tiles = true;
        if (task->tile_width == 0)
            task->tile_width = kind.kmzBlock;
        if (task->tile_height == 0)
            task->tile_height = kind.kmzBlock;
        task->pyramid_levels = 0;
        task->export_kmz = true;
        task->export_format = kind.kmzFormat;
    } else {
        // The word list comes from the caller, so 'asc' is known to the DEM export and refused for
        // an orthophoto, with an error text that names the words of that call.
        task->export_format = formatNumber(word, kind.formats);
        if (task->export_format < 0)
            return typeError(kind.formatError);
    }
    if (!regionOf(call.region, kind.regionError, task->region))
        return nullptr;
    static const char* projectionError = "expected CoordinateSystem object or 4x4 Matrix";
    // Take a string as projection: a DEM export refuses it here. An orthophoto as 'tif' still has
    // type -1 and is refused by the check below, while as "kmz" it keeps the EPSG:4326 set above.
    if (call.projection) {
        // The orthomosaic keeps an earlier choice for an object of neither kind.
        if (!projectionOf(call.projection, *task) && kind.dem)
            return typeError(projectionError);
    } else {
        const CoordinateSystem crs = chunk->crs();
        if (!crs.isValid() || crs.isLocal()) {
            task->projection_type = 1;
            // The indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so this is the
            // identity: a chunk without a usable coordinate system is exported in its own axes.
            for (int i = 0; i < 16; ++i)
                task->projection_planar[i] = i % 5 == 0 ? 1 : 0;
        } else {
            task->projection_type = 0;
            task->projection_geo = crs;
        }
    }
    if (task->projection_type < 0)
        return typeError(projectionError);
    // Without a scale the chunk's units are no length of any world system, and the raster's size
    // in that system is nonsense (the exporter would only say "Raster size overflow").
    if (task->projection_type == 0 && !chunk->frameBase()->transform().scaleSet)
        return refuseRun("the chunk has no scale: reference it, or give a planar projection");
    // Without dx a default is worked out for both axes. This has to follow the projection step,
    // since projection_type and projection_geo decide the units of the result.
    if (call.dx == 0) {
        // The estimates may read the model: a refusal there has printed its line.
        const bool refusedBefore = frame->isUnreadable(Frame::ModelChanged);
        // The refusal state above must be read before this call, because the estimate itself may
        // try to load the model. Comparing before and after tells an older refusal from one that
        // has just been reported.
        const double metres = kind.dem ? frame->modelResolution(nullptr) : frame->mosaicResolution(nullptr);
        // The estimate is multiplied by the chunk's scale: 0.002 at a scale of 10 gives a pixel of
        // 0.02.
        const double resolution = chunk->frameBase()->transform().scale() * metres;
        // A resolution of 0 means that there is no estimate. If the frame has a model all the
        // same, the script can still export by giving the sizes itself, so the message asks for
        // them.
        if (resolution == 0 && frame->model())
            return refuseRun("no default resolution: give dx and dy");
        if (resolution == 0) {
            const std::string line = noModelLineAfterRead(*frame, refusedBefore);
            // An empty line means there is nothing to add to what was already reported, so the
            // call returns False without a second message.
            if (line.empty())
                Py_RETURN_FALSE;
            return refuseRun(line.c_str());
        }
        task->resolution_x = task->resolution_y = resolution;
        if (task->projection_type == 0) {
            // Turns the length into units of the output system, each axis by its own factor: with
            // a factor of 100000, a pixel of 0.1 becomes 0.000001. The factors can differ, since a
            // degree of longitude is shorter than one of latitude away from the equator. A planar
            // projection keeps the length as it is.
            const std::array<double, 2> scale = rasterUnitScale(*frame, task->projection_geo);
            task->resolution_x /= scale[0];
            task->resolution_y /= scale[1];
        }
    }
    return runOnFrame(task, frame);
}

PyObject* exportOrthophoto(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path",      "format",      "blending", "color_correction", "projection",
                                     "region",    "dx",          "dy",       "blockw",           "blockh",
                                     "write_kml", "write_world", nullptr};
    // Needed by the O! unit for blending, so that another enum or a plain number is refused while
    // parsing.
    PyTypeObject* blendingType = enumType("BlendingMode");
    if (!blendingType)
        return nullptr;
    RasterCall call;
    PyObject* blending = nullptr;
    bool colorCorrection = false;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|sO!O&OOddO&O&O&O&:exportOrthophoto",
                                     keywordList(keywords), &call.path, &call.format, blendingType, &blending,
                                     &takeFlag, &colorCorrection, &call.projection, &call.region, &call.dx,
                                     &call.dy, &takeInt, &call.blockw, &takeInt, &call.blockh, &takeFlag,
                                     &call.writeKml, &takeFlag, &call.writeWorld))
        return nullptr;
    const auto task = std::make_shared<TaskExportOrthophoto>();
    // A blending left out takes 3, the default that the help text calls MosaicBlending.
    task->blend_mode = enumValue("BlendingMode", blending, 3);
    task->color_correction = colorCorrection;
    // The fields are filled by position, in the order RasterKind declares them. The error text
    // lists 'kmz' although the word list does not, because exportRaster deals with that word
    // before it looks at the list. Its format number 3 follows the three plain image formats.
    const RasterKind kind{false,
                          {{"png", 0}, {"jpg", 1}, {"tif", 2}},
                          "expected string value in ['tif', 'jpg', 'png', 'kmz']",
                          "region should be (x0, y0, x1, y1) tuple",
                          512,
                          3};
    return exportRaster(bindingOf(self), call, kind, task);
}

PyObject* exportDem(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path",      "format",      "projection", "region", "dx",
                                     "dy",        "blockw",      "blockh",     "nodata", "crop_borders",
                                     "write_kml", "write_world", nullptr};
    RasterCall call;
    // The f unit of the parser writes a C float, so this must stay a float; a double here would
    // have only part of its bytes written.
    float nodata = -32767.0f;
    bool cropBorders = true;
    // Unlike in exportOrthophoto, projection is read with a plain O in both calls, as it may be a
    // CoordinateSystem or a Matrix; its type is checked later, in projectionOf.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|sOOddO&O&fO&O&O&:exportDem", keywordList(keywords),
                                     &call.path, &call.format, &call.projection, &call.region, &call.dx,
                                     &call.dy, &takeInt, &call.blockw, &takeInt, &call.blockh, &nodata,
                                     &takeFlag, &cropBorders, &takeFlag, &call.writeKml, &takeFlag,
                                     &call.writeWorld))
        return nullptr;
    const auto task = std::make_shared<TaskExportDem>();
    task->nodata_value = nodata;
    task->crop_borders = cropBorders;
    // The DEM formats are numbered from 4 on, clear of the orthophoto's 0 to 3. A "kmz" takes 4,
    // the same number as 'tif', and blocks of 256 where a side is left at 0.
    const RasterKind kind{true,
                          {{"tif", 4}, {"asc", 5}, {"bil", 6}, {"xyz", 7}},
                          "expected string value in ['tif', 'asc', 'bil', 'xyz', 'kmz']",
                          "expected (x0, y0, x1, y1) tuple",
                          256,
                          4};
    return exportRaster(bindingOf(self), call, kind, task);
}

PyObject* exportReport(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", nullptr};
    const char* path = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s:exportReport", keywordList(keywords), &path))
        return nullptr;
    const auto task = std::make_shared<TaskExportReport>();
    task->path = path;
    // Like exportCameras, the report runs on the chunk as a whole and not on the frame bound to
    // the object.
    return runOnChunk(task, bindingOf(self).chunk);
}

// Every export runs a task.
template <auto F>
PyCFunction method() {
    // The export function is a template argument, so each one gets a plain C function of its own,
    // as a PyMethodDef row can hold only a function pointer and no further data.
    return taskMethod<F>();
}

// Each row needs both METH flags, since the export functions take the keyword dictionary as a
// third argument and would otherwise be called with two. The row of nulls ends the table, so new
// exports go above it.
PyMethodDef methods[] = {
    {"exportCameras", method<&exportCameras>(), METH_VARARGS | METH_KEYWORDS,
     "exportCameras(path, format='xml', projection, rotation_order='xyz')\n\n"
     "Export camera positions.\n\n"
     ":arg path: Path to output file.\n:type path: string\n"
     ":arg format: Export format in ['xml', 'chan', 'boujou', 'bundler', 'opk', 'patb', 'bingo', 'aerosys', "
     "'inpho'].\n:type format: string\n"
     ":arg projection: Sets output projection.\n:type projection: :class:`CoordinateSystem`\n"
     ":arg rotation_order: Rotation order (CHAN format only) in ['xyz', 'xzy', 'yxz', 'yzx', 'zxy', 'zyx'].\n"
     ":type rotation_order: string\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"exportPoints", method<&exportPoints>(), METH_VARARGS | METH_KEYWORDS,
     "exportPoints(path, binary=True, precision=6, normals=True, colors=True, [source], [comment], [format], "
     "[projection], [shift], [blockw], [blockh])\n\nExport point cloud.\n\n"
     ":arg path: Path to output file.\n:type path: string\n"
     ":arg binary: Enables/disables binary encoding (if supported by format).\n:type binary: bool\n"
     ":arg precision: Number of digits after the decimal point (for text formats).\n:type precision: int\n"
     ":arg normals: Enables/disables export of point normals.\n:type normals: bool\n"
     ":arg colors: Enables/disables export of point colors.\n:type colors: bool\n"
     ":arg source: Selects data source for export.\n:type source: :class:`PointsSource`\n"
     ":arg comment: Optional comment (if supported by selected format).\n:type comment: string\n"
     ":arg format: Export format in ['obj', 'ply', 'xyz', 'las', 'u3d', 'pdf', 'e57', 'potree', 'oc3'].\n"
     ":type format: string\n"
     ":arg projection: Sets output projection.\n:type projection: :class:`CoordinateSystem`\n"
     ":arg shift: Optional shift to be applied to point coordinates.\n:type shift: 3-element vector\n"
     ":arg blockw: Block width in meters for tiled export.\n:type blockw: float\n"
     ":arg blockh: Block height in meters for tiled export.\n:type blockh: float\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"exportModel", method<&exportModel>(), METH_VARARGS | METH_KEYWORDS,
     "exportModel(path, binary=True, precision=6, texture_format='jpg', texture=True, normals=True, "
     "colors=True, cameras=True, strip_extensions=False, [comment], [format], [projection], [shift])\n\n"
     "Export generated model.\n\n"
     ":arg path: Path to output model.\n:type path: string\n"
     ":arg binary: Enables/disables binary encoding (if supported by format).\n:type binary: bool\n"
     ":arg precision: Number of digits after the decimal point (for text formats).\n:type precision: int\n"
     ":arg texture_format: Texture format in ['jpg', 'png', 'tif', 'exr', 'bmp'].\n"
     ":type texture_format: string\n"
     ":arg texture: Enables/disables texture export.\n:type texture: bool\n"
     ":arg normals: Enables/disables export of vertex normals.\n:type normals: bool\n"
     ":arg colors: Enables/disables export of vertex colors.\n:type colors: bool\n"
     ":arg cameras: Enables/disables camera export.\n:type cameras: bool\n"
     ":arg strip_extensions: Strips camera label extensions during export.\n:type strip_extensions: bool\n"
     ":arg comment: Optional comment (if supported by selected format).\n:type comment: string\n"
     ":arg format: Export format in ['3ds', 'obj', 'ply', 'vrml', 'collada', 'dxf', 'fbx', 'pdf', 'u3d', "
     "'stl', 'kmz'].\n:type format: string\n"
     ":arg projection: Sets output projection.\n:type projection: :class:`CoordinateSystem`\n"
     ":arg shift: Optional shift to be applied to vertex coordinates.\n:type shift: 3-element vector\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"exportModelTiles", method<&exportModelTiles>(), METH_VARARGS | METH_KEYWORDS,
     "exportModelTiles(path, [pixel_size], tile_size=256)\n\nExport generated model in tiled format.\n\n"
     ":arg path: Path to output model.\n:type path: string\n"
     ":arg pixel_size: Target model resolution in meters.\n:type pixel_size: float\n"
     ":arg tile_size: Size of tiles in pixels.\n:type tile_size: int\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"exportOrthophoto", method<&exportOrthophoto>(), METH_VARARGS | METH_KEYWORDS,
     "exportOrthophoto(path, format='tif', blending=MosaicBlending, color_correction=False, [projection], "
     "[region], [dx], [dy], [blockw], [blockh], write_kml=False, write_world=False)\n\nExport orthophoto.\n\n"
     ":arg path: Path to output orthophoto.\n:type path: string\n"
     ":arg format: Export format in ['tif', 'jpg', 'png', 'kmz'].\n:type format: string\n"
     ":arg blending: Orthophoto blending mode.\n:type blending: :class:`BlendingMode`\n"
     ":arg color_correction: Enables color correction.\n:type color_correction: bool\n"
     ":arg projection: Sets output projection.\n:type projection: :class:`CoordinateSystem` or "
     ":class:`Matrix`\n"
     ":arg region: Region to be exported in the (x0, y0, x1, y1) format.\n:type region: tuple of 4 floats\n"
     ":arg dx: Pixel size in the X dimension in projected units.\n:type dx: float\n"
     ":arg dy: Pixel size in the Y dimension in projected units.\n:type dy: float\n"
     ":arg blockw: Specifies block width of the orthophoto mosaic in pixels.\n:type blockw: int\n"
     ":arg blockh: Specifies block height of the orthophoto mosaic in pixels.\n:type blockh: int\n"
     ":arg write_kml: Enables/disables kml file generation.\n:type write_kml: bool\n"
     ":arg write_world: Enables/disables world file generation.\n:type write_world: bool\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"exportDem", method<&exportDem>(), METH_VARARGS | METH_KEYWORDS,
     "exportDem(path, format='tif', [projection], [region], [dx], [dy], [blockw], [blockh], nodata=-32767, "
     "crop_borders=True, write_kml=False, write_world=False)\n\nExport digital elevation model.\n\n"
     ":arg path: Path to output DEM.\n:type path: string\n"
     ":arg format: Export format in ['tif', 'asc', 'bil', 'xyz', 'kmz'].\n:type format: string\n"
     ":arg projection: Sets output projection.\n:type projection: :class:`CoordinateSystem` or "
     ":class:`Matrix`\n"
     ":arg region: Region to be exported in the (x0, y0, x1, y1) format.\n:type region: tuple of 4 floats\n"
     ":arg dx: Pixel size in the X dimension in projected units.\n:type dx: float\n"
     ":arg dy: Pixel size in the Y dimension in projected units.\n:type dy: float\n"
     ":arg blockw: Specifies block width of the DEM mosaic in pixels.\n:type blockw: int\n"
     ":arg blockh: Specifies block height of the DEM mosaic in pixels.\n:type blockh: int\n"
     ":arg nodata: No-data value.\n:type nodata: float\n"
     ":arg crop_borders: Enables/disables cropping invalid DEM regions.\n:type crop_borders: bool\n"
     ":arg write_kml: Enables/disables kml file generation.\n:type write_kml: bool\n"
     ":arg write_world: Enables/disables world file generation.\n:type write_world: bool\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"exportReport", method<&exportReport>(), METH_VARARGS | METH_KEYWORDS,
     "exportReport(path)\n\nExport processing report in PDF format.\n\n"
     ":arg path: Path to output report.\n:type path: string\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace chunk_exports_impl

// The table has static storage and must keep it: Python's method objects point to its rows and do
// not copy them.
PyMethodDef* chunkExportMethods() {
    return chunk_exports_impl::methods;
}

}  // namespace scripting
