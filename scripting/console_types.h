// The three types between the interpreter and the program's text: PyStdout (sys.stdout and
// sys.stderr: what scripts print goes to the program's streams, flushed at every write), Console
// (the script side of one console widget, driven by the console module) and ConsolePane (read and
// clear the console pane through the host callbacks). Console and PyStdout are made by the
// interpreter host and are not attributes of the module.
#pragma once

#include <ostream>

#include "scripting/python_api.h"

class PyConsoleHandler;

namespace scripting {

PyTypeObject* stdoutType();
PyTypeObject* consoleType();
PyTypeObject* consolePaneType();

// A Console object that calls handler (not owned); new reference, null with the error.
PyObject* newConsoleObject(PyConsoleHandler* handler);
// A PyStdout object that writes to stream (not owned); new reference, null with the error.
PyObject* newStdoutObject(std::ostream* stream);
// Cuts a Console object off its handler: its operations then do nothing. Others are ignored.
void detachConsoleObject(PyObject* console);

}  // namespace scripting
