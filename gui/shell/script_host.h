// The scripting host: the one process-wide owner of the embedded interpreter. The program entry
// gives it the interpreter's home folder and the program's path, installs the host callbacks
// (PyHandler) and starts it; the program and the Run Script command run script files through it;
// the interactive console makes its console object here and calls the console module's hooks
// ("init", "execute", "autocomplete") with it. Texts cross this interface as UTF-8. Every
// operation runs on the GUI thread, and no script runs on any other.
//
// ScriptHost is the interface the windows see. EmbeddedScriptHost holds what does not depend on
// the interpreter (the start-up settings, the argument and file checks, the console hook names)
// and leaves the interpreter's own steps to a subclass: an interpreter host fills them in;
// NullScriptHost stands in when the program has no interpreter.
//
// The interpreter runs isolated: its module search path is fixed when it starts (see
// InterpreterSetup) and running a script never changes it, so neither a script's folder nor the
// current folder can bring in a module, and the console module is found beside the program only.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class PyHandler;

// The console widget as the console object sees it. Texts are UTF-8; offsets count characters
// from the start of the command. Kinds of append: 0 input, 1 output, 2 info, 3 error.
class PyConsoleHandler {
public:
    virtual ~PyConsoleHandler();
    virtual void append(const std::string& text, int kind) = 0;
    virtual void setPrompt(const std::string& text) = 0;
    virtual std::string prompt() = 0;
    virtual void setCommand(const std::string& text) = 0;
    virtual std::string command() = 0;
    virtual void setCursor(int offset) = 0;
    virtual int cursor() = 0;
};

// A scripting object of the host, opaque to the windows.
class ScriptObject;

class ScriptHost {
public:
    virtual ~ScriptHost();

    // The interpreter's home folder and the program's path (UTF-8), kept as wide text for the
    // interpreter; set by the program entry before initialize.
    virtual void setPythonHome(const std::string& path);
    virtual void setProgramName(const std::string& path);
    const std::wstring& pythonHome() const { return pythonHome_; }
    const std::wstring& programName() const { return programName_; }
    // Replaces the process-wide host callbacks (see pyHandler in gui/shell/py_handler.h).
    virtual void setHandler(std::shared_ptr<PyHandler> handler);
    // Starts the interpreter; once per process. Nothing here.
    virtual void initialize();

    // Runs the script file at path (UTF-8) with arguments as its sys.argv (the path first, then
    // the typed arguments). False when the list is empty or the file cannot be opened; true once
    // the script ran, also when it raised (the interpreter printed the error). Nothing here.
    virtual bool runScript(const std::string& path, const std::vector<std::string>& arguments);
    // runScript with the path as the only argument.
    bool runScriptFile(const std::string& path);

    // A new console object that calls handler (not owned); one reference for the caller. Null
    // when the host cannot make one.
    virtual ScriptObject* createConsole(PyConsoleHandler* handler) = 0;
    // The console module's hooks. False when the module or the function failed (the host prints
    // the scripting error itself).
    virtual bool consoleInit(ScriptObject* console) = 0;
    virtual bool consoleExecute(ScriptObject* console) = 0;
    virtual bool consoleAutocomplete(ScriptObject* console) = 0;
    // Cuts the console object off from its handler: a script that kept the object may still call
    // it, and those calls then do nothing. Called before the handler is deleted.
    virtual void detachConsole(ScriptObject* console) = 0;
    // Drops one reference; null is ignored.
    virtual void releaseObject(ScriptObject* object) = 0;

private:
    std::wstring pythonHome_;
    std::wstring programName_;
};

// How the interpreter is to start: what an interpreter host hands to it, in place of anything the
// process environment or the current folder would say.
struct InterpreterSetup {
    std::wstring programName;
    std::wstring pythonHome;
    // sys.argv until the first script runs: the program's path alone.
    std::vector<std::wstring> argv;
    // The module search path, exactly: the program's folder (where "modules/console.py" is
    // looked for), then the standard library below the home. Never a script's folder, never the
    // current folder (no empty or relative entry).
    std::vector<std::wstring> moduleSearchPath;
    // Interpreter variables of the environment and the user's site folder are ignored.
    bool ignoreEnvironment = true;
    // The built-in module registered before the start, and the statement run once started.
    std::string builtinModule = "Lumakorde";
    std::string startStatement = "import Lumakorde";
};

