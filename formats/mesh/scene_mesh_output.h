// Pieces the scene mesh writers (VRML, COLLADA, KMZ, OpenCTM, DXF, 3DS) share, the text buffer
// also with the OBJ and STL writers and the progress count with the OBJ writer: the face order by
// lowest height that the split formats cut into runs, a text buffer that reaches the stream in
// large pieces, progress counted in written items, and the checked ways of handing a finished
// document to a file, an archive entry or the map of in-memory files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/progress.h"

class ArchiveEntryWriter;
struct Mesh;

namespace scene_mesh {

// Face numbers ascending by the smallest z of their three corners (internal coordinates); equal
// keys keep the model's order, so the output never depends on the sort's whims. Corners outside
// the vertex array count as z = 0.
std::vector<uint32_t> facesByLowestZ(const Mesh& mesh);

// Text gathered in memory and written to the stream in pieces of about a megabyte.
class TextSink {
public:
    explicit TextSink(std::ostream& out) : out_(out) { text.reserve(kPiece + 4096); }
    ~TextSink() { flush(); }
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;

    // Writes the piece once it is large enough.
    void maybeFlush() {
        if (text.size() >= kPiece)
            flush();
    }
    void flush() {
        if (!text.empty())
            out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
    }
    // Fixed notation with `precision` digits after the point, as a classic-locale stream writes it.
    void fixed(double value, int precision);
    void decimal(uint64_t value);
    void decimal(int64_t value);

    std::string text;

private:
    static constexpr size_t kPiece = 1 << 20;
    std::ostream& out_;
};

// Progress after each written item (a line, a list entry) against the planned total; planned
// must be positive.
struct ItemProgress {
    ProgressCallback* callback;
    double planned;
    double done = 0;
    void tick() {
        done += 1;
        if (callback)
            callback->progress(100.0 * done / planned);
    }
};

// The document through write(stream) into a file that replaces `path` only once every byte is
// in; false, leaving `path` as it was, when write returns false or the stream fails.
bool writeDocumentFile(const std::string& path, const std::function<bool(std::ostream&)>& write);
// The document as the deflated entry `name`; false when the entry cannot start, write returns
// false or the entry's stream fails.
bool writeDocumentEntry(ArchiveEntryWriter& zip, const std::string& name,
                        const std::function<bool(std::ostream&)>& write);
// The document under `name` in the map; false, adding nothing, when the name is taken (checked
// before any work) or write fails.
bool writeDocumentToFiles(std::map<std::string, std::string>& files, const std::string& name,
                          const std::function<bool(std::ostream&)>& write);

}  // namespace scene_mesh
