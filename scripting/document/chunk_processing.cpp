/*
 * Turns keyword calls from Python scripts into runs of the program's processing tasks on a chunk
 * or its bound frame. A typical method makes a task, uses the task's own field values as the
 * defaults of the arguments, parses into locals, copies the results back and hands the task to
 * runOnChunk, runOnFrame or runOnModel. An argument that fails to convert returns nullptr before
 * anything runs, so a half-filled task is simply dropped. Point cloud thinning is the exception:
 * it works directly on the frame's tie points without a task. The method table at the end ties
 * these functions to their script names and is handed out through one accessor.
 */
#include "scripting/document/chunk_processing.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "gui/shell/py_handler.h"
#include "scripting/converters.h"
#include "scripting/document/chunk_products.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_owner.h"
#include "scripting/document/task_road.h"
#include "scripting/enum_type.h"
#include "scripting/module.h"
#include "scripting/module_types.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"
#include "tasks/photo_matcher/photo_matcher.h"
#include "tasks/task.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_analyze_photos.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_build_uv.h"
#include "tasks/task_decimate_model.h"
#include "tasks/task_detect_markers.h"
#include "tasks/task_match_photos.h"
#include "tasks/task_optimize_cameras.h"
#include "tasks/task_smooth_model.h"
#include "tasks/task_track_markers.h"
#include "tasks/task_triangulate_points.h"

namespace scripting {
namespace chunk_processing_impl {

// Takes self to be a Chunk object, since asChunk's result is dereferenced with no test. The
// reference points into that script object, so use it only while self is alive. The chunk and
// frame inside may still be empty pointers, which the callers have to allow for.
const ChunkBinding& bindingOf(PyObject* self) {
    return *asChunk(self);
}

// The chunk of the bound frame, the owner of the cameras a frame-scope call takes.
std::shared_ptr<Chunk> frameChunk(PyObject* self) {
    // The shared pointer is copied, so the frame stays alive while its chunk is looked up.
    const std::shared_ptr<Frame> frame = bindingOf(self).frame;
    // With no bound frame the result is null; callers pass it on to the camera checks as it is.
    return frame ? frame->chunk() : nullptr;
}

// A negative min_image has its own meaning (below), so the whole 32-bit range is taken.
// A task's integer: True would pass as 1, a count or size nobody gave.
int takeTaskInt(PyObject* object, void* intArg) {
    // Python's bool is a subclass of int, so this test has to come before takeInt, which is handed
    // any other object.
    if (PyBool_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s must be an integer, not a bool",
                     static_cast<IntArg*>(intArg)->name);
        // This is the converter protocol of the O& format: 0 means failure with the exception
        // already set, and the argument parser then fails too.
        return 0;
    }
    // The range test and the store into the IntArg happen in takeInt; the value may be read from
    // the IntArg only once parsing has succeeded.
    return takeInt(object, intArg);
}

// Shared by alignCameras and buildPoints, so that both accept the same values. The argument is the
// task's own min_image, which stands when the script gives none.
IntArg minImageArg(int value) {
    return IntArg{"min_image", value, INT32_MIN, INT32_MAX};
}

// min_image no higher than the count; a negative one compares as unsigned and becomes the count.
// A chunk without cameras keeps 1, the least the task takes.
int32_t limitMinImage(int minImage, std::size_t count) {
    // Without this floor an empty chunk would turn any positive min_image into 0.
    count = std::max<std::size_t>(count, 1);
    // With 50 cameras, 3 stays 3, 80 becomes 50, and -1 reads as 4294967295 and so becomes 50.
    // With no cameras the count is 1, so 2 becomes 1. A min_image of 0 is never above the count
    // and passes through as 0.
    return static_cast<std::size_t>(static_cast<unsigned int>(minImage)) > count ? static_cast<int32_t>(count)
                                                                                 : minImage;
}

// Both limits and the mask flag go through locals that start with the task's values, so an omitted
// keyword changes nothing. The run is on the bound frame, not on the whole chunk.
PyObject* matchPhotos(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"accuracy",       "preselection",   "filter_mask",
                                     "keypoint_limit", "tiepoint_limit", nullptr};
    // The O! format needs the real type objects to check against, so they are fetched before
    // parsing. A missing type ends the call at once.
    PyTypeObject* accuracyType = enumType("Accuracy");
    PyTypeObject* preselectionType = enumType("Preselection");
    if (!accuracyType || !preselectionType)
        return nullptr;
    // Made before the arguments are parsed because its fields supply the defaults below.
    const auto task = std::make_shared<TaskMatchPhotos>();
    PyObject *accuracy = nullptr, *preselection = nullptr;
    bool filterMask = task->filter_mask;
    // The bounds let 0 through and refuse negative limits; the upper end is what the task's 32-bit
    // field can hold.
    IntArg keypointLimit{"keypoint_limit", task->keypoint_limit, 0, INT32_MAX, "every key point"};
    IntArg tiepointLimit{"tiepoint_limit", task->tiepoint_limit, 0, INT32_MAX, "every tie point"};
    // The format is matched by position: each O! consumes a type and a PyObject pointer, each O& a
    // converter and the address it fills. Keyword order, format and pointers must change together,
    // as the compiler can't check a variadic call. The objects stored by O! are borrowed
    // references, so they are not released here.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O!O!O&O&O&:matchPhotos", keywordList(keywords),
                                     accuracyType, &accuracy, preselectionType, &preselection, &takeFlag,
                                     &filterMask, &takeTaskInt, &keypointLimit, &takeTaskInt, &tiepointLimit))
        return nullptr;
    // An omitted keyword leaves the object pointer null, and the task's current value is passed
    // along as the one to keep in that case. The same pattern serves the other enum arguments.
    task->downscale = enumValue("Accuracy", accuracy, task->downscale);
    task->select_pairs = enumValue("Preselection", preselection, task->select_pairs);
    task->filter_mask = filterMask;
    task->keypoint_limit = keypointLimit.value;
    task->tiepoint_limit = tiepointLimit.value;
    return runOnFrame(task, bindingOf(self).frame);
}

