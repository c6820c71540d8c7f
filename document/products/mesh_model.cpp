/*
 * Holds a mesh together with its texture pages, metadata and stored file, and reads the heavy
 * parts when they are asked for. load() fills the mesh under a per-model mutex, and texture()
 * reads a page on first use; both go through readLate with the owning frame and keep the reason
 * when a read is refused. Changes to the texture pages mark the frame modified and emit a signal
 * unless signals are blocked, while the plain clearing of arrays does neither. Page refusals are
 * gathered by refusedPageFault(), and the atlas size stated in the metadata decides which pages
 * are refused or let back in. The geometry queries at the end index vertices unchecked, so corner
 * indices must be valid first, which repairIndices() brings about.
 */
#include "document/products/mesh_model.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <limits>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/images/file_transaction.h"
#include "document/images/stored_image_check.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo_load_watch.h"
#include "document/products/mesh_model_cmd.h"
#include "document/products/mesh_ply.h"
#include "document/products/texture.h"
#include "document/records/frame_base.h"
#include "document/tie_points/world_transform.h"
#include "foundation/file_stamp.h"
#include "foundation/threads.h"

namespace {

// Adds nothing to MeshModel; it is the type make_shared constructs in create().
struct MakeSharedMeshModel : MeshModel {};

vector3f position(const MeshVertex& v) {
    return {v.x, v.y, v.z};
}

// Indices compared as unsigned 32-bit values, so negative ones count as past the end.
template <class Face, size_t N>
uint64_t repairFaceIndices(std::vector<Face>& faces, int32_t (Face::*indices)[N], size_t count) {
    // The member pointer lets one loop serve both mesh and texture faces. A bad index becomes 0,
    // which is valid only if count is above 0. With count 3, index -1 reads as 4294967295 and is
    // replaced. The result counts corners, not faces.
    uint64_t fixed = 0;
    for (Face& face : faces)
        for (int32_t& index : face.*indices)
            if (static_cast<uint32_t>(index) >= count) {
                index = 0;
                ++fixed;
            }
    return fixed;
}

}  // namespace

// Shared by all models: the pointer sent along tells listeners which one changed.
sigslot::signal<MeshModel*, int> MeshModel::modified;
sigslot::signal<MeshModel*> MeshModel::selChanged;

MeshModel::MeshModel() : meta_(std::make_shared<MetaData>()) {}

MeshModel::~MeshModel() = default;

std::shared_ptr<MeshModel> MeshModel::create() {
    std::shared_ptr<MeshModel> model = std::make_shared<MakeSharedMeshModel>();
    // Set here because no shared_ptr owns the model while its constructor runs.
    model->self_ = model;
    return model;
}

// ---- Flags, signals, owner ----

bool MeshModel::blockSignals(bool block) {
    // The previous state is returned so that a caller can put it back, which lets blocks nest.
    // Signals raised while blocked are dropped, not held for later.
    const bool previous = signalsBlocked_;
    signalsBlocked_ = block;
    return previous;
}

void MeshModel::emitModified(int mask) {
    if (!signalsBlocked_)
        modified.emit(this, mask);
}

void MeshModel::emitSelChanged() {
    if (!signalsBlocked_)
        selChanged.emit(this);
}

// With mask 0 this just sets or clears the flag, silently. With a mask, flag false does nothing,
// and flag true marks what the mask names and then emits it; modified_ itself is raised for
// GeometryChanged alone.
void MeshModel::setModified(bool flag, int mask) {
    if (mask == 0) {
        modified_ = flag;
        return;
    }
    if (!flag)
        return;
    if (mask & GeometryChanged)
        modified_ = true;
    if (mask & (2 | 4))
        markFrameModified();
    emitModified(mask);
}

void MeshModel::setFrame(const std::weak_ptr<Frame>& frame) {
    // Compares owners rather than pointers, which also works once the frame is gone.
    if (!frame_.owner_before(frame) && !frame.owner_before(frame_))
        return;
    frame_ = frame;
}

std::shared_ptr<Chunk> MeshModel::chunk() const {
    const std::shared_ptr<Frame> owner = frame();
    return owner ? owner->chunk() : nullptr;
}

void MeshModel::markFrameModified() {
    if (const std::shared_ptr<Frame> owner = frame())
        owner->setModified(true, 0);
}

// ---- Texture pages ----

