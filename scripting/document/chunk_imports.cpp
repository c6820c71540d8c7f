/*
 * Script calls that bring photos, cameras, models, masks and reference data into a chunk, and one
 * that writes reference data out. The four photo, camera, model and mask calls check their Python
 * arguments, fill a shared task object and hand it to runOnFrame or runOnChunk, whose result they
 * pass back. The three reference calls do their work on the chunk directly, after chunkInDocument
 * has accepted it. A null return goes with a Python exception, while a plain False also stands for
 * having no chunk to work on. The method table at the end joins each function to its script name,
 * wrapper and calling flags.
 */
#include "scripting/document/chunk_imports.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/export_command.h"
#include "commands/write_gate.h"
#include "crs/coordinate_system.h"
#include "crs/reference/flight_logs.h"
#include "crs/reference/reference_csv.h"
#include "crs/reference/reference_text.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "exports/export_tasks.h"
#include "project/ground_control_xml.h"
#include "scripting/converters.h"
#include "scripting/coordinate_system_type.h"
#include "scripting/document/chunk_exports.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_owner.h"
#include "scripting/document/task_road.h"
#include "scripting/module_types.h"
#include "tasks/task.h"
#include "tasks/task_add_photos.h"

namespace scripting {
namespace chunk_imports_impl {

// The result of asChunk is dereferenced unchecked, so self must be a Chunk object. The binding
// comes back by reference; callers that need the chunk or frame throughout the call copy its
// shared_ptr, which keeps the object alive until they return.
const ChunkBinding& bindingOf(PyObject* self) {
    return *asChunk(self);
}

PyObject* addPhotos(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"paths", nullptr};
    PyObject* paths = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:addPhotos", keywordList(keywords), &paths))
        return nullptr;
    // A str is a sequence of one-letter paths: refused, not walked.
    if (PyUnicode_Check(paths)) {
        PyErr_SetString(PyExc_TypeError, "expected a list of strings as an argument, not a string");
        return nullptr;
    }
    const auto task = std::make_shared<TaskAddPhotos>();
    if (toStringList(paths, task->filenames) < 0) {
        replaceRefusal(PyExc_TypeError, "expected a list of strings as an argument");
        return nullptr;
    }
    // Noted before the run, so the test below does not depend on what the run does to
    // task->filenames.
    const bool none = task->filenames.empty();
    PyObject* result = runOnFrame(task, bindingOf(self).frame);
    // The task refuses an empty list without a word (the program never hands it one).
    if (result == Py_False && none) {
        // The False already held is released because the refusal is returned in its place. A null
        // result, or a False for a list that had paths in it, goes back to the script unchanged.
        Py_DECREF(result);
        return refuseRun("no photos to add");
    }
    return result;
}

PyObject* importCameras(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "format", nullptr};
    const char* path = "";
    const char* format = "xml";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ss:importCameras", keywordList(keywords), &path,
                                     &format))
        return nullptr;
    // The position in this list is the number the task receives: "xml" gives 0 and "bundler" gives
    // 2. Reordering the words would silently change which format is read.
    const int number = wordIndex(format, {"xml", "bingo", "bundler", "visionmap"});
    if (number < 0) {
        PyErr_SetString(PyExc_TypeError, "format should be in ['xml', 'bingo', 'bundler', 'visionmap']");
        return nullptr;
    }
    const auto task = std::make_shared<TaskImportCameras>();
    task->path = path;
    task->format = number;
    return runOnChunk(task, bindingOf(self).chunk);
}

