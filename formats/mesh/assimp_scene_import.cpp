#include "formats/mesh/assimp_scene_import.h"

#include <assimp/commonMetaData.h>
#include <assimp/config.h>
#include <assimp/importerdesc.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <thread>
#include <type_traits>

#include "formats/mesh/assimp_scene_reply.h"

// The address sanitizer reserves terabytes of address space at start; the child's bound counts from
// the size at the fork, so that reserve is in the base and the bound holds in sanitized builds too.
// Its operator new does not throw or call the new handler when the bound is hit but ends the
// process through its own report, which the child turns into the out-of-memory exit.
#if defined(__SANITIZE_ADDRESS__)
#define LUMAK_ASSIMP_CHILD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMAK_ASSIMP_CHILD_ASAN 1
#endif
#endif
#ifdef LUMAK_ASSIMP_CHILD_ASAN
#include <sanitizer/asan_interface.h>
#endif

// The reply carries points, colours and UVs as floats, exactly what this build of Assimp gives.
static_assert(std::is_same<ai_real, float>::value, "Assimp built with single-precision reals");

namespace assimp_import_detail {

using fbx_import::LayerElement;
using fbx_import::Mapping;
using fbx_import::Reference;

matrix4d fromAssimp(const aiMatrix4x4& m) {
    matrix4d r;
    const ai_real* e = m[0];
    for (int i = 0; i < 16; ++i)
        r[i] = e[i];
    return r;
}

matrix4d identity4() {
    matrix4d r;
    r(0, 0) = r(1, 1) = r(2, 2) = r(3, 3) = 1;
    return r;
}

// The control points of distinct exact positions (bit patterns, so 0 and -0 differ and NaN
// matches itself), by open addressing over the points themselves.
class PointWelder {
public:
    explicit PointWelder(std::vector<vector3d>& points) : points_(points) {}

    // The index of the point at p of colour c (none: 0), appended when new. Corners of one place
    // but different colours stay apart: one point holds one colour.
    int32_t index(const aiVector3D& p, const aiColor4D* c = nullptr) {
        if (2 * (points_.size() + 1) > slots_.size())
            grow();
        const Key key{p.x, p.y, p.z, c ? c->r : 0.0f, c ? c->g : 0.0f, c ? c->b : 0.0f, c ? c->a : 0.0f};
        for (size_t slot = hash(key) & mask_;; slot = (slot + 1) & mask_) {
            const int32_t at = slots_[slot];
            if (at < 0) {
                slots_[slot] = int32_t(points_.size());
                points_.push_back({p.x, p.y, p.z});
                keys_.push_back(key);
                return slots_[slot];
            }
            if (std::memcmp(&keys_[size_t(at)], &key, sizeof(key)) == 0)
                return at;
        }
    }

private:
    struct Key {
        float x, y, z, r, g, b, a;
    };
    static size_t hash(const Key& key) {
        uint32_t b[7];
        std::memcpy(b, &key, sizeof(b));
        uint64_t h = 0;
        for (const uint32_t word : b)
            h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        return size_t(h ^ (h >> 29));
    }
    void grow() {
        const size_t size = std::max<size_t>(1024, slots_.size() * 2);
        slots_.assign(size, -1);
        mask_ = size - 1;
        for (size_t i = 0; i < keys_.size(); ++i) {
            size_t slot = hash(keys_[i]) & mask_;
            while (slots_[slot] >= 0)
                slot = (slot + 1) & mask_;
            slots_[slot] = int32_t(i);
        }
    }

