/*
 * Gives scripts three console types: one writes text to a C++ stream, one forwards to a console
 * handler and one reaches the application's console pane. The first two hold raw pointers that
 * newStdoutObject and newConsoleObject fill in after construction; an object a script constructs
 * itself has a null pointer and its calls quietly do nothing. The pane type keeps no state and
 * looks up the installed host callbacks on each use. A handler's owner must call
 * detachConsoleObject before destroying the handler, because scripts may still hold the Console
 * object.
 */
#include "scripting/console_types.h"

#include <climits>
#include <string>

#include "gui/shell/py_handler.h"
#include "gui/shell/script_host.h"
#include "scripting/converters.h"
#include "scripting/module.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"

namespace scripting {
namespace {

// ---- PyStdout ----

struct StdoutRecord {
    // Not owned: the stream has to outlive every use of the object.
    std::ostream* stream = nullptr;
};

PyObject* stdoutWrite(PyObject* self, PyObject* args) {
    const char* text = nullptr;
    // The "s" format accepts a str without embedded null characters and raises otherwise. The
    // pointer refers to the string's own UTF-8 buffer, so it is valid only while args is alive.
    if (!PyArg_ParseTuple(args, "s:write", &text))
        return nullptr;
    if (std::ostream* stream = recordOf<StdoutRecord>(self)->stream) {
        *stream << text;
        // Flushing after each write makes output appear at once instead of waiting for the
        // stream's buffer to fill.
        stream->flush();
    }
    Py_RETURN_NONE;
}

PyObject* stdoutFlush(PyObject* self, PyObject*) {
    if (std::ostream* stream = recordOf<StdoutRecord>(self)->stream)
        stream->flush();
    Py_RETURN_NONE;
}

PyMethodDef stdoutMethods[] = {
    {"write", guardedMethod<&stdoutWrite>(), METH_VARARGS,
     "write(text)\n\nWrites specified text to the output stream.\n\n:arg text: Text to be written.\n"
     ":type text: string\n"},
    {"flush", guardedMethod<&stdoutFlush>(), METH_NOARGS, "flush()\n\nFlushes the internal stream buffer.\n"},
    {nullptr, nullptr, 0, nullptr},
};

ScriptTypeSpec describeStdout() {
    return {
        "PyStdout",   "Output stream\n", true, &deallocWithRecord<StdoutRecord>, &newWithRecord<StdoutRecord>,
        stdoutMethods};
}

TypeCache stdoutCache(&describeStdout);

// ---- Console ----

struct ConsoleRecord {
    // Not owned. Null until newConsoleObject sets it and again after detachConsoleObject, so each
    // use tests it first.
    PyConsoleHandler* handler = nullptr;
    // An arbitrary object that scripts park here; the C++ code only stores it and hands it back.
    PyRef console;
};

ConsoleRecord& console(PyObject* self) {
    return *recordOf<ConsoleRecord>(self);
}

PyObject* consoleAppend(PyObject* self, PyObject* args) {
    std::string text;
    std::string kindText;
    // A wrong argument count leaves both strings empty, so it ends in the same TypeError as a
    // failed conversion. Empty text is refused too: append("", "INFO") raises.
    if (PyTuple_GET_SIZE(args) == 2) {
        if (toStdString(PyTuple_GET_ITEM(args, 0), text) < 0 ||
            toStdString(PyTuple_GET_ITEM(args, 1), kindText) < 0) {
            // The conversion's own error is dropped in favour of the common message, and clearing
            // text forces the test below to fail even if the first argument converted.
            PyErr_Clear();
            text.clear();
        }
    }
    if (text.empty() || kindText.empty()) {
        PyErr_SetString(PyExc_TypeError, "expected 2 string arguments");
        return nullptr;
    }
    // The position in this list is the number passed to the handler: INPUT 0, OUTPUT 1, INFO 2,
    // ERROR 3. Reordering it would change what the handler receives. Matching is case-sensitive,
    // so "info" leaves kind at -1 and is refused.
    static const char* const kinds[] = {"INPUT", "OUTPUT", "INFO", "ERROR"};
    int kind = -1;
    for (int i = 0; i < 4; ++i) {
        if (kindText == kinds[i])
            kind = i;
    }
    if (kind < 0) {
        PyErr_SetString(PyExc_TypeError, "expected type to be in ['INPUT', 'OUTPUT', 'INFO', 'ERROR']");
        return nullptr;
    }
    // Arguments are checked before the handler, so a detached console still raises for bad ones
    // and ignores only valid calls.
    if (PyConsoleHandler* handler = console(self).handler)
        handler->append(text, kind);
    Py_RETURN_NONE;
}

PyMethodDef consoleMethods[] = {
    {"append", guardedMethod<&consoleAppend>(), METH_VARARGS,
     "append(text, type)\n\nAppends text to the console window.\n\n:arg text: Text to be appended.\n"
     ":type text: string\n:arg type: Type of output in ['INPUT', 'OUTPUT', 'INFO', 'ERROR'].\n"
     ":type type: string\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* getConsole(PyObject* self, void*) {
    PyObject* stored = console(self).console.get();
    if (!stored)
        Py_RETURN_NONE;
    // A getter must return a new reference, while the record keeps its own.
    Py_INCREF(stored);
    return stored;
}

// Deleting the attribute clears it to None.
int setConsole(PyObject* self, PyObject* value, void*) {
    console(self).console = PyRef::borrowed(value);
    return 0;
}

// Decodes the bytes as UTF-8. Passing the size keeps embedded null characters; invalid UTF-8 gives
// null with the interpreter's error.
PyObject* text(const std::string& value) {
    return PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
}

// Replaces any pending conversion error with one uniform TypeError and returns the setters'
// failure code, so they can return its result directly.
int invalidArgument() {
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, "invalid argument");
    return -1;
}

PyObject* getPrompt(PyObject* self, void*) {
    PyConsoleHandler* handler = console(self).handler;
    return text(handler ? handler->prompt() : std::string());
}

int setPrompt(PyObject* self, PyObject* value, void*) {
    std::string converted;
    // A null value means the attribute is being deleted, which is refused like a failed
    // conversion. Without a handler, a valid string is accepted and discarded, so reading it back
    // gives an empty string.
    if (!value || toStdString(value, converted) < 0)
        return invalidArgument();
    if (PyConsoleHandler* handler = console(self).handler)
        handler->setPrompt(converted);
    return 0;
}

PyObject* getCommand(PyObject* self, void*) {
    PyConsoleHandler* handler = console(self).handler;
    return text(handler ? handler->command() : std::string());
}

int setCommand(PyObject* self, PyObject* value, void*) {
    std::string converted;
    if (!value || toStdString(value, converted) < 0)
        return invalidArgument();
    if (PyConsoleHandler* handler = console(self).handler)
        handler->setCommand(converted);
    return 0;
}

PyObject* getCursor(PyObject* self, void*) {
    PyConsoleHandler* handler = console(self).handler;
    return PyLong_FromLong(handler ? handler->cursor() : 0);
}

int setCursor(PyObject* self, PyObject* value, void*) {
    const long offset = value ? PyLong_AsLong(value) : -1;
    // An offset of -1 is an error only when an exception is pending; otherwise it goes to the
    // handler. The range test matters where long is 64 bits: 2147483648 converts without error
    // there, but would not survive the cast to int below.
    if (!value || (offset == -1 && PyErr_Occurred()) || offset < INT_MIN || offset > INT_MAX)
        return invalidArgument();
    if (PyConsoleHandler* handler = console(self).handler)
        handler->setCursor(static_cast<int>(offset));
    return 0;
}

PyGetSetDef consoleAttributes[] = {
    {"console", guardedGetter<&getConsole>(), guardedSetter<&setConsole>(),
     "InteractiveConsole placeholder.\n\n:type: InteractiveConsole", nullptr},
    {"prompt", guardedGetter<&getPrompt>(), guardedSetter<&setPrompt>(), "Prompt string.\n\n:type: string",
     nullptr},
    {"command", guardedGetter<&getCommand>(), guardedSetter<&setCommand>(),
     "Command string.\n\n:type: string", nullptr},
    {"cursor", guardedGetter<&getCursor>(), guardedSetter<&setCursor>(), "Cursor position.\n\n:type: int",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ScriptTypeSpec describeConsole() {
    return {"Console",
            "Console objects",
            true,
            &deallocWithRecord<ConsoleRecord>,
            &newWithRecord<ConsoleRecord>,
            consoleMethods,
            consoleAttributes};
}

TypeCache consoleCache(&describeConsole);

// ---- ConsolePane ----

// The installed host callbacks, or null with RuntimeError when the program installed none.
std::shared_ptr<PyHandler> handlerOrError() {
    // No exception is set on this path here, so it relies on onProgramThread having raised one:
    // callers pass the null straight back to the interpreter.
    if (!onProgramThread())
        return nullptr;
    // Holding a shared pointer keeps the callbacks alive for the whole call, even if the program
    // replaces them meanwhile.
    std::shared_ptr<PyHandler> handler = pyHandler();
    if (!handler)
        PyErr_SetString(PyExc_RuntimeError, "application is not available");
    return handler;
}

PyObject* paneClear(PyObject*, PyObject*) {
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    if (!handler)
        return nullptr;
    handler->clearConsole();
    Py_RETURN_NONE;
}

PyObject* paneContents(PyObject*, void*) {
    const std::shared_ptr<PyHandler> handler = handlerOrError();
    return handler ? text(handler->consoleText()) : nullptr;
}

PyMethodDef paneMethods[] = {
    {"clear", guardedMethod<&paneClear>(), METH_NOARGS, "clear()\n\nClear console pane.\n"},
    {nullptr, nullptr, 0, nullptr},
};

// With no setter given, the interpreter makes contents read-only and raises AttributeError on
// assignment.
PyGetSetDef paneAttributes[] = {
    {"contents", guardedGetter<&paneContents>(), nullptr, "Console pane contents.\n\n:type: string", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ScriptTypeSpec describePane() {
    return {"Lumakorde.ConsolePane",
            "ConsolePane class provides access to the console pane\n",
            true,
            &deallocWithRecord<EmptyRecord>,
            &newWithRecord<EmptyRecord>,
            paneMethods,
            paneAttributes};
}

TypeCache paneCache(&describePane);

}  // namespace

PyTypeObject* stdoutType() {
    return stdoutCache.get();
}

PyTypeObject* consoleType() {
    return consoleCache.get();
}

PyTypeObject* consolePaneType() {
    return paneCache.get();
}

// Constructs the object as a script would, without arguments, and attaches the handler only
// afterwards. The caller receives a new reference and keeps ownership of the handler.
PyObject* newConsoleObject(PyConsoleHandler* handler) {
    PyTypeObject* type = consoleType();
    if (!type)
        return nullptr;
    PyObject* object = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type));
    if (object)
        console(object).handler = handler;
    return object;
}

PyObject* newStdoutObject(std::ostream* stream) {
    PyTypeObject* type = stdoutType();
    if (!type)
        return nullptr;
    PyObject* object = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type));
    // The stream cannot be supplied from Python; this is where it is attached.
    if (object)
        recordOf<StdoutRecord>(object)->stream = stream;
    return object;
}

void detachConsoleObject(PyObject* object) {
    // The type test protects the record access, since another type's memory holds no
    // ConsoleRecord. Afterwards the object stays usable: prompt and command read as empty, cursor
    // as 0, and valid writes are ignored.
    if (isOfType(object, consoleType()))
        console(object).handler = nullptr;
}

}  // namespace scripting
