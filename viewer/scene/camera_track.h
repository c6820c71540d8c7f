// A timed path of camera poses that the slide show flies, read from ".path" files (one pose per
// line, an option text in square brackets) and from playlists.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <osg/Quat>
#include <osg/Vec3d>

namespace viewer {

// A camera pose as OpenSceneGraph's animation paths keep it; the scale is carried, never used.
struct CameraPose {
    osg::Vec3d position{0, 0, 0};
    osg::Quat rotation{0, 0, 0, 1};
    osg::Vec3d scale{1, 1, 1};
};

struct TrackPoint {
    osg::Vec3d position{0, 0, 0};
    osg::Quat rotation{0, 0, 0, 1};
    // Comma-separated key=value items the slide show applies as the camera passes; empty for none.
    std::string option;
};

// Held through shared pointers; created and read on the GUI thread.
class CameraTrack : public std::enable_shared_from_this<CameraTrack> {
public:
    // How a time beyond the span maps back into it: clamped, wrapped, or run back and forth.
    enum LoopMode { LoopOff = 0, LoopOn = 1, LoopSwing = 2 };

    // Reads a ".path" file: per line "time x y z qx qy qz qw", "[option]" anywhere in it (an
    // unclosed bracket takes the rest of the line), lines without eight numbers before the bracket
    // skipped, a repeated time keeping its first line. On success the points are replaced and the
    // label becomes the file name; false, changing nothing, when no line could be read.
    bool load(const std::string& path);

    // The pose at time (seconds) after the loop mapping, interpolated linearly in position and by
    // slerp (shorter arc) in rotation. An interpolated pose leaves point.option as passed in; a
    // pose that is one of the points is copied whole, option included. False for an empty track.
    bool pointAt(double time, TrackPoint& point) const;
    // The options of the points passed going from timeA to timeB, both wrapped into the span
    // whatever the loop mode: points after timeA up to before timeB, across the end when timeB
    // wrapped before timeA, joined by ",".
    std::string optionsBetween(double timeA, double timeB) const;

    // 0 for an empty track.
    double firstTime() const;
    double lastTime() const;

    // Adds a point unless one has exactly that time; true when it was added.
    bool insert(double time, const TrackPoint& point);
    const std::map<double, TrackPoint>& points() const { return points_; }
    std::map<double, TrackPoint>& points() { return points_; }

    int loopMode() const { return loopMode_; }
    void setLoopMode(int mode) { loopMode_ = mode; }
    const std::string& label() const { return label_; }
    void setLabel(const std::string& label) { label_ = label; }

private:
    double mapTime(double time) const;

    std::map<double, TrackPoint> points_;
    int loopMode_ = LoopOff;
    std::string label_;
};

}  // namespace viewer
