// Camera and marker reference data in world coordinates.
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"

namespace {

// diag(1, −1, −1): from the reference axes (x right, y forward, z up for zero angles) to the
// camera axes (y down, z along the view).
matrix3d flipYZ() {
    matrix3d F;
    F(0, 0) = 1.0;
    F(1, 1) = F(2, 2) = -1.0;
    return F;
}

matrix3d referenceRotation(const CameraReference& reference) {
    if (reference.rotationSet)
        return matrixFromYawPitchRoll(reference.rotation.x, reference.rotation.y, reference.rotation.z);
    matrix3d R;
    identityMatrix3x3(R);
    return R;
}

}  // namespace

vector3d FrameBase::toWorld(const CoordinateSystem& crs, const vector3d& point) const {
    return crs.isLocal() ? point : crs.unproject(point);
}

matrix3d FrameBase::localAxes(const CoordinateSystem& crs, const vector3d& worldPoint) const {
    if (crs.isLocal()) {
        matrix3d R;
        identityMatrix3x3(R);
        return R;
    }
    return transposeMatrix3x3(rotationWithoutScale(crs.localFrame(worldPoint)));
}

matrix4d FrameBase::cameraOffsetTransform() const {
    const CameraOffset& offset = cameraOffset_;
    const vector3d l = offset.locationSet ? offset.location : vector3d();
    const vector3d a = offset.rotationSet ? offset.rotation : vector3d();
    matrix4d T = matrix3x3ToMatrix4x4(multiplyMatrix3x3(matrixFromYawPitchRoll(a.x, a.y, a.z), flipYZ()));
    T(0, 3) = l.x;
    T(1, 3) = l.y;
    T(2, 3) = l.z;
    return T;
}

vector3d FrameBase::cameraReferencePosition(const std::shared_ptr<CameraBase>& camera) const {
    const CameraReference& reference = camera->reference;
    if (!reference.locationSet)
        return {};
    const CoordinateSystem crs = this->crs();
    const vector3d P = toWorld(crs, reference.location);
    if (!cameraOffset_.locationSet && !cameraOffset_.rotationSet)
        return P;
    const matrix3d R = multiplyMatrix3x3(localAxes(crs, P), referenceRotation(reference));
    const matrix4d O = cameraOffsetTransform();
    const vector3d o(O(0, 3) / O(3, 3), O(1, 3) / O(3, 3), O(2, 3) / O(3, 3));
    vector3d turned;
    transformVector3(R, o, false, turned);
    return P + turned;
}

matrix4d FrameBase::cameraReferenceTransform(const std::shared_ptr<CameraBase>& camera) const {
    const CameraReference& reference = camera->reference;
    const CoordinateSystem crs = this->crs();
    // An unset location is the origin of the system, converted like any location.
    const vector3d P = toWorld(crs, reference.locationSet ? reference.location : vector3d());
    const matrix3d R = multiplyMatrix3x3(localAxes(crs, P), referenceRotation(reference));
    matrix4d placement = matrix3x3ToMatrix4x4(R);
    placement(0, 3) = P.x;
    placement(1, 3) = P.y;
    placement(2, 3) = P.z;
    return multiplyMatrix4x4(placement, cameraOffsetTransform());
}

vector3d FrameBase::markerReferencePosition(const std::shared_ptr<MarkerBase>& marker) const {
    const MarkerReference& reference = marker->reference;
    if (!reference.locationSet)
        return {};
    return toWorld(crs(), reference.location);
}