// Aligns the listed cameras, or works on the chunk as a whole when no list is given. min_image is
// limited by the number of cameras that take part, so it can only be settled after the list has
// been read.
PyObject* alignCameras(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"cameras", "min_image", nullptr};
    const auto task = std::make_shared<TaskAlignCameras>();
    PyObject* cameras = nullptr;
    IntArg minImage = minImageArg(task->min_image);
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO&:alignCameras", keywordList(keywords), &cameras,
                                     &takeTaskInt, &minImage))
        return nullptr;
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    // Fills the task's camera keys from the script's list and checks them against this chunk. It
    // must run before the count below, which reads the size of that same key container.
    if (cameras && !chunkCameraKeys(cameras, chunk, task->cameras))
        return nullptr;
    // In a chunk of 50 cameras, a list of 4 with min_image 10 runs with 4, while the same call
    // without a list keeps 10. A list that yields no keys counts as 0, which limitMinImage raises
    // to 1.
    const std::size_t count = cameras ? task->cameras.size() : (chunk ? chunk->cameraCount() : 0);
    task->min_image = limitMinImage(minImage.value, count);
    return runOnChunk(task, chunk);
}

// Takes no camera list, so min_image is measured against all cameras of the chunk. The error
// threshold is checked here because the parser accepts any double.
PyObject* buildPoints(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"error", "min_image", nullptr};
    const auto task = std::make_shared<TaskTriangulatePoints>();
    // Held as a double because the d format writes one; it is narrowed to float when it goes back
    // into the task.
    double error = task->model_threshold;
    IntArg minImage = minImageArg(task->min_image);
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|dO&:buildPoints", keywordList(keywords), &error,
                                     &takeTaskInt, &minImage))
        return nullptr;
    // A reprojection error is a distance in pixels: NaN or a negative one would keep no point.
    if (!finiteNumbers("error", &error))
        return nullptr;
    // NaN compares false with everything, so this test alone would let it pass; finiteNumbers has
    // to come first. An error of exactly 0 is accepted.
    if (error < 0) {
        PyErr_SetString(PyExc_ValueError, "error must not be negative");
        return nullptr;
    }
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    task->model_threshold = static_cast<float>(error);
    task->min_image = limitMinImage(minImage.value, chunk ? chunk->cameraCount() : 0);
    return runOnChunk(task, chunk);
}