PyObject* importModel(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "format", "projection", "shift", nullptr};
    // Fetched before parsing because the "O!" unit below needs the type object to check projection
    // against. That check also refuses None, so a script with no projection to give must leave the
    // argument out.
    PyTypeObject* crsType = coordinateSystemType();
    if (!crsType)
        return nullptr;
    const char* path = nullptr;
    const char* format = "";
    PyObject *projection = nullptr, *shift = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|sO!O:importModel", keywordList(keywords), &path,
                                     &format, crsType, &projection, &shift))
        return nullptr;
    // Numbers are spelled out here because they have gaps and do not follow the list's order:
    // "ply" is 4 and "stl" is 12. A position in the list, as importCameras uses, would select the
    // wrong format.
    const int number = formatNumber(format, {{"", 0},
                                             {"obj", 1},
                                             {"3ds", 2},
                                             {"ply", 4},
                                             {"dae", 5},
                                             {"u3d", 6},
                                             {"dxf", 8},
                                             {"fbx", 9},
                                             {"stl", 12}});
    if (number < 0) {
        PyErr_SetString(PyExc_TypeError,
                        "format should be in ['obj', 'ply', '3ds', 'dae', 'dxf', 'fbx', 'u3d', 'stl']");
        return nullptr;
    }
    const ChunkBinding& binding = bindingOf(self);
    // Tested before outputCoordinates, which takes the chunk by reference and so needs one to
    // exist.
    if (!binding.chunk)
        Py_RETURN_FALSE;
    const auto task = std::make_shared<TaskImportModel>();
    task->format = number;
    // Both outputs go straight into the task. A shift of (500000, 0, 0) from the script is stored
    // as (-500000, 0, 0). On failure they may be half filled, which does no harm since the task is
    // dropped without being run.
    if (!outputCoordinates(projection, shift, *binding.chunk, task->coordinates, task->shift))
        return nullptr;
    task->path = path;
    return runOnFrame(task, binding.frame);
}

PyObject* importMasks(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "method", "tolerance", "cameras", nullptr};
    const char* path = "";
    const char* method = "alpha";
    // Holds the argument's name, its default 10 and the bounds 0 and 255. The "O&" unit passes
    // this struct's address to takeInt; when the script omits tolerance the converter is not
    // called and the value stays 10.
    IntArg tolerance{"tolerance", 10, 0, 255};
    PyObject* cameras = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ssO&O:importMasks", keywordList(keywords), &path,
                                     &method, &takeInt, &tolerance, &cameras))
        return nullptr;
    // As in importCameras, the position is the task's number, so "background" gives 2.
    const int number = wordIndex(method, {"alpha", "file", "background", "model"});
    if (number < 0) {
        PyErr_SetString(PyExc_TypeError, "method should be in ['alpha', 'file', 'background', 'model']");
        return nullptr;
    }
    const auto task = std::make_shared<TaskImportMasks>();
    task->path = path;
    task->method = number;
    task->tolerance = tolerance.value;
    const std::shared_ptr<Frame> frame = bindingOf(self).frame;
    // An omitted cameras argument leaves task->cameras as the task was constructed. The keys are
    // looked up in the frame's own chunk; with no frame, chunkCameraKeys is given a null chunk.
    if (cameras && !chunkCameraKeys(cameras, frame ? frame->chunk() : nullptr, task->cameras))
        return nullptr;
    return runOnFrame(task, frame);
}

// The path is used as given: reading and writing it is the call's job.
PyObject* loadReference(PyObject* self, PyObject* args) {
    const char* path = nullptr;
    const char* format = nullptr;
    if (!PyArg_ParseTuple(args, "ss:loadReference", &path, &format))
        return nullptr;
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        Py_RETURN_FALSE;
    if (!chunkInDocument(chunk))
        return nullptr;
    const std::string word = format;
    // Only validates the word; the branches below choose the loader. A new format needs both an
    // entry here and its own branch, since the final else treats whatever is left as "bramor".
    if (wordIndex(word, {"xml", "tel", "csv", "mavinci", "bramor"}) < 0) {
        PyErr_SetString(PyExc_TypeError, "format should be in ['xml', 'tel', 'csv', 'mavinci', 'bramor']");
        return nullptr;
    }
    // A trial open, closed again at once, so that a missing or unreadable file is reported
    // differently from one whose content the loader rejects.
    if (!std::ifstream(path))
        return refuseRun(("can't open file: " + std::string(path)).c_str());
    bool loaded = false;
    if (word == "xml") {
        std::ifstream stream(path, std::ios::binary);
        loaded = stream && loadReferenceXml(stream, chunk);
    } else if (word == "tel") {
        loaded = loadReferenceTel(path, chunk);
    } else if (word == "csv") {
        std::ifstream stream(path);
        // Default options are used throughout: the script call has no arguments for columns or
        // separators.
        ReferenceFormat options;
        loaded = stream && loadReferenceCsv(options, stream, chunk);
    } else if (word == "mavinci") {
        loaded = loadReferenceMavinci(path, chunk);
    } else {
        loaded = loadReferenceBramor(path, chunk);
    }
    if (!loaded)
        return refuseRun(("can't read reference file: " + std::string(path)).c_str());
    Py_RETURN_TRUE;
}

