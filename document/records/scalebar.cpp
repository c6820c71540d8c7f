#include "document/records/scalebar.h"

#include "document/photos/metadata.h"
#include "document/records/frame_base.h"

sigslot::signal<ScalebarBase*> ScalebarBase::selChanged;
sigslot::signal<ScalebarBase*> ScalebarBase::modified;

ScalebarBase::ScalebarBase(const std::shared_ptr<FrameBase>& frameBase, int32_t key)
    : meta_(std::make_shared<MetaData>()), key_(key), parent_(frameBase) {}

void ScalebarBase::setCameras(const std::shared_ptr<CameraBase>& camera0,
                              const std::shared_ptr<CameraBase>& camera1) {
    camera0_ = camera0;
    camera1_ = camera1;
}

void ScalebarBase::setMarkers(const std::shared_ptr<MarkerBase>& marker0,
                              const std::shared_ptr<MarkerBase>& marker1) {
    marker0_ = marker0;
    marker1_ = marker1;
}

void ScalebarBase::setLabel(const std::string& label) {
    label_ = label;
    emitModified();
}

void ScalebarBase::setSelected(bool selected) {
    if (selected_.exchange(selected) == selected)
        return;
    if (!signalsBlocked_)
        selChanged(this);
}

void ScalebarBase::emitModified() {
    if (!signalsBlocked_)
        modified(this);
}

std::shared_ptr<FrameBase> ScalebarBase::frameBase() const {
    return parent_.lock();
}

std::shared_ptr<Chunk> ScalebarBase::chunk() const {
    const auto owner = frameBase();
    return owner ? owner->chunk() : nullptr;
}

bool ScalebarBase::blockSignals(bool block) {
    return signalsBlocked_.exchange(block);
}

void ScalebarBase::copyFrom(const ScalebarBase& other) {
    label_ = other.label_;
    selected_ = other.selected();
    reference = other.reference;
    meta_ = other.meta_ ? other.meta_->clone() : nullptr;
}

Scalebar::Scalebar(const std::shared_ptr<Frame>& frame, const std::shared_ptr<ScalebarBase>& base)
    : base_(base), parent_(frame) {}

int32_t Scalebar::key() const {
    return base_->key();
}

void Scalebar::setMarkers(const std::shared_ptr<Marker>& marker0, const std::shared_ptr<Marker>& marker1) {
    marker0_ = marker0;
    marker1_ = marker1;
}

void Scalebar::setCameras(const std::shared_ptr<Camera>& camera0, const std::shared_ptr<Camera>& camera1) {
    camera0_ = camera0;
    camera1_ = camera1;
}
