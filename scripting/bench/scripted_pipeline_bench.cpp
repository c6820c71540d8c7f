// The whole monstree pipeline from one script against the same tasks created by name through the
// task factory and run on their own, so the difference is what the script road adds (argument
// parsing, task set-up, the host's progress call). Both sides run the twelve photos the same way:
// add photos, match at half size with 10,000 key points, align, a dense cloud from eighth-size
// depth maps, the model, UV charts, a 1024 texture and an unpacked save, on min(8, usable
// processors) threads (OpenMP and the depth builder's processor threads). The counters give the
// threads and the model's faces, which agree on both sides.
#include "scripting/python_api.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/workspace.h"
#include "foundation/threads.h"
#include "foundation/typed_value.h"
#include "project/unpacked_project.h"
#include "scripting/extension/fake_py_handler.h"
#include "scripting/py_interpreter.h"
#include "scripting/py_ref.h"
#include "tasks/bench/task_bench_support.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_factory.h"
#include "tasks/task_project.h"

namespace {

using task_bench::QuietStdout;

int threadCount() {
    return std::min(8, usableProcessorCount());
}

struct Host {
    PyInterpreter interpreter{std::cout, std::cerr};
    std::shared_ptr<scripting_testing::FakePyHandler> handler =
        std::make_shared<scripting_testing::FakePyHandler>();
    std::filesystem::path folder;
    PyObject* names = nullptr;
};

// The interpreter with the photo list as "files" and the output folder as "folder".
Host& host() {
    static Host* made = [] {
        auto* h = new Host;
        h->interpreter.setProgramName("/nonexistent/lumak");
        h->interpreter.setHandler(h->handler);
        h->interpreter.initialize();
        registerUnpackedProjectStore();
        h->folder = std::filesystem::temp_directory_path() /
                    ("lumak_scripted_pipeline_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(h->folder);
        h->names = PyModule_GetDict(PyImport_AddModule("__main__"));
        PyRef files(PyList_New(0));
        for (const std::string& file : monstreePhotoPaths()) {
            PyRef item(PyUnicode_FromString(file.c_str()));
            PyList_Append(files.get(), item.get());
        }
        PyRef folder(PyUnicode_FromString(h->folder.string().c_str()));
        PyDict_SetItemString(h->names, "files", files.get());
        PyDict_SetItemString(h->names, "folder", folder.get());
        return h;
    }();
    return *made;
}

// Both sides: the same OpenMP threads and the same processors left idle for the depth maps.
void useThreads(Host& h, int threads) {
    omp_set_num_threads(threads);
    const int idle = usableProcessorCount() - threads;
    h.handler->setCpuCoresInactive(idle);  // the script's dense cloud takes the host's choice
    openclOptions() = OpenCLOptions();
    openclOptions().inactiveCores = idle;
}

const char* const kScript =
    "import Lumakorde as L\n"
    "doc = L.Document()\n"
    "chunk = doc.addChunk()\n"
    "assert chunk.addPhotos(files)\n"
    "assert chunk.matchPhotos(accuracy=L.MediumAccuracy, keypoint_limit=10000)\n"
    "assert chunk.alignCameras()\n"
    "assert chunk.buildDenseCloud(quality=L.LowQuality)\n"
    "assert chunk.buildModel()\n"
    "assert chunk.buildUV()\n"
    "assert chunk.buildTexture(size=1024)\n"
    "assert doc.save(folder + '/script.lkx')\n"
    "faces = len(chunk.model.faces)\n"
    "del doc, chunk\n";

void BM_ScriptedPipeline(benchmark::State& state) {
    Host& h = host();
    if (monstreePhotoPaths().empty()) {
        state.SkipWithError("the monstree photos were not found");
        return;
    }
    const int threads = threadCount();
    useThreads(h, threads);
    PyRef code(Py_CompileString(kScript, "<pipeline>", Py_file_input));
    long faces = 0;
    for (auto _ : state) {
        const QuietStdout quiet;
        PyRef result(code ? PyEval_EvalCode(code.get(), h.names, h.names) : nullptr);
        if (!result) {
            PyErr_Print();
            std::abort();
        }
        faces = PyLong_AsLong(PyDict_GetItemString(h.names, "faces"));
    }
    state.counters["threads"] = threads;
    state.counters["faces"] = static_cast<double>(faces);
}

// The task of that name, given only the parameters the script sets away from the task's defaults.
std::shared_ptr<AbstractTask> taskNamed(const char* name, const TaskParams& params = {}) {
    const std::shared_ptr<AbstractTask> task = createTask(name);
    if (!task)
        std::abort();
    task->decodeParams(params);
    return task;
}

void BM_TasksByName(benchmark::State& state) {
    Host& h = host();
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty()) {
        state.SkipWithError("the monstree photos were not found");
        return;
    }
    const int threads = threadCount();
    useThreads(h, threads);
    const std::string path = (h.folder / "tasks.lkx").string();
    std::size_t faces = 0;
    for (auto _ : state) {
        const QuietStdout quiet;
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        const std::shared_ptr<Chunk> chunk = workspace->createChunk();
        const std::shared_ptr<Frame> frame = chunk->frame();
        // The photo list and the project path are the tasks' data, not encoded parameters.
        const std::shared_ptr<AbstractTask> add = taskNamed("AddPhotos");
        dynamic_cast<TaskAddPhotos&>(*add).filenames = files;
        const std::shared_ptr<AbstractTask> save = taskNamed("SaveProject");
        dynamic_cast<TaskSaveProject&>(*save).path = path;
        const bool done = add->applyToFrame(frame, nullptr) &&
                          taskNamed("MatchPhotos", {{"downscale", TypedValue::fromInt(2)},
                                                    {"keypoint_limit", TypedValue::fromInt(10000)}})
                              ->applyToFrame(frame, nullptr) &&
                          taskNamed("AlignCameras")->applyToChunk(chunk, nullptr) &&
                          taskNamed("BuildDenseCloud", {{"downscale", TypedValue::fromInt(8)}})
                              ->applyToFrame(frame, nullptr) &&
                          taskNamed("BuildModel")->applyToFrame(frame, nullptr) &&
                          taskNamed("BuildUV")->applyToFrame(frame, nullptr) &&
                          taskNamed("BuildTexture", {{"texture_size", TypedValue::fromInt(1024)}})
                              ->applyToFrame(frame, nullptr) &&
                          save->applyToDocument(workspace, nullptr);
        if (!done)
            std::abort();
        faces = frame->model()->mesh().faces.size();
    }
    state.counters["threads"] = threads;
    state.counters["faces"] = static_cast<double>(faces);
}

BENCHMARK(BM_ScriptedPipeline)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_TasksByName)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(5);

}  // namespace
