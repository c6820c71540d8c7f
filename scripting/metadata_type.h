// The scripting module's metadata map: a string-to-string mapping in key order over the map of a
// document item, which it keeps alive. Changes go straight into the item's map; the document and
// chunks announce them, and every change of an item of a chunk marks that chunk modified so that
// a save that writes only modified chunks keeps it.
#pragma once

#include <functional>
#include <memory>

#include "scripting/python_api.h"

class Chunk;
class Frame;
class MetaData;
class Workspace;

namespace scripting {

// Who owns a map, which selects the announcement after a change.
struct MetaDataOwner {
    enum Kind { None, Document, Chunk, Photo, Camera, Marker, Scalebar, Product };
    Kind kind = None;
    std::shared_ptr<void> item;           // kept alive while the script object lives
    std::shared_ptr<Workspace> document;  // set for Document
    std::weak_ptr<::Chunk> chunk;         // the owning chunk, for Chunk and the items of a chunk
    std::weak_ptr<::Frame> frame;         // the owning frame, for Product
    std::function<void()> changed;        // the item's own follow-up to a change, when it has one
};

// The MetaData type (borrowed; null when it cannot be built).
PyTypeObject* metaDataType();
// A new MetaData object over map (None for no map), with no owner or the given one; null with the
// interpreter's error.
PyObject* newMetaDataObject(const std::shared_ptr<MetaData>& map, const MetaDataOwner& owner = {});
// The map of a document, of a chunk, and of an item of a chunk (photo, camera, marker, scale bar).
PyObject* newDocumentMetaDataObject(const std::shared_ptr<Workspace>& document);
PyObject* newChunkMetaDataObject(const std::shared_ptr<::Chunk>& chunk);
PyObject* newItemMetaDataObject(const std::shared_ptr<MetaData>& map, MetaDataOwner::Kind kind,
                                const std::shared_ptr<void>& item, const std::shared_ptr<::Chunk>& chunk);
// The map of a frame's product (sparse cloud, model): a change marks the frame as well as its
// chunk, since an unpacked save writes a product only with a modified frame.
PyObject* newProductMetaDataObject(const std::shared_ptr<MetaData>& map, const std::shared_ptr<void>& product,
                                   const std::shared_ptr<::Frame>& frame, std::function<void()> changed = {});

}  // namespace scripting
