#include "scripting/extension/project_fixtures.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "document/records/camera.h"
#include "foundation/typed_value.h"
#include "scripting/document/task_road.h"
#include "scripting/module_types.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"
#include "tasks/task.h"
#include "tasks/task_align_chunks.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_factory.h"
#include "tasks/task_merge_chunks.h"
#include "tasks/task_params.h"

namespace scripting_testing {
namespace {

using scripting::guardedMethod;

// One recorded task: its name and its parameters as (name, value) pairs of Python values, and
// every parameter row's value as the task held it.
struct Recorded {
    std::string name;
    std::vector<std::pair<std::string, PyRef>> parameters;
    std::vector<std::pair<std::string, PyRef>> fields;
};

std::vector<Recorded>& recorded() {
    static std::vector<Recorded> tasks;
    return tasks;
}

PyObject* keyList(const std::set<int32_t>& keys) {
    PyObject* list = PyList_New(0);
    for (int32_t key : keys) {
        PyRef item(PyLong_FromLong(key));
        if (!list || !item || PyList_Append(list, item.get()) < 0) {
            Py_XDECREF(list);
            return nullptr;
        }
    }
    return list;
}

// A travelling value as Python: a text as str, one number as int or float, an array (always for
// the key and class sets, whose one element travels like a scalar) as a list.
PyObject* valueObject(const std::string& name, const TypedValue& value) {
    const bool real = value.kind() == TypedValue::Float || value.kind() == TypedValue::Double;
    const bool set = name == "cameras" || name == "classes";
    if (value.kind() == TypedValue::String)
        return PyUnicode_FromString(value.toString().c_str());
    if (value.count() == 1 && !set)
        return real ? PyFloat_FromDouble(value.toDouble()) : PyLong_FromLongLong(value.toInt64());
    PyObject* list = PyList_New(0);
    for (double element : value.toDoubleVector()) {
        PyRef item(real ? PyFloat_FromDouble(element) : PyLong_FromLongLong(static_cast<long long>(element)));
        if (!list || !item || PyList_Append(list, item.get()) < 0) {
            Py_XDECREF(list);
            return nullptr;
        }
    }
    return list;
}

// Every parameter row of the task: its name and value (sets as lists, as they travel).
std::vector<std::pair<std::string, PyRef>> fieldsOf(const AbstractTask& task) {
    std::vector<std::pair<std::string, PyRef>> fields;
    for (const TaskParamRow& row : task.paramRows()) {
        const TypedValue value = row.value(task);
        PyObject* object = nullptr;
        if (row.kind == ParamKind::KeySet || row.kind == ParamKind::ClassSet) {
            const std::vector<int32_t> keys = value.toIntVector();
            object = keyList(std::set<int32_t>(keys.begin(), keys.end()));
        } else {
            object = valueObject(row.name, value);
        }
        fields.emplace_back(row.name, PyRef(object));
    }
    return fields;
}

PyObject* fieldDict(const std::vector<std::pair<std::string, PyRef>>& fields) {
    PyRef dict(PyDict_New());
    if (!dict)
        return nullptr;
    for (const auto& [name, value] : fields)
        if (!value || PyDict_SetItemString(dict.get(), name.c_str(), value.get()) < 0)
            return nullptr;
    return dict.release();
}

Recorded describe(AbstractTask& task) {
    Recorded out{task.name(), {}, fieldsOf(task)};
    auto add = [&out](const char* name, PyObject* value) { out.parameters.emplace_back(name, PyRef(value)); };
    if (auto* align = dynamic_cast<TaskAlignChunks*>(&task)) {
        add("align_method", PyLong_FromLong(align->align_method));
        add("fit_scale", PyBool_FromLong(align->fit_scale));
        add("match_downscale", PyLong_FromLong(align->match_downscale));
        add("match_blob_threshold", PyFloat_FromDouble(align->match_blob_threshold));
        add("match_ntrees", PyLong_FromLong(align->match_ntrees));
        add("match_neighbour_checks", PyLong_FromLong(align->match_neighbour_checks));
        add("match_point_limit", PyLong_FromLong(align->match_point_limit));
        add("match_filter_mask", PyBool_FromLong(align->match_filter_mask));
        add("match_select_pairs", PyBool_FromLong(align->match_select_pairs));
        add("chunks", keyList(align->chunks));
        add("reference", PyLong_FromLong(align->reference));
    } else if (auto* merge = dynamic_cast<TaskMergeChunks*>(&task)) {
        add("merge_dense_clouds", PyBool_FromLong(merge->merge_dense_clouds));
        add("merge_models", PyBool_FromLong(merge->merge_models));
        add("merge_markers", PyBool_FromLong(merge->merge_markers));
        add("chunks", keyList(merge->chunks));
    } else {
        // Other tasks: the parameters that differ from a default task, as they travel.
        TaskParams params;
        task.encodeParams(params);
        for (const auto& [name, value] : params)
            add(name.c_str(), valueObject(name, value));
    }
    return out;
}

// record_tasks(on): while on, the road records each task and answers True without running it. A
// text for on makes each recorded run fail as the text says: "error" (a processing error) or
// "other" (an exception that is no std::exception).
PyObject* recordTasks(PyObject*, PyObject* on) {
    recorded().clear();
    if (PyUnicode_Check(on)) {
        const std::string failure = PyUnicode_AsUTF8(on);
        scripting::setTaskRecorder([failure](AbstractTask& task) -> bool {
            recorded().push_back(describe(task));
            if (failure == "error")
                throw std::runtime_error("stage failed");
            throw 5;
        });
    } else if (PyObject_IsTrue(on)) {
        scripting::setTaskRecorder([](AbstractTask& task) {
            recorded().push_back(describe(task));
            return true;
        });
    } else {
        scripting::setTaskRecorder(nullptr);
    }
    Py_RETURN_NONE;
}

// recorded_tasks(): [(name, {parameter: value})] in the order the road took them.
PyObject* recordedTasks(PyObject*, PyObject*) {
    PyRef list(PyList_New(0));
    if (!list)
        return nullptr;
    for (const Recorded& task : recorded()) {
        PyRef parameters(PyDict_New());
        if (!parameters)
            return nullptr;
        for (const auto& [name, value] : task.parameters)
            if (!value || PyDict_SetItemString(parameters.get(), name.c_str(), value.get()) < 0)
                return nullptr;
        PyRef entry(Py_BuildValue("(sO)", task.name.c_str(), parameters.get()));
        if (!entry || PyList_Append(list.get(), entry.get()) < 0)
            return nullptr;
    }
    return list.release();
}

// recorded_fields(): [{row: value}] of every recorded task, every parameter row included.
PyObject* recordedFields(PyObject*, PyObject*) {
    PyRef list(PyList_New(0));
    if (!list)
        return nullptr;
    for (const Recorded& task : recorded()) {
        PyRef fields(fieldDict(task.fields));
        if (!fields || PyList_Append(list.get(), fields.get()) < 0)
            return nullptr;
    }
    return list.release();
}

// task_fields(name): {row: value} of a new task of that name; None for an unknown name.
PyObject* taskFields(PyObject*, PyObject* name) {
    const char* text = PyUnicode_AsUTF8(name);
    if (!text)
        return nullptr;
    const std::shared_ptr<AbstractTask> task = createTask(text);
    if (!task)
        Py_RETURN_NONE;
    return fieldDict(fieldsOf(*task));
}

// native_output(callable): (its result, what the native code printed on standard output while it
// ran), as the program's console would show it; the interpreter's own output is not taken.
PyObject* nativeOutput(PyObject*, PyObject* callable) {
    std::cout.flush();
    std::fflush(stdout);
    std::FILE* capture = std::tmpfile();
    const int saved = capture ? ::dup(1) : -1;
    if (saved < 0 || ::dup2(::fileno(capture), 1) < 0) {
        if (capture)
            std::fclose(capture);
        PyErr_SetString(PyExc_OSError, "cannot capture standard output");
        return nullptr;
    }
    PyRef result(PyObject_CallNoArgs(callable));
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string text;
    std::rewind(capture);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, capture)) > 0;)
        text.append(buffer, n);
    std::fclose(capture);
    if (!result)
        return nullptr;
    return Py_BuildValue("(Os#)", result.get(), text.data(), static_cast<Py_ssize_t>(text.size()));
}

