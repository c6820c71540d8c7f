#pragma once

// The value record of a view of the 3D model: the centre of orbit the view turns around, the
// camera rotation, the magnification, the field of view and the window size, with the camera
// centre and the view and projection matrices they give. The model view keeps its current view in
// one, the main window copies it between views, scripts see it, and the mesh and point writers
// carry one (the 3D PDF writer takes its initial view from it). Copied by value.
//
// Frame: the columns of rot are the view's x (right), y (up) and z axes in model coordinates; the
// camera looks along -z, so z points from the centre of orbit back to the camera.

#include <cstdint>

#include "numerics/matrix.h"

struct Viewpoint {
    int32_t width = 100;   // window width in pixels
    int32_t height = 100;  // window height in pixels
    vector3d coo;          // centre of orbit
    matrix3d rot;          // camera rotation, row-major; identity by default
    double mag = 1.0;      // model units per pixel at the distance of the centre of orbit
    double fov = 30.0;     // vertical field of view in degrees; 0 selects an orthographic view

    Viewpoint();

    // Distance from the camera to the centre of orbit: height * mag / 2 / tan(fov / 2), so the
    // window's full height spans height * mag model units at the centre of orbit. An orthographic
    // view (fov 0) takes the distance of a 30-degree view.
    double focusDistance() const;
    // The camera centre: coo + z * focusDistance.
    vector3d center() const;
    vector3d axisX() const;
    vector3d axisY() const;
    // Model size of one pixel at a point: mag when orthographic, else mag scaled by the point's
    // depth in front of the camera over the focus distance (so mag at the centre of orbit).
    double pixelSize(const vector3d& point) const;
    // Model to view coordinates: rows (x, -x·c), (y, -y·c), (z, -z·c), (0, 0, 0, 1) with c the
    // camera centre.
    matrix4d viewMatrix() const;
    // View to clip coordinates in the OpenGL convention, near and far at the focus distance / 100
    // and * 100: perspective with the vertical field of view and the window's aspect, or
    // orthographic over the window of width * mag by height * mag model units.
    matrix4d projectionMatrix() const;
};

// Re-expresses a viewpoint given in the output frame of the similarity m (input to output) in its
// input frame: rot is turned by the scale-free rotation of m's inverse, coo is carried by the
// inverse, mag is divided by m's mean scale; width, height and fov stay. A singular m cannot be
// undone and leaves the viewpoint unchanged.
void transformCameraPose(Viewpoint& vp, const matrix4d& m);