// Seven independent switches for the camera parameters to fit. Each starts with the task's value,
// so a script names only those it wants to change.
PyObject* optimizeCameras(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"fit_f",      "fit_cxcy", "fit_aspect", "fit_skew",
                                     "fit_k1k2k3", "fit_p1p2", "fit_k4",     nullptr};
    const auto task = std::make_shared<TaskOptimizeCameras>();
    bool f = task->fit_f, cxcy = task->fit_cxcy, aspect = task->fit_aspect, skew = task->fit_skew,
         k1k2k3 = task->fit_k1k2k3, p1p2 = task->fit_p1p2, k4 = task->fit_k4;
    // The seven targets have the same type and converter, so a swapped pair would compile and run
    // but fit the wrong parameter. Keep the order equal to that of the keywords array.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O&O&O&O&O&O&O&:optimizeCameras", keywordList(keywords),
                                     &takeFlag, &f, &takeFlag, &cxcy, &takeFlag, &aspect, &takeFlag, &skew,
                                     &takeFlag, &k1k2k3, &takeFlag, &p1p2, &takeFlag, &k4))
        return nullptr;
    task->fit_f = f;
    task->fit_cxcy = cxcy;
    task->fit_aspect = aspect;
    task->fit_skew = skew;
    task->fit_k1k2k3 = k1k2k3;
    task->fit_p1p2 = p1p2;
    task->fit_k4 = k4;
    return runOnChunk(task, bindingOf(self).chunk);
}

// Runs on the bound frame. The quality may be a Quality value or a plain downscale number, the
// camera list must not be empty, and the process-wide device choices are set just before the run.
PyObject* buildDenseCloud(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"quality", "filter", "cameras", "keep_depth", "reuse_depth", nullptr};
    // Only the filter is checked by the parser. The quality is parsed as a plain object because
    // two kinds of value are allowed for it, and the code below sorts them out.
    PyTypeObject* filterType = enumType("FilterMode");
    if (!filterType)
        return nullptr;
    // A new task's downscale and filter mode are those of MediumQuality and AggressiveFiltering.
    const auto task = std::make_shared<TaskBuildDenseCloud>();
    PyObject *quality = nullptr, *filter = nullptr, *cameras = nullptr;
    bool keepDepth = task->store_depth, reuseDepth = task->reuse_depth;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO!OO&O&:buildDenseCloud", keywordList(keywords),
                                     &quality, filterType, &filter, &cameras, &takeFlag, &keepDepth,
                                     &takeFlag, &reuseDepth))
        return nullptr;
    task->store_depth = keepDepth;
    task->reuse_depth = reuseDepth;
    // A null quality means the keyword was omitted, and the task's own downscale stays.
    if (quality) {
        EnumType& qualities = moduleEnum("Quality");
        // The enum test comes first, so a Quality value is translated by its own enum and never
        // reaches the integer path.
        if (isOfType(quality, qualities.type())) {
            task->downscale = qualities.toValue(quality);
        } else {
            // Anything that offers __index__ may go on; a float or a string stops here with a
            // message naming the enum. A bool gets past this test but is refused by takeTaskInt.
            if (!PyIndex_Check(quality)) {
                PyErr_SetString(PyExc_TypeError, "quality should be a Lumakorde.Quality object");
                return nullptr;
            }
            // Any downscale the integer names: the photos are divided by it, so it is 1 or more.
            IntArg number{"quality", task->downscale, 1, INT32_MAX};
            if (!takeTaskInt(quality, &number))
                return nullptr;
            // A quality of 4 is stored as downscale 4; 0 and negative numbers have already been
            // refused by the lower bound of 1.
            task->downscale = number.value;
        }
    }
    task->filter_mode = enumValue("FilterMode", filter, task->filter_mode);
    // An empty list is refused here, whereas alignCameras and buildTexture test only whether the
    // keys could be read. The keys are checked against the chunk of the bound frame, because that
    // is where this task runs.
    if (cameras && (!chunkCameraKeys(cameras, frameChunk(self), task->cameras) || task->cameras.empty())) {
        replaceRefusal(PyExc_TypeError, "cameras should be a list of Camera");
        return nullptr;
    }
    // The depth-map stage reads the process-wide choices; a script's run takes the user's.
    if (!onProgramThread())
        return nullptr;
    // Without a handler the options keep whatever they held before. The thread check above has to
    // pass first, since these values are shared by the whole process.
    if (const std::shared_ptr<PyHandler> handler = pyHandler()) {
        // Nothing here puts the earlier values back, so the choices stay in force after this run.
        openclOptions().deviceMask = handler->gpuMask();
        openclOptions().inactiveCores = handler->cpuCoresInactive();
    }
    return runOnFrame(task, bindingOf(self).frame);
}

