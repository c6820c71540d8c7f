#pragma once

// Cameras and tie points from a bundle file ("Bundler (*.out)").

#include <istream>
#include <memory>
#include <string>

class Chunk;

// Reads a bundle file from in into the chunk's active frame.
//
// Layout: leading empty lines and lines starting with '#' are skipped; the next line holds the
// camera count N and the point count M. Then N camera blocks (f k1 k2, the rotation R row by row,
// the translation t), in the order of the active frame's cameras, where a camera maps a world
// point X to R X + t looking down -z with image y up; then M points: x y z, colour r g b (the low
// byte of each integer is kept), a view count and that many views (camera index, feature key,
// image x, image y measured from the image centre with y up).
//
// Each camera with |det R| at or above the double epsilon gets the transform of centre -Rᵀt and
// rotation (diag(1, -1, -1) R)ᵀ (looking down +z, image y down), and its sensor, if any, the
// adjusted frame calibration f, f, W/2, H/2, k1, k2 (W x H the camera's image size); cameras
// sharing a sensor leave the last one's values. A singular camera keeps its transform and sensor.
// The points become a new sparse cloud of the active frame: one track and one valid point per
// file point, in order, and per camera the projections (x + W/2, H/2 - y) of its views; views of
// camera indices outside 0..N-1 are dropped. The cloud then gets the consistency pass
// (PointCloud::cleanup), so tracks seen by fewer than two cameras do not survive it.
//
// False, with nothing changed, for a null chunk, a chunk without an active frame, a missing
// header, N other than the frame's camera count, or a file that ends or holds a malformed or
// negative count or number (a real out of range or not finite among them) before the counts of
// its header are satisfied; everything is read
// into temporaries first, and storage grows only with what the stream actually holds. The
// reason goes to error when given, in one line that names the camera or point and the value
// ("point 2 of 3: \"abc\" is not a number", "the file holds 5 cameras, the frame 2").
bool importBundlerFile(const std::shared_ptr<Chunk>& chunk, std::istream& in, std::string* error = nullptr);
