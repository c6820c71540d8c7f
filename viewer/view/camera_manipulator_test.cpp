/*
 * Drives the manipulator with hand-made events and checks the camera, the callback's calls and the
 * 3D mouse's failure handling. Time is whatever the events carry, so a flight of thirty seconds
 * runs without waiting, and a test must send its events in time order. A Fixture ties a
 * manipulator to a recording callback, and the tests read the outcome from its matrix, centre and
 * distance. It has no scene until a test sets a node; without one, re-centring finds nothing and
 * leaves the camera as it was.
 */
#include "viewer/view/camera_manipulator.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgGA/EventQueue>

namespace {

using viewer::CameraManipulator;
using viewer::CameraTrack;
using viewer::Mouse3D;
using Event = osgGA::GUIEventAdapter;

struct Actions : osgGA::GUIActionAdapter {
    void requestRedraw() override {}
    void requestContinuousUpdate(bool) override {}
    void requestWarpPointer(float, float) override {}
};

// Stopping the track inside completed is what keeps the expected count at one: stepTrack would
// otherwise report the end again on each further frame.
struct Recorder : CameraManipulator::AnimationCompletedCallback {
    int completions = 0;
    std::vector<std::string> texts;
    void completed(CameraManipulator* manipulator) override {
        ++completions;
        manipulator->stopTrack();
    }
    void performActions(const std::string& text) override { texts.push_back(text); }
};

// A device that reports a fixed deflection, or fails.
struct FakeDevice : Mouse3D::Device {
    // Raw deflections, before the manipulator scales them. A test sets them before it moves the
    // device into a Mouse3D, since it keeps no pointer afterwards.
    double t[3] = {0, 0, 0}, r[3] = {0, 0, 0};
    bool connects = true, throws = false;
    bool connect() override {
        if (throws)
            throw std::runtime_error("driver gone");
        return connects;
    }
    bool translation(double& x, double& y, double& z) override {
        x = t[0], y = t[1], z = t[2];
        return true;
    }
    bool rotation(double& x, double& y, double& z) override {
        x = r[0], y = r[1], z = r[2];
        return true;
    }
};

osg::ref_ptr<Event> event(Event::EventType type, double time, float x = 0, float y = 0, unsigned buttons = 0,
                          unsigned modifiers = 0) {
    osg::ref_ptr<Event> e = new Event;
    e->setEventType(type);
    e->setTime(time);
    // With a range of -1 to 1 the normalised position equals x and y, so a drag from 0 to 0.2 is a
    // motion of 0.2.
    e->setInputRange(-1, -1, 1, 1);
    e->setX(x);
    e->setY(y);
    e->setButtonMask(int(buttons));
    e->setModKeyMask(int(modifiers));
    if (type == Event::PUSH || type == Event::RELEASE)
        e->setButton(int(buttons ? buttons : unsigned(Event::LEFT_MOUSE_BUTTON)));
    return e;
}

// A track from the origin along +x, facing down -z, from 0 to 10 s; a text at 5 s.
std::shared_ptr<CameraTrack> track(int loopMode) {
    // One unit per second makes the eye's x equal to the track time, which is what the tests read
    // off.
    auto t = std::make_shared<CameraTrack>();
    t->insert(0, {osg::Vec3d(0, 0, 10), osg::Quat(), ""});
    t->insert(5, {osg::Vec3d(5, 0, 10), osg::Quat(), "lighting=on"});
    t->insert(10, {osg::Vec3d(10, 0, 10), osg::Quat(), ""});
    t->setLoopMode(loopMode);
    return t;
}

// A flat square at z = 0, 200 across.
osg::ref_ptr<osg::Node> ground() {
    osg::ref_ptr<osg::Geometry> quad =
        osg::createTexturedQuadGeometry(osg::Vec3(-100, -100, 0), osg::Vec3(200, 0, 0), osg::Vec3(0, 200, 0));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(quad.get());
    return geode;
}

struct Fixture {
    Actions actions;
    osg::ref_ptr<Recorder> recorder = new Recorder;
    osg::ref_ptr<CameraManipulator> manipulator;
    // The mouse is only borrowed, so a test declares it before the Fixture and it is destroyed
    // after it.
    explicit Fixture(Mouse3D* mouse = nullptr) : manipulator(new CameraManipulator(mouse)) {
        manipulator->setAnimationCompletedCallback(recorder.get());
    }
    void send(const osg::ref_ptr<Event>& e) { manipulator->handle(*e, actions); }
    void frame(double time) { send(event(Event::FRAME, time)); }
    osg::Vec3d eye() const { return manipulator->getMatrix().getTrans(); }
};

}  // namespace

