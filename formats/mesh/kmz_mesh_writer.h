// KMZ export of a mesh: a zip of the model as a COLLADA document cut into geometries
// ("model.dae"), its texture pages and a KML 2.1 document ("doc.kml") that places the model at
// the writer's geographic origin (latitude, longitude, altitude), unrotated and unscaled. The
// export task has already mapped the model to local east, north, up metres there.
#pragma once

#include <iosfwd>
#include <string>

#include "formats/mesh/dae_mesh_writer.h"

class MeshWriterKMZ : public MeshWriterDAE {
public:
    // The COLLADA writer's defaults with split geometries.
    MeshWriterKMZ();

    int capabilities() const override { return Text | TextureFiles | Cameras | Normals | Colors | Comment; }
    // writeFiles and writeArchive are the COLLADA writer's (no KML). writeFile makes the archive:
    // false when it cannot be created, the model or a page fails (the archive is closed with what
    // it holds, without "doc.kml") or closing fails.
    bool writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) override;

    // The KML document: numbers with 10 digits after the point, name and description (the
    // comment) escaped and left out when empty. True.
    bool writeKml(double latitude, double longitude, double altitude, const std::string& href,
                  const std::string& name, std::ostream& out) const;
};
