// Per-call cost of small Vector operations and of toDoubleList on a million numbers, against
// NumPy doing the same work from the same interpreter: each side is one call into the operation
// from C (the interpreter's loop is left out of both), on operands made before the timing.
#include "scripting/python_api.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "scripting/converters.h"
#include "scripting/py_interpreter.h"
#include "scripting/py_ref.h"

namespace {

// The host's interpreter, with Debian's packages added to its path so that NumPy imports.
PyObject* globals() {
    static PyObject* dict = [] {
        static PyInterpreter host;
        host.setProgramName("/nonexistent/lumak");
        host.initialize();
        PyObject* main = PyImport_AddModule("__main__");
        PyObject* names = PyModule_GetDict(main);
        PyRef done(
            PyRun_String("import sys\n"
                         "sys.path.append('/usr/lib/python3/dist-packages')\n"
                         "import numpy, Lumakorde\n"
                         "a = Lumakorde.Vector((1.0, 2.0, 3.0))\n"
                         "b = Lumakorde.Vector((4.0, 5.0, 6.0))\n"
                         "na = numpy.array((1.0, 2.0, 3.0))\n"
                         "nb = numpy.array((4.0, 5.0, 6.0))\n"
                         "t = (1.0, 2.0, 3.0)\n"
                         "million = [float(i) * 0.5 for i in range(1000000)]\n"
                         "two = 2.0\n",
                         Py_file_input, names, names));
        if (!done) {
            PyErr_Print();
            std::abort();
        }
        return names;
    }();
    return dict;
}

PyObject* name(const char* key) {
    return PyDict_GetItemString(globals(), key);
}

PyObject* attribute(const char* object, const char* key) {
    return PyObject_GetAttrString(name(object), key);
}

// Runs call once per iteration, dropping its result; aborts on a failure so that an error is
// never timed as work.
template <class Call>
void timeCalls(benchmark::State& state, Call call) {
    for (auto _ : state) {
        PyObject* result = call();
        if (!result) {
            PyErr_Print();
            std::abort();
        }
        benchmark::DoNotOptimize(result);
        Py_DECREF(result);
    }
}

void Vector_Add(benchmark::State& state) {
    PyObject *a = name("a"), *b = name("b");
    timeCalls(state, [&] { return PyNumber_Add(a, b); });
}
void NumPy_Add(benchmark::State& state) {
    PyObject *a = name("na"), *b = name("nb");
    timeCalls(state, [&] { return PyNumber_Add(a, b); });
}

void Vector_Scale(benchmark::State& state) {
    PyObject *a = name("a"), *s = name("two");
    timeCalls(state, [&] { return PyNumber_Multiply(a, s); });
}
void NumPy_Scale(benchmark::State& state) {
    PyObject *a = name("na"), *s = name("two");
    timeCalls(state, [&] { return PyNumber_Multiply(a, s); });
}

void Vector_Dot(benchmark::State& state) {
    PyObject *a = name("a"), *b = name("b");
    timeCalls(state, [&] { return PyNumber_Multiply(a, b); });
}
void NumPy_Dot(benchmark::State& state) {
    PyRef dot(attribute("numpy", "dot"));
    PyObject *a = name("na"), *b = name("nb");
    timeCalls(state, [&] { return PyObject_CallFunctionObjArgs(dot.get(), a, b, nullptr); });
}

void Vector_Norm(benchmark::State& state) {
    PyRef norm(attribute("a", "norm"));
    timeCalls(state, [&] { return PyObject_CallNoArgs(norm.get()); });
}
void NumPy_Norm(benchmark::State& state) {
    PyRef linalg(attribute("numpy", "linalg"));
    PyRef norm(PyObject_GetAttrString(linalg.get(), "norm"));
    PyObject* a = name("na");
    timeCalls(state, [&] { return PyObject_CallOneArg(norm.get(), a); });
}

void Vector_FromTuple(benchmark::State& state) {
    PyObject *type = PyDict_GetItemString(PyModule_GetDict(name("Lumakorde")), "Vector"), *t = name("t");
    timeCalls(state, [&] { return PyObject_CallOneArg(type, t); });
}
void NumPy_FromTuple(benchmark::State& state) {
    PyRef array(attribute("numpy", "array"));
    PyObject* t = name("t");
    timeCalls(state, [&] { return PyObject_CallOneArg(array.get(), t); });
}

// A million Python floats into a new native array of doubles, as NumPy makes a new array.
void ToDoubleList_Million(benchmark::State& state) {
    PyObject* list = name("million");
    for (auto _ : state) {
        std::vector<double> out;
        if (scripting::toDoubleList(list, out) != 1000000)
            std::abort();
        benchmark::DoNotOptimize(out.data());
    }
}
void NumPy_AsArray_Million(benchmark::State& state) {
    PyRef asarray(attribute("numpy", "asarray"));
    PyRef float64(attribute("numpy", "float64"));
    PyRef args(PyTuple_Pack(1, name("million")));
    PyRef kwargs(Py_BuildValue("{s:O}", "dtype", float64.get()));
    timeCalls(state, [&] { return PyObject_Call(asarray.get(), args.get(), kwargs.get()); });
}

BENCHMARK(Vector_Add);
BENCHMARK(NumPy_Add);
BENCHMARK(Vector_Scale);
BENCHMARK(NumPy_Scale);
BENCHMARK(Vector_Dot);
BENCHMARK(NumPy_Dot);
BENCHMARK(Vector_Norm);
BENCHMARK(NumPy_Norm);
BENCHMARK(Vector_FromTuple);
BENCHMARK(NumPy_FromTuple);
BENCHMARK(ToDoubleList_Million)->Unit(benchmark::kMillisecond);
BENCHMARK(NumPy_AsArray_Million)->Unit(benchmark::kMillisecond);

}  // namespace