    std::vector<vector3d>& points_;
    std::vector<Key> keys_;
    std::vector<int32_t> slots_;
    size_t mask_ = 0;
};

// The file name of a material's first diffuse texture as the file gives it; empty without one
// and for a texture embedded in the file ("*<n>").
std::string diffuseTexture(const aiScene& scene, unsigned material) {
    if (material >= scene.mNumMaterials || !scene.mMaterials[material])
        return {};
    aiString name;
    if (scene.mMaterials[material]->GetTexture(aiTextureType_DIFFUSE, 0, &name) != AI_SUCCESS)
        return {};
    const std::string text = name.C_Str();
    return text.rfind('*', 0) == 0 ? std::string() : text;
}

// The meshes of one Assimp node as one FBX mesh. Assimp gives a vertex per polygon corner and a
// mesh per material; the control points are the distinct positions, the corners keep their own
// colours and UVs (by polygon vertex, index to direct) and each polygon its material's place
// among the node's materials.
std::shared_ptr<fbx_import::Mesh> nodeMesh(const aiScene& scene, const aiNode& node) {
    auto mesh = std::make_shared<fbx_import::Mesh>();
    PointWelder points(mesh->controlPoints);
    bool colours = true, uvs = true;
    std::vector<const aiMesh*> parts;
    for (unsigned i = 0; i < node.mNumMeshes; ++i) {
        if (node.mMeshes[i] >= scene.mNumMeshes || !scene.mMeshes[node.mMeshes[i]])
            continue;
        const aiMesh* part = scene.mMeshes[node.mMeshes[i]];
        parts.push_back(part);
        colours = colours && part->HasVertexColors(0);
        uvs = uvs && part->HasTextureCoords(0);
    }
    LayerElement<std::array<double, 4>> colourElement;
    LayerElement<std::array<double, 2>> uvElement;
    LayerElement<int32_t> materialElement;
    colourElement.mapping = uvElement.mapping = Mapping::ByPolygonVertex;
    colourElement.reference = uvElement.reference = materialElement.reference = Reference::IndexToDirect;
    materialElement.mapping = Mapping::ByPolygon;
    size_t vertexTotal = 0, faceTotal = 0;
    for (const aiMesh* part : parts) {
        vertexTotal += part->mNumVertices;
        faceTotal += part->mNumFaces;
    }
    if (colours)
        colourElement.direct.reserve(vertexTotal);
    if (uvs)
        uvElement.direct.reserve(vertexTotal);
    for (std::vector<int32_t>* v : {&mesh->polygonVertices, &colourElement.index, &uvElement.index})
        v->reserve(3 * faceTotal);
    mesh->polygonSizes.reserve(faceTotal);
    materialElement.index.reserve(faceTotal);
    std::vector<unsigned> materialOrder;
    size_t corners = 0;
    for (const aiMesh* part : parts) {
        const size_t first = corners;  // the part's first vertex among all corners
        std::vector<int32_t> controlPoint(part->mNumVertices);
        for (unsigned v = 0; v < part->mNumVertices; ++v) {
            controlPoint[v] = points.index(part->mVertices[v], colours ? &part->mColors[0][v] : nullptr);
            if (colours) {
                const aiColor4D& c = part->mColors[0][v];
                colourElement.direct.push_back({c.r, c.g, c.b, c.a});
            }
            if (uvs)
                uvElement.direct.push_back({part->mTextureCoords[0][v].x, part->mTextureCoords[0][v].y});
        }
        corners += part->mNumVertices;
        auto place = std::find(materialOrder.begin(), materialOrder.end(), part->mMaterialIndex);
        if (place == materialOrder.end())
            place = materialOrder.insert(materialOrder.end(), part->mMaterialIndex);
        const int32_t material = int32_t(place - materialOrder.begin());
        for (unsigned f = 0; f < part->mNumFaces; ++f) {
            const aiFace& face = part->mFaces[f];
            mesh->polygonSizes.push_back(int32_t(face.mNumIndices));
            for (unsigned k = 0; k < face.mNumIndices; ++k) {
                const unsigned v = face.mIndices[k];
                // An index past the part's vertices stays out of range, for the repair to catch.
                mesh->polygonVertices.push_back(v < part->mNumVertices ? controlPoint[v] : -1);
                const int32_t corner = v < part->mNumVertices ? int32_t(first + v) : -1;
                colourElement.index.push_back(corner);
                uvElement.index.push_back(corner);
            }
            materialElement.index.push_back(material);
        }
    }
    if (colours && !parts.empty())
        mesh->colours.push_back(std::move(colourElement));
    if (uvs && !parts.empty())
        mesh->uvs.push_back(std::move(uvElement));
    mesh->materials.push_back(std::move(materialElement));
    for (unsigned index : materialOrder)
        mesh->textures.push_back(diffuseTexture(scene, index));
    return mesh;
}

void collectNodes(const aiScene& scene, const aiNode& node, const matrix4d& parent, bool dropTransform,
                  fbx_import::Scene& out) {
    const matrix4d global =
        dropTransform ? parent : multiplyMatrix4x4(parent, fromAssimp(node.mTransformation));
    fbx_import::Node n;
    n.name = node.mName.C_Str();
    n.globalTransform = global;
    if (node.mNumMeshes)
        n.mesh = nodeMesh(scene, node);
    out.nodes.push_back(std::move(n));
    for (unsigned i = 0; i < node.mNumChildren; ++i)
        if (node.mChildren[i])
            collectNodes(scene, *node.mChildren[i], global, false, out);
}

// The first extension Assimp's registry gives for the importer that read the scene.
std::string readerExtension(const Assimp::Importer& importer, const aiScene& scene) {
    aiString format;
    if (!scene.mMetaData || !scene.mMetaData->Get(AI_METADATA_SOURCE_FORMAT, format))
        return {};
    for (size_t i = 0; i < importer.GetImporterCount(); ++i) {
        const aiImporterDesc* desc = importer.GetImporterInfo(i);
        if (desc && desc->mName && std::string(desc->mName) == format.C_Str() && desc->mFileExtensions) {
            std::istringstream extensions(desc->mFileExtensions);
            std::string first;
            extensions >> first;
            return first;
        }
    }
    return {};
}

}  // namespace assimp_import_detail

