/*
 * Exposes a chunk's transform to Python through an object that stores no transform values, only
 * shared ownership of the chunk. Getters read a fresh transform from the chunk's frame base.
 * Setters go through changeTransform, which edits a copy and hands it to the chunk only when the
 * new value is accepted. Translation, rotation and scale each pair a stored value with a "set"
 * flag, and None stands for a cleared flag. The matrix attribute composes the three on reading and
 * replaces them together on writing.
 */
#include "scripting/chunk_transform_type.h"

#include <cmath>

#include "document/chunk.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "scripting/converters.h"
#include "scripting/matrix_type.h"
#include "scripting/module_types.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"
#include "scripting/vector_type.h"

namespace scripting {
namespace {

struct TransformRecord {
    // Shared ownership keeps the chunk alive for as long as this record does. It is empty when the
    // Chunk object given to the constructor held no chunk, which is why the accessors go through
    // chunkOf.
    std::shared_ptr<Chunk> chunk;
};

// The chunk of the object; RuntimeError when its chunk was gone when the object was made.
Chunk* chunkOf(PyObject* self) {
    Chunk* chunk = recordOf<TransformRecord>(self)->chunk.get();
    if (!chunk)
        PyErr_SetString(PyExc_RuntimeError, "the chunk of this transform no longer exists");
    return chunk;
}

// The "O!" format refuses anything but a Chunk or subclass with TypeError and yields a borrowed
// reference. Copying the shared pointer out of it means the Chunk object itself may be released
// afterwards. If allocation fails, release() returns null.
PyObject* transformNew(PyTypeObject* type, PyObject* args, PyObject*) {
    PyObject* chunkObject = nullptr;
    if (!PyArg_ParseTuple(args, "O!", chunkType(), &chunkObject))
        return nullptr;
    PyRef self(allocateWithRecord<TransformRecord>(type));
    if (self)
        recordOf<TransformRecord>(self.get())->chunk = asChunk(chunkObject)->chunk;
    return self.release();
}

// False as soon as one of the first count values is NaN or infinite; the caller guarantees that
// the array holds that many.
bool finite(const double* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// Gives the changed copy to the chunk when change accepts the value; a refused value changes
// nothing.
template <class Change>
int changeTransform(PyObject* self, Change change) {
    Chunk* chunk = chunkOf(self);
    if (!chunk)
        return -1;
    // The lambda works on this copy, so whatever it altered before returning false is dropped. It
    // must set a Python exception before refusing, because the -1 returned below tells the
    // interpreter that one is pending.
    ChunkTransform transform = chunk->frameBase()->transform();
    if (!change(transform))
        return -1;
    chunk->setTransform(transform);
    return 0;
}

PyObject* getTranslation(PyObject* self, void*) {
    Chunk* chunk = chunkOf(self);
    if (!chunk)
        return nullptr;
    const ChunkTransform transform = chunk->frameBase()->transform();
    // The flag has to be tested first: clearing a component leaves its old numbers in the stored
    // value, and they must not be reported as current.
    if (!transform.translationSet)
        Py_RETURN_NONE;
    const vector3d& t = transform.storedTranslation;
    return newVector3(t.x, t.y, t.z);
}

int setTranslation(PyObject* self, PyObject* value, void*) {
    return changeTransform(self, [&](ChunkTransform& transform) {
        if (value == Py_None) {
            // Only the flag changes. After translation = (1, 2, 3) and then None,
            // storedTranslation still holds 1, 2, 3, but the getter returns None.
            transform.translationSet = false;
            return true;
        }
        double t[3];
        // The interpreter passes a null value for "del transform.translation". Deletion is
        // refused; clearing is done by assigning None.
        if (!value) {
            PyErr_SetString(PyExc_TypeError, "expected 3 component vector");
            return false;
        }
        if (toFiniteVector3(value, t, "translation") < 0)
            return false;
        transform.storedTranslation = vector3d(t[0], t[1], t[2]);
        transform.translationSet = true;
        return true;
    });
}

PyObject* getRotation(PyObject* self, void*) {
    Chunk* chunk = chunkOf(self);
    if (!chunk)
        return nullptr;
    const ChunkTransform transform = chunk->frameBase()->transform();
    if (!transform.rotationSet)
        Py_RETURN_NONE;
    return newMatrixObject(transform.storedRotation.m);
}

int setRotation(PyObject* self, PyObject* value, void*) {
    return changeTransform(self, [&](ChunkTransform& transform) {
        if (value == Py_None) {
            transform.rotationSet = false;
            return true;
        }
        const MatrixRecord* m = asMatrix(value);
        // The shape test comes before any element is read, because the finiteness test and the
        // copy below both rely on exactly nine values.
        if (!m || m->rows != 3 || m->columns != 3) {
            PyErr_SetString(PyExc_TypeError, "expected 3x3 Matrix object");
            return false;
        }
        // The project's reader refuses a transform that is not finite: it is never stored.
        if (!finite(m->values.data(), 9)) {
            PyErr_SetString(PyExc_ValueError, "rotation must be a matrix of finite numbers");
            return false;
        }
        std::copy(m->values.begin(), m->values.end(), transform.storedRotation.m);
        transform.rotationSet = true;
        return true;
    });
}

PyObject* getScale(PyObject* self, void*) {
    Chunk* chunk = chunkOf(self);
    if (!chunk)
        return nullptr;
    const ChunkTransform transform = chunk->frameBase()->transform();
    if (!transform.scaleSet)
        Py_RETURN_NONE;
    return PyFloat_FromDouble(transform.storedScale);
}

// Shared by setScale and setMatrix, which ignore the returned null and only need the exception to
// be set.
PyObject* badScale() {
    PyErr_SetString(PyExc_ValueError, "scale must be finite and not 0");
    return nullptr;
}

int setScale(PyObject* self, PyObject* value, void*) {
    return changeTransform(self, [&](ChunkTransform& transform) {
        if (value == Py_None) {
            transform.scaleSet = false;
            return true;
        }
        // PyFloat_AsDouble returns -1.0 on failure, which is also a valid scale. Assigning -1.0
        // leaves no error pending and is stored; an object that is not a number gives -1.0 with an
        // error pending and is refused. A null value (deletion) takes the same refusal.
        const double scale = value ? PyFloat_AsDouble(value) : -1.0;
        if (!value || (scale == -1.0 && PyErr_Occurred())) {
            replaceRefusal(PyExc_TypeError, "expected float value");
            return false;
        }
        // A zero scale makes the transform singular: nothing maps back to chunk coordinates.
        if (scale == 0.0 || !std::isfinite(scale)) {
            badScale();
            return false;
        }
        transform.storedScale = scale;
        transform.scaleSet = true;
        return true;
    });
}

PyObject* getMatrix(PyObject* self, void*) {
    Chunk* chunk = chunkOf(self);
    if (!chunk)
        return nullptr;
    // Unlike the component getters, this one does not test the flags and has no None result: with
    // nothing set it still returns what matrix() composes.
    return newMatrix4Object(chunk->frameBase()->transform().matrix().m);
}

int setMatrix(PyObject* self, PyObject* value, void*) {
    return changeTransform(self, [&](ChunkTransform& transform) {
        if (value == Py_None) {
            // None clears all three components at once, again leaving their stored values in
            // place.
            transform.translationSet = transform.rotationSet = transform.scaleSet = false;
            return true;
        }
        const MatrixRecord* m = asMatrix(value);
        if (!m || m->rows != 4 || m->columns != 4) {
            PyErr_SetString(PyExc_TypeError, "expected 4x4 Matrix object");
            return false;
        }
        // The decomposition divides by the bottom-right element; non-finite elements give a
        // transform that can be neither used nor saved.
        if (m->values[15] == 0.0 || !finite(m->values.data(), 16)) {
            PyErr_SetString(PyExc_ValueError,
                            "matrix is not a finite transform with a non-zero last element");
            return false;
        }
        matrix4d M;
        std::copy(m->values.begin(), m->values.end(), M.m);
        // Decomposing into a second copy lets the result be tested before it replaces anything,
        // since finite input can still overflow. A translation of 1e10 with a last element of
        // 1e-300 passes the test above, but the quotient is infinite and is caught below.
        ChunkTransform decomposed = transform;
        decomposed.setMatrix(M);
        const vector3d& t = decomposed.storedTranslation;
        const double parts[] = {t.x, t.y, t.z, decomposed.storedScale};
        if (!finite(parts, 4) || !finite(decomposed.storedRotation.m, 9) || decomposed.storedScale == 0.0) {
            badScale();
            return false;
        }
        transform = decomposed;
        // An accepted matrix defines every component, so after an identity matrix the three
        // getters return values instead of None.
        transform.translationSet = transform.rotationSet = transform.scaleSet = true;
        return true;
    });
}

// The interpreter reads the table up to the entry with a null name, so new attributes go before
// it.
PyGetSetDef transformAttributes[] = {
    {"translation", guardedGetter<&getTranslation>(), guardedSetter<&setTranslation>(),
     "Translation component.\n\n:type: :class:`Vector`", nullptr},
    {"rotation", guardedGetter<&getRotation>(), guardedSetter<&setRotation>(),
     "Rotation component.\n\n:type: :class:`Matrix`", nullptr},
    {"scale", guardedGetter<&getScale>(), guardedSetter<&setScale>(), "Scale component.\n\n:type: float",
     nullptr},
    {"matrix", guardedGetter<&getMatrix>(), guardedSetter<&setMatrix>(),
     "Transformation matrix.\n\n:type: :class:`Matrix`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef transformMethods[] = {
    {nullptr, nullptr, 0, nullptr},
};

ScriptTypeSpec describeChunkTransform() {
    // The record type named for deallocation must be the one transformNew allocates, since the
    // memory is destroyed as that type.
    return ScriptTypeSpec{"Lumakorde.ChunkTransform",
                          "Transformation between chunk and world coordinates systems.\n",
                          true,
                          &deallocWithRecord<TransformRecord>,
                          &transformNew,
                          transformMethods,
                          transformAttributes};
}

TypeCache chunkTransformCache(&describeChunkTransform);

}  // namespace

PyTypeObject* chunkTransformType() {
    return chunkTransformCache.get();
}

// Builds the object by calling the type with a temporary Chunk object, so transformNew stays the
// one place that fills the record. The temporary is released on return; the new object keeps the
// chunk through its own shared pointer.
PyObject* newChunkTransformObject(const std::shared_ptr<Chunk>& chunk) {
    PyTypeObject* type = chunkTransformType();
    if (!type)
        return nullptr;
    PyRef chunkObject(newChunkObject(chunk, chunk ? chunk->frame() : nullptr));
    if (!chunkObject)
        return nullptr;
    return PyObject_CallOneArg(reinterpret_cast<PyObject*>(type), chunkObject.get());
}

std::shared_ptr<Chunk> chunkTransformChunk(PyObject* object) {
    PyTypeObject* type = chunkTransformType();
    if (!object || !type || !isOfType(object, type))
        return nullptr;
    // Returns a copy of the pointer, so the caller shares ownership. The result is also null for
    // an object of the right type whose record holds no chunk.
    return recordOf<TransformRecord>(object)->chunk;
}

}  // namespace scripting