std::shared_ptr<Texture> MeshModel::textureRef(uint64_t index) const {
    // Looks the page up without reading its file; texture() is the call that loads it.
    const auto it = textures_.find(index);
    return it == textures_.end() ? nullptr : it->second;
}

// Returns null only if there is no page at the index. A page that failed to load is still
// returned, and refusal, if given, gets the reason; on success refusal is left as it was.
std::shared_ptr<Texture> MeshModel::texture(uint64_t index, std::string* refusal) const {
    std::shared_ptr<Texture> page = textureRef(index);
    if (!page || page->loaded.load(std::memory_order_acquire))
        return page;
    if (std::string held; page->failsAsBefore(&held)) {
        // Failed as before: a save reading the page is told so, as at the first failure.
        LateReadWatch::note(page->path, held);
        if (refusal)
            *refusal = held;
        return page;
    }
    std::string line;
    bool readFailed = false;
    // Held as a shared pointer, so the frame cannot go away during the read.
    const std::shared_ptr<Frame> owner = frame();
    const bool read = readLate(
        owner, page->path, "texture",
        [&](const LateReadCheck& whole) {
            const bool loaded = page->load(whole, &line);
            // Tells a file that did not read from a read that was refused for another reason; the
            // two are remembered differently below.
            readFailed = !loaded && !page->readFault().empty();
            return loaded;
        },
        &line);
    if (read)
        return page;
    if (refusal)
        *refusal = line;
    if (readFailed) {
        // A file that did not read gave the document nothing: it is read again once it changes,
        // and a save need not keep it as the open saw it.
        forgetFailedRead(owner, page->path);
    } else if (page->readFault().empty()) {
        // Refused before or after the read (another save's file): a failed read all the same.
        const std::string prefix = "can't load texture: " + page->path + ": ";
        // The short reason is the line without its prefix: "can't load texture: a.png: too short"
        // gives "too short". A line that starts otherwise is kept whole.
        page->keepRefusedRead(
            line, line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line);
    }
    return page;
}

std::set<uint64_t> MeshModel::textureIndices() const {
    std::set<uint64_t> indices;
    for (const auto& entry : textures_)
        indices.insert(indices.end(), entry.first);
    return indices;
}

// Returns 0 for a missing or unusable value, so 0 can't be told from a stated "0". At most 9
// digits pass, which stoull can't overflow; a sign, a space or a decimal point is refused.
uint64_t MeshModel::statedAtlasSide(const MetaData& meta, const char* key) {
    const std::string text = meta.value(key, std::string());
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return 0;
    return std::stoull(text);
}

// Stating neither side is no fault; the two must come together, each a number above 0. A width
// without a height gives "atlas/atlas_width is stated without atlas/atlas_height". The quoted
// value is cut to 64 characters.
std::string MeshModel::atlasStatementFault(const MetaData& meta) {
    static const char* const kSides[] = {"atlas/atlas_width", "atlas/atlas_height"};
    for (int side = 0; side < 2; ++side) {
        if (!meta.contains(kSides[side]))
            continue;
        if (!meta.contains(kSides[1 - side]))
            return std::string(kSides[side]) + " is stated without " + kSides[1 - side];
        if (statedAtlasSide(meta, kSides[side]) == 0)
            return std::string(kSides[side]) + " \"" + meta.value(kSides[side], std::string()).substr(0, 64) +
                   "\" is no number of pixels";
    }
    return std::string();
}

// Lifts the refusal of pages whose encoded size now agrees with the stated atlas size. Pages
// refused for other reasons, or without bytes to check, stay refused. One signal covers all the
// pages lifted.
void MeshModel::settleRefusedPages() {
    const uint64_t width = statedAtlasSide(*meta_, "atlas/atlas_width");
    const uint64_t height = statedAtlasSide(*meta_, "atlas/atlas_height");
    if (width == 0 || height == 0)
        return;
    bool lifted = false;
    for (const auto& entry : textures_) {
        Texture* page = entry.second.get();
        // Pages are refused for their size alone, read from a header that reads.
        if (!page || !page->refusedForSize() || page->bytes.empty() ||
            !encodedSizeFault(page->bytes, width, height, std::string()).empty())
            continue;
        page->refuse(std::string());
        lifted = true;
    }
    if (lifted)
        emitModified(TexturesChanged);
}

