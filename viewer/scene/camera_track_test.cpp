#include "viewer/scene/camera_track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

std::string writePath(const std::string& name, const std::string& text) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Points at 0 and 10, positions (0, 0, 0) and (10, 20, 30): the position's x is the mapped time.
viewer::CameraTrack twoPoints(int loop) {
    viewer::CameraTrack track;
    track.insert(0, {osg::Vec3d(0, 0, 0), osg::Quat(), "start"});
    track.insert(10, {osg::Vec3d(10, 20, 30), osg::Quat(), "end"});
    track.setLoopMode(loop);
    return track;
}

}  // namespace

TEST(CameraTrackFile, LinesWithOptionsBracketsAndRepeatedTimes) {
    const std::string path = writePath("camera_track_lines.path",
                                       "0 1 2 3 0 0 0 1\r\n"
                                       "2.5 1 2 3 0 0 0 1 [pause]\n"
                                       "4 [x] 1 2 3 0 0 0 1\n"
                                       "6 1 2 3 0 0 0 1 [a\n"
                                       "2.5 9 9 9 0 0 0 1 [second]\n"
                                       "7 1 2 3 0 0 1\n"
                                       "not a line\n");
    viewer::CameraTrack track;
    ASSERT_TRUE(track.load(path));
    EXPECT_EQ(track.label(), "camera_track_lines.path");
    ASSERT_EQ(track.points().size(), 3u);
    const viewer::TrackPoint& first = track.points().at(0);
    EXPECT_EQ(first.position, osg::Vec3d(1, 2, 3));
    EXPECT_EQ(first.rotation, osg::Quat(0, 0, 0, 1));
    EXPECT_EQ(first.option, "");
    EXPECT_EQ(track.points().at(2.5).option, "pause");
    EXPECT_EQ(track.points().at(2.5).position, osg::Vec3d(1, 2, 3));
    EXPECT_EQ(track.points().at(6).option, "a");
    EXPECT_EQ(track.points().count(4), 0u);
    EXPECT_EQ(track.firstTime(), 0);
    EXPECT_EQ(track.lastTime(), 6);
    std::filesystem::remove(path);
}

TEST(CameraTrackFile, NoReadableLineLeavesTheTrackAsItWas) {
    viewer::CameraTrack track = twoPoints(viewer::CameraTrack::LoopSwing);
    track.setLabel("kept.path");
    const std::string path = writePath("camera_track_none.path", "1 2 3\n4 [5 6 7 8 9 10 11 12]\n");
    EXPECT_FALSE(track.load(path));
    EXPECT_FALSE(track.load(path + ".missing"));
    EXPECT_EQ(track.points().size(), 2u);
    EXPECT_EQ(track.label(), "kept.path");
    EXPECT_EQ(track.loopMode(), viewer::CameraTrack::LoopSwing);
    std::filesystem::remove(path);
}

TEST(CameraTrackTime, LoopModesMapTimesIntoTheSpan) {
    struct Case {
        int loop;
        double time;
        double x;  // the mapped time
    };
    const Case cases[] = {
        {viewer::CameraTrack::LoopOn, 25, 5},    {viewer::CameraTrack::LoopOn, -2, 8},
        {viewer::CameraTrack::LoopSwing, 15, 5}, {viewer::CameraTrack::LoopSwing, 12, 8},
        {viewer::CameraTrack::LoopSwing, 4, 4},  {viewer::CameraTrack::LoopOff, 25, 10},
        {viewer::CameraTrack::LoopOff, -2, 0},   {viewer::CameraTrack::LoopOff, 2.5, 2.5},
    };
    for (const Case& c : cases) {
        const viewer::CameraTrack track = twoPoints(c.loop);
        viewer::TrackPoint point;
        point.option = "caller's";
        ASSERT_TRUE(track.pointAt(c.time, point));
        EXPECT_NEAR(point.position.x(), c.x, 1e-12) << "loop " << c.loop << " time " << c.time;
        EXPECT_NEAR(point.position.z(), 3 * c.x, 1e-12);
        // Interpolated poses keep the caller's option, points copied whole bring their own.
        const char* option = c.x == 0 ? "start" : c.x == 10 ? "end" : "caller's";
        EXPECT_EQ(point.option, option) << "loop " << c.loop << " time " << c.time;
    }
    viewer::TrackPoint point;
    EXPECT_FALSE(viewer::CameraTrack().pointAt(0, point));
    viewer::CameraTrack single;
    single.insert(3, {osg::Vec3d(7, 0, 0), osg::Quat(), ""});
    single.setLoopMode(viewer::CameraTrack::LoopOn);
    ASSERT_TRUE(single.pointAt(100, point));
    EXPECT_EQ(point.position.x(), 7);
}

TEST(CameraTrackTime, RotationsTakeTheShorterArc) {
    viewer::CameraTrack track;
    const osg::Quat a(0, 0, 0, 1);
    const osg::Quat b(osg::PI / 2, osg::Vec3d(0, 0, 1));
    // The same rotation as b, spelt with the opposite sign.
    const osg::Quat negB(-b.x(), -b.y(), -b.z(), -b.w());
    track.insert(0, {osg::Vec3d(), a, ""});
    track.insert(1, {osg::Vec3d(), negB, ""});
    viewer::TrackPoint point;
    ASSERT_TRUE(track.pointAt(0.5, point));
    double angle;
    osg::Vec3d axis;
    point.rotation.getRotate(angle, axis);
    EXPECT_NEAR(angle, osg::PI / 4, 1e-9);
    EXPECT_NEAR(std::abs(axis.z()), 1, 1e-9);

    viewer::CameraTrack same;
    same.insert(0, {osg::Vec3d(), b, ""});
    same.insert(1, {osg::Vec3d(), b, ""});
    ASSERT_TRUE(same.pointAt(0.3, point));
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(point.rotation[i], b[i], 1e-12);
}

TEST(CameraTrackOptions, OptionsPassedBetweenTwoTimes) {
    viewer::CameraTrack track;
    track.insert(0, {osg::Vec3d(), osg::Quat(), "A"});
    track.insert(5, {osg::Vec3d(), osg::Quat(), "B"});
    track.insert(10, {osg::Vec3d(), osg::Quat(), ""});
    EXPECT_EQ(track.optionsBetween(4, 6), "B");
    EXPECT_EQ(track.optionsBetween(9, 1), "A");
    EXPECT_EQ(track.optionsBetween(6, 6), "");
    // Both times wrap into the span whatever the loop mode: -1 is 9 and 14 is 4.
    EXPECT_EQ(track.optionsBetween(14, 16), "B");
    EXPECT_EQ(track.optionsBetween(-1, 14), "A");
    viewer::CameraTrack single;
    single.insert(0, {osg::Vec3d(), osg::Quat(), "A"});
    EXPECT_EQ(single.optionsBetween(-1, 1), "");
}