// A FaceCount value, or a count of faces: 0 keeps every face, a negative count or one beyond what a
// task record carries is refused, and so is a bool, which is no count.
bool setFaceCount(PyObject* faceCount, TaskBuildModel& task) {
    // Two task fields work together: face_count holds a preset's number, and face_count_custom an
    // exact count. This path sets only the first.
    EnumType& counts = moduleEnum("FaceCount");
    if (isOfType(faceCount, counts.type())) {
        task.face_count = counts.toValue(faceCount);
        return true;
    }
    // A bool would satisfy PyIndex_Check, so it is tested separately and gets the same message as
    // other wrong types.
    if (PyBool_Check(faceCount) || !PyIndex_Check(faceCount)) {
        PyErr_SetString(PyExc_TypeError, "faces should be a Lumakorde.FaceCount object or an int");
        return false;
    }
    IntArg count{"face_count", 0, 0, INT32_MAX, "every face"};
    if (!takeTaskInt(faceCount, &count))
        return false;
    // An exact count is recorded as preset 0 plus the number: face_count=50000 gives face_count 0
    // and face_count_custom 50000. Both must be set, or a preset already in the task would remain
    // beside the custom count.
    task.face_count = 0;
    task.face_count_custom = count.value;
    return true;
}

// Builds from the bound frame's points. face_count and classes are parsed as plain objects,
// because their checks go beyond a single type and are made after parsing.
PyObject* buildModel(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"surface", "interpolation", "face_count", "source", "classes", nullptr};
    PyTypeObject* surfaceType = enumType("SurfaceType");
    PyTypeObject* interpolationType = enumType("Interpolation");
    PyTypeObject* sourceType = enumType("PointsSource");
    if (!surfaceType || !interpolationType || !sourceType)
        return nullptr;
    PyObject *surface = nullptr, *interpolation = nullptr, *faceCount = nullptr, *source = nullptr,
             *classes = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O!O!OO!O:buildModel", keywordList(keywords), surfaceType,
                                     &surface, interpolationType, &interpolation, &faceCount, sourceType,
                                     &source, &classes))
        return nullptr;
    const std::shared_ptr<Frame> frame = bindingOf(self).frame;
    // Having no frame is answered with False and no exception. The test also has to precede the
    // source default below, which reads the frame. Badly typed arguments have raised by then, but
    // face_count and classes are not examined yet.
    if (!frame)
        Py_RETURN_FALSE;
    const auto task = std::make_shared<TaskBuildModel>();
    task->surface_type = enumValue("SurfaceType", surface, task->surface_type);
    task->interpolation = enumValue("Interpolation", interpolation, task->interpolation);
    // The default depends on the frame: 1 if it has a dense cloud, otherwise 0. A source given by
    // the script wins over both.
    task->source_data = enumValue("PointsSource", source, frame->denseCloud() ? 1 : 0);
    if (faceCount && !setFaceCount(faceCount, *task))
        return nullptr;
    if (classes) {
        std::vector<int32_t> values;
        // A bool would be read as class 0 or 1.
        PyRef sequence(PySequence_Check(classes) ? PySequence_Fast(classes, "") : nullptr);
        // An object that is not a sequence leaves this null, and the loop is skipped; toIntList
        // then decides about it. The items are borrowed from the sequence held by the PyRef, so
        // they need no release.
        if (sequence)
            for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i)
                if (PyBool_Check(PySequence_Fast_GET_ITEM(sequence.get(), i))) {
                    PyErr_SetString(PyExc_TypeError, "classes should be a list of int, not of bool");
                    return nullptr;
                }
        // PySequence_Fast may have failed and left an exception pending. It is dropped so that
        // toIntList starts with a clear error state and reports only its own failure.
        PyErr_Clear();
        // A negative result means the conversion failed. An empty list is refused too, so leaving
        // classes out is the way to set no class filter.
        if (toIntList(classes, values) < 0 || values.empty()) {
            replaceRefusal(PyExc_TypeError, "classes should be a list of int");
            return nullptr;
        }
        task->classes.insert(values.begin(), values.end());
    }
    return runOnFrame(task, frame);
}

// The face count has no default: the format has no bar, so a call without it raises TypeError.
PyObject* decimateModel(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"face_count", nullptr};
    // 0 is raised to one face; a negative count is refused rather than taken as one.
    IntArg faceCount{"face_count", 0, 0, INT32_MAX, "one face"};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&:decimateModel", keywordList(keywords), &takeTaskInt,
                                     &faceCount))
        return nullptr;
    const auto task = std::make_shared<TaskDecimateModel>();
    // Both 0 and 1 end as a target of one face; larger counts pass unchanged.
    task->target_face_count = faceCount.value < 1 ? 1 : faceCount.value;
    return runOnModel(task, bindingOf(self).frame);
}