namespace assimp_child_detail {

// Exit statuses of the child besides 0 (a reply was sent).
constexpr int kOutOfMemoryExit = 70;
constexpr int kWriteFailedExit = 71;

[[noreturn]] void outOfMemory() {
    _exit(kOutOfMemoryExit);
}

#ifdef LUMAK_ASSIMP_CHILD_ASAN
volatile sig_atomic_t inBoundedChild = 0;
#endif

// The program's address space now, which the child shares at the fork.
uint64_t addressSpaceBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (f) {
        if (std::fscanf(f, "%llu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
}

bool writeAll(int fd, const char* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Bounds the child, the only thread left after the fork, before Assimp runs: signals the program
// handles (its crash reporter) back to their defaults and unblocked, so a fault ends the child
// plainly; the child dies with the program; address space, CPU and wall-clock time limited.
void boundChild(pid_t parent, uint64_t sharedBytes, const fbx_import::ReaderLimits& limits) {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGXCPU, SIGALRM, SIGPIPE, SIGTERM})
        ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(kWriteFailedExit);
    const rlimit memory{rlim_t(sharedBytes + limits.memoryBytes), rlim_t(sharedBytes + limits.memoryBytes)};
    setrlimit(RLIMIT_AS, &memory);
    const rlimit cpu{rlim_t(limits.seconds), rlim_t(limits.seconds) + 1};
    setrlimit(RLIMIT_CPU, &cpu);
    alarm(limits.seconds);
    std::set_new_handler(&outOfMemory);
#ifdef LUMAK_ASSIMP_CHILD_ASAN
    inBoundedChild = 1;
#endif
}

// Small pieces of the reply gathered into blocks, large ones written as they are.
class PipeSink {
public:
    explicit PipeSink(int fd) : fd_(fd) { block_.reserve(kBlock); }
    bool operator()(const char* data, size_t size) {
        if (block_.size() + size > kBlock && !flush())
            return false;
        if (size >= kBlock)
            return writeAll(fd_, data, size);
        block_.append(data, size);
        return true;
    }
    bool flush() {
        const bool written = writeAll(fd_, block_.data(), block_.size());
        block_.clear();
        return written;
    }

private:
    static constexpr size_t kBlock = size_t(1) << 16;
    int fd_;
    std::string block_;
};

[[noreturn]] void runChild(int fd, pid_t parent, uint64_t sharedBytes, const std::string& path,
                           const fbx_import::ReaderLimits& limits) {
    boundChild(parent, sharedBytes, limits);
    PipeSink pipe(fd);
    const fbx_import::ReplySink sink = [&pipe](const char* data, size_t size) { return pipe(data, size); };
    bool sent = false;
    try {
        fbx_import::Scene scene;
        bool from3ds = false;
        std::string error;
        sent = fbx_import::importSceneInProcess(path, scene, from3ds, error)
                   ? fbx_import::writeSceneReply(scene, from3ds, sink)
                   : fbx_import::writeErrorReply(error, sink);
    } catch (const std::bad_alloc&) {
        outOfMemory();
    } catch (const std::exception& e) {
        sent = fbx_import::writeErrorReply(e.what(), sink);
    } catch (...) {
        sent = fbx_import::writeErrorReply("unknown failure in the model reader", sink);
    }
    _exit(sent && pipe.flush() ? 0 : kWriteFailedExit);
}

using Clock = std::chrono::steady_clock;

// The bytes the child sent until the reply was whole, the pipe closed, the child ended or the
// deadline passed (timedOut), or until its header stated a size past the cap (oversized: no more
// is read).
struct Exchange {
    std::string bytes;
    bool timedOut = false;
    bool oversized = false;
};

// Whether the bytes hold the whole reply their header states; room for it is made once the header
// is in.
bool replyComplete(std::string& bytes, uint64_t cap, bool& oversized) {
    uint64_t payload = 0;
    if (!fbx_import::replyPayloadSize(bytes.data(), bytes.size(), payload))
        return oversized = bytes.size() > cap;  // not a reply's header: read on to the end, or the cap
    if (payload > cap) {
        oversized = true;
        return true;
    }
    const size_t whole = fbx_import::kReplyHeaderBytes + size_t(payload);
    if (bytes.capacity() < whole)
        bytes.reserve(whole);
    return bytes.size() >= whole;
}

// Reads what is there without blocking; false at the end of the pipe.
bool drain(int fd, std::string& bytes) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            bytes.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);  // open and empty for now
    }
}