// opencl_options(): the process-wide (device mask, inactive cores) the dense-cloud runs read.
PyObject* openclChoices(PyObject*, PyObject*) {
    return Py_BuildValue("(Ii)", openclOptions().deviceMask, openclOptions().inactiveCores);
}

// leave_non_finite(camera): the camera's transform holds NaN, as a processing step that went
// wrong could leave it; no setter takes such a value.
PyObject* leaveNonFinite(PyObject*, PyObject* object) {
    const scripting::CameraBinding* binding = scripting::asCamera(object);
    if (!binding || !binding->camera) {
        PyErr_SetString(PyExc_TypeError, "expected Camera object");
        return nullptr;
    }
    matrix4d M;
    for (double& element : M.m)
        element = std::nan("");
    binding->camera->base()->setTransform(M);
    Py_RETURN_NONE;
}

PyMethodDef functions[] = {
    {"opencl_options", guardedMethod<&openclChoices>(), METH_NOARGS, nullptr},
    {"record_tasks", guardedMethod<&recordTasks>(), METH_O, nullptr},
    {"recorded_tasks", guardedMethod<&recordedTasks>(), METH_NOARGS, nullptr},
    {"recorded_fields", guardedMethod<&recordedFields>(), METH_NOARGS, nullptr},
    {"task_fields", guardedMethod<&taskFields>(), METH_O, nullptr},
    {"native_output", guardedMethod<&nativeOutput>(), METH_O, nullptr},
    {"leave_non_finite", guardedMethod<&leaveNonFinite>(), METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef projectModule = {
    PyModuleDef_HEAD_INIT, "lumak_projects", nullptr, -1, functions, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

bool registerProjectFixtures() {
    PyRef module(PyModule_Create(&projectModule));
    return module && PyDict_SetItemString(PyImport_GetModuleDict(), "lumak_projects", module.get()) == 0;
}

}  // namespace scripting_testing
