/*
 * Implements the parts of the scripting host that need no interpreter: computing start-up
 * settings, splitting an argument line, checking and opening script files, and keeping the
 * installed host. The program entry stores the home and program paths, then initialize turns them
 * into one setup and passes it to the subclass. A script run goes through the argument list,
 * sys.argv and the opened file in that order before the subclass executes it. The null host fills
 * in those subclass steps with refusals, so callers take the same path whether or not there is an
 * interpreter.
 */
#include "gui/shell/script_host.h"

#include <algorithm>
#include <iostream>

#include "foundation/utf8.h"
#include "gui/shell/py_handler.h"

namespace script_host_detail {
// Not owned: whoever installs a host keeps it alive while it is installed. There is no lock, in
// keeping with the rule that hosts are used on the GUI thread only.
ScriptHost* installedHost = nullptr;

// The folder part of a wide path: everything before its last "/", "/" for a file in the root.
std::wstring folderOf(const std::wstring& path) {
    // "/opt/app/run" gives "/opt/app", "/run" gives "/", and "run" gives an empty text, which the
    // caller takes as no folder.
    const std::size_t slash = path.find_last_of(L'/');
    if (slash == std::wstring::npos)
        return std::wstring();
    return slash == 0 ? std::wstring(L"/") : path.substr(0, slash);
}

std::wstring withoutTrailingSlashes(std::wstring path) {
    // Stops at one character, so "/" stays the root, while "/opt/py//" becomes "/opt/py".
    while (path.size() > 1 && path.back() == L'/')
        path.pop_back();
    return path;
}
}  // namespace script_host_detail

PyConsoleHandler::~PyConsoleHandler() = default;

// ---- ScriptHost ----

ScriptHost::~ScriptHost() = default;

// Only stores the text. EmbeddedScriptHost reads it once, in initialize, so a later change does
// not reach a started interpreter.
void ScriptHost::setPythonHome(const std::string& path) {
    pythonHome_ = utf8::toWide(path);
}

void ScriptHost::setProgramName(const std::string& path) {
    programName_ = utf8::toWide(path);
}

void ScriptHost::setHandler(std::shared_ptr<PyHandler> handler) {
    setPyHandler(std::move(handler));
}

void ScriptHost::initialize() {}

bool ScriptHost::runScript(const std::string&, const std::vector<std::string>&) {
    return false;
}

bool ScriptHost::runScriptFile(const std::string& path) {
    // Goes through the virtual runScript, so the subclass's checks apply; the path also becomes
    // the first argument.
    return runScript(path, {path});
}

// ---- The script-independent parts ----

namespace script_host {

InterpreterSetup interpreterSetup(const std::wstring& pythonHome, const std::wstring& programName) {
    using script_host_detail::folderOf;
    InterpreterSetup setup;
    setup.programName = programName;
    setup.pythonHome = pythonHome;
    // Keeps the program path as it was stored; only the search path entries below are made
    // absolute.
    setup.argv = {programName};
    if (!programName.empty()) {
        // A folder taken from a relative path would follow the current folder.
        const std::wstring program = utf8::toWide(utf8::fullPath(utf8::wideToUtf8(programName)));
        const std::wstring folder = folderOf(program);
        // Comes first, and the interpreter searches in list order, so a module beside the program
        // wins over a standard library module of the same name.
        if (!folder.empty())
            setup.moduleSearchPath.push_back(folder);
    }
    if (!pythonHome.empty()) {
        const std::wstring home = script_host_detail::withoutTrailingSlashes(
            utf8::toWide(utf8::fullPath(utf8::wideToUtf8(pythonHome))));
        const std::wstring version = utf8::toWide(kPythonVersion);
        std::wstring compact = version;
        // Turns "3.11" into "311", the form the zip archive's name uses; the folder names keep the
        // dot.
        compact.erase(std::remove(compact.begin(), compact.end(), L'.'), compact.end());
        // A home of "/" would otherwise give "//lib/". With "/opt/py" the entries are
        // "/opt/py/lib/python311.zip", "/opt/py/lib/python3.11" and
        // "/opt/py/lib/python3.11/lib-dynload".
        const std::wstring lib = (home == L"/" ? std::wstring() : home) + L"/lib/";
        setup.moduleSearchPath.push_back(lib + L"python" + compact + L".zip");
        setup.moduleSearchPath.push_back(lib + L"python" + version);
        setup.moduleSearchPath.push_back(lib + L"python" + version + L"/lib-dynload");
    }
    return setup;
}

// With the path "a b.py", the line -n "x y" \"z gives four entries: a b.py, -n, x y and "z.
std::vector<std::string> scriptArguments(const std::string& path, const std::string& argumentLine) {
    std::vector<std::string> arguments{path};
    std::string token;
    bool quoted = false;
    for (std::size_t i = 0; i < argumentLine.size(); ++i) {
        const char c = argumentLine[i];
        // Tested before the plain quote, so an escaped quote works inside and outside quoting and
        // never toggles it. A backslash before anything else, or at the end of the line, is kept
        // as an ordinary character.
        if (c == '\\' && i + 1 < argumentLine.size() && argumentLine[i + 1] == '"') {
            token += '"';
            ++i;
        } else if (c == '"') {
            // A quote does not end the token: a"b c"d becomes the single argument ab cd.
            quoted = !quoted;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')) {
            // The token is empty after a run of blanks or a bare pair of quotes, and neither
            // yields an argument.
            if (!token.empty())
                arguments.push_back(std::move(token));
            // A moved-from string has an unspecified value, so it is cleared before the next token
            // is built.
            token.clear();
        } else {
            token += c;
        }
    }
    // Adds the last token, which no blank followed. An unclosed quote is no error: the rest of the
    // line, blanks included, ends up here.
    if (!token.empty())
        arguments.push_back(std::move(token));
    return arguments;
}

std::vector<std::wstring> argvTexts(const std::vector<std::string>& arguments) {
    std::vector<std::wstring> texts;
    texts.reserve(arguments.size());
    for (const std::string& argument : arguments)
        texts.push_back(utf8::toWide(argument));
    return texts;
}

std::FILE* openScript(const std::string& path) {
    if (!utf8::isRegularFile(path))
        return nullptr;
    return std::fopen(path.c_str(), "r");
}

}  // namespace script_host

