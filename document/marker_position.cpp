/*
 * Finds a marker's position in chunk coordinates, preferring its reference location and falling
 * back to triangulation.
 */
#include "document/marker_position.h"

#include "document/chunk.h"
#include "document/frame_base.h"
#include "document/marker.h"

bool estimateMarkerPosition(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<Marker>& marker,
                            vector4d& position) {
    if (!chunk || !marker)
        return false;
    const auto frameBase = chunk->frameBase();
    const ChunkTransform& transform = frameBase->transform();
    const MarkerReference& reference = marker->base()->reference;
    if (transform.translationSet && transform.rotationSet && transform.scaleSet && reference.locationSet &&
        reference.enabled) {
        const vector3d world = frameBase->markerReferencePosition(marker->base());
        // The reference position is in world coordinates, and the chunk matrix maps internal to
        // world, so its inverse is applied.
        const vector3d internal = transformPointProjective(invertMatrix4x4(transform.matrix()), world);
        position = {internal.x, internal.y, internal.z, 1.0};
        return true;
    }
    // Triangulation writes to a local point, so a failure cannot alter the caller's position.
    vector3d point;
    if (!marker->isLocatable() || !marker->triangulate(point))
        return false;
    position = {point.x, point.y, point.z, 1.0};
    return true;
}
