// A scripting host for tests: it records the start-up calls, every script run and every console
// call in order, and plays a script by calling the C++ function registered for its path, so that
// tests can reach the host callbacks as a script would. It goes through the shared host logic
// (argument and file checks, the console hook names), so a run of a missing file prints as the
// real host does and plays nothing. Like an interpreter host it keeps the module search path it
// was started with: running scripts never adds their folders. Installed while it lives.
// Header-only.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/utf8.h"
#include "gui/shell/script_host.h"

namespace script_host_testing {

class RecordingScriptHost : public EmbeddedScriptHost {
public:
    // A played script gets its sys.argv as UTF-8.
    using Script = std::function<void(const std::vector<std::string>& argv)>;

    RecordingScriptHost() : previous_(setScriptHost(this)) {}
    ~RecordingScriptHost() override { setScriptHost(previous_); }
    RecordingScriptHost(const RecordingScriptHost&) = delete;
    RecordingScriptHost& operator=(const RecordingScriptHost&) = delete;

    // The record, one line per call: "setPythonHome <path>", "setProgramName <path>",
    // "setHandler", "initialize", "run <name> [<argv>...]" (argv joined by "|"), "createConsole",
    // "console <hook>", "releaseObject".
    std::vector<std::string> record;
    // The scripts by their name (the first argument of a run).
    std::map<std::string, Script> scripts;
    // What the interpreter was started with, and the module search path at each played run.
    InterpreterSetup setup;
    std::vector<std::wstring> moduleSearchPath;
    std::vector<std::vector<std::wstring>> searchPathAtRun;
    std::vector<std::wstring> argv;

    void setPythonHome(const std::string& path) override {
        record.push_back("setPythonHome " + path);
        EmbeddedScriptHost::setPythonHome(path);
    }
    void setProgramName(const std::string& path) override {
        record.push_back("setProgramName " + path);
        EmbeddedScriptHost::setProgramName(path);
    }
    void setHandler(std::shared_ptr<PyHandler> handler) override {
        record.push_back("setHandler");
        EmbeddedScriptHost::setHandler(std::move(handler));
    }

    ScriptObject* createConsole(PyConsoleHandler* handler) override {
        record.push_back("createConsole");
        console_ = handler;
        return reinterpret_cast<ScriptObject*>(&console_);
    }
    void detachConsole(ScriptObject*) override { console_ = nullptr; }
    void releaseObject(ScriptObject* object) override {
        if (object)
            record.push_back("releaseObject");
    }
    PyConsoleHandler* consoleHandler() const { return console_; }

protected:
    void startInterpreter(const InterpreterSetup& started) override {
        record.push_back("initialize");
        setup = started;
        moduleSearchPath = started.moduleSearchPath;
        argv = started.argv;
    }
    void setScriptArguments(const std::vector<std::wstring>& arguments) override { argv = arguments; }
    bool runOpenedScript(std::FILE*, const std::string& name) override {
        std::vector<std::string> texts;
        std::string line = "run " + name;
        for (const std::wstring& argument : argv) {
            texts.push_back(utf8::wideToUtf8(argument));
            line += (texts.size() == 1 ? " " : "|") + texts.back();
        }
        record.push_back(line);
        searchPathAtRun.push_back(moduleSearchPath);
        const auto script = scripts.find(name);
        if (script != scripts.end())
            script->second(texts);
        return true;
    }
    bool callConsoleFunction(ScriptObject*, const char* name) override {
        record.push_back(std::string("console ") + name);
        return console_ != nullptr;
    }

private:
    ScriptHost* previous_;
    PyConsoleHandler* console_ = nullptr;
};

}  // namespace script_host_testing