namespace script_host {

// The interpreter version whose standard library the home holds.
inline constexpr char kPythonVersion[] = "3.11";
// The console module's name and its three hooks.
inline constexpr char kConsoleModule[] = "modules.console";
inline constexpr char kConsoleInit[] = "init";
inline constexpr char kConsoleExecute[] = "execute";
inline constexpr char kConsoleAutocomplete[] = "autocomplete";

// The start-up settings for the home folder and the program's path (wide text, as stored). A
// relative program path is taken from the current folder now, so that the path never follows a
// later change of folder; an empty one contributes no folder, nor does an empty home.
InterpreterSetup interpreterSetup(const std::wstring& pythonHome, const std::wstring& programName);

// The argument list of a script typed with an argument line: the path first, whole, then the
// line's arguments. Arguments are separated by runs of white space (space, tab, line feed,
// vertical tab, form feed, carriage return) outside double quotes; a double quote toggles quoting
// and is dropped, a backslash before a double quote gives the quote itself, and an empty
// argument is never produced.
std::vector<std::string> scriptArguments(const std::string& path, const std::string& argumentLine);

// The arguments as the interpreter's sys.argv: each converted from UTF-8, in order.
std::vector<std::wstring> argvTexts(const std::vector<std::string>& arguments);

// Opens the script file at path (UTF-8, passed to the file system as it is: a non-ASCII name
// opens) for reading in text mode; null for a missing file or anything but a regular file
// (a folder, or a FIFO that would wait for a writer). The caller closes it.
std::FILE* openScript(const std::string& path);

}  // namespace script_host

// What every host shares: the stored start-up settings, the argument and file checks of a run,
// and the console hook names. A subclass does the interpreter's steps.
class EmbeddedScriptHost : public ScriptHost {
public:
    // Computes the setup from the stored home and program name and starts the interpreter with
    // it; later calls do nothing.
    void initialize() override;
    bool initialized() const { return initialized_; }

    // Empty list: false, nothing printed. A file that cannot be opened: "Can't open script: " and
    // the path on standard output, false (sys.argv already set stays). Otherwise the opened file
    // runs under the first argument's name and is closed; true when the interpreter ran it.
    bool runScript(const std::string& path, const std::vector<std::string>& arguments) override;

    bool consoleInit(ScriptObject* console) override;
    bool consoleExecute(ScriptObject* console) override;
    bool consoleAutocomplete(ScriptObject* console) override;

protected:
    // Starts the interpreter exactly as setup says (module search path included).
    virtual void startInterpreter(const InterpreterSetup& setup) = 0;
    // Sets sys.argv; must leave the module search path as it is.
    virtual void setScriptArguments(const std::vector<std::wstring>& argv) = 0;
    // Runs the opened file in the main module, name shown in tracebacks; the caller closes the
    // file. False when nothing could run it.
    virtual bool runOpenedScript(std::FILE* file, const std::string& name) = 0;
    // Imports the console module and calls its function of that name with the console object:
    // false when the module or a callable function is missing, or the call raised (printed).
    virtual bool callConsoleFunction(ScriptObject* console, const char* name) = 0;

private:
    bool initialized_ = false;
};

// The host of a program without an interpreter: it runs nothing, makes no console object and its
// hooks report false. The first run of an opened script or console call prints "Scripting is not
// available" on standard output, once per host.
class NullScriptHost : public EmbeddedScriptHost {
public:
    ScriptObject* createConsole(PyConsoleHandler* handler) override;
    void detachConsole(ScriptObject* console) override;
    void releaseObject(ScriptObject* object) override;

protected:
    void startInterpreter(const InterpreterSetup& setup) override;
    void setScriptArguments(const std::vector<std::wstring>& argv) override;
    bool runOpenedScript(std::FILE* file, const std::string& name) override;
    bool callConsoleFunction(ScriptObject* console, const char* name) override;

private:
    void sayUnavailable();
    bool said_ = false;
};

// The installed host; null until one installs itself.
ScriptHost* scriptHost();
// Installs host (null removes it) and returns the one installed before.
ScriptHost* setScriptHost(ScriptHost* host);
