#include "scripting/module.h"

#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "scripting/application_type.h"
#include "scripting/document/camera_group_type.h"
#include "scripting/document/sensor_type.h"
#include "scripting/enum_type.h"
#include "scripting/module_types.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"
#include "scripting/utils_type.h"

namespace scripting {
namespace {

constexpr char kModuleDoc[] =
    "Lumakorde module provides access to the core processing functions and to the project data.\n"
    "\n"
    "The main component of the module is the Document class, which holds a project. Several "
    "Document instances may exist at the same time. The project open in the user interface is "
    "reached as Lumakorde.app.document.\n"
    "\n"
    "The following example opens a project, matches the photos, aligns the cameras, builds the "
    "dense point cloud, the model, the UV map and the texture, and saves the project:\n"
    "\n"
    ">>> import Lumakorde\n"
    ">>> doc = Lumakorde.app.document\n"
    ">>> doc.open(\"project.lkz\")\n"
    ">>> chunk = doc.chunk\n"
    ">>> chunk.matchPhotos(accuracy=Lumakorde.HighAccuracy, preselection=Lumakorde.GenericPreselection)\n"
    ">>> chunk.alignCameras()\n"
    ">>> chunk.buildDenseCloud(quality=Lumakorde.MediumQuality)\n"
    ">>> chunk.buildModel(surface=Lumakorde.Arbitrary, interpolation=Lumakorde.EnabledInterpolation)\n"
    ">>> chunk.buildUV(mapping=Lumakorde.GenericMapping)\n"
    ">>> chunk.buildTexture(blending=Lumakorde.MosaicBlending, size=4096)\n"
    ">>> doc.save()\n";

PyMethodDef noFunctions[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef moduleDefinition = {
    PyModuleDef_HEAD_INIT, "Lumakorde", kModuleDoc, -1, noFunctions, nullptr, nullptr, nullptr, nullptr,
};

EnumType cameraGroupTypeEnumeration("Lumakorde.CameraGroup.Type", "Camera group type in [Folder, Station]");
EnumType sensorTypeEnumeration("Lumakorde.Sensor.Type", "Sensor type in [Frame, Fisheye, Spherical]");
EnumType mappingMode("Lumakorde.MappingMode",
                     "UV mapping mode in [GenericMapping, OrthophotoMapping, AdaptiveOrthophotoMapping, "
                     "SphericalMapping, CameraMapping]");
EnumType blendingMode(
    "Lumakorde.BlendingMode",
    "Blending mode in [AverageBlending, MosaicBlending, MinBlending, MaxBlending, DisabledBlending]");
EnumType accuracy("Lumakorde.Accuracy", "Alignment accuracy in [HighAccuracy, MediumAccuracy, LowAccuracy]");
EnumType preselection(
    "Lumakorde.Preselection",
    "Image pair preselection in [ReferencePreselection, GenericPreselection, NoPreselection]");
EnumType quality(
    "Lumakorde.Quality",
    "Dense point cloud quality in [UltraQuality, HighQuality, MediumQuality, LowQuality, LowestQuality]");
EnumType filterMode(
    "Lumakorde.FilterMode",
    "Depth filtering mode in [AggressiveFiltering, ModerateFiltering, MildFiltering, NoFiltering]");
EnumType surfaceType("Lumakorde.SurfaceType", "Surface type in [Arbitrary, HeightField]");
EnumType interpolation("Lumakorde.Interpolation",
                       "Interpolation mode in [EnabledInterpolation, DisabledInterpolation, Extrapolated]");
EnumType faceCount("Lumakorde.FaceCount", "Face count in [HighFaceCount, MediumFaceCount, LowFaceCount]");
EnumType pointsSource("Lumakorde.PointsSource", "Points source in [SparsePoints, DensePoints]");
EnumType targetType(
    "Lumakorde.TargetType",
    "Target type in [CircularTarget12bit, CircularTarget16bit, CircularTarget20bit, CircularTarget, "
    "CrossTarget]");

void addValues(EnumType& enumeration, const std::vector<EnumValueSpec>& values) {
    for (const EnumValueSpec& value : values)
        enumeration.addValue(value.name, value.value);
}

// An enumeration kept as attribute "Type" of an owning type, its values exported there.
void addNestedEnum(EnumType& enumeration, PyTypeObject* owner, const std::vector<EnumValueSpec>& values) {
    PyTypeObject* type = enumeration.type();
    if (!owner || !type)
        return;
    auto* ownerObject = reinterpret_cast<PyObject*>(owner);
    addObject(ownerObject, "Type", reinterpret_cast<PyObject*>(type));
    addValues(enumeration, values);
    enumeration.exportValues(ownerObject);
}

void addInstance(PyObject* module, const char* name, PyTypeObject* type) {
    if (!type)
        return;
    PyRef instance(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)));
    if (instance)
        addObject(module, name, instance.get());
}

}  // namespace

EnumType& moduleEnum(const char* attribute) {
    for (const ModuleEnum& enumeration : moduleEnums())
        if (enumeration.attribute && std::string(enumeration.attribute) == attribute)
            return enumeration.type;
    return moduleEnums().front().type;
}

PyTypeObject* enumType(const char* attribute) {
    PyTypeObject* type = moduleEnum(attribute).type();
    if (!type && !PyErr_Occurred())
        PyErr_SetString(PyExc_RuntimeError, "enumeration type unavailable");
    return type;
}

int enumValue(const char* attribute, PyObject* value, int def) {
    return value ? moduleEnum(attribute).toValue(value) : def;
}

