// The interpreter host of the program: Debian's Python 3.11 embedded with the built-in module
// Lumakorde. It starts the interpreter isolated (no environment variables, no user site folder,
// no signal handlers of its own, the module search path exactly as the setup gives it), points
// sys.stdout and sys.stderr at the program's streams, imports Lumakorde once, runs script files
// and drives the console module. GUI thread only.
#pragma once

#include <ostream>
#include <string>

#include "gui/shell/script_host.h"

class PyInterpreter : public EmbeddedScriptHost {
public:
    // out and err are the streams sys.stdout and sys.stderr write to (the process's by default).
    PyInterpreter();
    PyInterpreter(std::ostream& out, std::ostream& err);

    ScriptObject* createConsole(PyConsoleHandler* handler) override;
    void detachConsole(ScriptObject* console) override;
    void releaseObject(ScriptObject* object) override;

    // Whether the interpreter started and imported the module.
    bool running() const { return running_; }

    // The standard library the interpreter was built with; used in place of the setup's when the
    // program's home folder holds none.
    static std::wstring installedStandardLibrary();

protected:
    void startInterpreter(const InterpreterSetup& setup) override;
    void setScriptArguments(const std::vector<std::wstring>& argv) override;
    bool runOpenedScript(std::FILE* file, const std::string& name) override;
    bool callConsoleFunction(ScriptObject* console, const char* name) override;

private:
    std::ostream* out_;
    std::ostream* err_;
    std::string moduleName_;
    bool running_ = false;
};

// The search path the interpreter starts with: setup's, with the standard library entries
// (those below the home) replaced by the installed one when the home has no "os.py" there.
std::vector<std::wstring> interpreterSearchPath(const InterpreterSetup& setup);
