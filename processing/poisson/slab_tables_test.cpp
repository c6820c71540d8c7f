#include "processing/poisson/slab_tables.h"

#include <gtest/gtest.h>

namespace poisson6 {
namespace {

void setCounts(SliceTable& table, int nodes, int corners, int edges, int faces) {
    table.indexTables.tableNodeCount = nodes;
    table.indexTables.cornerCount = corners;
    table.indexTables.edgeCount = edges;
    table.indexTables.faceCount = faces;
}

// The arrays only grow; a reset clears the done flags up to the current counts and empties the maps.
TEST(SlabTablesTest, ResetGrowsKeepsAndClears) {
    SliceTable table;
    setCounts(table, 0, 0, 0, 0);
    table.reset(true);
    EXPECT_EQ(table.cornerValue, nullptr);
    EXPECT_EQ(table.cornerCapacity, 0);

    setCounts(table, 4, 9, 12, 4);
    table.reset(true);
    ASSERT_NE(table.cornerGradient, nullptr);
    EXPECT_EQ(table.cornerCapacity, 9);
    EXPECT_EQ(table.edgeCapacity, 12);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(table.cornerDone[i], 0);
        table.cornerDone[i] = 1;
    }
    for (int i = 0; i < 12; ++i) {
        table.edgeDone[i] = 1;
    }
    table.rootsByKey[5] = IndexedRoot();
    table.rootTwin[1] = 2;
    table.segmentsByFace[3].push_back(IsoSegment{1, 2});

    // Smaller, without gradients: the blocks (gradients too) stay, only the first flags clear.
    const float* values = table.cornerValue.get();
    setCounts(table, 1, 4, 4, 1);
    table.reset(false);
    EXPECT_EQ(table.cornerValue.get(), values);
    EXPECT_NE(table.cornerGradient, nullptr);
    EXPECT_EQ(table.cornerCapacity, 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(table.cornerDone[i], i < 4 ? 0 : 1) << i;
    }
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(table.edgeDone[i], i < 4 ? 0 : 1) << i;
    }
    EXPECT_TRUE(table.rootsByKey.empty());
    EXPECT_TRUE(table.rootTwin.empty());
    EXPECT_TRUE(table.segmentsByFace.empty());

    // Larger without gradients: the corner arrays are new, and there are no gradients.
    setCounts(table, 1, 16, 4, 1);
    table.reset(false);
    EXPECT_EQ(table.cornerGradient, nullptr);
    EXPECT_EQ(table.cornerCapacity, 16);

    CrossSlabTable cross;
    cross.indexTables.edgeCount = 3;
    cross.indexTables.faceCount = 2;
    cross.reset();
    cross.faceDone[1] = 1;
    cross.rootsByKey[1] = IndexedRoot();
    cross.reset();
    EXPECT_EQ(cross.faceDone[1], 0);
    EXPECT_TRUE(cross.rootsByKey.empty());
}

}  // namespace
}  // namespace poisson6
