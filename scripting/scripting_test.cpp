// The module through the embedded interpreter: the host starts Python with the module, scripts
// run from files and print to the host's streams, and the converters and records behave the same
// as in the extension. One interpreter serves the whole program.
#include "scripting/python_api.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/writing_commands_test_util.h"
#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/project_lock.h"
#include "foundation/project_lock_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/py_handler.h"
#include "project/archive_store.h"
#include "project/exchange_test_chunk.h"
#include "project/unpacked_project.h"
#include "scripting/console_types.h"
#include "scripting/converters.h"
#include "scripting/document/camera_type.h"
#include "scripting/document/document_type.h"
#include "scripting/document/sensor_type.h"
#include "scripting/enum_type.h"
#include "scripting/extension/fake_py_handler.h"
#include "scripting/module.h"
#include "scripting/module_types.h"
#include "scripting/py_interpreter.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"

namespace {

std::ostringstream& hostOut() {
    static std::ostringstream stream;
    return stream;
}

std::ostringstream& hostErr() {
    static std::ostringstream stream;
    return stream;
}

// The one interpreter of the program, started on first use with the host's own setup (the
// program's folder and a home without a standard library, so the installed one serves).
PyInterpreter& interpreter() {
    static PyInterpreter* host = [] {
        auto* started = new PyInterpreter(hostOut(), hostErr());
        started->setProgramName("/nonexistent/lumak");
        started->setPythonHome("/nonexistent/python/");
        started->setHandler(std::make_shared<scripting_testing::FakePyHandler>());
        started->initialize();
        return started;
    }();
    return *host;
}

// Runs Python statements in the main module; the error text, empty when they ran.
std::string run(const std::string& code) {
    interpreter();
    PyRef main(PyImport_AddModule("__main__") ? PyRef::borrowed(PyImport_AddModule("__main__")) : PyRef());
    PyObject* globals = PyModule_GetDict(main.get());
    PyRef result(PyRun_String(code.c_str(), Py_file_input, globals, globals));
    if (result)
        return std::string();
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyRef typeRef(type), valueRef(value), tracebackRef(traceback);
    PyRef text(value ? PyObject_Str(value) : nullptr);
    std::string message = reinterpret_cast<PyTypeObject*>(type)->tp_name;
    if (text)
        message += std::string(": ") + PyUnicode_AsUTF8(text.get());
    PyErr_Clear();
    return message;
}

class ScriptingHostTest : public TempFolderTest {};

TEST_F(ScriptingHostTest, RunsAScriptFileThatImportsTheModuleComputesAndPrints) {
    ASSERT_TRUE(interpreter().running()) << hostOut().str();
    const std::string path = (dir_ / "vectors.py").string();
    std::ofstream(path) << "import sys\n"
                           "import Lumakorde\n"
                           "a = Lumakorde.Vector((1, 2, 3))\n"
                           "b = Lumakorde.Vector([4, 5, 6])\n"
                           "print(a * b, a + b)\n"
                           "print(sys.argv[1:], Lumakorde.LowestQuality)\n"
                           "print('to err', file=sys.stderr)\n"
                           "a / 0\n"
                           "print('not reached')\n";
    hostOut().str("");
    hostErr().str("");
    EXPECT_TRUE(interpreter().runScript(path, {path, "-x", "été"}));
    EXPECT_EQ(hostOut().str(),
              "32.0 Vector([5.0, 7.0, 9.0])\n['-x', 'été'] Lumakorde.Quality.LowestQuality\n");
    EXPECT_NE(hostErr().str().find("to err\n"), std::string::npos);
    EXPECT_NE(hostErr().str().find("ZeroDivisionError: division by zero"), std::string::npos)
        << hostErr().str();

    hostOut().str("");
    EXPECT_FALSE(interpreter().runScript((dir_ / "missing.py").string(), {"missing.py"}));
}

// A script's open holds the project from before it reads it, so that the lines of the read never
// reach a log set to one of its files, and lets go when the read fails.
TEST_F(ScriptingHostTest, AScriptsOpenHoldsTheProjectFromBeforeItsRead) {
    registerUnpackedProjectStore();
    const std::string project = (std::filesystem::canonical(dir_) / "un.lkx").string();
    ASSERT_EQ(run("import Lumakorde\n"
                  "def made(path):\n"
                  "    doc = Lumakorde.Document()\n"
                  "    doc.addChunk()\n"
                  "    assert doc.save(path)\n"
                  "made(r'" +
                  project + "')\n"),
              "");
    ASSERT_TRUE(projectFileHolders(project).empty()) << "the saving document let go";
    HeldAsWritten seen(project);
    std::streambuf* const kept = std::cout.rdbuf(&seen);
    const std::string opened = run("reader = Lumakorde.Document()\nassert reader.open(r'" + project + "')\n");
    std::cout.rdbuf(kept);
    EXPECT_EQ(opened, "");
    ASSERT_FALSE(seen.lines.empty());
    for (const auto& [line, held] : seen.lines)
        EXPECT_TRUE(held) << line;
    EXPECT_FALSE(projectFileHolders(project).empty());

    std::ofstream(dir_ / "broken.lkx") << "<document><chunks>";
    const std::string broken = (std::filesystem::canonical(dir_) / "broken.lkx").string();
    EXPECT_EQ(run("other = Lumakorde.Document()\n"
                  "try:\n"
                  "    opened = other.open(r'" +
                  broken +
                  "')\n"
                  "except Exception:\n"
                  "    opened = False\n"
                  "assert not opened\n"),
              "");
    EXPECT_TRUE(projectFileHolders(broken).empty()) << "a failed open lets go";
    EXPECT_EQ(run("reader = None\nother = None\n"), "");
}

TEST_F(ScriptingHostTest, ModuleSearchPathStaysAsStartedAndLeavesOutTheEnvironment) {
    EXPECT_EQ(
        run("import sys\n"
            "assert sys.flags.ignore_environment == 1, sys.flags\n"
            "assert sys.flags.no_user_site == 1\n"
            "assert '' not in sys.path and '.' not in sys.path, sys.path\n"
            "assert sys.path[0] == '/nonexistent', sys.path\n"
            "assert type(sys.stdout).__name__ == 'PyStdout' and type(sys.stderr).__name__ == 'PyStdout'\n"),
        "");
}

// An unreadable image gives None, as the script type promises, and its console the reason.
TEST_F(ScriptingHostTest, ImageOpenGivesNoneAndPrintsWhyAFileCannotBeRead) {
    const std::string folder = dir_.string() + "/";
    ASSERT_EQ(
        run("import Lumakorde, struct, zlib\n"
            "folder = '" +
            folder +
            "'\n"
            "assert Lumakorde.Image.fromstring(bytes(12), 2, 2, 'RGB').save(folder + 'good.png')\n"
            "def chunk(kind, data):\n"
            "    return struct.pack('>I', len(data)) + kind + data + "
            "struct.pack('>I', zlib.crc32(kind + data))\n"
            "huge = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 100000, 100000, "
            "8, 2, 0, 0, 0))"
            " + chunk(b'IDAT', zlib.compress(b'')) + chunk(b'IEND', b'')\n"
            "open(folder + 'huge.png', 'wb').write(huge)\n"
            // Valid, 1-bit zeros: past the pixel bound, never decoded.
            "past = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 32769, 32768, "
            "1, 0, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(bytes(4098 * 32768), 9)) + chunk(b'IEND', b'')\n"
            "open(folder + 'past.png', 'wb').write(past)\n"
            "open(folder + 'notes.txt', 'w').write('no image')\n"),
        "");
    const struct {
        const char* call;
        std::string printed;
    } cases[] = {
        {"Lumakorde.Image.open(folder + 'missing.png')",
         "the file cannot be opened (" + folder + "missing.png)"},
        {"Lumakorde.Image.open(folder + 'notes.txt')", "not an image (" + folder + "notes.txt)"},
        {"Lumakorde.Image.open(folder + 'huge.png')",
         "damaged image (the header states 100000 x 100000 pixels, more than the file holds) (" + folder +
             "huge.png)"},
        {"Lumakorde.Image.open(folder + 'past.png')",
         "32769 x 32768 pixels, more than the 1073741824 an image may have (" + folder + "past.png)"},
        {"Lumakorde.Image.open(folder + 'good.png', 3)", "no layer 3 (" + folder + "good.png)"},
        {"Lumakorde.Image.open(folder + 'good.png', datatype='U32')",
         "unsupported data type U32 (" + folder + "good.png)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        hostOut().str("");
        EXPECT_EQ(run(std::string("assert ") + c.call + " is None\n"), "");
        EXPECT_EQ(hostOut().str(), "can't load image: " + c.printed + "\n");
    }
    hostOut().str("");
    EXPECT_EQ(run("assert Lumakorde.Image.open(folder + 'good.png').width == 2\n"), "");
    EXPECT_EQ(hostOut().str(), "");
}

TEST(ScriptingSearchPath, FallsBackToTheInstalledLibraryWhenTheHomeHasNone) {
    const std::filesystem::path home = uniqueTestPath("home");
    std::filesystem::remove_all(home);
    InterpreterSetup setup = script_host::interpreterSetup(home.wstring(), L"/opt/prog/lumak");
    const std::wstring installed = PyInterpreter::installedStandardLibrary();
    EXPECT_EQ(interpreterSearchPath(setup),
              (std::vector<std::wstring>{L"/opt/prog", installed, installed + L"/lib-dynload"}));

    std::filesystem::create_directories(home / "lib" / "python3.11");
    std::ofstream(home / "lib" / "python3.11" / "os.py") << "\n";
    setup = script_host::interpreterSetup(home.wstring(), L"/opt/prog/lumak");
    EXPECT_EQ(interpreterSearchPath(setup), setup.moduleSearchPath);
    std::filesystem::remove_all(home);

    // Without a home only the program's folder and the installed library are searched.
    setup = script_host::interpreterSetup(L"", L"/lib/prog/lumak");
    EXPECT_EQ(interpreterSearchPath(setup),
              (std::vector<std::wstring>{L"/lib/prog", installed, installed + L"/lib-dynload"}));
}

TEST(ScriptingConverters, IntegerRangeAndPartialOutput) {
    interpreter();
    struct Case {
        const char* expression;
        int count;
        std::vector<int32_t> values;
    };
    const Case cases[] = {
        {"[2147483647, -2147483648]", 2, {INT32_MAX, INT32_MIN}},
        {"[1, 2147483648]", -1, {1}},
        {"[-1, -2147483649]", -1, {-1}},
        {"[-1]", 1, {-1}},
        {"range(0)", 0, {}},
    };
    for (const Case& c : cases) {
        PyRef value(PyRun_String(c.expression, Py_eval_input, PyEval_GetBuiltins(), nullptr));
        ASSERT_TRUE(value) << c.expression;
        std::vector<int32_t> out{99};
        EXPECT_EQ(scripting::toIntList(value.get(), out), c.count) << c.expression;
        EXPECT_EQ(out, c.values) << c.expression;
        EXPECT_EQ(PyErr_Occurred() != nullptr, c.count < 0) << c.expression;
        PyErr_Clear();
    }
}

TEST(ScriptingConverters, StringsGiveTheirUtf8ByteCount) {
    interpreter();
    PyRef text(PyUnicode_FromString("\xc3\xa9t\xc3\xa9"));
    std::string out = "old";
    EXPECT_EQ(scripting::toStdString(text.get(), out), 5);
    EXPECT_EQ(out, "\xc3\xa9t\xc3\xa9");
    PyRef empty(PyUnicode_FromString(""));
    EXPECT_EQ(scripting::toStdString(empty.get(), out), 0);
    PyRef number(PyLong_FromLong(3));
    EXPECT_EQ(scripting::toStdString(number.get(), out), -1);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
    PyErr_Clear();
}

TEST(ScriptingRecords, ScriptsGiveEveryRecordBackAndFailuresRaise) {
    interpreter();
    ASSERT_EQ(run("import gc, Lumakorde\ngc.collect()\n"), "");
    const long before = scripting::liveRecords().load();
    EXPECT_EQ(run("for i in range(50):\n"
                  "    v = Lumakorde.Vector(range(i))\n"
                  "    v += v\n"
                  "    w = (v * 2).normalized()\n"
                  "    class S(Lumakorde.Vector): pass\n"
                  "    S((1,)).copy()\n"
                  "    p = Lumakorde.ConsolePane()\n"
                  "    try:\n"
                  "        v[len(v)]\n"
                  "    except IndexError:\n"
                  "        pass\n"
                  "del v, w, p, S\n"
                  "gc.collect()\n"),
              "");
    EXPECT_EQ(scripting::liveRecords().load(), before);
    EXPECT_EQ(run("Lumakorde.Camera()"), "TypeError: cannot create 'Camera' instances");
    EXPECT_EQ(run("Lumakorde.Vector((1, 2)) / 0"), "ZeroDivisionError: division by zero");
}

TEST(ScriptingRecords, ANativeFailureInAHostCallbackBecomesSystemError) {
    interpreter();
    auto handler = std::make_shared<scripting_testing::FakePyHandler>();
    setPyHandler(handler);
    handler->console = "text";
    EXPECT_EQ(run("import Lumakorde\nassert Lumakorde.ConsolePane().contents == 'text'\n"), "");
    handler->failNext = true;
    EXPECT_EQ(run("Lumakorde.ConsolePane().contents"), "SystemError: native error: host callback failed");
    handler->failNext = true;
    EXPECT_EQ(run("Lumakorde.ConsolePane().clear()"), "SystemError: native error: host callback failed");
    EXPECT_EQ(handler->console, "text");
    setPyHandler(std::make_shared<scripting_testing::FakePyHandler>());
}

TEST(ScriptingEnumerations, ValuesTurnIntoTheirIntegersAndBack) {
    ASSERT_EQ(run("import Lumakorde"), "");
    scripting::EnumType& sensorType = scripting::sensorTypeEnum();
    PyRef fisheye(sensorType.fromValue(2));
    PyRef module(PyImport_ImportModule("Lumakorde"));
    PyRef sensor(PyObject_GetAttrString(module.get(), "Sensor"));
    PyRef expected(PyObject_GetAttrString(sensor.get(), "Fisheye"));
    ASSERT_TRUE(fisheye);
    EXPECT_EQ(fisheye.get(), expected.get());
    EXPECT_EQ(sensorType.toValue(fisheye.get()), 2);
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(sensorType.fromValue(3), nullptr);
    EXPECT_FALSE(PyErr_Occurred());
    // A value of another enumeration is refused like any other object.
    PyRef high(PyObject_GetAttrString(module.get(), "HighAccuracy"));
    PyRef number(PyLong_FromLong(2));
    for (PyObject* other : {high.get(), number.get()}) {
        EXPECT_EQ(sensorType.toValue(other), -1);
        EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
        PyErr_Clear();
    }
}

TEST(ScriptingConsole, HostConsoleObjectsCallTheirHandlerUntilDetached) {
    interpreter();
    scripting_testing::RecordingConsoleHandler handler;
    ScriptObject* console = interpreter().createConsole(&handler);
    ASSERT_NE(console, nullptr);
    PyObject* object = reinterpret_cast<PyObject*>(console);
    PyRef result(PyObject_CallMethod(object, "append", "ss", "hello", "INFO"));
    ASSERT_TRUE(result);
    ASSERT_EQ(handler.log.size(), 1u);
    EXPECT_EQ(handler.log[0], std::make_pair(std::string("hello"), 2));
    interpreter().detachConsole(console);
    PyRef again(PyObject_CallMethod(object, "append", "ss", "after", "INFO"));
    EXPECT_TRUE(again);
    EXPECT_EQ(handler.log.size(), 1u);
    interpreter().releaseObject(console);
}

TEST(ScriptingConsole, ConsoleModuleRunsCommandsKeepsThePromptAndCompletes) {
    interpreter();
    ASSERT_EQ(run("import sys\nsys.dont_write_bytecode = True\nsys.path.insert(0, '" +
                  std::string(LUMAK_CONSOLE_MODULE_PARENT) + "')\n"),
              "");
    scripting_testing::RecordingConsoleHandler handler;
    ScriptObject* console = interpreter().createConsole(&handler);
    ASSERT_TRUE(interpreter().consoleInit(console)) << hostErr().str();
    EXPECT_EQ(handler.promptText, ">>> ");
    hostOut().str("");
    const auto execute = [&](const std::string& command) {
        handler.commandText = command;
        EXPECT_TRUE(interpreter().consoleExecute(console)) << command;
    };
    execute("import Lumakorde");
    execute("print(Lumakorde.Vector((3, 4)).norm())");
    execute("for i in range(2):");
    EXPECT_EQ(handler.promptText, "... ");
    execute("    print(i)");
    execute("");
    EXPECT_EQ(handler.promptText, ">>> ");
    EXPECT_EQ(hostOut().str(), "5.0\n0\n1\n");
    execute("Lumakorde.Vector((1, 2)) / 0");
    ASSERT_FALSE(handler.log.empty());
    EXPECT_EQ(handler.log.front(), std::make_pair(std::string(">>> import Lumakorde\n"), 0));
    EXPECT_EQ(handler.log.back().second, 3);
    EXPECT_NE(handler.log.back().first.find("ZeroDivisionError: division by zero"), std::string::npos);
    EXPECT_EQ(handler.commandText, "");

    handler.commandText = "x = Lumakorde.Vec + 1";
    handler.cursorOffset = 17;
    EXPECT_TRUE(interpreter().consoleAutocomplete(console));
    // Callables complete with their opening parenthesis.
    EXPECT_EQ(handler.commandText, "x = Lumakorde.Vector( + 1");
    EXPECT_EQ(handler.cursorOffset, 21);
    interpreter().detachConsole(console);
    interpreter().releaseObject(console);
}

// A sensor's pixel size, focal length and fixed flag are stored without an announcement; the
// script's edit must still mark the chunk, since an unpacked save writes modified chunks only.
class ScriptingSensorSaveTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }
    std::shared_ptr<DocumentStore> previous_;
};