const std::vector<ModuleEnum>& moduleEnums() {
    static const std::vector<ModuleEnum> enums = {
        {sensorTypeEnumeration, nullptr, {{"Frame", 1}, {"Fisheye", 2}, {"Spherical", 4}}},
        {cameraGroupTypeEnumeration, nullptr, {{"Folder", 0}, {"Station", 1}}},
        {mappingMode,
         "MappingMode",
         {{"GenericMapping", 1},
          {"OrthophotoMapping", 3},
          {"AdaptiveOrthophotoMapping", 2},
          {"SphericalMapping", 5},
          {"CameraMapping", 4}}},
        {blendingMode,
         "BlendingMode",
         {{"AverageBlending", 0},
          {"MosaicBlending", 3},
          {"MinBlending", 1},
          {"MaxBlending", 2},
          {"DisabledBlending", 4}}},
        {accuracy, "Accuracy", {{"HighAccuracy", 1}, {"MediumAccuracy", 2}, {"LowAccuracy", 4}}},
        {preselection,
         "Preselection",
         {{"NoPreselection", 0}, {"GenericPreselection", 1}, {"ReferencePreselection", 2}}},
        {quality,
         "Quality",
         {{"UltraQuality", 1},
          {"HighQuality", 2},
          {"MediumQuality", 4},
          {"LowQuality", 8},
          {"LowestQuality", 16}}},
        {filterMode,
         "FilterMode",
         {{"NoFiltering", 3}, {"MildFiltering", 0}, {"ModerateFiltering", 1}, {"AggressiveFiltering", 2}}},
        {surfaceType, "SurfaceType", {{"Arbitrary", 0}, {"HeightField", 1}}},
        {interpolation,
         "Interpolation",
         {{"DisabledInterpolation", 0}, {"EnabledInterpolation", 1}, {"Extrapolated", 2}}},
        {faceCount, "FaceCount", {{"LowFaceCount", 1}, {"MediumFaceCount", 2}, {"HighFaceCount", 3}}},
        {pointsSource, "PointsSource", {{"SparsePoints", 0}, {"DensePoints", 1}}},
        {targetType,
         "TargetType",
         {{"CircularTarget12bit", 3},
          {"CircularTarget16bit", 5},
          {"CircularTarget20bit", 7},
          {"CircularTarget", 9},
          {"CrossTarget", 8}}},
    };
    return enums;
}

EnumType& cameraGroupTypeEnum() {
    return cameraGroupTypeEnumeration;
}

EnumType& sensorTypeEnum() {
    return sensorTypeEnumeration;
}

EnumType* enumerationOf(PyTypeObject* type) {
    if (!type)
        return nullptr;
    for (const ModuleEnum& enumeration : moduleEnums())
        if (enumeration.type.type() == type)
            return &enumeration.type;
    return nullptr;
}

namespace {

std::atomic<std::thread::id>& programThread() {
    static std::atomic<std::thread::id> thread{};
    return thread;
}

std::atomic<bool>& hostedByProgram() {
    static std::atomic<bool> hosted{false};
    return hosted;
}

std::atomic<bool>& forkedFromProgram() {
    static std::atomic<bool> forked{false};
    return forked;
}

void endForkedChild(int status, void*) {
    std::fflush(nullptr);
    std::_Exit(status);
}

// A forked child has the forking thread alone, which its interpreter takes as its main thread,
// whichever thread of the parent forked. A child of the program itself shares the parent's
// window connection and state, which only the parent may use.
void takeForkingThread() {
    programThread().store(std::this_thread::get_id());
    if (hostedByProgram().load()) {
        forkedFromProgram().store(true);
        // Runs first at exit: the handlers and destructors after it are the parent's, and would
        // close its display connection or end with their own code.
        on_exit(endForkedChild, nullptr);
    }
}

void handleForks() {
    static const bool handled = pthread_atfork(nullptr, nullptr, takeForkingThread) == 0;
    (void)handled;
}

}  // namespace

void refuseCallsInForkedChildren() {
    hostedByProgram().store(true);
    handleForks();
}

bool onProgramThread() {
    if (forkedFromProgram().load()) {
        PyErr_SetString(PyExc_RuntimeError,
                        "a process forked from the lumak program cannot run steps or call into it, as its "
                        "window belongs to the parent; fork from python3 with import Lumakorde instead");
        return false;
    }
    if (std::this_thread::get_id() == programThread().load())
        return true;
    PyErr_SetString(PyExc_RuntimeError,
                    "processing, exports and calls into the program must be made from the main thread");
    return false;
}

PyObject* initModule() {
    programThread().store(std::this_thread::get_id());
    handleForks();
    PyObject* module = PyModule_Create2(&moduleDefinition, 1013);
    if (!module)
        return nullptr;
    for (const ModuleType& entry : moduleTypes()) {
        if (PyTypeObject* type = entry.create())
            addObject(module, entry.name, reinterpret_cast<PyObject*>(type));
    }
    for (const ModuleEnum& enumeration : moduleEnums()) {
        if (!enumeration.attribute) {
            PyTypeObject* owner =
                &enumeration.type == &sensorTypeEnumeration ? sensorType() : cameraGroupType();
            addNestedEnum(enumeration.type, owner, enumeration.values);
            continue;
        }
        PyTypeObject* type = enumeration.type.type();
        if (!type)
            continue;
        addObject(module, enumeration.attribute, reinterpret_cast<PyObject*>(type));
        addValues(enumeration.type, enumeration.values);
        enumeration.type.exportValues(module);
    }
    addInstance(module, "app", applicationType());
    addInstance(module, "utils", utilsType());
    // A failed addition leaves its attribute missing; the module itself is still made.
    PyErr_Clear();
    return module;
}

}  // namespace scripting