// Works on the bound frame's model. The default number of passes is the task's own.
PyObject* smoothModel(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"passes", nullptr};
    const auto task = std::make_shared<TaskSmoothModel>();
    // Any count below 1 smooths once: the whole 32-bit range is taken.
    IntArg passes{"passes", task->npasses, INT32_MIN, INT32_MAX};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O&:smoothModel", keywordList(keywords), &takeTaskInt,
                                     &passes))
        return nullptr;
    // For example, -5 and 0 both become 1, while 3 stays 3. The task's own default goes through
    // the same floor.
    task->npasses = passes.value < 1 ? 1 : passes.value;
    return runOnModel(task, bindingOf(self).frame);
}

// The flattening methods of buildUV by their task numbers.
constexpr const char* kParameterizers[] = {"lscm", "abf", "linabf"};

// Parses the mapping choices for the frame's model. The camera is turned into a key and the
// flattening method from a word into a number, as the task stores both as plain integers.
PyObject* buildUV(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"mapping",     "count",       "camera",         "parameterizer",
                                     "max_overlap", "max_scaling", "min_fill_ratio", nullptr};
    PyTypeObject* mappingType = enumType("MappingMode");
    PyTypeObject* camera = cameraType();
    if (!mappingType || !camera)
        return nullptr;
    const auto task = std::make_shared<TaskBuildUV>();
    PyObject *mapping = nullptr, *cameraObject = nullptr;
    IntArg count{"count", task->texture_count, 1, INT32_MAX};
    // Guards the array access below: only 0, 1 and 2 index kParameterizers. Adding a method means
    // changing this bound and the word list passed to wordIndex as well.
    const bool named = task->parameterizer >= 0 && task->parameterizer < 3;
    const char* parameterizer = named ? kParameterizers[task->parameterizer] : "";
    double maxOverlap = task->max_overlap, maxScaling = task->max_scaling,
           minFillRatio = task->min_fill_ratio;
    // The s format stores a pointer into the argument's own string, with no copy. It stays valid
    // during this call because the caller's arguments hold that string, but it must not be kept in
    // the task.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O!O&O!sddd:buildUV", keywordList(keywords), mappingType,
                                     &mapping, &takeTaskInt, &count, camera, &cameraObject, &parameterizer,
                                     &maxOverlap, &maxScaling, &minFillRatio))
        return nullptr;
    task->mapping_mode = enumValue("MappingMode", mapping, task->mapping_mode);
    task->texture_count = count.value;
    // A script's run without a camera names camera key 0, not the task's "no camera".
    const CameraBinding* chosen = cameraObject ? asCamera(cameraObject) : nullptr;
    // Only the key goes into the task, and a key means something only within its own chunk. A
    // camera from another chunk therefore has to be stopped here, before its key is taken.
    if (chosen && chosen->camera && !cameraOfChunk(*chosen->camera, frameChunk(self)))
        return nullptr;
    // Key 0 is also used when the Camera object given holds no camera.
    task->camera = chosen && chosen->camera ? static_cast<uint32_t>(chosen->camera->key()) : 0;
    // The index is the task number: "lscm" gives 0, "abf" 1 and "linabf" 2. A negative index
    // leaves the task's method as it was.
    const int method = wordIndex(parameterizer, {kParameterizers[0], kParameterizers[1], kParameterizers[2]});
    if (method >= 0)
        task->parameterizer = method;
    task->max_overlap = maxOverlap;
    task->max_scaling = maxScaling;
    task->min_fill_ratio = minFillRatio;
    return runOnModel(task, bindingOf(self).frame);
}

// A script's texture is smaller than the task's own default page.
constexpr int kScriptTextureSize = 2048;

// Colours the frame's model from the chosen cameras. Unlike the other defaults here, the page size
// comes from the constant above and not from the new task.
PyObject* buildTexture(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"blending", "color_correction", "size", "cameras", nullptr};
    PyTypeObject* blendingType = enumType("BlendingMode");
    if (!blendingType)
        return nullptr;
    const auto task = std::make_shared<TaskBuildTexture>();
    PyObject *blending = nullptr, *cameras = nullptr;
    bool colorCorrection = task->color_correction;
    // At least one pixel and at most the task's own limit; a size outside that is refused, not
    // clamped.
    IntArg size{"size", kScriptTextureSize, 1, TaskBuildTexture::kLargestTextureSize};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O!O&O&O:buildTexture", keywordList(keywords),
                                     blendingType, &blending, &takeFlag, &colorCorrection, &takeTaskInt,
                                     &size, &cameras))
        return nullptr;
    task->blending_mode = enumValue("BlendingMode", blending, task->blending_mode);
    task->texture_size = size.value;
    task->color_correction = colorCorrection;
    // The keys are looked up in the bound frame's chunk. With no list the task's camera keys are
    // left as the new task has them.
    if (cameras && !chunkCameraKeys(cameras, frameChunk(self), task->cameras))
        return nullptr;
    return runOnModel(task, bindingOf(self).frame);
}

