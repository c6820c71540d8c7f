// Vertex colours of a new mesh from the points near each vertex: a quadratic B-spline weighted mean
// of the dense cloud's point colours over growing neighbourhoods, falling back to the mean colours
// of octree nodes and finally of the whole cloud. No camera image is read.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class DenseCloud;
class MeshModel;
class PointCloud;
class ProgressCallback;

// The points of an octree node that pass the class filter, its descendants' included: their count
// and mean red, green and blue.
struct NodeColor {
    uint64_t count = 0;
    double red = 0;
    double green = 0;
    double blue = 0;
};

// Weighted colour sums and the sum of the weights.
struct ColorSum {
    double red = 0;
    double green = 0;
    double blue = 0;
    double weight = 0;

    ColorSum& operator+=(const ColorSum& other) {
        red += other.red;
        green += other.green;
        blue += other.blue;
        weight += other.weight;
        return *this;
    }
    ColorSum& operator*=(double factor) {
        red *= factor;
        green *= factor;
        blue *= factor;
        weight *= factor;
        return *this;
    }
    // Each channel truncated to a byte (clamped to 0..255); a value less than 1e-6 below a whole
    // number counts as that number, so that rounding in the sums cannot lower a colour by one.
    void toBytes(uint8_t rgb[3]) const;
};

// 0.75 - x^2 for |x| < 0.5, 0.5 (1.5 - |x|)^2 for |x| < 1.5, else 0.
double quadraticBSpline(double x);

// Serves one model: setClasses, then one calculation, which fills the node colour table.
class VertexColorCalculator {
public:
    VertexColorCalculator() = default;

    // An empty set lets every class pass; otherwise exactly the class numbers in the set (0 to 255
    // are stored; a point's class number is its class byte's low six bits). Removed points never
    // pass.
    void setClasses(const std::set<int>& classes);
    bool passes(uint8_t classByte) const;

    const std::vector<uint8_t>& classMask() const { return classMask_; }
    // One entry per octree node of the last calculation, indexed by node number.
    const std::vector<NodeColor>& nodeColors() const { return nodeColors_; }
    std::vector<NodeColor>& nodeColors() { return nodeColors_; }

private:
    std::vector<uint8_t> classMask_;
    std::vector<NodeColor> nodeColors_;
};

// Fills the node colour table bottom-up: a leaf averages the colours of its passing points, an
// inner node the means of its children weighted by their counts. False for a cloud without nodes.
bool computeNodeColors(VertexColorCalculator& calculator, const DenseCloud& cloud);

// Writes the colour of every vertex of the model (positions in internal chunk coordinates; the
// cloud's transform maps its own coordinates there). Prints "processing nodes... " and "calculating
// colors... ", each with " done in <s> sec". False, with the model unchanged, when the cloud is
// missing, has no nodes or no point passes the class filter. Vertices are coloured in parallel,
// each from the cloud alone, so the colours do not depend on the thread count. A cancel (aborted
// from a progress report) stops the loop and is raised again; vertices coloured so far keep their
// colours. Does not set the model's colour flag.
bool calculateVertexColors(VertexColorCalculator& calculator, MeshModel& model,
                           const std::shared_ptr<DenseCloud>& cloud, ProgressCallback* progress);

// The same from the valid tie points of a frame's sparse cloud with their track colours, through a
// temporary dense cloud over the model's bounding box whose cell is the larger horizontal side of
// the box / 16384 (at least 2^-20 of the box's largest coordinate and 1/16384 of its largest side,
// so that a flat or single-point model still gets a usable grid). False when the cloud is missing or
// belongs to no chunk or frame, when it has no valid point with a track colour, or when the model
// has no vertices.
bool calculateVertexColorsSparse(VertexColorCalculator& calculator, MeshModel& model,
                                 const std::shared_ptr<PointCloud>& cloud, ProgressCallback* progress);
