// The cost of the document bindings: the same attribute loop over 10^5 cameras, once through
// Camera objects and once over plain Python objects holding the same values.
#include "scripting/python_api.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "scripting/module_types.h"
#include "scripting/py_interpreter.h"
#include "scripting/py_ref.h"

namespace {

constexpr int kCameras = 100000;

struct Scene {
    PyInterpreter host;
    std::shared_ptr<Workspace> workspace;
    PyObject* names = nullptr;
};

PyObject* run(PyObject* names, const char* code) {
    PyObject* result = PyRun_String(code, Py_file_input, names, names);
    if (!result) {
        PyErr_Print();
        std::abort();
    }
    return result;
}

// The cameras as Camera objects ("cameras") and as plain objects with the same labels and flags
// ("plain"); both lists touched once before any timing.
Scene& scene() {
    static Scene* made = [] {
        auto* s = new Scene;
        s->host.setProgramName("/nonexistent/lumak");
        s->host.initialize();
        s->workspace = Workspace::create();
        const std::shared_ptr<Chunk> chunk = s->workspace->createChunk();
        for (int i = 0; i < kCameras; ++i)
            chunk->addCamera()->setLabel("IMG_" + std::to_string(i));
        s->names = PyModule_GetDict(PyImport_AddModule("__main__"));
        PyRef list(PyList_New(0));
        for (const std::shared_ptr<Camera>& camera : chunk->frame()->cameras()) {
            PyRef object(scripting::newCameraObject(camera));
            if (!object || PyList_Append(list.get(), object.get()) < 0)
                std::abort();
        }
        PyDict_SetItemString(s->names, "cameras", list.get());
        PyRef done(
            run(s->names,
                "class Plain:\n"
                "    __slots__ = ('key', 'label', 'enabled')\n"
                "    def __init__(self, camera):\n"
                "        self.key, self.label, self.enabled = camera.key, camera.label, camera.enabled\n"
                "plain = [Plain(c) for c in cameras]\n"
                "def reads(items):\n"
                "    n = 0\n"
                "    for c in items:\n"
                "        n += c.key + len(c.label) + c.enabled\n"
                "    return n\n"
                "def writes(items, flag):\n"
                "    for c in items:\n"
                "        c.enabled = flag\n"
                "reads(cameras), reads(plain)\n"));
        return s;
    }();
    return *made;
}

// Three attribute reads per item.
void timeReads(benchmark::State& state, const char* code) {
    PyObject* names = scene().names;
    for (auto _ : state) {
        PyRef result(run(names, code));
        benchmark::DoNotOptimize(result.get());
    }
    state.SetItemsProcessed(state.iterations() * kCameras * 3);
}

// One write per item, alternating the value so that every write of a camera is a change.
void timeWrites(benchmark::State& state, const char* list) {
    PyObject* names = scene().names;
    const std::string on = std::string("writes(") + list + ", True)\n";
    const std::string off = std::string("writes(") + list + ", False)\n";
    bool flag = false;
    for (auto _ : state) {
        flag = !flag;
        PyRef result(run(names, flag ? on.c_str() : off.c_str()));
        benchmark::DoNotOptimize(result.get());
    }
    state.SetItemsProcessed(state.iterations() * kCameras);
}

void Camera_Reads(benchmark::State& state) {
    timeReads(state, "reads(cameras)\n");
}
void Plain_Reads(benchmark::State& state) {
    timeReads(state, "reads(plain)\n");
}
void Camera_Writes(benchmark::State& state) {
    timeWrites(state, "cameras");
}
void Plain_Writes(benchmark::State& state) {
    timeWrites(state, "plain");
}

}  // namespace

BENCHMARK(Camera_Reads)->Unit(benchmark::kMillisecond);
BENCHMARK(Plain_Reads)->Unit(benchmark::kMillisecond);
BENCHMARK(Camera_Writes)->Unit(benchmark::kMillisecond);
BENCHMARK(Plain_Writes)->Unit(benchmark::kMillisecond);
