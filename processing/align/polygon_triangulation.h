#pragma once

// Planar polygons as plain triangles, through the OpenGL Utility library's tessellator, for the
// renderer's filled 2D polygons.

#include <array>
#include <vector>

using PolygonPoint = std::array<double, 2>;

// Collects the tessellator's primitives of one polygon as triangles of vertex indices.
class PolygonTessellator {
public:
    // The polygon's points, then the points the tessellator makes where edges cross.
    std::vector<PolygonPoint> vertices;
    // Three indices per triangle, in output order.
    std::vector<int> triangles;

    // Tessellates one contour (no repeated closing point) with the odd winding rule: the
    // triangles cover the regions of odd winding number, a self-crossing gets a new vertex.
    // Triangle strips keep their orientation (every second triangle has its first two corners
    // swapped); fans become (v0, vk+1, vk+2).
    void tessellate(const std::vector<PolygonPoint>& polygon);

    // Called back by the tessellator.
    void begin(unsigned type);
    void vertex(int index);
    void end();
    int combine(double x, double y);

private:
    unsigned primitive = 0;
    std::vector<int> current;
};

// The triangles of the polygon as corner points, three per triangle. Fewer than three points
// give none.
void triangulatePolygon(const std::vector<PolygonPoint>& polygon, std::vector<PolygonPoint>& points);