// Gives the first fault found, or an empty string: placed pages first, then those kept by
// keepUnplacedPage(). The number is checked before the page pointer, so even a null page past the
// limit is a fault.
std::string MeshModel::refusedPageFault() const {
    for (const auto& [index, page] : textures_) {
        // A writer names the page from its number, and a reader reads none past the largest.
        if (index > kMaxPageId)
            return "texture page " + std::to_string(index) + " is refused: its number is past " +
                   std::to_string(kMaxPageId) + ", the largest a project stores";
        if (page && !page->refusal().empty())
            return "texture page " + std::to_string(index) + " is refused: " + page->refusal();
    }
    if (!unplacedPages_.empty())
        return "texture page " + unplacedPages_.front().first +
               " is refused: " + unplacedPages_.front().second;
    return std::string();
}

void MeshModel::keepUnplacedPage(const std::string& name, const std::string& reason) {
    unplacedPages_.emplace_back(name, reason);
}

// Returns an empty string and sets page on success; otherwise returns the reason and leaves page
// as it was. A single page without an id becomes page 0.
std::string MeshModel::readPageId(bool stated, const std::string& id, size_t pages, uint64_t& page) {
    // A page without its id among several would take page 0's place; one that does not read as
    // the writer writes it, or past what the archive can name, would take another page's.
    if (!stated)
        return pages > 1 ? "has no id" : (page = 0, std::string());
    // Takes just the plain decimal form: "0" and "17" pass, while "", "017" and "-1" do not. Ten
    // digits at most keep value far below the 64-bit limit until it is compared with kMaxPageId.
    bool digits = !id.empty() && id.size() <= 10 && (id == "0" || id[0] != '0');
    uint64_t value = 0;
    for (const char c : id) {
        digits = digits && c >= '0' && c <= '9';
        if (digits)
            value = value * 10 + uint64_t(c - '0');
    }
    if (!digits || value > kMaxPageId)
        return "has id \"" + id.substr(0, 32) + "\", which is no page number";
    page = value;
    return std::string();
}

// A page that contradicts the stated atlas size wins over the statement, which is then removed.
// Both keys go together, since atlasStatementFault() refuses one without the other. A null texture
// skips the check and is stored as null.
void MeshModel::setTexture(uint64_t index, const std::shared_ptr<Texture>& texture) {
    // A page refused for its size leaves the statement standing: the page is not used.
    if (texture && !texture->bytes.empty() && texture->refusal().empty() &&
        meta_->contains("atlas/atlas_width") && meta_->contains("atlas/atlas_height")) {
        if (!encodedSizeFault(texture->bytes, statedAtlasSide(*meta_, "atlas/atlas_width"),
                              statedAtlasSide(*meta_, "atlas/atlas_height"), std::string())
                 .empty()) {
            meta_->remove("atlas/atlas_width");
            meta_->remove("atlas/atlas_height");
        }
    }
    textures_[index] = texture;
    markFrameModified();
    emitModified(TexturesChanged);
}

// Marks the frame and emits even if there was no such page, unlike removeTextures().
void MeshModel::removeTexture(uint64_t index) {
    textures_.erase(index);
    markFrameModified();
    emitModified(TexturesChanged);
}

void MeshModel::removeTextures() {
    if (textures_.empty())
        return;
    textures_.clear();
    markFrameModified();
    emitModified(TexturesChanged);
}

// ---- Arrays ----

void MeshModel::clearMesh() {
    mesh_.vertices.clear();
    mesh_.faces.clear();
}

void MeshModel::clearTexMesh() {
    texMesh_.texVertices.clear();
    texMesh_.texFaces.clear();
}

// Texture pages and metadata stay; no signal is emitted for the arrays.
void MeshModel::clear() {
    clearMesh();
    clearTexMesh();
    clearHistory();
}

// The order matters: faces without any vertices are cleared first, so that the index 0 put in by
// the repair exists. The result counts mesh corners alone; repaired texture corners are just
// printed.
uint64_t MeshModel::repairIndices() {
    if (texMesh_.texVertices.empty())
        texMesh_.texFaces.clear();
    if (mesh_.vertices.empty())
        mesh_.faces.clear();
    // Texture faces pair with mesh faces by position, so with 3 faces and 2 texture faces no
    // pairing can be trusted and all texture coordinates go.
    if (!texMesh_.texFaces.empty() && texMesh_.texFaces.size() != mesh_.faces.size()) {
        clearTexMesh();
        std::cout << "Warning: UV faces count mismatch fixed" << std::endl;
    }
    const uint64_t vertices = repairFaceIndices(mesh_.faces, &MeshFace::vertices, mesh_.vertices.size());
    if (vertices != 0)
        std::cout << "Warning: " << vertices << " invalid vertex indices fixed" << std::endl;
    const uint64_t uvs =
        repairFaceIndices(texMesh_.texFaces, &MeshTexFace::texVertices, texMesh_.texVertices.size());
    if (uvs != 0)
        std::cout << "Warning: " << uvs << " invalid uv indices fixed" << std::endl;
    return vertices;
}

