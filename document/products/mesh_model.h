// The polygonal model of a frame: a triangle mesh with vertex colours and face flags, a texture
// mesh with one texture face per face, texture pages, and the undo history of its edits.
// MeshModel's members are in mesh_model.cpp, except its face selection, undoable edits and
// history (mesh_model_edits.cpp) and its cutting and extraction (mesh_crop.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/records/sigslot.h"
#include "foundation/image.h"
#include "numerics/matrix.h"

class ArchiveEntryReader;
class ArchiveEntryWriter;
class Chunk;
class Frame;
class WorldTransform;
struct ViewProjection;
struct WindowPoint;
class MeshModelCmd;
class MetaData;
class ProgressCallback;
class Texture;

// Position in internal chunk coordinates; the colour counts only when the model has colours.
struct MeshVertex {
    float x = 0, y = 0, z = 0;
    uint8_t red = 0, green = 0, blue = 0;
    uint8_t unused = 0;
};
static_assert(sizeof(MeshVertex) == 16, "mesh vertices are 16 bytes");

// Face flags: bit 0 selected, bit 1 hidden; other bits are carried along.
constexpr int32_t kFaceSelected = 1;
constexpr int32_t kFaceHidden = 2;

// Corners a, b, c; the normal is (pb - pa) x (pc - pa).
struct MeshFace {
    int32_t vertices[3] = {0, 0, 0};
    int32_t flags = 0;
};

struct MeshTexVertex {
    float u = 0, v = 0;
};

// Face i uses texture face i; page is the texture page index.
struct MeshTexFace {
    int32_t texVertices[3] = {0, 0, 0};
    int32_t page = 0;
};

struct Mesh {
    std::vector<MeshVertex> vertices;
    std::vector<MeshFace> faces;

    // Keeps, in order, the faces whose mask byte is non-zero (keepSet) or zero (!keepSet);
    // vertices are left as they are.
    void filterFaces(const std::vector<uint8_t>& mask, bool keepSet);
    // Removes the vertices no face uses, keeping the order of the others, and renumbers the faces.
    void removeUnusedVertices();
};

// The axis-aligned box of a vertex array, unused vertices included; an empty array gives the empty
// box (minimum +FLT_MAX, maximum -FLT_MAX). Grow one box by another with expandBoundingBox
// (numerics/matrix.h), which leaves the box alone when the other is empty.
box3f meshBoundingBox(const std::vector<MeshVertex>& vertices);

struct TexMesh {
    std::vector<MeshTexVertex> texVertices;
    std::vector<MeshTexFace> texFaces;
};

// Held by shared pointer only. No lock of its own: its methods run on the calling thread and one
// model must not be used from two threads at once, except load(), which several threads may call
// at once (the first reads the file, under the pool mutex of the model's address).
class MeshModel : public std::enable_shared_from_this<MeshModel> {
public:
    // A new model: empty, colour 0xffb08080, no colours, loaded and modified.
    static std::shared_ptr<MeshModel> create();
    ~MeshModel();
    MeshModel(const MeshModel&) = delete;
    MeshModel& operator=(const MeshModel&) = delete;

    // Class-wide signals; nothing is emitted while signals are blocked. modified carries a mask:
    // 1 geometry or texture coordinates, 2 texture pages; 4 beside them for faces a dialog shows
    // before anything is committed (a preview), which the views redraw but which is no edit.
    static sigslot::signal<MeshModel*, int> modified;
    static sigslot::signal<MeshModel*> selChanged;
    enum ModifiedMask { GeometryChanged = 1, TexturesChanged = 2, PreviewOnly = 4 };

    Mesh& mesh() { return mesh_; }
    const Mesh& mesh() const { return mesh_; }
    TexMesh& texMesh() { return texMesh_; }
    const TexMesh& texMesh() const { return texMesh_; }
    bool hasColours() const { return hasColours_; }
    void setHasColours(bool hasColours) { hasColours_ = hasColours; }
    uint32_t colour() const { return colour_; }
    void setColour(uint32_t colour) { colour_ = colour; }
    const std::shared_ptr<MetaData>& meta() const { return meta_; }

    // ---- Flags, signals, owner ----
    bool blockSignals(bool block);
    bool signalsBlocked() const { return signalsBlocked_; }
    void emitModified(int mask);
    void emitSelChanged();
    bool isModified() const { return modified_; }
    // mask 0: the flag takes the value. Otherwise nothing for a clear flag; for a set one, bit 1
    // sets the flag, bits 2 and 4 mark the owner frame modified, and modified(mask) is emitted.
    void setModified(bool flag, int mask);
    std::shared_ptr<Frame> frame() const { return frame_.lock(); }
    // Only the frame calls it; nothing changes when it already refers to that frame.
    void setFrame(const std::weak_ptr<Frame>& frame);
    std::shared_ptr<Chunk> chunk() const;

