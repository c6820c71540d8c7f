// The shared argument converters: every method that takes a point, a list of numbers, names or
// document items reads it through these, so that all script types accept the same values and
// refuse the rest in the same words. Each converter clears its output first, fills it and returns
// the number of elements (3 or 2 for a point, the byte count for toStdString), or -1 with the
// interpreter's exception set; after a failure the output holds what was converted before the bad
// element. Sequences are anything the interpreter turns into a fast sequence (lists, tuples,
// ranges, generators, vectors).
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scripting/python_api.h"

class Camera;
class Chunk;
class Frame;

namespace scripting {

// A conversion's own refusal of a value: the interpreter's TypeError, OverflowError or
// UnicodeError, a ValueError that refuse set, or nothing pending (a check of the caller's own).
// Only such a refusal may be replaced by a method's text; any other exception that a value's own
// hooks raised (a ValueError of its __index__ or __iter__, an interrupt, a memory error) is the
// script's and passes through.
bool conversionRefused();
// Sets type with text as a refusal of the module's own, which a later replaceRefusal may replace.
void refuse(PyObject* type, const char* text);
// Sets type with text in place of a pending conversion refusal; leaves any other pending exception
// as it is.
void replaceRefusal(PyObject* type, const char* text);

// True when every one of the count values is finite; otherwise false with ValueError "<name> must
// be a finite number": the document cannot place, scale or measure with NaN or an infinity.
bool finiteNumbers(const char* name, const double* values, int count = 1);
// finiteNumbers for values stored as floats: false with ValueError "<name> must be a finite number
// within the float range" also for a value whose float is an infinity.
bool finiteFloats(const char* name, const double* values, int count);

// An integer argument of a method, checked here for every method: parsed with "O&", takeInt and
// one of these, it takes what the interpreter converts to an integer (its own TypeError for
// anything else) and refuses a value outside low to high with ValueError "<name> out of range:
// <low> to <high>", the low end followed by what it stands for when lowMeaning is set.
struct IntArg {
    const char* name;
    int value;  // the default, then the argument
    int low = 0;
    int high = INT32_MAX;
    const char* lowMeaning = nullptr;
};
int takeInt(PyObject* object, void* intArg);
// A flag argument: what the interpreter converts to an integer, of any size, non-zero true.
int takeFlag(PyObject* object, void* flag);

// Floats by the interpreter's float conversion. TypeError "argument is not a sequence";
// ValueError "sequence element is not a number".
int toDoubleList(PyObject* object, std::vector<double>& out);
// 32-bit integers by the interpreter's integer conversion: floats and strings are refused, and so
// is an integer outside the 32-bit range. Same texts as toDoubleList.
int toIntList(PyObject* object, std::vector<int32_t>& out);
// One double array per element (lengths may differ); ValueError "sequence element is not a
// sequence" for an element toDoubleList refuses.
int toDoubleListList(PyObject* object, std::vector<std::vector<double>>& out);
// A Vector of that size or a sequence of that many numbers; TypeError "expected 3 component
// vector" ("expected 2 ...") for another size, a refused sequence keeping toDoubleList's error.
int toVector3(PyObject* object, double out[3]);
int toVector2(PyObject* object, double out[2]);
// How a setter stores a point: as doubles, or as floats, where a double past the float range
// becomes an infinity.
enum class Stored { Doubles, Floats };
// The converter of every setter that stores a point: toVector3 (toVector2), then every component
// finite in its storage (finiteNumbers, finiteFloats, by name). The reader refuses a value that is
// not finite, so none is taken: a refused point leaves the caller's value as it was.
int toFiniteVector3(PyObject* object, double out[3], const char* name, Stored stored = Stored::Doubles);
int toFiniteVector2(PyObject* object, double out[2], const char* name, Stored stored = Stored::Doubles);
// A str as UTF-8 bytes; the interpreter's own error for anything else (TypeError for a non-str).
int toStdString(PyObject* object, std::string& out);
// A text a document keeps (labels, paths, metadata): a str (TypeError refusal otherwise, as a
// replaceRefusal text) whose characters every project file can hold; a control character other
// than tab, line feed and carriage return, which the files' XML cannot hold and a save would
// replace, is refused with ValueError "<name> holds the control character U+00XX, which a project
// file cannot keep". The byte count, or -1.
int toStoredText(PyObject* object, std::string& out, const char* name, const char* refusal);
// ValueError "sequence element is not a string" for an element that is not a str.
int toStringList(PyObject* object, std::vector<std::string>& out);
// True when camera is still one of its frame's cameras; otherwise false with ValueError "camera
// '<label>' was removed from its chunk" (its chunk or its frame let go of it), which no method's
// text replaces: the camera is named, not taken for some other object.
bool cameraNotRemoved(const Camera& camera);
// Camera objects whose camera still exists: the cameras (valid while the document holds them), or
// shared references to them. ValueError "camera '<label>' was removed from its chunk" for a
// removed one, "sequence element is not a Camera object" for anything else.
int toCameraList(PyObject* object, std::vector<Camera*>& out);
int toCameraRefList(PyObject* object, std::vector<std::shared_ptr<Camera>>& out);
// Chunk objects whose chunk (frame) still exists. ValueError "sequence element is not a Chunk
// object" ("... a Frame object") otherwise.
int toChunkList(PyObject* object, std::vector<std::shared_ptr<Chunk>>& out);
int toFrameList(PyObject* object, std::vector<std::shared_ptr<Frame>>& out);

}  // namespace scripting
