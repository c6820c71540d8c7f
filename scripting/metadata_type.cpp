#include "scripting/metadata_type.h"

#include <string>
#include <utility>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/workspace.h"
#include "scripting/converters.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"

namespace scripting {
namespace {

struct MetaDataRecord {
    std::shared_ptr<MetaData> map = std::make_shared<MetaData>();
    MetaDataOwner owner;
};

MetaDataRecord& record(PyObject* self) {
    return *recordOf<MetaDataRecord>(self);
}

// Document and chunk owners announce with their signals (the document's mask 4, the chunk's
// flags 128). Every owner of a chunk's map marks that chunk modified: unpacked saves write only
// modified chunks, and the signals alone mark nothing.
void announce(const MetaDataOwner& owner) {
    if (owner.changed)
        owner.changed();
    if (owner.kind == MetaDataOwner::Document) {
        if (owner.document) {
            owner.document->setModified(true);
            owner.document->emitModified(4);
        }
        return;
    }
    if (owner.kind == MetaDataOwner::Product)
        if (const std::shared_ptr<Frame> frame = owner.frame.lock())
            frame->setModified(true, 0);
    const std::shared_ptr<Chunk> chunk = owner.chunk.lock();
    if (!chunk)
        return;
    chunk->setModified(true);
    if (owner.kind == MetaDataOwner::Chunk)
        chunk->emitModified(Chunk::MetaChanged);
}

PyObject* text(const std::string& value) {
    return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "surrogateescape");
}

bool keyOf(PyObject* object, std::string& key) {
    if (!object || !PyUnicode_Check(object) || toStdString(object, key) < 0) {
        replaceRefusal(PyExc_TypeError, "expected string subscript");
        return false;
    }
    return true;
}

// items, values or keys as a list in key order.
enum class Listing { Items, Values, Keys };

template <Listing What>
PyObject* listing(PyObject* self, PyObject*) {
    const MetaData* map = record(self).map.get();
    const uint64_t size = map ? map->size() : 0;
    PyRef list(PyList_New(static_cast<Py_ssize_t>(size)));
    if (!list)
        return nullptr;
    for (uint64_t i = 0; i < size; ++i) {
        const auto [key, value] = map->itemAt(i);
        PyObject* item = nullptr;
        if (What == Listing::Items) {
            PyRef k(text(key));
            PyRef v(text(value));
            item = k && v ? PyTuple_Pack(2, k.get(), v.get()) : nullptr;
        } else {
            item = text(What == Listing::Keys ? key : value);
        }
        if (!item)
            return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

PyMethodDef metaDataMethods[] = {
    {"items", guardedMethod<&listing<Listing::Items>>(), METH_NOARGS,
     "items()\n\nList of items.\n\n:return: List of items.\n:rtype: list\n"},
    {"values", guardedMethod<&listing<Listing::Values>>(), METH_NOARGS,
     "values()\n\nList of item values.\n\n:return: List of item values.\n:rtype: list\n"},
    {"keys", guardedMethod<&listing<Listing::Keys>>(), METH_NOARGS,
     "keys()\n\nList of item keys.\n\n:return: List of item keys.\n:rtype: list\n"},
    {nullptr, nullptr, 0, nullptr},
};

Py_ssize_t metaDataLength(PyObject* self) {
    const MetaData* map = record(self).map.get();
    return map ? static_cast<Py_ssize_t>(map->size()) : 0;
}

PyObject* metaDataSubscript(PyObject* self, PyObject* key) {
    std::string name;
    if (!keyOf(key, name))
        return nullptr;
    const MetaData* map = record(self).map.get();
    if (!map || !map->contains(name))
        Py_RETURN_NONE;
    return text(map->value(name, std::string()));
}

int metaDataAssign(PyObject* self, PyObject* key, PyObject* value) {
    std::string name;
    if (toStoredText(key, name, "key", "expected string subscript") < 0)
        return -1;
    std::string content;
    if (value && toStoredText(value, content, "value", "expected string value") < 0)
        return -1;
    // A project file's property needs a name: one saved without would refuse the next open.
    if (value && name.empty()) {
        PyErr_SetString(PyExc_ValueError, "key is empty, which a project file cannot keep");
        return -1;
    }
    MetaDataRecord& r = record(self);
    if (!r.map)
        return 0;
    // The project files keep no empty value, so an empty one is no value here either: the key
    // reads None at once, as it does after the project is saved and opened again.
    if (value && !content.empty())
        r.map->setValue(name, content);
    else
        r.map->remove(name);
    announce(r.owner);
    return 0;
}

int metaDataContains(PyObject* self, PyObject* key) {
    std::string name;
    if (!keyOf(key, name))
        return -1;
    const MetaData* map = record(self).map.get();
    return map && map->contains(name) ? 1 : 0;
}

PyObject* metaDataRepr(PyObject* self) {
    const MetaData* map = record(self).map.get();
    std::string shown = "{";
    const uint64_t size = map ? map->size() : 0;
    for (uint64_t i = 0; i < size; ++i) {
        const auto [key, value] = map->itemAt(i);
        if (i > 0)
            shown += ", ";
        shown += "'" + key + "': '" + value + "'";
    }
    shown += "}";
    return text(shown);
}

// A mapping with no iteration of its own: the interpreter would otherwise iterate through the
// sequence protocol, which the type does not offer, so a loop fails as it does for any object
// without __iter__.
PyObject* refuseIteration(PyObject* self) {
    PyErr_Format(PyExc_TypeError, "'%.100s' object is not iterable", Py_TYPE(self)->tp_name);
    return nullptr;
}

ScriptTypeSpec describeMetaData() {
    ScriptTypeSpec spec{"Lumakorde.MetaData",
                        "MetaData(object)\n\nCollection of object properties\n",
                        true,
                        &deallocWithRecord<MetaDataRecord>,
                        &newWithRecord<MetaDataRecord>,
                        metaDataMethods};
    spec.slots = {
        {Py_tp_repr, guarded<&metaDataRepr>()},
        {Py_tp_iter, guarded<&refuseIteration>()},
        {Py_mp_length, guarded<&metaDataLength>()},
        {Py_mp_subscript, guarded<&metaDataSubscript>()},
        {Py_mp_ass_subscript, guarded<&metaDataAssign>()},
        {Py_sq_contains, guarded<&metaDataContains>()},
    };
    return spec;
}

TypeCache metaDataCache(&describeMetaData);

}  // namespace

PyTypeObject* metaDataType() {
    return metaDataCache.get();
}

PyObject* newMetaDataObject(const std::shared_ptr<MetaData>& map, const MetaDataOwner& owner) {
    if (!map)
        Py_RETURN_NONE;
    PyTypeObject* type = metaDataType();
    if (!type)
        return nullptr;
    PyRef object(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)));
    if (!object || !isOfType(object.get(), type))
        return nullptr;
    record(object.get()).map = map;
    record(object.get()).owner = owner;
    return object.release();
}

