/*
 * Turns input events, a 3D mouse and a recorded track into camera poses on top of OSG's trackball.
 * Every event enters through handle, which updates the pause and track state first and then lets
 * the trackball act on it. Input pauses a track, and a frame more than five quiet seconds later
 * ends the pause, so that the flight starts over from its first point. Moves by the track or the
 * 3D mouse only set recenterPending_; the scene intersection follows at the next input event or at
 * a frame without 3D-mouse motion.
 */
#include "viewer/view/camera_manipulator.h"

#include <osgUtil/IntersectionVisitor>

#include "viewer/datasets/tile_intersector.h"

namespace viewer {

Mouse3D::Mouse3D(std::unique_ptr<Device> device) : device_(std::move(device)) {}

Mouse3D::~Mouse3D() = default;

bool Mouse3D::open() {
    bool connected = false;
    // A driver that fails in any way while connecting is no 3D mouse; the view runs without it.
    try {
        connected = device_ && device_->connect();
    } catch (...) {
        connected = false;
    }
    state_ = connected ? Connected : Failed;
    return connected;
}

// Takes the getter as a member pointer so that both kinds of read share one failure path. A failed
// read leaves state_ at Connected, so the next call tries the device again.
bool Mouse3D::read(bool (Device::*get)(double&, double&, double&), double& x, double& y, double& z) {
    x = y = z = 0;
    if (state_ != Connected)
        return false;
    bool ok = false;
    try {
        ok = (device_.get()->*get)(x, y, z);
    } catch (...) {
        ok = false;
    }
    if (!ok)
        x = y = z = 0;
    return ok;
}

bool Mouse3D::translation(double& x, double& y, double& z) {
    return read(&Device::translation, x, y, z);
}

bool Mouse3D::rotation(double& x, double& y, double& z) {
    return read(&Device::rotation, x, y, z);
}

CameraManipulator::CameraManipulator(Mouse3D* mouse)
    : osgGA::TrackballManipulator(UPDATE_MODEL_SIZE | PROCESS_MOUSE_WHEEL), mouse_(mouse) {
    setVerticalAxisFixed(true);
    setWheelZoomFactor(-0.1);
}

// Only raises flags, because the event time isn't known here; stepFrame sets the clock on the next
// frame. Clearing paused_ matters because a click sets it even with no track playing.
void CameraManipulator::playTrack() {
    restartPending_ = true;
    playing_ = true;
    paused_ = false;
}

void CameraManipulator::pauseTrack(double time) {
    lastInteractionTime_ = time;
    paused_ = true;
}

// Runs before the trackball sees the event, so a drag that interrupts a flight orbits about the
// surface in view and not about a stale centre.
void CameraManipulator::noteInput(double time) {
    pauseTrack(time);
    recenterIfPending();
}

bool CameraManipulator::handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& action) {
    switch (event.getEventType()) {
        case osgGA::GUIEventAdapter::RELEASE:
            recenterPending_ = true;
            noteInput(event.getTime());
            break;
        case osgGA::GUIEventAdapter::PUSH:
        case osgGA::GUIEventAdapter::DRAG:
        case osgGA::GUIEventAdapter::SCROLL:
            noteInput(event.getTime());
            break;
        case osgGA::GUIEventAdapter::FRAME:
            stepFrame(event, action);
            break;
        default:
            break;
    }
    return osgGA::TrackballManipulator::handle(event, action);
}

void CameraManipulator::stepFrame(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& action) {
    const double now = event.getTime();
    if (stepMouse3D()) {
        paused_ = true;
        recenterPending_ = true;
        lastInteractionTime_ = now;
        action.requestRedraw();
    } else {
        recenterIfPending();
    }
    if (!playing_)
        return;
    if (paused_) {
        // The delay must be exceeded: with the last input at 3.0 s, a frame at 8.0 s still waits
        // and one at 8.01 s ends the pause.
        if (now - lastInteractionTime_ > kResumeDelay) {
            if (track_ && track_->loopMode() == CameraTrack::LoopOff && callback_)
                callback_->completed(this);
            paused_ = false;
            restartPending_ = true;
        }
        return;
    }
    if (restartPending_ && track_) {
        // Makes the track time equal firstTime() on this frame: at event time 100 with a first
        // point at 3, the start is 97 and t is 3.
        trackStartTime_ = now - track_->firstTime();
        lastActionTime_ = 0;
    }
    restartPending_ = false;
    stepTrack(now);
}

void CameraManipulator::stepTrack(double now) {
    if (!track_)
        return;
    const double t = now - trackStartTime_;
    // The camera keeps the previous frame's pose here. playing_ stays set, so completed is called
    // again on each further unpaused frame until stopTrack is called.
    if (track_->loopMode() == CameraTrack::LoopOff && t >= track_->lastTime()) {
        if (callback_)
            callback_->completed(this);
        return;
    }
    TrackPoint point;
    if (!track_->pointAt(t, point))
        return;
    const std::string actions = track_->optionsBetween(lastActionTime_, t);
    lastActionTime_ = t;
    if (!actions.empty() && callback_)
        callback_->performActions(actions);
    setByMatrix(osg::Matrixd::rotate(point.rotation) * osg::Matrixd::translate(point.position));
    recenterPending_ = true;
}

