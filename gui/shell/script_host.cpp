#include "gui/shell/script_host.h"

namespace script_host_detail {
ScriptHost* installedHost = nullptr;
}

PyConsoleHandler::~PyConsoleHandler() = default;

ScriptHost::~ScriptHost() = default;

bool ScriptHost::runScriptFile(const std::string&) {
    return false;
}

ScriptHost* scriptHost() {
    return script_host_detail::installedHost;
}

ScriptHost* setScriptHost(ScriptHost* host) {
    ScriptHost* previous = script_host_detail::installedHost;
    script_host_detail::installedHost = host;
    return previous;
}
