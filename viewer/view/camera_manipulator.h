// The 3D view's navigation: trackball navigation with mouse and keys, and the slide show's flight
// along a site's camera track.
#pragma once

#include <memory>

#include <osg/Referenced>
#include <osgGA/TrackballManipulator>

#include "viewer/scene/camera_track.h"

namespace viewer {

// The 3D mouse. No such device is reachable on this platform: initialisation always reports
// that none can be used, and the view goes on with mouse and keys.
class SpaceMouse {
public:
    bool initialize() { return false; }
};

class CameraManipulator : public osgGA::TrackballManipulator {
public:
    // Told when an animation ends, and handed the option texts the camera passes.
    struct AnimationCompletedCallback : osg::Referenced {
        virtual void completed() = 0;
        virtual void applyOptions(const std::string& options) = 0;
    };

    explicit CameraManipulator(SpaceMouse* spaceMouse = nullptr) : spaceMouse_(spaceMouse) {}

    void setAnimationCompletedCallback(AnimationCompletedCallback* callback) { callback_ = callback; }
    // 0, 1 or 2; kept for a 3D mouse, which this platform does not have.
    void setSpaceMouseMode(int mode) { spaceMouseMode_ = mode; }
    int spaceMouseMode() const { return spaceMouseMode_; }

    // Flies the track from its first time, starting with the next frame event.
    void startAnimation(const std::shared_ptr<CameraTrack>& track);
    void stopAnimation() { animating_ = false; }
    bool isAnimating() const { return animating_; }

    // Frame events move an animated camera; user input stops nothing by itself.
    bool handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& action) override;

private:
    void animate(double time);

    SpaceMouse* spaceMouse_;
    int spaceMouseMode_ = 0;
    osg::ref_ptr<AnimationCompletedCallback> callback_;
    std::shared_ptr<CameraTrack> track_;
    bool animating_ = false;
    bool started_ = false;
    double startTime_ = 0;
    double previousTime_ = 0;
};

}  // namespace viewer