bool CameraManipulator::intersectViewAxis(const osg::Vec3d& start, const osg::Quat& rotation,
                                          osg::Vec3d& hit) const {
    if (!_node)
        return false;
    const osg::Matrixd r(rotation);
    // Row 2 is the camera's z axis in world space, which points backwards, hence the minus below.
    const osg::Vec3d axis(r(2, 0), r(2, 1), r(2, 2));
    const osg::BoundingSphere bound = _node->getBound();
    // Reaches the far side of the scene from wherever start lies: 50 from the centre of a bound of
    // radius 141, the segment is 191 long.
    const double length = (start - osg::Vec3d(bound.center())).length() + bound.radius();
    osg::ref_ptr<TileIntersector> intersector = new TileIntersector(start, start - axis * length);
    osgUtil::IntersectionVisitor visitor(intersector.get());
    _node->accept(visitor);
    if (!intersector->containsIntersections())
        return false;
    hit = intersector->getFirstIntersection().getWorldIntersectPoint();
    return true;
}

bool CameraManipulator::recenter() {
    if (!_node)
        return false;
    // The eye isn't stored but follows from centre, rotation and distance, so centre and distance
    // must change together to hold it still. With the eye 50 above the ground, a distance of 5
    // becomes 50.
    const osg::Vec3d eye = _center + _rotation * osg::Vec3d(0, 0, _distance);
    osg::Vec3d hit;
    if (!intersectViewAxis(eye, _rotation, hit))
        return false;
    _center = hit;
    _distance = (eye - hit).length();
    return true;
}

void CameraManipulator::recenterIfPending() {
    if (recenterPending_)
        recenter();
    // Dropped after a miss too, so a view into the empty sky doesn't cost an intersection on every
    // frame.
    recenterPending_ = false;
}

void CameraManipulator::setHomeFromMatrix(const osg::Matrixd& matrix) {
    const osg::Quat rotation = matrix.getRotate();
    const osg::Vec3d eye = matrix.getTrans();
    const osg::Vec3d up = rotation * osg::Vec3d(0, 1, 0);
    osg::Vec3d centre;
    if (!intersectViewAxis(eye, rotation, centre)) {
        float ahead = 1;
        if (_node)
            ahead = (osg::Vec3f(eye) - _node->getBound().center()).length();
        centre = osg::Vec3d(0, 0, -ahead) * matrix;
    }
    // Otherwise OSG would compute its own home from the scene's bound and replace this one.
    setAutoComputeHomePosition(false);
    setHomePosition(eye, centre, up);
}

bool CameraManipulator::handleMouseWheel(const osgGA::GUIEventAdapter& event,
                                         osgGA::GUIActionAdapter& action) {
    const double f = getWheelZoomFactor();
    switch (event.getScrollingMotion()) {
        case osgGA::GUIEventAdapter::SCROLL_UP:
            _distance *= 1 + f;
            break;
        case osgGA::GUIEventAdapter::SCROLL_DOWN:
            _distance *= 1 - f;
            break;
        default:
            return false;
    }
    action.requestRedraw();
    action.requestContinuousUpdate(isAnimating() || _thrown);
    return true;
}

bool CameraManipulator::performMovementLeftMouseButton(const double dt, const double dx, const double dy) {
    // The earlier of the two events that the motion spans decides the mode, and Ctrl wins when
    // Shift is held too.
    const unsigned mask = _ga_t1.valid() ? unsigned(_ga_t1->getModKeyMask()) : 0u;
    if (mask & osgGA::GUIEventAdapter::MODKEY_CTRL)
        return performMovementMiddleMouseButton(dt, dx, dy);
    if (mask & osgGA::GUIEventAdapter::MODKEY_SHIFT)
        return performMovementRightMouseButton(dt, 0, dy);
    return osgGA::TrackballManipulator::performMovementLeftMouseButton(dt, dx, dy);
}

bool CameraManipulator::stepMouse3D() {
    double tx, ty, tz, rx, ry, rz;
    if (!mouse_ || !mouse_->translation(tx, ty, tz) || !mouse_->rotation(rx, ry, rz))
        return false;
    if (tx == 0 && ty == 0 && tz == 0 && rx == 0 && ry == 0 && rz == 0)
        return false;
    const osg::Matrixd r(_rotation);
    osg::Vec3d x(r(0, 0), r(0, 1), r(0, 2)), y(r(1, 0), r(1, 1), r(1, 2)), z(r(2, 0), r(2, 1), r(2, 2));
    x.normalize();
    y.normalize();
    z.normalize();
    rx *= 1e-4;
    ry *= 1e-4;
    rz *= 1e-4;
    if (navigationMode_ == 1) {
        // Fly: the eye moves and turns in place.
        const double s = 0.1 * (_node ? _node->getBound().radius() : 1.0) * 1e-4;
        tx *= s;
        ty *= s;
        tz *= s;
        if (tx != 0 || ty != 0 || tz != 0)
            _center += x * tx + y * ty + z * tz;
        if (rx != 0 || ry != 0 || rz != 0) {
            // The rotation turns about the centre, which would swing the eye around. Keeping the
            // eye and moving the centre to match turns the camera in place.
            const osg::Vec3d eye = _center + getMatrix().getRotate() * osg::Vec3d(0, 0, _distance);
            rotateWithFixedVertical(float(-ry), float(rx));
            _center = eye - getMatrix().getRotate() * osg::Vec3d(0, 0, _distance);
        }
    } else if (navigationMode_ == 2) {
        // Orbit: push zooms, sideways pans at the orbit's scale, tilt orbits about the centre.
        if (tz != 0)
            zoomModel(float(tz * 1e-4), true);
        const double k = _distance * 1e-4;
        tx *= k;
        ty *= k;
        if (tx != 0 || ty != 0)
            _center += x * tx + y * ty;
        if (rx != 0 || ry != 0)
            rotateWithFixedVertical(float(-ry), float(rx));
    }
    // True in any navigation mode, so a deflected mouse pauses the track even where the mode
    // leaves the camera alone.
    return true;
}

}  // namespace viewer