Exchange receive(int fd, pid_t child, Clock::time_point deadline, uint64_t cap, int& status, bool& reaped) {
    Exchange x;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            x.timedOut = true;
            return x;
        }
        const auto wait = std::min<int64_t>(
            100, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, int(wait));
        const bool open = drain(fd, x.bytes);
        if (replyComplete(x.bytes, cap, x.oversized) || !open)
            return x;
        // A pipe end inherited by another fork keeps the pipe open after the child has gone.
        if (waitpid(child, &status, WNOHANG) == child) {
            reaped = true;
            drain(fd, x.bytes);
            return x;
        }
    }
}

// Waits for the child to end by the deadline, killing it past that; the status it ended with.
int reap(pid_t child, Clock::time_point deadline, bool& killed) {
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child || (r < 0 && errno != EINTR))
            return status;
        if (Clock::now() >= deadline) {
            kill(child, SIGKILL);
            killed = true;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string mebibytes(uint64_t bytes) {
    return std::to_string(bytes >> 20);
}

// Why the child gave no usable reply, from how it ended; empty when it ended well.
std::string failure(int status, bool timedOut, const fbx_import::ReaderLimits& limits) {
    const std::string tooLong = "the model reader took longer than " + std::to_string(limits.seconds) + " s";
    if (timedOut)
        return tooLong;
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGXCPU || sig == SIGALRM)
            return tooLong;
        const char* name = sigdescr_np(sig);
        return "the model reader crashed (signal " + std::to_string(sig) + ": " + (name ? name : "unknown") +
               ")";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryExit)
        return "the model reader ran out of memory (over " + mebibytes(limits.memoryBytes) + " MiB)";
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return "the model reader crashed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    return {};
}

}  // namespace assimp_child_detail

#ifdef LUMAK_ASSIMP_CHILD_ASAN
// Called by the sanitizer as a report starts, before it symbolises the stack: that needs address
// space the bound may have used up, and a report that fails on it ends the child with a plain 1.
extern "C" void __asan_on_error() {
    if (!assimp_child_detail::inBoundedChild)
        return;
    const char* kind = __asan_get_report_description();
    if (kind && (std::strstr(kind, "out-of-memory") || std::strstr(kind, "allocation-size-too-big")))
        _exit(assimp_child_detail::kOutOfMemoryExit);
}
#endif