// ---- Storage ----

bool MeshModel::load(ProgressCallback* progress) {
    if (isLoaded())
        return true;
    // Threads that find the model unloaded at once read the file once.
    MutexLock lock(mutexPool().mutexFor(this));
    if (isLoaded())
        return true;
    const std::string file = projectDataPath(path_, projectFolder_);
    MeshReaderPLY reader;
    bool began = false, readWhole = false;
    std::string refusal;
    // An empty file skips readLate altogether. began records whether the reader was reached, and
    // readWhole whether it succeeded, so the failure branch can tell its cases apart.
    const bool ok = !file.empty() && readLate(
                                         frame(), path_, "model",
                                         [&](const LateReadCheck& whole) {
                                             began = true;
                                             readWhole = reader.readFile(*this, file, progress);
                                             // A file without faces counts as failed, and whatever
                                             // vertices it gave are cleared.
                                             if (readWhole && mesh_.faces.empty()) {
                                                 clear();
                                                 readWhole = false;
                                                 reader.error = kFacelessFault;
                                             }
                                             return readWhole && whole();
                                         },
                                         &refusal);
    if (!ok) {
        // Refused before the read has printed its reason, as has one after: another save's mesh,
        // read beside this document's frame, is dropped.
        if (readWhole)
            clear();
        else if (file.empty() || began) {
            // The first cause that applies is named: the path, a folder in place of the file, the
            // reader's own error, then a general line. If readLate refused before reading, its own
            // refusal text is kept instead.
            const std::string reason = file.empty()
                                           ? "the path leads out of the project folder " + projectFolder_
                                       : isFolderAt(file)     ? kFolderInPlaceOfFile
                                       : reader.error.empty() ? "the file cannot be read"
                                                              : reader.error;
            refusal = "can't load model: " + path_ + ": " + reason;
            std::cout << refusal << std::endl;
            noteFileRefusal(refusal);
        }
        loadRefusal_ = refusal;
        return false;
    }
    loadRefusal_.clear();
    modified_ = false;
    // Comes last, because the first isLoaded() check above runs without the lock: a thread that
    // passes it must find the mesh complete.
    setLoaded(true);
    return true;
}

std::string MeshModel::loadRefusal() const {
    // The same mutex as in load(), so this waits for a running load and returns its outcome.
    MutexLock lock(mutexPool().mutexFor(this));
    return loadRefusal_;
}

// Returns false if the path leads nowhere or the writer fails, and modified_ then stays as it was.
// The commit callback holds a bare this, so the model has to live until the save's transaction
// ends.
bool MeshModel::save(ProgressCallback* progress) {
    const std::string file = projectDataPath(path_, projectFolder_);
    if (file.empty())
        return false;
    keepTexMeshAsStored(*this);
    MeshWriterPLY writer;
    writer.normals = false;
    writer.colors = hasColours_;
    writer.uv = true;
    writer.binary = true;
    if (!writer.writeFile(*this, file, progress))
        return false;
    // Cleared once the file is in place: within a save's transaction, at its commit.
    FileTransaction::whenCommitted([this] { modified_ = false; });
    return true;
}

// ---- Geometry ----

box3d MeshModel::bounds(const matrix4d& matrix) const {
    box3d box = box3d::empty();
    // Transforms the vertices themselves rather than the corners of a box, which gives a tighter
    // result under rotation. Without vertices the box stays empty.
    for (const MeshVertex& v : mesh_.vertices)
        extendBox(box, transformPointProjective(matrix, vector3d{v.x, v.y, v.z}));
    return box;
}

box3d MeshModel::boundsOf(const WorldTransform& world) const {
    box3d box = box3d::empty();
    for (const MeshVertex& v : mesh_.vertices)
        extendBox(box, world.toWorld(vector3d{v.x, v.y, v.z}));
    return box;
}