// Runs about 30 s of event time, three times the track's length, so a track that plays once has
// many frames in which it could wrongly report its end again.
TEST(CameraManipulator, OnceTrackCompletesAtItsEndLoopingNever) {
    for (int loop : {CameraTrack::LoopOff, CameraTrack::LoopOn}) {
        SCOPED_TRACE(loop);
        Fixture f;
        f.manipulator->setTrack(track(loop));
        f.manipulator->playTrack();
        // Played from the first frame's time; steps that never land on the text's time.
        f.frame(100);
        // Frames at track times 4.9 and 5.6 straddle the text at 5, and the last one, at 9.8,
        // stays short of the end at 10.
        for (int k = 1; k <= 14; ++k)
            f.frame(100 + 0.7 * k);
        EXPECT_EQ(f.recorder->completions, 0);
        EXPECT_NEAR(f.eye().x(), 9.8, 1e-9);
        ASSERT_EQ(f.recorder->texts.size(), 1u);
        EXPECT_EQ(f.recorder->texts[0], "lighting=on");
        // The first frame at or after the end.
        f.frame(110);
        EXPECT_EQ(f.recorder->completions, loop == CameraTrack::LoopOff ? 1 : 0);
        // Track times 10.55 to 29.45 take the looping track past its text at 15 and 25, which with
        // the first pass makes three.
        for (int k = 15; k <= 42; ++k)
            f.frame(100.05 + 0.7 * k);
        EXPECT_EQ(f.recorder->completions, loop == CameraTrack::LoopOff ? 1 : 0);
        EXPECT_EQ(f.manipulator->isPlaying(), loop != CameraTrack::LoopOff);
        // The looping track wrapped and passed its text again each round.
        EXPECT_EQ(f.recorder->texts.size(), loop == CameraTrack::LoopOff ? 1u : 3u);
    }
}

// The five seconds count from the release at 3.0, the last input. Had they counted from the push
// at 2.1, the frame at 7.5 would already have ended the pause.
TEST(CameraManipulator, DragFreezesTheTrackUntilFiveQuietSeconds) {
    for (int loop : {CameraTrack::LoopOff, CameraTrack::LoopOn}) {
        SCOPED_TRACE(loop);
        Fixture f;
        f.manipulator->setTrack(track(loop));
        f.manipulator->playTrack();
        f.frame(0);
        f.frame(2);
        f.send(event(Event::PUSH, 2.1, 0, 0, Event::LEFT_MOUSE_BUTTON));
        f.send(event(Event::DRAG, 2.2, 0.2f, 0, Event::LEFT_MOUSE_BUTTON));
        f.send(event(Event::RELEASE, 3.0, 0.2f, 0, 0));
        const osg::Matrixd held = f.manipulator->getMatrix();
        EXPECT_TRUE(f.manipulator->isPaused());
        for (double t = 3.5; t <= 8.0; t += 0.5)
            f.frame(t);
        // The last frame, at 8.0, is exactly five seconds after the release and still holds, since
        // the delay must be exceeded.
        EXPECT_EQ(f.manipulator->getMatrix(), held);
        EXPECT_EQ(f.recorder->completions, 0);
        f.frame(8.01);
        EXPECT_EQ(f.recorder->completions, loop == CameraTrack::LoopOff ? 1 : 0);
        if (loop == CameraTrack::LoopOn) {
            // Back at the first point, the track's clock started again.
            f.frame(8.02);
            EXPECT_NEAR(f.eye().x(), 0, 1e-9);
            f.frame(9.02);
            EXPECT_NEAR(f.eye().x(), 1, 1e-9);
        }
    }
}