    // ---- Texture pages ----
    // The page without loading it; empty when absent.
    std::shared_ptr<Texture> textureRef(uint64_t index) const;
    // The page, loaded when present and not loaded; returned also when loading failed, with the
    // line printed, and its reason, in refusal when given.
    std::shared_ptr<Texture> texture(uint64_t index, std::string* refusal = nullptr) const;
    bool hasTexture(uint64_t index) const { return textures_.count(index) != 0; }
    uint64_t textureCount() const { return textures_.size(); }
    std::set<uint64_t> textureIndices() const;
    const std::map<uint64_t, std::shared_ptr<Texture>>& textures() const { return textures_; }
    // Each marks the owner frame modified and emits modified(2); removeTextures does nothing on an
    // empty map, removeTexture marks and emits even for an absent index. A page held in memory of
    // another size than the atlas the meta states ("atlas/atlas_width" and "atlas/atlas_height")
    // drops that statement, which no longer holds for every page: the open refuses a page of
    // another size than its model's atlas states. A page refused (Texture::refuse) leaves it.
    void setTexture(uint64_t index, const std::shared_ptr<Texture>& texture);
    // Lifts the refusal of every page held whose size is the atlas the meta now states (both
    // sides): a page refused for another size than the atlas is used once the atlas is set to its
    // size. Any other refusal stands, whatever the meta says, and the save refuses the page.
    void settleRefusedPages();
    // "texture page N is refused: " and the reason, of the first page held whose refusal stands
    // (Texture::refuse) or whose number is past kMaxPageId; empty when none does. Every writer refuses such a
    // page: written, the next open would take it as the texture, or find it damaged; left out, it would be
    // lost.
    std::string refusedPageFault() const;
    // A page the project names but that takes no place among the pages (its id does not read, or
    // its member or file is another page's): held by that name, so that every writer refuses, as
    // for a refused page, rather than saving the model without it. refusedPageFault gives
    // "texture page <name> is refused: <reason>" once no held page is refused.
    void keepUnplacedPage(const std::string& name, const std::string& reason);
    // The largest page number a project stores (the archive names its members by a 32-bit one).
    static constexpr uint64_t kMaxPageId = 2147483647u;
    // Reads the page number of a project's <texture> element: its id written as the writers write
    // it (digits without a leading zero, at most kMaxPageId), or 0 when it states none and is its
    // model's only page. Empty when it reads, with page set; otherwise the fault after the page's
    // name ("has id \"01\", which is no page number", "has no id").
    static std::string readPageId(bool stated, const std::string& id, size_t pages, uint64_t& page);
    // The page side the meta states under `key` ("atlas/atlas_width"); 0 when it states none, or
    // none that reads as a whole number of pixels (no size to hold the pages to).
    static uint64_t statedAtlasSide(const MetaData& meta, const char* key);
    // Why the meta's atlas statement holds the pages to no size though it states one: a side
    // that does not read (statedAtlasSide 0: "atlas/atlas_width \"abc\" is no number of pixels")
    // or one side alone ("atlas/atlas_width is stated without atlas/atlas_height"). Empty when
    // both sides read or neither is stated.
    static std::string atlasStatementFault(const MetaData& meta);
    void removeTexture(uint64_t index);
    void removeTextures();

    // ---- Texture page files (texture_pages.cpp) ----
    // One page out, in the image format of the output name's extension: the stored bytes as they
    // are when already in that format, else decoded at their depth (8-bit, 16-bit or float RGBA)
    // and encoded anew. False, writing nothing, without the page, for an extension that names no
    // format, for another sample type, or when writing fails; writeTextureFiles also for a name
    // already in the map (name to bytes).
    bool saveTexture(uint64_t page, const std::string& path) const;
    bool writeTextureToArchive(uint64_t page, ArchiveEntryWriter& zip, const std::string& name) const;
    bool writeTextureFiles(uint64_t page, std::map<std::string, std::string>& files,
                           const std::string& name) const;
    // Every page to texture_pages::pageFileName(path, page), in page order; false without pages or
    // at the first page that fails (earlier ones stay written).
    bool exportTexture(const std::string& path) const;
    // One page in: the entry's bytes as they are (false for a missing or empty entry), or an image
    // file decoded and stored as PNG (OpenEXR for float samples). setTexture announces it.
    bool readTextureFromArchive(uint64_t page, ArchiveEntryReader& zip, const std::string& name);
    // progress hears the page's encode, which takes seconds on a large page, so that a cancel
    // stops it there (it throws out of here); its values stay at the end of the caller's range.
    bool loadTexture(uint64_t page, const std::string& path, ProgressCallback* progress = nullptr);
    // Pages 0 to the highest page the texture faces use, from pageFileName(path, page); a page that
    // fails is skipped. Signals are blocked for the loop and one texture change announced after
    // it. True when every page loaded.
    bool importTexture(const std::string& path);

