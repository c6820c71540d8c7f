// Fusion of depth maps into one point per cell of a fine grid over a region: every depth sample
// becomes an oriented, coloured, weighted point; the samples of one cell keep the geometry of the
// sample farthest from depth-map holes and the weighted mean colour of all of them.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "camera/calibration.h"
#include "foundation/image.h"
#include "numerics/matrix.h"

class DenseCloud;

// Triangulation of a depth image's 2 x 2 quads, shared by the fusion and the surface queries.
namespace DepthMesher {

// Triangle bits of a quad flag byte, corners in the order of the normal's cross product.
enum QuadTriangle : uint8_t {
    TriangleTlBlTr = 1,  // all but BR
    TriangleTlBrTr = 2,  // all but BL
    TriangleTlBlBr = 4,  // all but TR
    TriangleTrBlBr = 8,  // all but TL
};

// One flag byte per sample, at the quad's top-left sample (0 on the last column and row): 9 or 6
// for a full quad (split along the diagonal whose depths differ less, compared in single
// precision), the one triangle of three valid corners, 0 for two or fewer. A corner is valid when
// its depth is not 0. heard, when given, runs between pieces of about 2^18 samples.
void quadTriangles(const image<float>& depth, std::vector<uint8_t>& flags,
                   const std::function<void()>& heard = nullptr);

struct PointAndNormal {
    float x = 0, y = 0, z = 0;
    float nx = 0, ny = 0, nz = 0;
};

// Chunk position of every sample with a depth (type 0: R'·K⁻¹·(z(j+0.5), z(i+0.5), z) + t/w with
// R' the column-normalised 3 x 3 part of transform; other types: the transform with homogeneous
// division of z times the unprojected pixel) and the normalised sum of the unit normals of its
// adjacent quad triangles. Samples without depth, and samples no triangle touches, keep a zero
// normal. heard, when given, runs between pieces of about 2^18 samples of each pass, so that a
// large map hears a cancel; what it throws is raised here.
void pointsAndNormals(const image<float>& depth, const matrix4d& transform, const Calibration& calibration,
                      std::vector<PointAndNormal>& records, const std::function<void()>& heard = nullptr);

}  // namespace DepthMesher

// One depth sample on its way to its cell. key is the cell's Morton code without its six lowest
// bits (those chose the list). Colour terms are the colour times weight; colourWeight is weight
// when the camera had a colour image and 0 otherwise, so a camera without colours does not darken
// the mean.
struct DepthSample {
    uint64_t key = 0;
    float x = 0, y = 0, z = 0;
    float nx = 0, ny = 0, nz = 0;
    float red = 0, green = 0, blue = 0;
    float colourWeight = 0;
    float weight = 0;
};

struct FusedPoint {
    float x = 0, y = 0, z = 0;
    float nx = 0, ny = 0, nz = 0;
    float red = 0, green = 0, blue = 0;  // sums of colour times weight
    float colourWeight = 0;              // sum of the weights of coloured samples
    float weightSum = 0;
    float bestWeight = 0;
};

using DepthSampleLists = std::array<std::vector<DepthSample>, 64>;

// The cells of one Morton-code residue: a binary trie over the remaining key bits, and the fused
// point of every occupied cell in order of first arrival.
struct AccumulatorBucket {
    struct Node {
        int32_t value = 0;
        int32_t child[2] = {-1, -1};
    };
    std::vector<Node> nodes;
    int32_t keyBits = 0;
    std::vector<FusedPoint> points;

    std::mutex lock;
    std::condition_variable turnChanged;
    uint64_t turn = 0;  // ordered merges: the sequence number allowed in next

    // The point index of the key's cell; newIndex when the cell is new.
    int32_t findOrInsert(uint64_t key, int32_t newIndex);
    // Fuses the samples in list order.
    void merge(const std::vector<DepthSample>& samples);
    void release();
};

class PointAccumulator {
public:
    // The finest grid whose Morton code fits 64 bits: 3 bits per level.
    static constexpr int32_t kMaxLevels = 21;

    PointAccumulator();

    Region region;
    double cellSize = 0;
    int32_t levels = 0;
    std::array<AccumulatorBucket, 64> buckets;

    // Copies region and cell size; levels := the smallest L with 2^L >= max over the axes of
    // int(size / cellSize) + 2. Throws std::invalid_argument with a message when the cell size is
    // not a positive finite number, a size is negative or not finite, or the grid would need more
    // than kMaxLevels levels (the codes would overflow and distinct cells merge).
    void reset(const Region& region, double cellSize);

    // Lets waiting ordered merges give up (with std::runtime_error) once a caller has failed.
    void abandon();

    // Statistics for the benchmark: how often a merge had to wait for a bucket.
    uint64_t lockWaits() const { return lockWaits_; }

private:
    friend void mergeDepthSamples(PointAccumulator&, DepthSampleLists&, int64_t,
                                  const std::function<void()>&);
    std::mutex stateLock_;
    bool abandoned_ = false;
    uint64_t lockWaits_ = 0;
};

// Appends one camera's samples to the 64 lists (list = the code's six lowest bits). False without
// effect when depth is not a one-channel image with samples, or when a colour image is given whose
// size differs from the depth image's or whose channel count is not 3. transform maps camera to
// chunk coordinates; calibration is the camera's with the depth image's width and height.
// heard, when given, runs on the calling thread between pieces of about 2^18 samples of every pass
// (the border weights, the points and normals, the sampling), so that one camera of a large map
// hears a cancel; what it throws is raised here, the lists then holding part of the samples. The
// samples are the same with or without heard.
bool accumulateDepthPoints(const PointAccumulator& accumulator, const image<float>* depth,
                           const image<unsigned char>* colour, const matrix4d& transform,
                           const Calibration& calibration, DepthSampleLists& lists,
                           const std::function<void()>& heard = nullptr);

// Moves the lists into their buckets, one bucket lock at a time, buckets with a free lock first;
// every list is empty on return. With sequence >= 0 the merge is ordered: bucket b takes the lists
// of sequence n only after those of sequence n - 1, so callers that number their items 0, 1, 2, ...
// (each number exactly once) get the same points whatever the thread timing. Without a sequence
// samples of different callers are fused in arrival order. heard, when given, runs after each
// bucket's merge, no bucket lock held; what it throws is raised here, the buckets not yet merged
// keeping their lists and their turn (abandon lets the later sequences give up).
void mergeDepthSamples(PointAccumulator& accumulator, DepthSampleLists& lists, int64_t sequence = -1,
                       const std::function<void()>& heard = nullptr);

// Writes the fused points of all buckets (bucket by bucket, each in first-arrival order) into the
// cloud through DenseCloud::addPoints and releases the buckets. Colours are the colour sums over
// the coloured weight, truncated (black for a cell no coloured sample reached). heard (may be
// empty) is called on the calling thread within the cloud's build (DenseCloud::buildFrom), most
// of a second for a large tile on one thread; what it throws leaves the cloud to be dropped.
void fuseDepthPoints(PointAccumulator& accumulator, DenseCloud& cloud,
                     const std::function<void()>& heard = {});