// Searches the photos of the bound frame for coded targets. The two flags and the tolerance start
// from the task's values.
PyObject* detectMarkers(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"type", "tolerance", "inverted", "noparity", nullptr};
    PyTypeObject* targetType = enumType("TargetType");
    if (!targetType)
        return nullptr;
    const auto task = std::make_shared<TaskDetectMarkers>();
    PyObject* type = nullptr;
    // Both ends are allowed: 0 and 100 pass, 101 and -1 are refused.
    IntArg tolerance{"tolerance", task->tolerance, 0, 100};
    bool inverted = task->inverted, noparity = task->noparity;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O!O&O&O&:detectMarkers", keywordList(keywords),
                                     targetType, &type, &takeTaskInt, &tolerance, &takeFlag, &inverted,
                                     &takeFlag, &noparity))
        return nullptr;
    task->target_type = enumValue("TargetType", type, task->target_type);
    task->tolerance = tolerance.value;
    task->inverted = inverted;
    task->noparity = noparity;
    return runOnFrame(task, bindingOf(self).frame);
}

// Follows markers from one frame of the chunk to another. The answers are ordered: bad argument
// types raise first, a missing chunk gives False, a removed chunk raises, then the range is
// tested, and only a real range starts a task.
PyObject* trackMarkers(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"start", "end", nullptr};
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    // Made signed so that the range tests below compare properly with negative values; against an
    // unsigned count, a start of -1 would turn into a huge number.
    const long frames = chunk ? static_cast<long>(chunk->frameCount()) : 0;
    // The frame tests below name their own texts; this only bounds the values to 32 bits.
    IntArg startArg{"start", chunk ? static_cast<int>(chunk->activeFrame()) : 0, INT32_MIN, INT32_MAX};
    // The last frame by default. Without a chunk this is -1, which is never used because the call
    // returns False before the range tests.
    IntArg endArg{"end", static_cast<int>(frames) - 1, INT32_MIN, INT32_MAX};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O&O&:trackMarkers", keywordList(keywords), &takeTaskInt,
                                     &startArg, &takeTaskInt, &endArg))
        return nullptr;
    const int start = startArg.value, end = endArg.value;
    if (!chunk)
        Py_RETURN_FALSE;
    // Before the answer of a one-frame range: a removed chunk runs nothing, not even that.
    if (!chunkInDocument(chunk))
        return nullptr;
    // With 10 frames, 0 to 9 are accepted and 10 is refused. A chunk with no frames refuses every
    // start.
    if (start < 0 || start >= frames) {
        PyErr_SetString(PyExc_ValueError, "out of range value for start frame");
        return nullptr;
    }
    if (end < 0 || end >= frames) {
        PyErr_SetString(PyExc_ValueError, "out of range value for end frame");
        return nullptr;
    }
    // With a single frame there is nothing to follow, so the call succeeds without a task. A start
    // later than the end is not refused: 9 and 0 go to the task in that order.
    if (start == end)
        Py_RETURN_TRUE;
    const auto task = std::make_shared<TaskTrackMarkers>();
    task->frame_start = start;
    task->frame_end = end;
    return runOnChunk(task, chunk);
}

// Analyses the listed cameras of the chunk. Without a list the task's camera keys stay as a new
// task has them.
PyObject* estimateImageQuality(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"cameras", nullptr};
    PyObject* cameras = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:estimateImageQuality", keywordList(keywords),
                                     &cameras))
        return nullptr;
    const auto task = std::make_shared<TaskAnalyzePhotos>();
    if (cameras && !chunkCameraKeys(cameras, bindingOf(self).chunk, task->cameras))
        return nullptr;
    return runOnChunk(task, bindingOf(self).chunk);
}

