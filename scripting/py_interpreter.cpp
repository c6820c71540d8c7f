/*
 * Starts an embedded Python interpreter from a setup record, then runs script files and console
 * functions in it. startInterpreter has to come first: it registers the built-in module, fills the
 * configuration with the path that interpreterSearchPath works out, starts Python, sends its
 * output to the two streams and runs the setup's start statement. Only when that last step
 * succeeds does running_ become true. The other overrides test that flag before they touch the
 * interpreter, so after a failed start they do nothing or report failure. Python errors met on the
 * way are printed rather than handed to the caller.
 */
#include "scripting/python_api.h"

#include "scripting/py_interpreter.h"

#include <filesystem>
#include <iostream>

#include "foundation/utf8.h"
#include "scripting/console_types.h"
#include "scripting/module.h"
#include "scripting/py_ref.h"

namespace {

PyObject* objectOf(ScriptObject* object) {
    return reinterpret_cast<PyObject*>(object);
}

bool startsWith(const std::wstring& text, const std::wstring& prefix) {
    // An empty prefix matches nothing. A text shorter than the prefix compares unequal, as compare
    // stops at the text's end.
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

// Sets the pending error aside as printed output; nothing when none is pending.
void printError() {
    if (PyErr_Occurred())
        PyErr_Print();
}

PyObject* argvList(const std::vector<std::wstring>& argv) {
    PyRef list(PyList_New(0));
    if (!list)
        return nullptr;
    for (const std::wstring& argument : argv) {
        PyRef text(PyUnicode_FromWideChar(argument.c_str(), static_cast<Py_ssize_t>(argument.size())));
        if (!text || PyList_Append(list.get(), text.get()) < 0)
            return nullptr;
    }
    return list.release();
}

}  // namespace

std::wstring PyInterpreter::installedStandardLibrary() {
    return utf8::toWide(LUMAK_PYTHON_STDLIB);
}

std::vector<std::wstring> interpreterSearchPath(const InterpreterSetup& setup) {
    std::vector<std::wstring> path;
    std::wstring home = setup.pythonHome;
    // Trailing slashes go, so that "/opt/app/" and "/opt/app" give the same prefix below; a lone
    // "/" stays.
    while (home.size() > 1 && home.back() == L'/')
        home.pop_back();
    const std::wstring library = home + L"/lib/python" + utf8::toWide(script_host::kPythonVersion);
    std::error_code error;
    const bool homeHasLibrary =
        !home.empty() && std::filesystem::is_regular_file(utf8::wideToUtf8(library + L"/os.py"), error);
    // With home "/opt/app" and no os.py there, "/opt/app/lib/extra" is dropped and
    // "/opt/app/modules" is kept. With os.py present, or with no home at all, the entries all
    // stay, in their order.
    for (const std::wstring& entry : setup.moduleSearchPath) {
        if (homeHasLibrary || home.empty() || !startsWith(entry, home + L"/lib/"))
            path.push_back(entry);
    }
    if (!homeHasLibrary) {
        const std::wstring installed = PyInterpreter::installedStandardLibrary();
        // Appended last, so that a module in one of the kept entries is found first.
        path.push_back(installed);
        path.push_back(installed + L"/lib-dynload");
    }
    return path;
}

PyInterpreter::PyInterpreter() : PyInterpreter(std::cout, std::cerr) {}

PyInterpreter::PyInterpreter(std::ostream& out, std::ostream& err) : out_(&out), err_(&err) {}

void PyInterpreter::startInterpreter(const InterpreterSetup& setup) {
    // The interpreter keeps the name's pointer, not a copy.
    moduleName_ = setup.builtinModule;
    scripting::refuseCallsInForkedChildren();
    // The table of built-in modules can be extended only before the interpreter is initialized.
    if (PyImport_AppendInittab(moduleName_.c_str(), &scripting::initModule) < 0) {
        *out_ << "Scripting is not available" << std::endl;
        return;
    }
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker follows pointers only through memory that malloc gave: the interpreter's
    // own arenas would hide every object's references, so that all the module's records would
    // show as leaks at exit.
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
    // Has to come before the first PyConfig_SetString, which would otherwise preinitialize Python
    // with its default allocator.
    if (PyStatus_Exception(Py_PreInitialize(&preconfig))) {
        *out_ << "Scripting is not available" << std::endl;
        return;
    }
#endif
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.use_environment = setup.ignoreEnvironment ? 0 : 1;
    config.user_site_directory = 0;
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    config.site_import = 0;
    // status carries the first failure through the steps below: each later step is skipped once it
    // is set, and PyConfig_Clear is still reached.
    PyStatus status = PyConfig_SetString(&config, &config.program_name, setup.programName.c_str());
    const std::vector<std::wstring> searchPath = interpreterSearchPath(setup);
    // Makes Python use the list as given instead of computing paths of its own.
    config.module_search_paths_set = 1;
    for (const std::wstring& entry : searchPath) {
        if (!PyStatus_Exception(status))
            status = PyWideStringList_Append(&config.module_search_paths, entry.c_str());
    }
    std::vector<const wchar_t*> argv;
    for (const std::wstring& argument : setup.argv)
        argv.push_back(argument.c_str());
    if (!PyStatus_Exception(status) && !argv.empty())
        status = PyConfig_SetWideStringList(&config, &config.argv, static_cast<Py_ssize_t>(argv.size()),
                                            const_cast<wchar_t**>(argv.data()));
    if (!PyStatus_Exception(status))
        status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        *out_ << "Scripting is not available: " << (status.err_msg ? status.err_msg : "") << std::endl;
        return;
    }
    // The output types come first, then the console type, then the module.
    PyRef out(scripting::newStdoutObject(out_));
    PyRef err(scripting::newStdoutObject(err_));
    // PySys_SetObject takes its own references, so out and err may drop theirs on return. The
    // streams are in place before the start statement runs, so its errors already go to err_.
    if (!out || !err || !scripting::consoleType() || PySys_SetObject("stdout", out.get()) < 0 ||
        PySys_SetObject("stderr", err.get()) < 0) {
        printError();
        return;
    }
    // PyRun_SimpleString prints an exception itself and returns -1, which leaves running_ false.
    running_ = PyRun_SimpleString(setup.startStatement.c_str()) == 0;
}

