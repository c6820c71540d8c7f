// The 3D view's navigation: orbit navigation with mouse, wheel and a 3D mouse, re-centred on the
// surface under the view's middle, and the flight along a site's camera track that pauses on
// input and starts again after five quiet seconds.
#pragma once

#include <memory>
#include <string>

#include <osg/Matrixd>
#include <osg/Quat>
#include <osg/Referenced>
#include <osg/Vec3d>
#include <osg/ref_ptr>
#include <osgGA/TrackballManipulator>

#include "viewer/scene/camera_track.h"

namespace viewer {

// A six-axis 3D mouse. The driver's device sits behind `Device`; this platform has no driver, so
// a default `Mouse3D` has no device and `open` reports none. Tests hand in a device of their own.
class Mouse3D {
public:
    // What the driver offers: connect once, then read the current deflection.
    struct Device {
        virtual ~Device() = default;
        // False, or an exception, when the device cannot be used.
        virtual bool connect() = 0;
        // Translation along x, y, z; false when the read failed.
        virtual bool translation(double& x, double& y, double& z) = 0;
        // Rotation axis times angle; false when the read failed.
        virtual bool rotation(double& x, double& y, double& z) = 0;
    };

    enum State { NotTried = 0, Connected = 1, Failed = 2 };

    explicit Mouse3D(std::unique_ptr<Device> device = nullptr);
    virtual ~Mouse3D();

    // Connects the device: true and state Connected, or false and state Failed when there is no
    // device or it refuses or throws while connecting (every failure means "no 3D mouse").
    bool open();
    State state() const { return state_; }
    // Both read 0 and return false unless connected and the device's read succeeds (a throwing
    // read counts as a failed one).
    bool translation(double& x, double& y, double& z);
    bool rotation(double& x, double& y, double& z);

private:
    bool read(bool (Device::*get)(double&, double&, double&), double& x, double& y, double& z);

    std::unique_ptr<Device> device_;
    State state_ = NotTried;
};

class CameraManipulator : public osgGA::TrackballManipulator {
public:
    // Told when a track that plays once has ended, and handed the action texts of the track points
    // the flight has passed (joined by ",").
    struct AnimationCompletedCallback : osg::Referenced {
        virtual void completed(CameraManipulator* manipulator) = 0;
        virtual void performActions(const std::string& text) = 0;
    };

    // Quiet seconds after the last input before a paused track starts again.
    static constexpr double kResumeDelay = 5.0;

    // The 3D mouse is read once per frame when given; not owned, it must outlive the manipulator.
    // Vertical axis fixed, wheel zoom factor -0.1, navigation mode 1.
    explicit CameraManipulator(Mouse3D* mouse = nullptr);

    // 1 flies with the 3D mouse, 2 orbits with it, any other value ignores it.
    void setNavigationMode(int mode) { navigationMode_ = mode; }
    int navigationMode() const { return navigationMode_; }

    void setTrack(const std::shared_ptr<CameraTrack>& track) { track_ = track; }
    const std::shared_ptr<CameraTrack>& track() const { return track_; }
    void setAnimationCompletedCallback(AnimationCompletedCallback* callback) { callback_ = callback; }

    // Plays the track from its first point, starting with the next frame event.
    void playTrack();
    void stopTrack() { playing_ = false; }
    // Holds the camera where the user puts it; `time` is the event time of that input.
    void pauseTrack(double time);
    bool isPlaying() const { return playing_; }
    bool isPaused() const { return paused_; }

    // Home at the matrix's eye and rotation, the centre on the surface along its view axis (or in
    // front of the eye at the scene's distance, 1 without a scene); home computing off.
    void setHomeFromMatrix(const osg::Matrixd& matrix);

    // Moves the centre onto the surface along the view axis, keeping the eye; false, changing
    // nothing, without a scene node or a hit.
    bool recenter();
    void recenterIfPending();
    // The first hit (points and triangles) of the segment from start backwards along the view
    // axis of rotation, long enough to cross the whole scene; world coordinates.
    bool intersectViewAxis(const osg::Vec3d& start, const osg::Quat& rotation, osg::Vec3d& hit) const;

    // Moves the camera to the track's pose at event time `now` (seconds), hands on the passed
    // action texts, or reports the end of a track that plays once.
    void stepTrack(double now);
    // Applies one read of the 3D mouse in the navigation mode; true when it moved at all.
    bool stepMouse3D();

    bool handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& action) override;

protected:
    bool handleMouseWheel(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& action) override;
    bool performMovementLeftMouseButton(const double dt, const double dx, const double dy) override;

private:
    void noteInput(double time);
    void stepFrame(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& action);

    Mouse3D* mouse_;
    bool recenterPending_ = false;
    bool restartPending_ = false;
    bool playing_ = false;
    bool paused_ = false;
    double trackStartTime_ = 0;
    double lastInteractionTime_ = 0;
    double lastActionTime_ = 0;
    int navigationMode_ = 1;
    std::shared_ptr<CameraTrack> track_;
    osg::ref_ptr<AnimationCompletedCallback> callback_;
};

}  // namespace viewer