namespace fbx_import {

ReaderLimits defaultReaderLimits(uint64_t fileBytes) {
    const uint64_t physical = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
    const uint64_t machine = std::max<uint64_t>(uint64_t(2) << 30, physical / 4 * 3);
    const uint64_t bytes = std::min<uint64_t>(fileBytes, uint64_t(1) << 48);
    ReaderLimits limits;
    limits.memoryBytes = std::min(machine, kReaderMemoryFloor + kReaderMemoryPerFileByte * bytes);
    limits.seconds = uint32_t(std::min<uint64_t>(kReaderSecondsFloor + (bytes >> 20), 1u << 30));
    return limits;
}

bool importSceneInProcess(const std::string& path, Scene& scene, bool& from3ds, std::string& error) {
    Assimp::Importer importer;
    // Files keep their own coordinates; only 3DS points get the fixed turn of 3DS readers.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, true);
    const aiScene* imported = importer.ReadFile(path, 0);
    if (!imported || !imported->mRootNode) {
        error = importer.GetErrorString();
        return false;
    }
    const std::string extension = assimp_import_detail::readerExtension(importer, *imported);
    from3ds = extension == "3ds";
    // Assimp turns 3DS and DXF scenes to y up at their root. A 3DS reader of the FBX layout also
    // turns, with the inch as 2.54 cm; DXF points stay as in the file.
    const bool turnedRoot = from3ds || extension == "dxf";
    matrix4d start = assimp_import_detail::identity4();
    if (from3ds)
        for (int i = 0; i < 3; ++i)
            start(i, i) = 2.54;
    scene.nodes.clear();
    assimp_import_detail::collectNodes(*imported, *imported->mRootNode, start, turnedRoot && !from3ds, scene);
    return true;
}

bool importSceneInChild(const std::string& path, const ReaderLimits& limits, Scene& scene, bool& from3ds,
                        std::string& error) {
    auto refuse = [&](const std::string& reason) {
        error = "can't import model: " + reason + " (" + path + ")";
        return false;
    };
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return refuse("the model reader could not be started");
    // Free heap pages go back to the system first: pages the two processes still share are copied
    // on the first write of either, and the import and the reply write much memory.
    malloc_trim(0);
    const uint64_t shared = assimp_child_detail::addressSpaceBytes();
    const pid_t parent = getpid();
    const auto deadline =
        assimp_child_detail::Clock::now() + std::chrono::seconds(uint64_t(limits.seconds) + 1);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return refuse("the model reader could not be started");
    }
    if (child == 0) {
        close(fds[0]);
        assimp_child_detail::runChild(fds[1], parent, shared, path, limits);
    }
    close(fds[1]);
    int status = 0;
    bool reaped = false;
    assimp_child_detail::Exchange x =
        assimp_child_detail::receive(fds[0], child, deadline, limits.memoryBytes, status, reaped);
    close(fds[0]);
    bool killed = false;
    if (x.timedOut || x.oversized) {
        kill(child, SIGKILL);
        killed = true;
    }
    // A child that has sent its reply at the deadline gets a moment to end.
    if (!reaped)
        status = assimp_child_detail::reap(
            child, std::max(deadline, assimp_child_detail::Clock::now() + std::chrono::seconds(2)), killed);
    const std::string why =
        assimp_child_detail::failure(status, x.timedOut || (killed && !x.oversized), limits);
    if (!why.empty() && !x.oversized)
        return refuse(why);
    Reply reply;
    if (x.oversized || !decodeReply(x.bytes.data(), x.bytes.size(), reply))
        return refuse("the model reader sent a damaged reply");
    if (!reply.imported) {
        error = reply.error;
        return false;
    }
    scene = std::move(reply.scene);
    from3ds = reply.from3ds;
    return true;
}

}  // namespace fbx_import