void PyInterpreter::setScriptArguments(const std::vector<std::wstring>& argv) {
    if (!running_)
        return;
    PyRef list(argvList(argv));
    if (!list || PySys_SetObject("argv", list.get()) < 0)
        printError();
}

// The file is still open on return: the 0 passed as closeit leaves closing it to the caller.
bool PyInterpreter::runOpenedScript(std::FILE* file, const std::string& name) {
    if (!running_) {
        *out_ << "Scripting is not available" << std::endl;
        return false;
    }
    // The script's own error is printed by the interpreter; the run still counts.
    PyRun_SimpleFileExFlags(file, name.c_str(), 0, nullptr);
    return true;
}

bool PyInterpreter::callConsoleFunction(ScriptObject* console, const char* name) {
    if (!running_ || !console)
        return false;
    PyRef module(PyImport_ImportModule(script_host::kConsoleModule));
    PyRef function(module ? PyObject_GetAttrString(module.get(), name) : nullptr);
    // An attribute that exists but is not callable leaves no error pending, so printError prints
    // nothing for it.
    if (!function || !PyCallable_Check(function.get())) {
        printError();
        return false;
    }
    PyRef result(PyObject_CallOneArg(function.get(), objectOf(console)));
    if (!result) {
        printError();
        return false;
    }
    return true;
}

ScriptObject* PyInterpreter::createConsole(PyConsoleHandler* handler) {
    if (!running_)
        return nullptr;
    PyObject* object = scripting::newConsoleObject(handler);
    if (!object)
        printError();
    // The caller owns this reference and gives it back through releaseObject; null after a
    // failure.
    return reinterpret_cast<ScriptObject*>(object);
}

void PyInterpreter::detachConsole(ScriptObject* console) {
    if (running_ && console)
        scripting::detachConsoleObject(objectOf(console));
}

void PyInterpreter::releaseObject(ScriptObject* object) {
    if (running_)
        Py_XDECREF(objectOf(object));
}