TEST(CameraManipulator, WheelAndModifiedLeftDrags) {
    Fixture f;
    f.manipulator->setTransformation(osg::Vec3d(0, -10, 0), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
    const double distance = f.manipulator->getDistance();
    for (int i = 0; i < 3; ++i) {
        osg::ref_ptr<Event> wheel = event(Event::SCROLL, 1);
        wheel->setScrollingMotion(Event::SCROLL_UP);
        f.send(wheel);
    }
    // Three steps at 0.9 give 0.729; the step down that follows multiplies by 1.1 and not by
    // 1/0.9.
    EXPECT_NEAR(f.manipulator->getDistance(), 0.729 * distance, 1e-12);
    osg::ref_ptr<Event> wheel = event(Event::SCROLL, 1);
    wheel->setScrollingMotion(Event::SCROLL_DOWN);
    f.send(wheel);
    EXPECT_NEAR(f.manipulator->getDistance(), 0.729 * 1.1 * distance, 1e-12);

    // Says which of centre, distance and rotation a drag may change. Checking all three shows that
    // a modifier replaces the orbit and doesn't add to it.
    struct Case {
        unsigned modifiers;
        float dx, dy;
        bool centreMoves, distanceChanges, rotates;
    };
    const Case cases[] = {
        {Event::MODKEY_LEFT_CTRL, 0.2f, 0.1f, true, false, false},
        {Event::MODKEY_RIGHT_CTRL, 0.2f, 0, true, false, false},
        {Event::MODKEY_LEFT_SHIFT, 0, 0.2f, false, true, false},
        // Shift zooms by the vertical motion only.
        {Event::MODKEY_RIGHT_SHIFT, 0.3f, 0, false, false, false},
        {0, 0.2f, 0.1f, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modifiers);
        Fixture g;
        g.manipulator->setTransformation(osg::Vec3d(0, -10, 0), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
        const osg::Vec3d centre = g.manipulator->getCenter();
        const osg::Quat rotation = g.manipulator->getRotation();
        const double d = g.manipulator->getDistance();
        // The modifier goes on the push as well, because the manipulator reads it from the earlier
        // event of the pair.
        g.send(event(Event::PUSH, 1, 0, 0, Event::LEFT_MOUSE_BUTTON, c.modifiers));
        g.send(event(Event::DRAG, 1.1, c.dx, c.dy, Event::LEFT_MOUSE_BUTTON, c.modifiers));
        EXPECT_EQ((g.manipulator->getCenter() - centre).length() > 1e-6, c.centreMoves);
        EXPECT_EQ(std::abs(g.manipulator->getDistance() - d) > 1e-6, c.distanceChanges);
        EXPECT_EQ((g.manipulator->getRotation() - rotation).length() > 1e-9, c.rotates);
    }
}

TEST(CameraManipulator, Mouse3DPushedStraightIn) {
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        auto device = std::make_unique<FakeDevice>();
        // Negative z is straight ahead, and the view set below has an identity rotation, so the
        // mouse's axes are the world's.
        device->t[2] = -1000;
        Mouse3D mouse(std::move(device));
        ASSERT_TRUE(mouse.open());
        Fixture f(&mouse);
        f.manipulator->setNavigationMode(mode);
        f.manipulator->setTransformation(osg::Vec3d(0, 0, 10), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0));
        const osg::Vec3d centre = f.manipulator->getCenter(), eye = f.eye();
        const double distance = f.manipulator->getDistance();
        // True in mode 3 too, where nothing moves: the return value reports a deflected mouse, not
        // a moved camera.
        EXPECT_TRUE(f.manipulator->stepMouse3D());
        const osg::Vec3d moved = f.manipulator->getCenter() - centre;
        // A push of -1000 is a zoom step of -0.1, which takes a tenth off the distance of 10.
        if (mode == 2) {
            // Zoom only: closer, the centre where it was.
            EXPECT_LT(f.manipulator->getDistance(), distance);
            EXPECT_NEAR(moved.length(), 0, 1e-12);
        } else if (mode == 1) {
            // Centre and eye move together along the view axis, 0.1 × radius 1 × 1e-4 per unit.
            EXPECT_DOUBLE_EQ(f.manipulator->getDistance(), distance);
            EXPECT_NEAR(moved.z(), -0.01, 1e-12);
            EXPECT_NEAR(moved.x(), 0, 1e-12);
            EXPECT_NEAR(moved.y(), 0, 1e-12);
            EXPECT_NEAR(((f.eye() - eye) - moved).length(), 0, 1e-12);
        } else {
            EXPECT_NEAR(moved.length(), 0, 1e-12);
            EXPECT_DOUBLE_EQ(f.manipulator->getDistance(), distance);
        }
    }
}