// No task: runs on the interpreter's thread, with no progress window and no cancel.
PyObject* thinPointCloud(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Thins the bound frame's tie points and swaps in the result only when some tracks remain, so
    // a fruitless call leaves the frame with the cloud it had.
    static const char* keywords[] = {"point_limit", nullptr};
    // Only the name and the default of 1000 are given, so the accepted range is the one IntArg
    // sets by itself.
    IntArg pointLimit{"point_limit", 1000};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O&:thinPointCloud", keywordList(keywords), &takeTaskInt,
                                     &pointLimit))
        return nullptr;
    const std::shared_ptr<Frame> frame = bindingOf(self).frame;
    // Checked before the cloud is read, because a frame that has left the document must not be
    // changed.
    if (!frameInDocument(frame))
        return nullptr;
    const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
    if (!cloud)
        return refuseRun("no tie points");
    // The local shared pointer keeps the present cloud alive while the tracks are thinned.
    const std::shared_ptr<PointCloud> thinned = PhotoMatcher::thinTracks(frame, cloud, pointLimit.value);
    // The three tests run from left to right, each guarding the next: no cloud, no track
    // container, or no records. Any of them gives False before the frame is touched.
    if (!thinned || !thinned->tracks() || thinned->tracks()->records().empty())
        Py_RETURN_FALSE;
    frame->setPointCloud(thinned);
    Py_RETURN_TRUE;
}

// F is a template argument, so every function gets its own C entry point at compile time and the
// table needs no run-time data. thinPointCloud uses itemMethod instead, as it starts no task.
template <auto F>
PyCFunction keywordMethod() {
    return taskMethod<F>();
}

