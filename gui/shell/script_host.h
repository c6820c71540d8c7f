// What the interactive console needs of the scripting host: a console object made for the
// widget's handler, and the three console hooks ("init", "execute", "autocomplete" of the outside
// console module) called with that object. The host lives in the scripting layer above the
// windows and installs itself with setScriptHost; without one the hooks do nothing. GUI thread
// only.
#pragma once

#include <string>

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
    // Drops one reference.
    virtual void releaseObject(ScriptObject* object) = 0;
    // Runs the script file (UTF-8 path) with its path as the only argument; false when it failed
    // (the host prints the error). A host without files to run runs none.
    virtual bool runScriptFile(const std::string& path);
};

// The installed host; null until one installs itself.
ScriptHost* scriptHost();
// Installs host (null removes it) and returns the one installed before.
ScriptHost* setScriptHost(ScriptHost* host);