// ---- EmbeddedScriptHost ----

void EmbeddedScriptHost::initialize() {
    if (initialized_)
        return;
    // Set before the start, so a call made during start-up returns at once and the interpreter is
    // not started twice.
    initialized_ = true;
    startInterpreter(script_host::interpreterSetup(pythonHome(), programName()));
}

bool EmbeddedScriptHost::runScript(const std::string& path, const std::vector<std::string>& arguments) {
    // Also guards arguments.front() below, which needs a non-empty list.
    if (arguments.empty())
        return false;
    setScriptArguments(script_host::argvTexts(arguments));
    std::FILE* file = script_host::openScript(path);
    if (!file) {
        std::cout << "Can't open script: " << path << std::endl;
        return false;
    }
    const bool ran = runOpenedScript(file, arguments.front());
    std::fclose(file);
    return ran;
}

bool EmbeddedScriptHost::consoleInit(ScriptObject* console) {
    return callConsoleFunction(console, script_host::kConsoleInit);
}

bool EmbeddedScriptHost::consoleExecute(ScriptObject* console) {
    return callConsoleFunction(console, script_host::kConsoleExecute);
}

bool EmbeddedScriptHost::consoleAutocomplete(ScriptObject* console) {
    return callConsoleFunction(console, script_host::kConsoleAutocomplete);
}

// ---- NullScriptHost ----

ScriptObject* NullScriptHost::createConsole(PyConsoleHandler*) {
    return nullptr;
}

void NullScriptHost::detachConsole(ScriptObject*) {}

void NullScriptHost::releaseObject(ScriptObject*) {}

// Does nothing, yet the inherited initialize has set its flag, so initialized() reports true for
// this host too.
void NullScriptHost::startInterpreter(const InterpreterSetup&) {}

void NullScriptHost::setScriptArguments(const std::vector<std::wstring>&) {}

bool NullScriptHost::runOpenedScript(std::FILE*, const std::string&) {
    // Reached only after the file was opened; a missing script gets the "Can't open script"
    // message instead and leaves said_ unset.
    sayUnavailable();
    return false;
}

bool NullScriptHost::callConsoleFunction(ScriptObject*, const char*) {
    sayUnavailable();
    return false;
}

void NullScriptHost::sayUnavailable() {
    // Script runs and console hooks share this flag, so whichever comes first prints the only
    // message.
    if (said_)
        return;
    said_ = true;
    std::cout << "Scripting is not available" << std::endl;
}

// ---- The installed host ----

ScriptHost* scriptHost() {
    return script_host_detail::installedHost;
}

// Returning the previous host lets a caller put it back later. Neither host is deleted here.
ScriptHost* setScriptHost(ScriptHost* host) {
    ScriptHost* previous = script_host_detail::installedHost;
    script_host_detail::installedHost = host;
    return previous;
}
