// Marker: one marker of a chunk in one frame, owned by its objects, so a marker removed from its
// chunk stays readable and editable through them. MarkerProjections: the marker's image positions
// as a mapping keyed by Camera objects; MarkerProjection: its position on one camera;
// MarkerReference: its measured location. Markers compare by the per-frame marker and have no
// hash; the other three keep identity. Edits of projections and reference data mark the frame
// and chunk modified, since an unpacked save writes modified objects only.
#pragma once

#include <memory>
#include <vector>

#include "scripting/python_api.h"

class Camera;
class Marker;

namespace scripting {

PyTypeObject* markerType();
PyTypeObject* markerProjectionsType();
PyTypeObject* markerProjectionType();
PyTypeObject* markerReferenceType();

// The marker of a Marker object (or subclass), else null; never raises.
std::shared_ptr<Marker> asMarker(PyObject* object);

// New objects (new references; null with the interpreter's error).
PyObject* newMarkerObject(const std::shared_ptr<Marker>& marker);
PyObject* newMarkerObjects(const std::vector<std::shared_ptr<Marker>>& markers);
PyObject* newMarkerProjectionsObject(const std::shared_ptr<Marker>& marker);
PyObject* newMarkerProjectionObject(const std::shared_ptr<Marker>& marker,
                                    const std::shared_ptr<Camera>& camera);
PyObject* newMarkerReferenceObject(const std::shared_ptr<Marker>& marker);

// Marks the marker's frame and chunk for saving and announces the marker's change.
void markMarkerEdited(const Marker& marker);

}  // namespace scripting
