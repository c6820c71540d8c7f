#include "viewer/view/camera_manipulator.h"

namespace viewer {

void CameraManipulator::startAnimation(const std::shared_ptr<CameraTrack>& track) {
    track_ = track;
    animating_ = track_ && !track_->points().empty();
    started_ = false;
}

bool CameraManipulator::handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& action) {
    if (event.getEventType() == osgGA::GUIEventAdapter::FRAME && animating_) {
        if (!started_) {
            started_ = true;
            startTime_ = event.getTime();
            previousTime_ = track_->firstTime();
        }
        animate(event.getTime() - startTime_ + track_->firstTime());
        return false;
    }
    return osgGA::TrackballManipulator::handle(event, action);
}

void CameraManipulator::animate(double time) {
    const double span = track_->lastTime() - track_->firstTime();
    if (time - track_->firstTime() >= span && track_->loopMode() == CameraTrack::LoopOff) {
        animating_ = false;
        if (callback_)
            callback_->completed();
        return;
    }
    TrackPoint point;
    if (!track_->pointAt(time, point))
        return;
    osg::Matrixd matrix;
    matrix.makeRotate(point.rotation);
    matrix.postMultTranslate(point.position);
    setByMatrix(matrix);
    const std::string options = track_->optionsBetween(previousTime_, time);
    previousTime_ = time;
    if (!options.empty() && callback_)
        callback_->applyOptions(options);
}

}  // namespace viewer
