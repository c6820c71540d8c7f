// The mesh statistics operation: the twelve counts of the active frame's mesh, shown through the
// seam's statistics dialog, with "Fix Topology" removing the faces the counting marked as one
// undoable edit.
#pragma once

#include <cstdint>
#include <memory>

#include "processing/mesh/mesh_statistics.h"

class Chunk;
class UiServices;

// Built on the stack of showStatistics; the frame keeps the mesh alive, the record only points
// at it.
class UIMeshStatistics : public CmdMeshStatistics {
public:
    // The chunk is set, has an active frame and that frame has a mesh.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // The entry: run under the guarded runner of the services given (an error is shown and gives
    // false).
    static bool showStatistics(UiServices& ui, const std::shared_ptr<Chunk>& chunk);

    // The services of the fix's recount; run gives its own.
    void setServices(UiServices& ui);
    // Counts under the progress dialog, then the statistics dialog; false without a mesh (no
    // message) or, after "Can't accumulate mesh statistics", when the counting failed.
    bool run(UiServices& ui);
    // Whether some face is marked for the topology fix.
    bool hasMarkedFaces() const;
    // Removes the marked faces as one edit ("total <n> faces removed"), then counts again under
    // the progress dialog; a failure or cancel of the recount is shown, and the record keeps the
    // counts it had. Without services it removes nothing and says so on the console.
    void fixTopology();

private:
    UiServices* services_ = nullptr;
};