TEST_F(ScriptingSensorSaveTest, DirectSensorEditsSurviveAnUnpackedSave) {
    interpreter();
    const std::string path = (dir_ / "project.lkx").string();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    const std::shared_ptr<Sensor> sensor = chunk->addSensor();
    sensor->setResolution(6000, 4000);
    workspace->setPath(path);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(workspace->save(nullptr));
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(chunk->isModified());

    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyRef object(scripting::newSensorObject(sensor));
    ASSERT_EQ(PyDict_SetItemString(globals, "sensor", object.get()), 0);
    EXPECT_EQ(run("sensor.pixel_size = (0.004, 0.005)\nsensor.focal_length = 24\nsensor.fixed = True\n"
                  "del sensor\n"),
              "");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(workspace->save(nullptr));
    const std::shared_ptr<Workspace> back = Workspace::create();
    const bool opened = back->open(path);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened);
    ASSERT_EQ(back->chunkCount(), 1u);
    ASSERT_TRUE(back->chunk(0)->load());
    const std::shared_ptr<Sensor> read = back->chunk(0)->sensorAt(0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->pixelWidth, 0.004);
    EXPECT_EQ(read->pixelHeight, 0.005);
    EXPECT_EQ(read->focalLength, 24.0);
    EXPECT_TRUE(read->fixed);
}