TEST(CameraManipulator, Mouse3DInputPausesAndAbsentDevicesChangeNothing) {
    // A device that is missing, refuses or throws while connecting is no device.
    for (int failure : {0, 1, 2}) {
        // Case 0 leaves the pointer null, case 1 refuses to connect and case 2 throws.
        std::unique_ptr<FakeDevice> device;
        if (failure > 0) {
            device = std::make_unique<FakeDevice>();
            device->connects = false;
            device->throws = failure == 2;
        }
        Mouse3D mouse(std::move(device));
        EXPECT_FALSE(mouse.open());
        EXPECT_EQ(mouse.state(), Mouse3D::Failed);
        // Started at 1 so that the zeros checked below must have been written by the failed read.
        double x = 1, y = 1, z = 1;
        EXPECT_FALSE(mouse.translation(x, y, z));
        EXPECT_EQ(x + y + z, 0);
    }
    // Without a device the track plays as without a 3D mouse; with a deflected one it pauses.
    for (bool deflected : {false, true}) {
        auto device = std::make_unique<FakeDevice>();
        // 500 about one axis is 0.05 radians per frame. The first frame already sees it, so that
        // round is paused before the track has taken a step.
        device->r[0] = deflected ? 500 : 0;
        Mouse3D mouse(std::move(device));
        ASSERT_TRUE(mouse.open());
        Fixture f(&mouse);
        f.manipulator->setNavigationMode(2);
        f.manipulator->setTrack(track(CameraTrack::LoopOn));
        f.manipulator->playTrack();
        f.frame(0);
        f.frame(1);
        EXPECT_EQ(f.manipulator->isPaused(), deflected);
        if (!deflected) {
            EXPECT_NEAR(f.eye().x(), 1, 1e-9);
        }
    }
}

TEST(CameraManipulator, RecentresOnTheSurfaceAlongTheViewAxis) {
    Fixture f;
    f.manipulator->setNode(ground().get());
    osg::Vec3d hit;
    // Looking straight down from 50 above (3, 4).
    EXPECT_TRUE(f.manipulator->intersectViewAxis(osg::Vec3d(3, 4, 50), osg::Quat(), hit));
    EXPECT_NEAR((hit - osg::Vec3d(3, 4, 0)).length(), 0, 1e-4);
    // Looking up misses.
    EXPECT_FALSE(
        f.manipulator->intersectViewAxis(osg::Vec3d(3, 4, 50), osg::Quat(osg::PI, osg::X_AXIS), hit));

    // The centre starts in mid-air at height 45, five below the eye. Re-centring moves it down to
    // the ground, and the distance grows from 5 to 50 so that the eye stays put.
    f.manipulator->setTransformation(osg::Vec3d(3, 4, 50), osg::Vec3d(3, 4, 45), osg::Vec3d(0, 1, 0));
    EXPECT_TRUE(f.manipulator->recenter());
    EXPECT_NEAR((f.manipulator->getCenter() - osg::Vec3d(3, 4, 0)).length(), 0, 1e-4);
    EXPECT_NEAR(f.manipulator->getDistance(), 50, 1e-4);

    // Home: the centre on the surface; without a scene one unit in front of the eye.
    f.manipulator->setHomeFromMatrix(osg::Matrixd::translate(1, 2, 30));
    osg::Vec3d eye, centre, up;
    f.manipulator->getHomePosition(eye, centre, up);
    EXPECT_NEAR((centre - osg::Vec3d(1, 2, 0)).length(), 0, 1e-4);
    Fixture empty;
    EXPECT_FALSE(empty.manipulator->recenter());
    // With no node there is no bound to measure, so the centre falls one unit along the view, from
    // height 30 to 29.
    empty.manipulator->setHomeFromMatrix(osg::Matrixd::translate(1, 2, 30));
    empty.manipulator->getHomePosition(eye, centre, up);
    EXPECT_NEAR((centre - osg::Vec3d(1, 2, 29)).length(), 0, 1e-9);
    EXPECT_NEAR((up - osg::Vec3d(0, 1, 0)).length(), 0, 1e-9);
}
