// A selected region of a dense cloud's octree space, and the tools that fill and test it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/image.h"
#include "numerics/matrix.h"

class DenseCloud;
class DenseCloudSelectionCursor;
struct ViewProjection;
struct WindowPoint;

// The region is a tree over the cloud's root cube with the cloud's child numbering, reaching eight
// levels below the cloud's leaves (cells of one cell size). It is stored depth first in pre-order,
// one byte per present node: 0 marks a wholly selected node; any other byte is a mask whose bit i
// says that child i is at least partly selected, and the children's encodings follow in ascending
// i. The empty tree selects nothing; the single byte 0 selects everything.
//
// A point is selected when the descent along its position reaches a 0 byte: its node's path, then
// the eight bits of its byte coordinates from the highest, then (for the coarser points of inner
// nodes, which sit on the minimum corner of their cell) child 0 down to the last level.
class DenseCloudSelection {
public:
    vector3d origin;
    vector3d cellSize;
    int32_t depth = 0;
    std::vector<uint8_t> tree;

    // Takes the cloud's origin and cell size, depth = the cloud's depth + 8, and empties the tree.
    void assign(const DenseCloud& cloud);
    std::shared_ptr<DenseCloudSelection> clone() const;
    // The complement: empty becomes the single byte 0 and back.
    void invert();
    // Union and difference; nothing happens when other is empty.
    void add(const DenseCloudSelection& other);
    void subtract(const DenseCloudSelection& other);

    // Screen selections of the view (window pixels from the lower-left corner, y up); each
    // replaces the contents. Whole octree boxes are decided on the convex hull of their projected
    // corners; points are looked at only below leaves that straddle the shape's edge, and partial
    // boxes smaller than 16 square pixels are taken whole. The root's children are filled in
    // parallel and joined in child order, so the tree is the same at any thread count.
    void selectRectangle(const DenseCloud& cloud, const ViewProjection& view, const WindowPoint& a,
                         const WindowPoint& b);
    void selectCircle(const DenseCloud& cloud, const ViewProjection& view, const WindowPoint& centre,
                      double radius);
    // The mask is 8-bit, row 0 at the bottom, its first sample per pixel non-zero where selected;
    // window cells beyond its size are not selected.
    void selectByMask(const DenseCloud& cloud, const ViewProjection& view, const image<unsigned char>& mask);

    // Forward-only reader of the tree for walks over the octree in pre-order.
    class Iterator {
    public:
        explicit Iterator(const DenseCloudSelection& selection);
        // Whether the node at the path (child numbers from the root, as DenseCloudIterator::path
        // gives them) holds selected points. Consecutive seeks must name nodes in pre-order.
        bool seek(const std::string& path);
        // The entry at the position; 0 when not valid. After a successful seek, 0 means the whole
        // node is selected.
        uint8_t current() const { return valid_ ? (*tree_)[pos_] : 0; }
        bool valid() const { return valid_; }
        uint64_t position() const { return pos_; }
        const std::vector<uint8_t>& tree() const { return *tree_; }

    private:
        void descend();
        void skip();
        void nextSibling();

        struct Level {
            uint8_t siblings;  // children of this level's parent not yet visited
            uint8_t child;     // the child taken
        };
        const std::vector<uint8_t>* tree_;
        uint64_t pos_ = 0;
        bool valid_ = false;
        std::vector<Level> stack_;
    };

    // For the octree leaf the iterator stands on with a non-zero entry: one flag per point of the
    // leaf, in point order. A leaf index outside the octree, or points outside the point list,
    // give no flags; subtrees cut short select nothing.
    static void leafPointFlags(const DenseCloud& cloud, int32_t leafIndex, const Iterator& iterator,
                               std::vector<bool>& flags);

    // One flag per point of a node the cursor found partly selected, in point order; non-zero
    // means selected. The caller applies its class filter.
    static void selectTileByClasses(const DenseCloudSelection& selection, const DenseCloud& cloud,
                                    int32_t node, const DenseCloudSelectionCursor& cursor,
                                    std::vector<uint8_t>& flags);

    // A shape drawn in a view's window (pixels from the lower-left corner, x right, y up). Filling
    // projects the cloud through `window`, the matrix from the cloud's own coordinates to window
    // x, y and normalised depth (homogeneous division); only what lies at depths -1 to 1 can be
    // selected. Whole nodes inside a convex shape become 0 entries; elsewhere the points decide.
    class Selector {
    public:
        virtual ~Selector() = default;
        // Replaces the tree by the selected part of the cloud (the selection is assigned first).
        void fill(DenseCloudSelection& selection, const DenseCloud& cloud, const matrix4d& window) const;

        // Whether a window position lies in the shape.
        virtual bool contains(double x, double y) const = 0;
        // The shape's window bounds: min x, min y, max x, max y.
        virtual void bounds(double& x0, double& y0, double& x1, double& y1) const = 0;
        // A convex shape holds every point between points it holds.
        virtual bool convex() const = 0;
    };

    // The corners in any order; a point is inside when x0 <= x < x1 and y0 <= y < y1.
    class RectangularSelector : public Selector {
    public:
        RectangularSelector(double ax, double ay, double bx, double by);
        bool contains(double x, double y) const override;
        void bounds(double& x0, double& y0, double& x1, double& y1) const override;
        bool convex() const override { return true; }

    private:
        double x0_, y0_, x1_, y1_;
    };

    // Inside when strictly closer to the centre than the radius.
    class CircularSelector : public Selector {
    public:
        CircularSelector(double cx, double cy, double radius);
        bool contains(double x, double y) const override;
        void bounds(double& x0, double& y0, double& x1, double& y1) const override;
        bool convex() const override { return true; }

    private:
        double cx_, cy_, radius_;
    };

    // A window-sized 8-bit mask, row 0 at y = 0, non-zero inside; the first sample of a pixel
    // counts. The mask must outlive the selector.
    class MaskSelector : public Selector {
    public:
        explicit MaskSelector(const image<unsigned char>& mask);
        bool contains(double x, double y) const override;
        void bounds(double& x0, double& y0, double& x1, double& y1) const override;
        bool convex() const override { return false; }

    private:
        const image<unsigned char>& mask_;
    };
};

// Finds octree nodes in a selection tree. A cursor made without a selection, or on an empty one,
// never matches.
class DenseCloudSelectionCursor {
public:
    enum Coverage { NotCovered, WhollySelected, PartlySelected };

    explicit DenseCloudSelectionCursor(const DenseCloudSelection* selection);

    // Moves to the node with the given octant path (child numbers from the root) and tells how
    // it is covered: not at all, wholly (it or an ancestor is a 0 entry), or partly (its own
    // entry is a mask).
    Coverage seek(const std::string& path);

    // The entry found by the last seek and its level (the path length).
    uint64_t entry() const { return entry_; }
    int32_t level() const { return level_; }
    const DenseCloudSelection* selection() const { return selection_; }
    // The position of child k of the mask entry at `at`; npos when the bit is clear.
    uint64_t child(uint64_t at, int32_t k) const;

    static constexpr uint64_t npos = ~uint64_t(0);

private:
    const DenseCloudSelection* selection_;
    // Position after each entry's subtree; a tree whose masks promise more than it holds ends
    // at its size.
    std::vector<uint64_t> ends_;
    uint64_t entry_ = npos;
    int32_t level_ = 0;
};
