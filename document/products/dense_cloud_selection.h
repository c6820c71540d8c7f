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
