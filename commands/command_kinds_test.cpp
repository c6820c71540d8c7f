#include "commands/command_kinds.h"

#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>

namespace command_kinds_test {

// A batch job keeps what its batch parameters set; the settings supply only the rest.
TEST(CommandSettingsOperation, TakesOnlyTheParametersBatchJobsDoNotEdit) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    settings.setValue("main/match_downscale", 8);
    settings.setValue("main/match_point_limit", 1000);
    settings.setValue("main/match_trees", 4);
    settings.setValue("main/match_neighbours", 32);
    settings.setValue("main/match_select_neighbors", 12);
    settings.setValue("main/match_network_distribute", 1);
    settings.setValue("main/align_hierarchical_thresh", "64");
    settings.setValue("main/align_network_distribute", "true");
    settings.setValue("main/texture_orthophoto_thresh", 0.75);
    settings.setValue("main/texture_decimate_target", 9000);
    settings.setValue("main/texture_mapping_mode", 3);

    CommandAlignPhotos align;
    align.firstTask_.downscale = 2;  // as the job's batch parameters left them
    align.firstTask_.blob_threshold = 0.5f;
    align.loadSettings(settings);
    EXPECT_EQ(align.firstTask_.downscale, 2);
    EXPECT_EQ(align.firstTask_.keypoint_limit, 40000);
    EXPECT_EQ(align.firstTask_.ntrees, 4);
    EXPECT_EQ(align.firstTask_.neighbour_checks, 32);
    EXPECT_EQ(align.firstTask_.select_neighbors, 12);
    EXPECT_TRUE(align.firstTask_.network_distribute);
    EXPECT_FLOAT_EQ(align.firstTask_.blob_threshold, 0.0f) << "no key: the construction default";
    EXPECT_EQ(align.secondTask_.hierarchical_threshold, 64);
    EXPECT_TRUE(align.secondTask_.network_distribute);

    CommandBuildPoints points;
    points.loadSettings(settings);
    EXPECT_EQ(points.firstTask_.downscale, 1);
    EXPECT_EQ(points.firstTask_.ntrees, 4);
    CommandAlignCameras cameras;
    cameras.loadSettings(settings);
    EXPECT_EQ(cameras.task_.hierarchical_threshold, 64);

    CommandBuildTexture texture;
    texture.loadSettings(settings);
    EXPECT_FLOAT_EQ(texture.firstTask_.orthophoto_thresh, 0.75f);
    EXPECT_EQ(texture.firstTask_.decimate_target, 9000);
    EXPECT_EQ(texture.firstTask_.mapping_mode, 1);
}

}  // namespace command_kinds_test