// Reference data and the camera offset are written straight into their records as well.
class ScriptingReferenceSaveTest : public ScriptingSensorSaveTest {};

TEST_F(ScriptingReferenceSaveTest, ReferenceAndOffsetEditsSurviveAnUnpackedSave) {
    interpreter();
    const std::string path = (dir_ / "project.lkx").string();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    const int32_t key = chunk->addCamera()->key();
    workspace->setPath(path);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(workspace->save(nullptr));
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(chunk->isModified());

    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyRef camera(scripting::newCameraObject(chunk->frame()->camera(key)));
    PyRef offset(scripting::newCameraOffsetObject(chunk));
    ASSERT_EQ(PyDict_SetItemString(globals, "camera", camera.get()), 0);
    ASSERT_EQ(PyDict_SetItemString(globals, "offset", offset.get()), 0);
    EXPECT_EQ(
        run("camera.reference.location = (10.5, 20.25, 30)\ncamera.reference.rotation = (90, 0, -45)\n"
            "camera.reference.enabled = False\noffset.location = (0.1, 0.2, 0.3)\ndel camera, offset\n"),
        "");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(workspace->save(nullptr));
    const std::shared_ptr<Workspace> back = Workspace::create();
    const bool opened = back->open(path);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened);
    ASSERT_EQ(back->chunkCount(), 1u);
    ASSERT_TRUE(back->chunk(0)->load());
    const std::shared_ptr<CameraBase> read = back->chunk(0)->camera(key);
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->reference.locationSet && read->reference.rotationSet);
    EXPECT_EQ(read->reference.location, vector3d(10.5, 20.25, 30));
    EXPECT_EQ(read->reference.rotation, vector3d(90, 0, -45));
    EXPECT_FALSE(read->reference.enabled);
    const CameraOffset& readOffset = back->chunk(0)->frameBase()->cameraOffset();
    EXPECT_TRUE(readOffset.locationSet);
    EXPECT_EQ(readOffset.location, vector3d(0.1, 0.2, 0.3));
}