// Each entry carries both METH_VARARGS and METH_KEYWORDS, matching the three-parameter functions
// above; without the keyword flag Python would call them with two arguments. The defaults in the
// help texts are written by hand, so they must be updated when a task's default changes. The null
// entry ends the table and has to stay last.
PyMethodDef methods[] = {
    {"matchPhotos", keywordMethod<&matchPhotos>(), METH_VARARGS | METH_KEYWORDS,
     "matchPhotos(accuracy=HighAccuracy, preselection=NoPreselection, filter_mask=False, "
     "keypoint_limit=40000, "
     "tiepoint_limit=1000)\n\nPerform image matching for the chunk frame.\n\n"
     ":arg accuracy: Alignment accuracy.\n:type accuracy: :class:`Accuracy`\n"
     ":arg preselection: Image pair preselection method.\n:type preselection: :class:`Preselection`\n"
     ":arg filter_mask: Filter matches by mask.\n:type filter_mask: bool\n"
     ":arg keypoint_limit: Maximum number of key points to look for in each photo.\n:type keypoint_limit: "
     "int\n"
     ":arg tiepoint_limit: Maximum number of tie points to generate for each photo.\n:type tiepoint_limit: "
     "int\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"alignCameras", keywordMethod<&alignCameras>(), METH_VARARGS | METH_KEYWORDS,
     "alignCameras([cameras], [min_image])\n\nPerform photo alignment for the chunk.\n\n"
     ":arg cameras: List of cameras to align.\n:type cameras: list of :class:`Camera`\n"
     ":arg min_image: Minimum number of point projections.\n:type min_image: int\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"buildPoints", keywordMethod<&buildPoints>(), METH_VARARGS | METH_KEYWORDS,
     "buildPoints(error=10, [min_image])\n\nRebuild point cloud for the chunk.\n\n"
     ":arg error: Reprojection error threshold.\n:type error: float\n"
     ":arg min_image: Minimum number of point projections.\n:type min_image: int\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"optimizeCameras", keywordMethod<&optimizeCameras>(), METH_VARARGS | METH_KEYWORDS,
     "optimizeCameras(fit_f=True, fit_cxcy=True, fit_aspect=True, fit_skew=True, fit_k1k2k3=True, "
     "fit_p1p2=True, "
     "fit_k4=False)\n\nPerform optimization of point cloud / camera parameters.\n\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"buildDenseCloud", keywordMethod<&buildDenseCloud>(), METH_VARARGS | METH_KEYWORDS,
     "buildDenseCloud(quality=MediumQuality, filter=AggressiveFiltering, [cameras], keep_depth=False, "
     "reuse_depth=False)\n\nGenerate dense cloud for the chunk.\n\n"
     ":arg quality: Dense point cloud quality.\n:type quality: :class:`Quality`\n"
     ":arg filter: Depth filtering mode.\n:type filter: :class:`FilterMode`\n"
     ":arg cameras: List of cameras to process.\n:type cameras: list of :class:`Camera`\n"
     ":arg keep_depth: Enables keep depth maps option.\n:type keep_depth: bool\n"
     ":arg reuse_depth: Enables reuse depth maps option.\n:type reuse_depth: bool\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"buildModel", keywordMethod<&buildModel>(), METH_VARARGS | METH_KEYWORDS,
     "buildModel(surface=Arbitrary, interpolation=EnabledInterpolation, face_count=MediumFaceCount, "
     "[source], "
     "[classes])\n\nGenerate model for the chunk frame.\n\n"
     ":arg surface: Type of object to be reconstructed.\n:type surface: :class:`SurfaceType`\n"
     ":arg interpolation: Interpolation mode.\n:type interpolation: :class:`Interpolation`\n"
     ":arg face_count: Target face count.\n:type face_count: :class:`FaceCount` or int\n"
     ":arg source: Selects between dense point cloud and sparse point cloud.\n:type source: "
     ":class:`PointsSource`\n"
     ":arg classes: List of dense point classes to be used for surface extraction.\n:type classes: list of "
     "int\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"decimateModel", keywordMethod<&decimateModel>(), METH_VARARGS | METH_KEYWORDS,
     "decimateModel(face_count)\n\nDecimate the model to the specified face count.\n\n"
     ":arg face_count: Target face count.\n:type face_count: int\n:return: Success of the "
     "operation.\n:rtype: bool"},
    {"smoothModel", keywordMethod<&smoothModel>(), METH_VARARGS | METH_KEYWORDS,
     "smoothModel(passes = 3)\n\nSmooth mesh using Laplacian smoothing algorithm.\n\n"
     ":arg passes: Number of smoothing passes to perform.\n:type passes: int\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"buildUV", keywordMethod<&buildUV>(), METH_VARARGS | METH_KEYWORDS,
     "buildUV(mapping=GenericMapping, count=1, [camera])\n\nGenerate uv mapping for the model.\n\n"
     ":arg mapping: Texture mapping mode.\n:type mapping: :class:`MappingMode`\n"
     ":arg count: Texture count.\n:type count: int\n"
     ":arg camera: Camera to be used for texturing in MappingCamera mode.\n:type camera: :class:`Camera`\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"buildTexture", keywordMethod<&buildTexture>(), METH_VARARGS | METH_KEYWORDS,
     "buildTexture(blending=MosaicBlending, color_correction=False, size=2048, [cameras])\n\n"
     "Generate texture for the chunk.\n\n"
     ":arg blending: Texture blending mode.\n:type blending: :class:`BlendingMode`\n"
     ":arg color_correction: Enables color correction.\n:type color_correction: bool\n"
     ":arg size: Texture size.\n:type size: int\n"
     ":arg cameras: A list of cameras to be used for texturing.\n:type cameras: list of :class:`Camera`\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"detectMarkers", keywordMethod<&detectMarkers>(), METH_VARARGS | METH_KEYWORDS,
     "detectMarkers(type=TargetCircular12bit, tolerance=50, inverted=False, noparity=False)\n\n"
     "Create markers from coded targets.\n\n"
     ":arg type: Type of targets.\n:type type: :class:`TargetType`\n"
     ":arg tolerance: Detector tolerance (0 - 100).\n:type tolerance: int\n"
     ":arg inverted: Detect markers on black background.\n:type inverted: bool\n"
     ":arg noparity: Disable parity checking.\n:type noparity: bool\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"trackMarkers", keywordMethod<&trackMarkers>(), METH_VARARGS | METH_KEYWORDS,
     "trackMarkers([start], [end])\n\nTrack marker projections through the frame sequence.\n\n"
     ":arg start: Starting frame index.\n:type start: int\n:arg end: Ending frame index.\n:type end: int\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"estimateImageQuality", keywordMethod<&estimateImageQuality>(), METH_VARARGS | METH_KEYWORDS,
     "estimateImageQuality([cameras])\n\nEstimate image quality.\n\n"
     ":arg cameras: Optional list of cameras to be processed.\n:type cameras: list of :class:`Camera`\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"thinPointCloud", itemMethod<&thinPointCloud>(), METH_VARARGS | METH_KEYWORDS,
     "thinPointCloud(point_limit=1000)\n\nRemove excessive tracks from the point cloud.\n\n"
     ":arg point_limit: Maximum number of points for each photo.\n:type point_limit: int\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace chunk_processing_impl

// Returns the table itself, not a copy. It has static storage, so the pointer stays valid for
// types that keep it, and callers must not free it.
PyMethodDef* chunkProcessingMethods() {
    return chunk_processing_impl::methods;
}

}  // namespace scripting
