/*
 * Packs a mesh for globe viewers by streaming everything through one ZipWriter, which doubles as
 * the output stream for the KML text. The inherited COLLADA writer fills the archive first, and
 * the KML goes in last, so an archive holding "doc.kml" got its model and pages without a reported
 * failure. Each failure after opening closes the zip before returning false.
 */
#include "formats/mesh/kmz_mesh_writer.h"

#include <cmath>
#include <ostream>

#include "document/photos/file_utils.h"
#include "formats/points/point_export_walk.h"
#include "formats/zip_entries.h"
#include "project/zip_writer.h"

MeshWriterKMZ::MeshWriterKMZ() {
    splitGeometries = true;
}

bool MeshWriterKMZ::writeKml(double latitude_, double longitude_, double altitude_, const std::string& href,
                             const std::string& name, std::ostream& out) const {
    // Ten decimals of a degree are about a hundredth of a millimetre on the ground, so 55.75
    // becomes "55.7500000000".
    const auto number = [](double value) {
        std::string text;
        point_export::appendFixed(text, value, 10);
        return text;
    };
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    t += "<kml xmlns=\"http://earth.google.com/kml/2.1\">\n<Placemark>\n";
    if (!name.empty())
        t += "\t<name>" + collada::escapeXml(name) + "</name>\n";
    if (!comment.empty())
        t += "\t<description>" + collada::escapeXml(comment) + "</description>\n";
    t += "\t<Model id=\"model1\">\n\t\t<altitudeMode>absolute</altitudeMode>\n\t\t<Location>\n";
    t += "\t\t\t<longitude>" + number(longitude_) + "</longitude>\n";
    t += "\t\t\t<latitude>" + number(latitude_) + "</latitude>\n";
    // Heights within a millimetre of zero, of either sign, are written as plain zero: 0.0004 gives
    // "0.0000000000", while -14.2 is kept.
    t += "\t\t\t<altitude>" + number(std::fabs(altitude_) < 0.001 ? 0.0 : altitude_) + "</altitude>\n";
    t += "\t\t</Location>\n\t\t<Orientation>\n";
    for (const char* angle : {"heading", "tilt", "roll"})
        t += std::string("\t\t\t<") + angle + ">" + number(0) + "</" + angle + ">\n";
    t += "\t\t</Orientation>\n\t\t<Scale>\n";
    for (const char* axis : {"x", "y", "z"})
        t += std::string("\t\t\t<") + axis + ">" + number(1) + "</" + axis + ">\n";
    t += "\t\t</Scale>\n\t\t<Link>\n\t\t\t<href>" + href + "</href>\n\t\t</Link>\n\t</Model>\n";
    t += "</Placemark>\n</kml>\n";
    out << t;
    return true;
}

bool MeshWriterKMZ::writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) {
    ZipWriter zip;
    if (!zip.open(path))
        return false;
    ZipEntryWriter entries(zip);
    if (!MeshWriterDAE::writeArchive(model, entries, "model.dae", progress)) {
        zip.close();
        return false;
    }
    if (!zip.beginEntry("doc.kml", true)) {
        zip.close();
        return false;
    }
    // The link must repeat the entry name given to writeArchive above, or the placemark points at
    // nothing.
    writeKml(latitude, longitude, altitude, "model.dae", fileBaseName(path), zip);
    return zip.close();
}