PyObject* saveReference(PyObject* self, PyObject* args) {
    const char* path = nullptr;
    const char* format = nullptr;
    if (!PyArg_ParseTuple(args, "ss:saveReference", &path, &format))
        return nullptr;
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        Py_RETURN_FALSE;
    if (!chunkInDocument(chunk))
        return nullptr;
    const std::string word = format;
    if (word != "xml" && word != "tel" && word != "csv") {
        PyErr_SetString(PyExc_TypeError, "format should be in ['xml', 'tel', 'csv']");
        return nullptr;
    }
    // Collects the output path and any objection to its extension, so that passesWriteGate can
    // decide on both before the disk is touched.
    WriteSet files;
    files.add(path);
    // The extensions the reference export's file dialog gives each format; a character-separated
    // file is also known by its usual ".csv".
    static const std::vector<export_command::OutputFormat> formats = {
        {"Character-separated values (*.txt)", ".txt", 0},
        {"Character-separated values (*.csv)", ".csv", 0},
        {"Keypoint locations (*.xml)", ".xml", 1},
        {"TopoAxis telemetry (*.tel)", ".tel", 2}};
    // The word is turned into the third field of the table above: "csv" gives 0, shared by .txt
    // and .csv, "xml" gives 1 and "tel" gives 2. The two must be kept in step.
    files.refused = export_command::extensionRefusal(path, formats,
                                                     word == "csv"   ? 0
                                                     : word == "xml" ? 1
                                                                     : 2);
    if (!passesWriteGate(files, chunk))
        return nullptr;
    // Written whole or not at all: a full disk or a failed writer leaves no file and the earlier
    // one as it was. A folder that takes no new file is named before anything is written.
    const std::string folder = fileDirectory(path);
    // A bare name such as "ref.xml" has no folder part, so the current directory is tested
    // instead. Creating an entry in a directory takes both write and search permission, hence the
    // two flags.
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0)
        return refuseRun(("can't create file: " + std::string(path) + ": " + std::strerror(errno)).c_str());
    // Cleared so that a non-zero value after the write comes from the write and not from some
    // earlier call; the choice of message below relies on this.
    errno = 0;
    // The callback succeeds only if the writer reports success and the stream is still good, so
    // output lost in the stream counts as a failure even when the writer did not notice it.
    const bool saved = writeFileReplacing(path, [&](std::ostream& stream) {
        if (word == "xml")
            return saveReferenceXml(stream, chunk) && stream.good();
        if (word == "tel")
            return saveReferenceTel(stream, chunk) && stream.good();
        ReferenceExportOptions options;
        return saveReferenceCsv(options, stream, chunk) && stream.good();
    });
    // The replacing step's own message takes precedence, being the most specific; the reasons
    // worked out below are used only when it is empty.
    if (!saved && !writeReplacingFault().empty())
        return refuseRun(writeReplacingFault().c_str());
    if (!saved) {
        const CoordinateSystem crs = chunk->crs();
        // Reasons are tried in order: a system error first, then a coordinate system that
        // telemetry cannot use, then the missing frame. With errno at 0, "tel" and a local system,
        // the script gets the telemetry message; with "csv" it gets the one about the frame.
        const std::string why = errno != 0 ? std::strerror(errno)
                                : word == "tel" && (!crs.isValid() || crs.isLocal())
                                    ? "telemetry needs a chunk in a geographic or projected coordinate system"
                                    : "the chunk has no frame";
        return refuseRun(("can't write file: " + std::string(path) + ": " + why).c_str());
    }
    Py_RETURN_TRUE;
}

// One tag is enough: metadata holding only an altitude passes.
bool hasGpsTags(const MetaData& meta) {
    for (const char* key : {"Exif/GPSLongitude", "Exif/GPSLatitude", "Exif/GPSAltitude"})
        if (meta.contains(key))
            return true;
    return false;
}

