// One stop of the playlist: the datasets shown together in a frame of their own, the texts of the
// overlay, a thumbnail, a default camera and a camera track; and what the view asks of it: its
// scene graph, bounds, home view and an orbit around it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <osg/Group>
#include <osg/Matrixd>
#include <osg/ref_ptr>

#include "foundation/image.h"
#include "numerics/matrix.h"
#include "viewer/scene/camera_track.h"

class Dataset;

namespace viewer {

class Scene;

// Held only through shared pointers, on the GUI thread. Changes are announced through the scene
// the site was made for; a site made without one (or detached) announces nothing.
class Site : public std::enable_shared_from_this<Site> {
public:
    explicit Site(Scene* scene = nullptr) : scene_(scene) {}
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    Scene* scene() const { return scene_; }
    void setScene(Scene* scene) { scene_ = scene; }

    const std::vector<std::shared_ptr<Dataset>>& datasets() const { return datasets_; }
    // Appends (a null dataset is ignored). The first dataset of an empty site fixes the site
    // matrix (updateSiteMatrix). Announces change 1.
    void addDataset(const std::shared_ptr<Dataset>& dataset);
    // Removes the first entry of that address and announces change 1; nothing when absent. The
    // site matrix stays.
    void removeDataset(const Dataset* dataset);
    // Appends without a signal and without touching the site matrix: the playlist reader's way.
    void appendDataset(const std::shared_ptr<Dataset>& dataset) { datasets_.push_back(dataset); }
    // The first dataset whose stored path equals path byte for byte; null when none.
    std::shared_ptr<Dataset> findDataset(const std::string& path) const;

    // Each announces change 2, also when the text is the same.
    void setTitle(const std::string& title);
    void setDescription(const std::string& description);
    void setAuthor(const std::string& author);
    const std::string& title() const { return title_; }
    const std::string& description() const { return description_; }
    const std::string& author() const { return author_; }

    // The stored PNG bytes decoded as 8-bit RGBA; null when there are none or they don't decode.
    std::unique_ptr<image<unsigned char>> thumbnail() const;
    // Null clears the bytes silently; otherwise the image is encoded as PNG and, when that
    // succeeds, replaces the bytes and announces change 4 (on failure nothing changes).
    void setThumbnail(const image<unsigned char>* picture);
    bool hasThumbnail() const { return !thumbnailBytes_.empty(); }
    const std::string& thumbnailBytes() const { return thumbnailBytes_; }
    // Stores bytes unchecked and without a signal (the playlist reader).
    void setThumbnailBytes(const std::string& bytes) { thumbnailBytes_ = bytes; }

    // Stores the pose and marks the default camera set; no signal.
    void setDefaultCamera(const CameraPose& pose);
    // From an OpenSceneGraph camera matrix (row vectors, translation in the last row): its
    // translation and rotation, scale 1.
    void setDefaultCameraFromMatrix(const osg::Matrixd& matrix);
    bool hasDefaultCamera() const { return hasDefaultCamera_; }
    const CameraPose& defaultCamera() const { return defaultCamera_; }

    // Row by row for column vectors: world coordinates into the site's display frame.
    const matrix4d& siteMatrix() const { return siteMatrix_; }
    // The identity, or for a first dataset whose system is not local the east-north-up frame at
    // the world position of its root box's centre (the identity for a system of kind 0).
    void updateSiteMatrix();

    // The union of the datasets' root boxes mapped into the display frame (eight corners each,
    // mapped boxes that come out empty skipped); the empty box without datasets.
    box3d bounds() const;
    // From 1.75 diagonals south of the bounds' centre looking north (+y) with z up; the identity
    // pose at the origin when the bounds are empty.
    CameraPose defaultView() const;
    // The default camera when set, else defaultView.
    CameraPose homeView() const;
    // The home view's rotation then its translation, in OpenSceneGraph's convention.
    osg::Matrixd homeMatrix() const;
    // A new group of one transform (site matrix times dataset transform) per dataset with a root
    // node; the root nodes are the datasets' own, shared between successive groups.
    osg::ref_ptr<osg::Group> buildSceneGraph() const;
    // 360 points 0.01 s apart on a circle of 1.75 diagonals around the bounds' centre, from the
    // south turning counter-clockwise, facing the centre. Empty bounds have no circle: every point
    // is then the default view.
    std::shared_ptr<CameraTrack> orbitTrack() const;

    const std::shared_ptr<CameraTrack>& cameraTrack() const { return cameraTrack_; }
    void setCameraTrack(const std::shared_ptr<CameraTrack>& track) { cameraTrack_ = track; }

private:
    void announce(int flags);

    Scene* scene_;
    CameraPose defaultCamera_;
    bool hasDefaultCamera_ = false;
    std::string thumbnailBytes_;
    std::string title_;
    std::string description_;
    std::string author_;
    std::vector<std::shared_ptr<Dataset>> datasets_;
    std::shared_ptr<CameraTrack> cameraTrack_;
    matrix4d siteMatrix_ = identity();

    static matrix4d identity();
};

}  // namespace viewer