PyObject* newDocumentMetaDataObject(const std::shared_ptr<Workspace>& document) {
    MetaDataOwner owner;
    owner.kind = MetaDataOwner::Document;
    owner.item = document;
    owner.document = document;
    return newMetaDataObject(document ? document->meta() : nullptr, owner);
}

PyObject* newChunkMetaDataObject(const std::shared_ptr<Chunk>& chunk) {
    MetaDataOwner owner;
    owner.kind = MetaDataOwner::Chunk;
    owner.item = chunk;
    owner.chunk = chunk;
    return newMetaDataObject(chunk ? chunk->meta() : nullptr, owner);
}

PyObject* newItemMetaDataObject(const std::shared_ptr<MetaData>& map, MetaDataOwner::Kind kind,
                                const std::shared_ptr<void>& item, const std::shared_ptr<Chunk>& chunk) {
    MetaDataOwner owner;
    owner.kind = kind;
    owner.item = item;
    owner.chunk = chunk;
    return newMetaDataObject(map, owner);
}

PyObject* newProductMetaDataObject(const std::shared_ptr<MetaData>& map, const std::shared_ptr<void>& product,
                                   const std::shared_ptr<Frame>& frame, std::function<void()> changed) {
    MetaDataOwner owner;
    owner.kind = MetaDataOwner::Product;
    owner.changed = std::move(changed);
    owner.item = product;
    owner.frame = frame;
    owner.chunk = frame ? frame->chunk() : nullptr;
    return newMetaDataObject(map, owner);
}

}  // namespace scripting
