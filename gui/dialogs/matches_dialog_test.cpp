#include "gui/dialogs/matches_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QImage>
#include <QTreeWidget>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/shell_test_application.h"

namespace matches_dialog_test {

PointCloud::Point valid(std::uint32_t track, bool isValid = true) {
    PointCloud::Point p;
    p.track = track;
    p.flags = isValid ? std::uint32_t(PointCloud::Valid) : 0u;
    return p;
}

// Cameras 0 to 5 labelled "IMG_<key>" on a 1000 x 800 sensor (camera 6 has none), 3 and 4 in one
// group and 5 in another. Camera 0 shares tracks 0..119 with camera 1 (0..99 with valid main
// points) and nothing with camera 2; cameras 3, 4, 5 share tracks 200..209, which have valid
// points only among the first group's.
struct MatchScene {
    MatchScene() {
        chunk = workspace->createChunk();
        workspace->setActiveChunk(chunk);
        const std::shared_ptr<FrameBase> base = chunk->frameBase();
        const std::shared_ptr<Sensor> sensor = base->addSensorWithKey(0);
        sensor->setResolution(1000, 800);
        sensor->setUserCalibration(initCalibration(Calibration::Frame, 1000, 800));
        const std::shared_ptr<CameraGroup> g1 = chunk->addCameraGroup(), g2 = chunk->addCameraGroup();
        const std::shared_ptr<Frame> frame = chunk->frame();
        for (int key = 0; key <= 6; ++key) {
            const auto camera = base->addCameraWithKey(key);
            camera->setLabel("IMG_" + std::to_string(key));
            if (key != 6)
                camera->setSensor(sensor);
            if (key == 3 || key == 4)
                camera->setGroup(g1);
            if (key == 5)
                camera->setGroup(g2);
            frame->createCamera(camera);
        }
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->records().resize(300);
        auto points = std::make_shared<PointCloud::Points>();
        for (std::uint32_t t = 0; t < 120; ++t)
            points->records().push_back(valid(t, t < 100));
        for (std::uint32_t t = 200; t < 210; ++t)
            points->records().push_back(valid(t, false));
        auto groupPoints = std::make_shared<PointCloud::Points>();
        for (std::uint32_t t = 200; t < 210; ++t)
            groupPoints->records().push_back(valid(t));
        std::vector<std::vector<std::uint32_t>> seen(7);
        for (std::uint32_t t = 0; t < 120; ++t) {
            seen[0].push_back(t);
            seen[1].push_back(t);
            seen[6].push_back(t);
        }
        for (std::uint32_t t = 250; t < 260; ++t)
            seen[2].push_back(t);
        for (int key : {3, 4, 5})
            for (std::uint32_t t = 200; t < 210; ++t)
                seen[std::size_t(key)].push_back(t);
        cloud->setTracks(tracks);
        cloud->setPoints(points);
        cloud->setGroupPoints(g1->key(), groupPoints);
        for (int key = 0; key <= 6; ++key) {
            auto projections = std::make_shared<PointCloud::Projections>();
            for (const std::uint32_t t : seen[std::size_t(key)])
                projections->records().push_back(
                    {float(t % 20) * 50.0f + 20.0f * key, float(t / 20) * 100.0f + key, t});
            cloud->setProjections(key, projections);
        }
        frame->setPointCloud(cloud);
    }

    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();
};

struct Row {
    QString photo;
    int total, valid, invalid;
    bool operator==(const Row& o) const {
        return photo == o.photo && total == o.total && valid == o.valid && invalid == o.invalid;
    }
};

// The rows by photo label (equal totals come in no fixed order); the list must be sorted by total.
std::vector<Row> rowsOf(const QTreeWidget& list) {
    std::vector<Row> rows;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list.topLevelItem(i);
        rows.push_back({item->text(0), item->text(1).toInt(), item->text(2).toInt(), item->text(3).toInt()});
        if (i > 0) {
            EXPECT_GE(rows[std::size_t(i) - 1].total, rows.back().total);
        }
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.photo < b.photo; });
    return rows;
}

QTreeWidgetItem* rowOf(const QTreeWidget& list, const char* photo) {
    return list.findItems(photo, Qt::MatchExactly).value(0);
}

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.photo.toStdString() << " " << r.total << "/" << r.valid << "/" << r.invalid;
}