// The chunk's accuracies and the reference data of markers and scale bars are stored directly too,
// and the marker's projections live in the frame, which is saved only when marked.
TEST_F(ScriptingReferenceSaveTest, AccuracyMarkerAndScalebarEditsSurviveAnUnpackedSave) {
    interpreter();
    const std::string path = (dir_ / "project.lkx").string();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    const int32_t camera = chunk->addCamera()->key();
    const std::shared_ptr<MarkerBase> first = chunk->addMarker();
    const std::shared_ptr<MarkerBase> second = chunk->addMarker();
    chunk->addMarkerScalebar(first, second);
    workspace->setPath(path);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(workspace->save(nullptr));
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(chunk->isModified());

    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyRef object(scripting::newChunkObject(chunk, chunk->frame()));
    ASSERT_EQ(PyDict_SetItemString(globals, "chunk", object.get()), 0);
    EXPECT_EQ(run("chunk.accuracy_cameras = 2.5\nchunk.accuracy_markers = 0.02\n"
                  "chunk.accuracy_projections = 0.5\nchunk.accuracy_tiepoints = 1.5\n"
                  "marker = chunk.markers[0]\nmarker.reference.location = (1, 2, 3)\n"
                  "marker.reference.enabled = False\nmarker.projections[chunk.cameras[0]] = (12.5, 40)\n"
                  "marker.projections[chunk.cameras[0]].pinned = True\n"
                  "chunk.scalebars[0].reference.distance = 0.75\ndel chunk, marker\n"),
              "");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(workspace->save(nullptr));
    const std::shared_ptr<Workspace> back = Workspace::create();
    const bool opened = back->open(path);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened);
    ASSERT_EQ(back->chunkCount(), 1u);
    const std::shared_ptr<Chunk> read = back->chunk(0);
    ASSERT_TRUE(read->load());
    const FrameBase& base = *read->frameBase();
    EXPECT_EQ(base.accuracyCameras, 2.5);
    EXPECT_EQ(base.accuracyMarkers, 0.02);
    EXPECT_EQ(base.accuracyProjections, 0.5);
    EXPECT_EQ(base.accuracyTiepoints, 1.5);
    const std::shared_ptr<MarkerBase> marker = read->marker(first->key());
    ASSERT_NE(marker, nullptr);
    EXPECT_TRUE(marker->reference.locationSet);
    EXPECT_EQ(marker->reference.location, vector3d(1, 2, 3));
    EXPECT_FALSE(marker->reference.enabled);
    ASSERT_EQ(read->scalebarCount(), 1u);
    EXPECT_TRUE(read->scalebarAt(0)->reference.distanceSet);
    EXPECT_EQ(read->scalebarAt(0)->reference.distance, 0.75);
    const std::shared_ptr<Frame> frame = read->frames().at(0);
    ASSERT_TRUE(frame->load());
    const std::shared_ptr<Marker> placed = frame->marker(first->key());
    ASSERT_NE(placed, nullptr);
    ASSERT_TRUE(placed->hasProjectionByKey(camera));
    const MarkerProjection projection = placed->projectionByKey(camera);
    EXPECT_EQ(projection.x, 12.5f);
    EXPECT_EQ(projection.y, 40.0f);
    EXPECT_TRUE(projection.pinned);
}

// A script's save under another name moves what every writer guards: after it, each writing kind
// of the command table is refused over the project's file, over a project another process holds
// and over one name twice, before any question, naming the file.
TEST_F(ScriptingSensorSaveTest, AfterAScriptSavedTheProjectElsewhereEveryWriterIsRefusedBeforeAnyQuestion) {
    interpreter();
    registerProjectArchiveStore();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const exchange_test::ExchangeChunk source;
    ASSERT_TRUE(workspace->addChunk(source.chunk));
    writing_commands_test::addProducts(*source.chunk, dir_ / "photos");
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyRef document(scripting::newDocumentObject(workspace));
    ASSERT_EQ(PyDict_SetItemString(globals, "doc", document.get()), 0);
    const std::string moved = (dir_ / "script.lkz").string();
    testing::internal::CaptureStdout();
    const std::string error = run("assert doc.save('" + moved + "')\ndel doc\n");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(error, "");
    ASSERT_EQ(workspace->path(), moved);
    writing_commands_test::WalkServices runs(dir_ / "settings.ini");
    EXPECT_FALSE(
        writing_commands_test::expectEveryWriterRefused(dir_ / "after script save", runs.ui, workspace)
            .empty());
    releaseProjectFile(workspace.get());
}

}  // namespace
