/*
 * Checks scale bars made through FrameBase and Frame: which end accessors answer for a bar between
 * markers and for one between cameras, how a per-frame bar finds its ends, what the setters emit
 * and what copyFrom carries over. Markers and cameras are created first, then the bars over them.
 * The listener hooks into static signals, so it hears whichever bar emits while it lives, and its
 * log is compared as a whole sequence.
 */
#include "document/records/scalebar.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"

namespace {

struct Recorder : sigslot::has_slots {
    Recorder() {
        // Static signals need no bar to connect to; the connections end with this object through
        // has_slots.
        ScalebarBase::modified.connect(this, &Recorder::onModified);
        ScalebarBase::selChanged.connect(this, &Recorder::onSelected);
    }
    void onModified(ScalebarBase*) { log.push_back("modified"); }
    void onSelected(ScalebarBase*) { log.push_back("selected"); }
    std::vector<std::string> log;
};

TEST(Scalebar, EndsOfOneKind) {
    auto frameBase = FrameBase::create(nullptr);
    const auto m0 = frameBase->addMarkerWithKey(0), m1 = frameBase->addMarkerWithKey(1);
    const auto c0 = frameBase->addCameraWithKey(0), c1 = frameBase->addCameraWithKey(1);
    const auto markerBar = frameBase->addMarkerScalebarWithKey(0, m0, m1);
    const auto cameraBar = frameBase->addCameraScalebarWithKey(1, c0, c1);
    EXPECT_EQ(markerBar->marker0(), m0);
    EXPECT_EQ(markerBar->marker1(), m1);
    EXPECT_EQ(markerBar->camera0(), nullptr);
    EXPECT_EQ(markerBar->camera1(), nullptr);
    EXPECT_EQ(cameraBar->camera0(), c0);
    EXPECT_EQ(cameraBar->camera1(), c1);
    EXPECT_EQ(cameraBar->marker0(), nullptr);
    EXPECT_EQ(cameraBar->frameBase(), frameBase);

    // A new scale bar: an enabled reference without a distance.
    EXPECT_TRUE(markerBar->reference.enabled);
    // The flag, not the value 0.0, tells that no distance was given.
    EXPECT_FALSE(markerBar->reference.distanceSet);
    EXPECT_EQ(markerBar->reference.distance, 0.0);

    // Per frame, the ends are the frame's own objects of the same keys.
    const auto frame = Frame::create(frameBase, 0);
    const auto pm0 = frame->createMarker(m0), pm1 = frame->createMarker(m1);
    const auto pc0 = frame->createCamera(c0), pc1 = frame->createCamera(c1);
    const auto perFrameMarkers = frame->createMarkerScalebar(markerBar, m0, m1);
    const auto perFrameCameras = frame->createCameraScalebar(cameraBar, c0, c1);
    EXPECT_EQ(perFrameMarkers->key(), 0);
    EXPECT_EQ(perFrameMarkers->base(), markerBar);
    EXPECT_EQ(perFrameMarkers->frame(), frame);
    EXPECT_EQ(perFrameMarkers->marker0(), pm0);
    EXPECT_EQ(perFrameMarkers->marker1(), pm1);
    EXPECT_EQ(perFrameMarkers->camera0(), nullptr);
    EXPECT_EQ(perFrameCameras->camera0(), pc0);
    EXPECT_EQ(perFrameCameras->camera1(), pc1);
    // Both kinds of bar are looked up by key through the same call, hence the distinct keys 0 and
    // 1.
    EXPECT_EQ(frame->scalebar(1), perFrameCameras);
}

TEST(Scalebar, SignalsAndCopy) {
    auto frameBase = FrameBase::create(nullptr);
    const auto m0 = frameBase->addMarkerWithKey(0), m1 = frameBase->addMarkerWithKey(1);
    const auto bar = frameBase->addMarkerScalebarWithKey(2, m0, m1);
    Recorder recorder;
    bar->setLabel("point 1_point 2");
    bar->setLabel("point 1_point 2");  // equal label still emits
    bar->setSelected(false);           // unchanged: nothing
    bar->setSelected(true);
    // Writing reference fields emits nothing by itself; the last "modified" in the log comes from
    // emitModified().
    bar->reference.distance = 1.25;
    bar->reference.distanceSet = true;
    bar->emitModified();
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"modified", "modified", "selected", "modified"}));

    recorder.log.clear();
    EXPECT_FALSE(bar->blockSignals(true));
    bar->setLabel("renamed");
    // A real change from true to false, so the silence is due to the block and not to an equal
    // value.
    bar->setSelected(false);
    EXPECT_TRUE(recorder.log.empty());
    EXPECT_EQ(bar->label(), "renamed");
    bar->setSelected(true);
    bar->meta()->setValue("note", "tape");

    // The copy takes label, selection, reference and metadata, and keeps its own ends.
    auto other = FrameBase::create(nullptr);
    // The target's ends are of the other kind, so an end copied by mistake would show up as a
    // non-null marker0().
    const auto c0 = other->addCameraWithKey(0), c1 = other->addCameraWithKey(1);
    const auto copy = other->addCameraScalebarWithKey(5, c0, c1);
    copy->copyFrom(*bar);
    EXPECT_EQ(copy->key(), 5);
    EXPECT_EQ(copy->label(), "renamed");
    EXPECT_TRUE(copy->selected());
    EXPECT_EQ(copy->reference.distance, 1.25);
    EXPECT_TRUE(copy->reference.distanceSet);
    EXPECT_EQ(copy->camera0(), c0);
    EXPECT_EQ(copy->marker0(), nullptr);
    // Metadata is copied by content: the objects differ while the stored value matches.
    EXPECT_NE(copy->meta(), bar->meta());
    EXPECT_EQ(copy->meta()->value("note", ""), "tape");
    EXPECT_TRUE(recorder.log.empty());
}

}  // namespace