// Pixels of exactly the colour in the widget's picture.
int pixelsOf(QWidget& widget, QRgb colour) {
    const QImage shot = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            count += (shot.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
    return count;
}

TEST(MatchesDialog, CountsRowsAndDrawsLines) {
    shell_test::application();
    MatchScene scene;
    MatchesDialog dialog(scene.workspace);
    EXPECT_EQ(dialog.windowTitle(), "Matches");
    EXPECT_EQ(dialog.size(), QSize(655, 458));
    ASSERT_EQ(dialog.referenceList->count(), 7);
    EXPECT_EQ(dialog.referenceList->itemText(2), "IMG_2");
    EXPECT_EQ(dialog.photoList->headerItem()->text(3), "Invalid");
    dialog.setReferenceCamera(99);  // unknown: stays on the first
    EXPECT_EQ(dialog.referenceList->currentIndex(), 0);
    dialog.show();
    // The camera without sensor shares the same tracks; camera 2 shares none and has no row.
    EXPECT_EQ(rowsOf(*dialog.photoList),
              (std::vector<Row>{{"IMG_1", 120, 100, 20}, {"IMG_6", 120, 100, 20}}));

    dialog.photoList->setCurrentItem(rowOf(*dialog.photoList, "IMG_1"));
    ASSERT_EQ(dialog.view->matchValid.size(), 120u);
    int blue = 0;
    for (const std::uint8_t v : dialog.view->matchValid)
        blue += v;
    EXPECT_EQ(blue, 100);
    EXPECT_EQ(dialog.view->points1[5][0], 250.0f);
    EXPECT_EQ(dialog.view->points2[5][1], 1.0f);
    EXPECT_GT(pixelsOf(*dialog.view, qRgb(0, 0, 255)), 100);
    EXPECT_GT(pixelsOf(*dialog.view, qRgb(255, 0, 0)), 20);
    processing_dialogs_test::expectScreenshot(dialog, "matches_dialog.png");

    // A photo without image size is drawn as nothing and gets no lines (and nothing divides by 0).
    dialog.photoList->setCurrentItem(rowOf(*dialog.photoList, "IMG_6"));
    ASSERT_EQ(dialog.view->camera2->key(), 6);
    EXPECT_EQ(pixelsOf(*dialog.view, qRgb(0, 0, 255)), 0);
    EXPECT_EQ(pixelsOf(*dialog.view, qRgb(255, 0, 0)), 0);

    // A reference without tie points empties the list.
    dialog.referenceList->setCurrentIndex(2);
    EXPECT_EQ(rowsOf(*dialog.photoList), (std::vector<Row>{}));
}

TEST(MatchesDialog, GroupPointsValidWithinTheGroup) {
    shell_test::application();
    MatchScene scene;
    const struct {
        int reference;
        std::vector<Row> rows;
    } cases[] = {
        {3, {{"IMG_4", 10, 10, 0}, {"IMG_5", 10, 0, 10}}},
        {5, {{"IMG_3", 10, 0, 10}, {"IMG_4", 10, 0, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        MatchesDialog dialog(scene.workspace);
        dialog.setReferenceCamera(c.reference);
        dialog.show();
        EXPECT_EQ(rowsOf(*dialog.photoList), c.rows);
        dialog.photoList->setCurrentItem(rowOf(*dialog.photoList, "IMG_4"));
        const int expectedValid = c.reference == 3 ? 10 : 0;
        int validCount = 0;
        for (const std::uint8_t v : dialog.view->matchValid)
            validCount += v;
        EXPECT_EQ(validCount, expectedValid);
    }
}

TEST(MatchesDialog, FitImageRect) {
    const struct {
        QRect area;
        std::int64_t width, height;
        int alignment;
        QRect fitted;
    } cases[] = {
        // Larger than the area: scaled down to its height, centred, against the bottom or top.
        // (Coordinates are inclusive: the bottom edge of this area is 99, its centre x 99.)
        {QRect(0, 0, 200, 100), 1000, 800, 0, QRect(37, -1, 125, 100)},
        {QRect(0, 0, 200, 100), 1000, 800, 1, QRect(37, 0, 125, 100)},
        // Wider than the area: scaled to its width.
        {QRect(0, 0, 100, 200), 1000, 500, 1, QRect(-1, 0, 100, 50)},
        // Small: kept at its size, against the gap (bottom), at the top, or centred.
        {QRect(10, 0, 101, 51), 20, 10, 0, QRect(50, 40, 20, 10)},
        {QRect(10, 0, 101, 51), 20, 10, 1, QRect(50, 0, 20, 10)},
        {QRect(10, 0, 101, 51), 20, 10, 2, QRect(50, 20, 20, 10)},
        // No image size: nothing to draw into.
        {QRect(0, 0, 200, 100), 0, 800, 0, QRect()},
        {QRect(0, 0, 200, 100), 1000, 0, 1, QRect()},
        // No area: the area itself.
        {QRect(5, 5, 0, 10), 1000, 800, 0, QRect(5, 5, 0, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(fitImageRect(c.area, c.width, c.height, c.alignment), c.fitted);
    }
}

}  // namespace matches_dialog_test
