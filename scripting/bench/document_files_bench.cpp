// The cost of the Document binding on project files: Document.open and Document.save of a
// 500-camera project, unpacked and as an archive, from a script, against TaskLoadProject and
// TaskSaveProject run directly on the same files. Both sides write to their own target of the
// same format, and the chunk is marked modified before every save on both, so each save writes
// it whole.
#include "scripting/python_api.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <unistd.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "project/archive_store.h"
#include "project/unpacked_project.h"
#include "scripting/extension/fake_py_handler.h"
#include "scripting/py_interpreter.h"
#include "scripting/py_ref.h"
#include "tasks/task_project.h"

namespace {

constexpr int kCameras = 500;
const char* const kExtensions[] = {".lkx", ".lkz"};

struct Scene {
    PyInterpreter host{std::cout, std::cerr};
    std::filesystem::path folder;
    PyObject* names = nullptr;
};

void run(PyObject* names, const std::string& code) {
    PyObject* result = PyRun_String(code.c_str(), Py_file_input, names, names);
    if (!result) {
        PyErr_Print();
        std::abort();
    }
    Py_DECREF(result);
}

// Code compiled once, so the loops time its run and not its compilation.
class Compiled {
public:
    Compiled(PyObject* names, const std::string& code)
        : names_(names), code_(Py_CompileString(code.c_str(), "<bench>", Py_file_input)) {
        if (!code_)
            std::abort();
    }
    void operator()() const {
        PyObject* result = PyEval_EvalCode(code_.get(), names_, names_);
        if (!result) {
            PyErr_Print();
            std::abort();
        }
        Py_DECREF(result);
    }

private:
    PyObject* names_;
    PyRef code_;
};

// Projects "source.lkx" and "source.lkz" of one chunk with kCameras cameras, each with a photo
// path, and the document "doc" opened by the script from each.
Scene& scene() {
    static Scene* made = [] {
        auto* s = new Scene;
        s->host.setProgramName("/nonexistent/lumak");
        s->host.setHandler(std::make_shared<scripting_testing::FakePyHandler>());
        s->host.initialize();
        registerUnpackedProjectStore();
        registerProjectArchiveStore();
        s->folder = std::filesystem::temp_directory_path() /
                    ("lumak_document_files_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(s->folder);
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        const std::shared_ptr<Chunk> chunk = workspace->createChunk();
        for (int i = 0; i < kCameras; ++i)
            chunk->addCamera()->setLabel("IMG_" + std::to_string(i) + ".JPG");
        for (const std::shared_ptr<Camera>& camera : chunk->frame()->cameras()) {
            auto photo = std::make_shared<Photo>();
            photo->setPath("/data/photos/" + camera->base()->label());
            camera->setPhoto(photo);
        }
        for (const char* extension : kExtensions) {
            auto save = std::make_shared<TaskSaveProject>();
            save->path = (s->folder / (std::string("source") + extension)).string();
            chunk->setModified(true);
            if (!save->applyToDocument(workspace, nullptr))
                std::abort();
        }
        s->names = PyModule_GetDict(PyImport_AddModule("__main__"));
        run(s->names, "import Lumakorde\nfolder = " + std::string("'") + s->folder.string() + "'\n");
        return s;
    }();
    return *made;
}

std::string sourcePath(const Scene& s, int format) {
    return (s.folder / (std::string("source") + kExtensions[format])).string();
}

void BM_ScriptOpen(benchmark::State& state) {
    Scene& s = scene();
    const Compiled open(s.names, "doc = Lumakorde.Document()\nassert doc.open('" +
                                     sourcePath(s, state.range(0)) + "') and doc.chunk is not None\n");
    for (auto _ : state)
        open();
}

void BM_TaskOpen(benchmark::State& state) {
    Scene& s = scene();
    const std::string path = sourcePath(s, state.range(0));
    for (auto _ : state) {
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        auto load = std::make_shared<TaskLoadProject>();
        load->path = path;
        // As the script's doc.chunk: the active chunk with its active frame loaded.
        if (!load->applyToDocument(workspace, nullptr) || !workspace->activeChunk()->frame())
            std::abort();
    }
}

void BM_ScriptSave(benchmark::State& state) {
    Scene& s = scene();
    const std::string extension = kExtensions[state.range(0)];
    run(s.names, "doc = Lumakorde.Document()\nassert doc.open('" + sourcePath(s, state.range(0)) + "')\n");
    const std::string code =
        "doc.chunk.label = 'Chunk 1'\nassert doc.save(folder + '/script" + extension + "')\n";
    for (auto _ : state)
        run(s.names, code);
}

void BM_TaskSave(benchmark::State& state) {
    Scene& s = scene();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    auto load = std::make_shared<TaskLoadProject>();
    load->path = sourcePath(s, state.range(0));
    if (!load->applyToDocument(workspace, nullptr) || !workspace->activeChunk()->frame())
        std::abort();
    const std::string target = (s.folder / (std::string("task") + kExtensions[state.range(0)])).string();
    for (auto _ : state) {
        workspace->activeChunk()->setLabel("Chunk 1");
        auto save = std::make_shared<TaskSaveProject>();
        save->path = target;
        if (!save->applyToDocument(workspace, nullptr))
            std::abort();
    }
}

// Argument 0: unpacked (".lkx"); 1: archive (".lkz").
BENCHMARK(BM_ScriptOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