// The chunk is reached through the frame here, because the cameras come from that frame. With no
// cameras the call returns True and leaves the coordinate system alone; with cameras but no GPS
// tags it returns False.
PyObject* loadReferenceExif(PyObject* self, PyObject*) {
    const std::shared_ptr<Frame> frame = bindingOf(self).frame;
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk)
        Py_RETURN_FALSE;
    if (!chunkInDocument(chunk))
        return nullptr;
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
    if (cameras.empty())
        Py_RETURN_TRUE;
    std::size_t count = 0;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        const std::shared_ptr<Photo> photo = camera->photo();
        const std::shared_ptr<MetaData> meta = photo ? photo->meta() : nullptr;
        if (!meta || !hasGpsTags(*meta))
            continue;
        // Replaces the camera's whole reference. Cameras skipped above keep the one they had, so
        // with 2 tagged photos out of 5, two references change, three stay and the call still
        // returns True.
        camera->base()->reference = gpsReferenceFromExif(*meta);
        ++count;
    }
    if (count == 0)
        Py_RETURN_FALSE;
    // EXIF GPS positions are longitude and latitude, normally on WGS 84, which is EPSG 4326. The
    // chunk's system is switched only after at least one reference was taken, so a run that finds
    // nothing leaves it unchanged.
    CoordinateSystem wgs84;
    wgs84.initFromAuthority("EPSG::4326");
    chunk->setCrs(wgs84);
    Py_RETURN_TRUE;
}

// Taking the function as a template argument gives each one its own wrapper, which fits the plain
// function pointer a table entry holds.
template <auto F>
PyCFunction method() {
    return itemMethod<F>();
}

// The flags must match each function's signature: keyword methods take three parameters, while
// METH_NOARGS ones get null as the second. Python keeps pointers into this array, so it must have
// static storage, and it finds the end by the null entry.
PyMethodDef methods[] = {
    {"addPhotos", taskMethod<&addPhotos>(), METH_VARARGS | METH_KEYWORDS,
     "addPhotos(filenames)\n\nAdd a list of photos to the chunk.\n\n"
     ":arg filenames: A list of file paths.\n:type filenames: list of string\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"importCameras", taskMethod<&importCameras>(), METH_VARARGS | METH_KEYWORDS,
     "importCameras(path, format='xml')\n\nImport camera positions.\n\n"
     ":arg path: Path to the file.\n:type path: string\n"
     ":arg format: File format in ['xml', 'bingo', 'bundler', 'visionmap'].\n:type format: string\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"importModel", taskMethod<&importModel>(), METH_VARARGS | METH_KEYWORDS,
     "importModel(path, [format], [projection], [shift])\n\nImport model from file.\n\n"
     ":arg path: Path to model.\n:type path: string\n"
     ":arg format: Model format in ['obj', 'ply', '3ds', 'dae', 'dxf', 'fbx', 'u3d', 'stl'].\n:type format: "
     "string\n"
     ":arg projection: Model coordinate system.\n:type projection: :class:`CoordinateSystem`\n"
     ":arg shift: Optional shift to be applied to vertex coordinates.\n:type shift: 3-element vector\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"importMasks", taskMethod<&importMasks>(), METH_VARARGS | METH_KEYWORDS,
     "importMasks(path='', method='alpha', tolerance=10, [cameras])\n\nImport masks for multiple cameras.\n\n"
     ":arg path: Mask file name template.\n:type path: string\n"
     ":arg method: Method in ['alpha', 'file', 'background', 'model'].\n:type method: string\n"
     ":arg tolerance: Background masking tolerance.\n:type tolerance: int\n"
     ":arg cameras: Optional list of cameras to be processed.\n:type cameras: list of :class:`Camera`\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"loadReference", method<&loadReference>(), METH_VARARGS,
     "loadReference(path, format)\n\nImport reference data from the specified file.\n\n"
     ":arg path: Path to the file with reference data.\n:type path: string\n"
     ":arg format: File format in ['csv', 'xml', 'tel', 'mavinci', 'bramor'].\n:type format: string\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"saveReference", method<&saveReference>(), METH_VARARGS,
     "saveReference(path, format)\n\nExport reference data to the specified file.\n\n"
     ":arg path: Path to the output file.\n:type path: string\n"
     ":arg format: File format in ['csv', 'xml', 'tel'].\n:type format: string\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"loadReferenceExif", method<&loadReferenceExif>(), METH_NOARGS,
     "loadReferenceExif()\n\nImport reference data from the camera EXIF metadata.\n\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace chunk_imports_impl

// Hands out the array itself, not a copy, so the pointer stays valid for the life of the program.
PyMethodDef* chunkImportMethods() {
    return chunk_imports_impl::methods;
}

}  // namespace scripting