// Sums the raw cross products, whose length is twice the face's area, so large faces weigh more. A
// right triangle with legs of 3 adds a vector of length 9, one with legs of 1 a vector of length
// 1. The summing is serial because faces share vertices.
void MeshModel::vertexNormals(std::vector<vector3f>& normals) const {
    normals.assign(mesh_.vertices.size(), vector3f{0, 0, 0});
    for (const MeshFace& face : mesh_.faces) {
        const vector3f a = position(mesh_.vertices[static_cast<size_t>(face.vertices[0])]);
        const vector3f n = cross(position(mesh_.vertices[static_cast<size_t>(face.vertices[1])]) - a,
                                 position(mesh_.vertices[static_cast<size_t>(face.vertices[2])]) - a);
        for (int32_t corner : face.vertices)
            normals[static_cast<size_t>(corner)] = normals[static_cast<size_t>(corner)] + n;
    }
    const int64_t count = static_cast<int64_t>(normals.size());
#pragma omp parallel for schedule(static) if (count >= 65536)
    for (int64_t i = 0; i < count; ++i) {
        vector3f& n = normals[static_cast<size_t>(i)];
        const float length = std::sqrt(dot(n, n));
        // Vertices without faces, or whose faces cancel out, get a zero normal instead of a
        // division by almost 0.
        n = length < 1e-20f ? vector3f{0, 0, 0} : (1.0f / length) * n;
    }
}

// Returns the nearest face hit, or -1 with hitPoint untouched. The line starts at from and is not
// ended at to, so hits beyond to count as well.
int32_t MeshModel::pick(const vector3f& from, const vector3f& to, vector3f& hitPoint) const {
    vector3f dir = to - from;
    const float length = std::sqrt(dot(dir, dir));
    // Equal points leave dir at zero instead of dividing by 0.
    if (length > 0)
        dir = (1.0f / length) * dir;
    int32_t best = -1;
    float bestKey = std::numeric_limits<float>::max();
    vector3f bestHit;
    const int64_t count = static_cast<int64_t>(mesh_.faces.size());
#pragma omp parallel if (count >= 65536)
    {
        // Threads keep their own best, so the critical section is entered once per thread and not
        // per hit.
        int32_t threadBest = -1;
        float threadKey = std::numeric_limits<float>::max();
        vector3f threadHit;
#pragma omp for schedule(static)
        for (int64_t f = 0; f < count; ++f) {
            const MeshFace& face = mesh_.faces[static_cast<size_t>(f)];
            float t, u, v;
            if (!intersectRayTriangle(
                    from, dir, position(mesh_.vertices[static_cast<size_t>(face.vertices[0])]),
                    position(mesh_.vertices[static_cast<size_t>(face.vertices[1])]),
                    position(mesh_.vertices[static_cast<size_t>(face.vertices[2])]), t, u, v) ||
                t < 0)
                continue;
            const vector3f hit = from + t * dir;
            // dir has unit length, so this is the distance from the start of the ray.
            const float key = dot(dir, hit - from);
            if (key < threadKey) {
                threadKey = key;
                threadBest = static_cast<int32_t>(f);
                threadHit = hit;
            }
        }
#pragma omp critical(mesh_model_pick)
        // At equal distances the thread that merges first wins; within a thread it is the lowest
        // face number.
        if (threadBest >= 0 && threadKey < bestKey) {
            bestKey = threadKey;
            best = threadBest;
            bestHit = threadHit;
        }
    }
    if (best >= 0)
        hitPoint = bestHit;
    return best;
}

// The copy has its own metadata and pages but no frame, path or undo history. Going through
// texture() reads pages not yet loaded, so this may touch the disk.
std::shared_ptr<MeshModel> MeshModel::copy() const {
    std::shared_ptr<MeshModel> model = create();
    model->mesh_ = mesh_;
    model->texMesh_ = texMesh_;
    // Travels with the faces, whose copied flags hold the selection it counts.
    model->selectedFaceCount_ = selectedFaceCount_;
    model->hasColours_ = hasColours_;
    model->colour_ = colour_;
    model->meta_ = meta_->clone();
    for (const auto& entry : textures_) {
        const std::shared_ptr<Texture> page = texture(entry.first);
        if (page)
            model->textures_[entry.first] = copyTexture(*page);
    }
    model->unplacedPages_ = unplacedPages_;
    return model;
}
