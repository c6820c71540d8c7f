// The one embedded interpreter of a test program (the interpreter cannot be started twice in a
// process), started on first use with the host's setup and stand-in host callbacks. Its output
// streams collect what scripts print.
#pragma once

#include <memory>
#include <sstream>

#include "scripting/extension/fake_py_handler.h"
#include "scripting/py_interpreter.h"

namespace scripting_testing {

inline std::ostringstream& scriptOut() {
    static std::ostringstream stream;
    return stream;
}

inline std::ostringstream& scriptErr() {
    static std::ostringstream stream;
    return stream;
}

inline PyInterpreter& testInterpreter() {
    static PyInterpreter* host = [] {
        auto* started = new PyInterpreter(scriptOut(), scriptErr());
        started->setProgramName("/nonexistent/lumak");
        started->setPythonHome("/nonexistent/python/");
        started->setHandler(std::make_shared<FakePyHandler>());
        started->initialize();
        return started;
    }();
    return *host;
}

}  // namespace scripting_testing
