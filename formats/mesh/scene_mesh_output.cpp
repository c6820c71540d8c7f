/*
 * Gives the scene writers their face order, number formatting and three destinations for a
 * document. Each destination passes a stream to the caller's write callback and reports failure if
 * the callback returns false.
 */
#include "formats/mesh/scene_mesh_output.h"

#include <algorithm>
#include <charconv>

#include "document/products/archive_entries.h"
#include "document/products/memory_stream.h"
#include "document/products/mesh_model.h"
#include "formats/points/point_export_walk.h"

namespace scene_mesh {

std::vector<uint32_t> facesByLowestZ(const Mesh& mesh) {
    const size_t vertexCount = mesh.vertices.size();
    std::vector<std::pair<float, uint32_t>> keyed(mesh.faces.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        float lowest = 0;
        for (int k = 0; k < 3; ++k) {
            const int32_t v = mesh.faces[f].vertices[k];
            // The sign is tested before the cast, since a negative index would wrap to a huge
            // size_t.
            const float z = v >= 0 && size_t(v) < vertexCount ? mesh.vertices[size_t(v)].z : 0.0f;
            // The first corner sets the start: heights 5, 3, 4 give 3, where starting from 0 would
            // give 0 for any face above the plane.
            lowest = k == 0 ? z : std::min(lowest, z);
        }
        keyed[f] = {lowest, static_cast<uint32_t>(f)};
    }
    // NaN heights compare as equal to everything, which would break the order's consistency.
    for (auto& k : keyed)
        if (k.first != k.first)
            k.first = 0;
    // Pairs compare by height, then face number, so a plain sort is enough: heights 1.5, 0.2, 1.5
    // give the order 1, 0, 2.
    std::sort(keyed.begin(), keyed.end());
    std::vector<uint32_t> order(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i)
        order[i] = keyed[i].second;
    return order;
}

void TextSink::fixed(double value, int precision) {
    point_export::appendFixed(text, value, precision);
}

void TextSink::decimal(uint64_t value) {
    // The largest uint64_t has 20 digits, so the conversion cannot run out of room; to_chars
    // writes no terminator, hence the append up to r.ptr.
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, r.ptr);
}

void TextSink::decimal(int64_t value) {
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, r.ptr);
}

bool writeDocumentFile(const std::string& path, const std::function<bool(std::ostream&)>& write) {
    return point_export::writeExportFile(path, write);
}

bool writeDocumentEntry(ArchiveEntryWriter& zip, const std::string& name,
                        const std::function<bool(std::ostream&)>& write) {
    std::ostream* entry = zip.beginEntry(name, true);
    if (!entry || !*entry || !write(*entry))
        return false;
    // Pushes buffered bytes out first, so that a failure in writing them shows in good().
    entry->flush();
    return entry->good();
}

bool writeDocumentToFiles(std::map<std::string, std::string>& files, const std::string& name,
                          const std::function<bool(std::ostream&)>& write) {
    if (files.count(name))
        return false;
    memorystream out;
    // The document is built apart from the map, so a failed write leaves no partial entry.
    if (!write(out) || !out.good())
        return false;
    return files.emplace(name, out.str()).second;
}

}  // namespace scene_mesh