    // ---- Arrays ----
    // None emits, touches the flags or resets the selection count.
    void clearMesh();
    void clearTexMesh();
    void clear();  // both, and the history
    // Drops texture faces without texture vertices, faces without vertices and a texture mesh of
    // another face count ("Warning: UV faces count mismatch fixed"), then sets every index past
    // its array (negative ones included) to 0: "Warning: <n> invalid vertex indices fixed" and
    // "Warning: <n> invalid uv indices fixed", one line each on standard output when n > 0.
    // Returns the vertex indices it set to 0.
    uint64_t repairIndices();

    // ---- Storage ----
    const std::string& path() const { return path_; }
    void setPath(const std::string& path) { path_ = path; }
    // When not empty, the path must resolve inside this folder to be read or written.
    const std::string& projectFolder() const { return projectFolder_; }
    void setProjectFolder(const std::string& folder) { projectFolder_ = folder; }
    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }
    void setLoaded(bool loaded) { loaded_.store(loaded, std::memory_order_release); }
    // Reads the binary PLY at path unless loaded; success sets loaded and clears modified, failure
    // (also a path outside the project folder, or a file of no faces: kFacelessFault) prints
    // "can't load model: ", the path and the reason, and leaves both. No signal.
    bool load(ProgressCallback* progress);
    // The line the last failed load printed; empty before any, and once one succeeded.
    std::string loadRefusal() const;
    // Why a project's model file holding no faces is refused: a model is saved with its faces
    // (the writer refuses one without), so such a file is another put in its place.
    static constexpr const char* kFacelessFault = "it holds no faces, where a stored model holds some";
    // Writes binary PLY with texture coordinates (and colours when the model has them), replacing
    // the file only once complete; pages are saved on their own. Success clears modified (within
    // a save's FileTransaction, when it commits).
    bool save(ProgressCallback* progress);

    // ---- Geometry ----
    // Box of the vertices mapped by the 4 x 4 matrix (homogeneous division); the inverted box
    // (+DBL_MAX minima, -DBL_MAX maxima) without vertices.
    box3d bounds(const matrix4d& matrix) const;
    // The same with the vertices mapped to output coordinates.
    box3d boundsOf(const WorldTransform& world) const;
    // Per vertex the normalised sum of the (unnormalised) normals of its faces; a sum shorter than
    // 1e-20 gives (0, 0, 0).
    void vertexNormals(std::vector<vector3f>& normals) const;
    // The face the ray from `from` towards `to` hits first (ray parameter >= 0), hidden faces
    // included; -1 when none (also for from = to), hit point untouched then.
    int32_t pick(const vector3f& from, const vector3f& to, vector3f& hitPoint) const;
    // A loaded, modified model with copies of the arrays, colours, selection count, meta and of
    // every page's bytes (pages are loaded first; an unreadable page gives empty bytes); no path,
    // frame or history.
    std::shared_ptr<MeshModel> copy() const;

    // ---- Selection (face flags bit 0; modes: 0 replace, -1 subtract, other values add) ----
    // Recounts the selected faces and emits selChanged.
    void updateSelection();
    void clearSelection();
    void invertSelection();
    // n steps adding every face that shares a vertex with a selected face (grow) or removing every
    // selected face that shares one with an unselected face (shrink); then updateSelection. False,
    // with no change or signal, for a model without faces or vertices.
    bool growSelection(int n);
    bool shrinkSelection(int n);
    uint64_t selectedFaceCount() const { return selectedFaceCount_; }
    // While a dialog previews an edit on the arrays (patches appended hidden, faces still to be
    // removed), the face count the edit would leave; -1 clears it. The views show shownFaceCount.
    void setPreviewFaceCount(int64_t count) { previewFaceCount_ = count; }
    uint64_t shownFaceCount() const {
        return previewFaceCount_ >= 0 ? uint64_t(previewFaceCount_) : uint64_t(mesh_.faces.size());
    }
    // The shape tools of the model view, in window coordinates (pixels from the view's lower-left
    // corner, x right, y up). Vertices are mapped by the view's window matrix times the chunk
    // transform (the window matrix alone for a model without chunk); only vertices at depths -1
    // to 1 are tested. Mode 0 clears first (one selChanged), and the tools end with
    // updateSelection. A rectangle holds x0 <= x < x0 + w, a circle points strictly closer than its
    // radius; a zero rectangle or radius picks the face under the point. A face is hit when one of
    // its vertices is inside; faces behind others are hit too.
    void selectAtPoint(const ViewProjection& view, const WindowPoint& point, int mode);
    void selectRectangle(const ViewProjection& view, const WindowPoint& corner1, const WindowPoint& corner2,
                         int mode);
    void selectCircle(const ViewProjection& view, const WindowPoint& centre, double radius, int mode);
    void selectFaces(const ViewProjection& view, double x, double y, double width, double height,
                     bool isCircle, bool select);
    void selectFreeform(const ViewProjection& view, const image<unsigned char>* mask, int mode);
    // The matrix from internal chunk coordinates to window x, y and normalised depth the tools use.
    matrix4d windowMatrix(const ViewProjection& view) const;
    // The tools on that matrix.
    void selectAtPoint(const matrix4d& window, double x, double y, int mode);
    void selectRectangle(const matrix4d& window, double x0, double y0, double x1, double y1, int mode);
    void selectCircle(const matrix4d& window, double cx, double cy, double radius, int mode);
    // The shared body; changes face flags only (no recount, no signal).
    void selectFaces(const matrix4d& window, double x, double y, double width, double height, bool isCircle,
                     bool select);
    // A window-sized 8-bit mask (row 0 at y = 0, non-zero inside; the first sample of a pixel
    // counts). A null mask or an empty model ends the tool after the optional clear.
    void selectFreeform(const matrix4d& window, const image<unsigned char>* mask, int mode);

    // ---- Undoable edits ----
    // Removes the selected faces (crop: the unselected ones) with the vertices left unused;
    // nothing without a selected face. Emits modified(1) after the edit as well.
    void removeFaces(bool crop);
    void cropSelection() { removeFaces(true); }
    // Appends the faces with their flags (texture faces on a new (0, 0) texture vertex when the
    // model has texture faces); nothing for an empty list.
    void addFaces(const std::vector<MeshFace>& faces);
    // Applies the command and stores it for undo; false, changing nothing, when it does not apply.
    bool execute(const std::shared_ptr<MeshModelCmd>& command);
    // Move the newest command to the other stack whatever its result, set modified, emit
    // modified(1) and return the command's result; false and no signal for an empty stack.
    bool undo();
    bool redo();
    bool canUndo() const;
    bool canRedo() const;
    void clearHistory();

    // ---- Cutting and extraction ----
    // Keeps the part where normal . p - offset >= 0, clipping faces that cross the plane (a vertex
    // within tolerance of it counts as on it); new vertices are shared along an edge and interpolate
    // position and colour. Returns true.
    bool cutByPlane(const vector3d& normal, double offset, double tolerance);
    // Drops the texture mesh, the pages (no signal) and the history, then cuts by the six faces of
    // the region box. Returns true.
    bool cropToRegion(const Region& region, double tolerance);
    // A new model of the listed faces of source (in list order, a face listed twice taken twice)
    // with the vertices they use, numbered by first use; meta cloned, colours copied.
    static std::shared_ptr<MeshModel> extractFaces(const MeshModel& source,
                                                   const std::vector<int32_t>& faceIndices);
    // A new model of the faces of source whose box may meet the region, cropped to it.
    static std::shared_ptr<MeshModel> cropCopy(const MeshModel& source, const Region& region,
                                               double tolerance);

protected:
    MeshModel();

private:
    void markFrameModified();
    // Recorded command, executed, then the extra modified(1) of the edit.
    void runEdit(const std::shared_ptr<MeshModelCmd>& command);

    std::weak_ptr<MeshModel> self_;
    Mesh mesh_;
    TexMesh texMesh_;
    std::map<uint64_t, std::shared_ptr<Texture>> textures_;
    std::vector<std::pair<std::string, std::string>> unplacedPages_;  // name, reason
    uint64_t selectedFaceCount_ = 0;
    int64_t previewFaceCount_ = -1;
    bool hasColours_ = false;
    uint32_t colour_ = 0xffb08080u;
    std::string path_;
    std::string projectFolder_;
    std::atomic<bool> loaded_{true};
    std::string loadRefusal_;
    bool modified_ = true;
    std::shared_ptr<MetaData> meta_;
    std::weak_ptr<Frame> frame_;
    std::deque<std::shared_ptr<MeshModelCmd>> undoStack_;
    std::deque<std::shared_ptr<MeshModelCmd>> redoStack_;
    bool signalsBlocked_ = false;
};
