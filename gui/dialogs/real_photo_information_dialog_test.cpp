// The information dialog and the master channel dialog on the monstree photos taken through the
// chain to a textured model: what the tasks stored, read back as the user sees it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QTreeWidget>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/point_cloud.h"
#include "gui/dialogs/information_dialog.h"
#include "gui/dialogs/master_channel_dialog.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/real_photo_chain_test_util.h"

namespace real_photo_information_dialog_test {

// Every row's value by its path of labels ("Model/Reconstruction parameters/Processing time").
void collectRows(const QTreeWidgetItem& item, const QString& prefix, std::map<QString, QString>& rows) {
    // A top-level item comes in with an empty prefix and so starts its path without a slash. Below
    // it the labels are joined, as in "General" and then "General/Cameras".
    const QString path = prefix.isEmpty() ? item.text(0) : prefix + "/" + item.text(0);
    // Leaves alone are recorded, so text in a group row's second column is dropped. Two leaves
    // with the same path share one entry and the later one wins.
    if (item.childCount() == 0)
        rows[path] = item.text(1);
    for (int i = 0; i < item.childCount(); ++i)
        collectRows(*item.child(i), path, rows);
}

// Flattens the tree into a map, so that the checks can ask for a row by its labels and don't
// depend on the order of the rows.
std::map<QString, QString> rowsOf(const QTreeWidget& tree) {
    std::map<QString, QString> rows;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        collectRows(*tree.topLevelItem(i), QString(), rows);
    return rows;
}

TEST(RealPhotoInformationDialog, MonstreeTexturedChunkShowsWhatTheTasksStored) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    // Widgets need a running QApplication, so this comes before the first dialog is built.
    shell_test::application();
    std::shared_ptr<Chunk> chunk;
    // An ASSERT inside the helper returns from the helper alone. The wrapper ends the test too,
    // before the null chunk could be used.
    ASSERT_NO_FATAL_FAILURE(
        real_photo_chain::buildMonstreeChunk(files, real_photo_chain::MonstreeStage::Textured, chunk));
    const std::shared_ptr<Frame> frame = chunk->frame();
    // The checks below dereference all three products, so a missing one has to stop the test here.
    ASSERT_TRUE(frame->pointCloud() && frame->denseCloud() && frame->model());

    InformationDialog dialog;
    dialog.chunkInfo(chunk);
    dialog.show();
    const std::map<QString, QString> rows = rowsOf(*dialog.treeInfo);
    // A path that isn't in the tree gives "<no row>", which keeps a missing row apart from a row
    // with an empty value and shows up plainly in a failure message.
    const auto row = [&rows](const QString& path) {
        const auto found = rows.find(path);
        return found == rows.end() ? QString("<no row>") : found->second;
    };
    EXPECT_EQ(row("General/Cameras"), "12");
    EXPECT_EQ(row("General/Aligned cameras"), "12");
    // The chain matched at downscale 2 with 10,000 key points and fused depth maps at 8.
    EXPECT_EQ(row("Point Cloud/Alignment parameters/Accuracy"), "Medium");
    // %L1 groups digits by the default locale, so the expected text is built the same way instead
    // of being written out as "10,000", which would tie the test to one locale.
    EXPECT_EQ(row("Point Cloud/Alignment parameters/Key point limit"), QString("%L1").arg(10000));
    EXPECT_EQ(row("Dense Point Cloud/Reconstruction parameters/Quality"), "Low");
    EXPECT_EQ(row("Dense Point Cloud/Points"),
              QString("%L1").arg(qlonglong(frame->denseCloud()->pointCount())));
    EXPECT_EQ(row("Model/Faces"), QString("%L1").arg(qlonglong(frame->model()->mesh().faces.size())));
    // The row's presence is what counts here; its text is left open.
    EXPECT_NE(row("Model/Texture"), "<no row>");

    // Each duration a task stored, in its section, as formatDuration words it; the chunk's own
    // alignment time wins over the cloud's.
    const std::shared_ptr<MetaData> chunkMeta = chunk->meta();
    // rfind(prefix, 0) == 0 tests for a leading "align/". Such a key is looked up in the chunk
    // first and falls back to the product's own meta; "match/duration" goes straight to the
    // product. A key found in neither place gives an empty string.
    const auto stored = [&](const std::shared_ptr<MetaData>& meta, const std::string& key) -> std::string {
        if (key.rfind("align/", 0) == 0 && chunkMeta && chunkMeta->contains(key))
            return chunkMeta->value(key, "");
        return meta && meta->contains(key) ? meta->value(key, "") : std::string();
    };
    const struct {
        const char* path;
        std::shared_ptr<MetaData> meta;
        const char* key;
    } durations[] = {
        {"Point Cloud/Alignment parameters/Matching time", frame->pointCloud()->meta(), "match/duration"},
        {"Point Cloud/Alignment parameters/Alignment time", frame->pointCloud()->meta(), "align/duration"},
        {"Dense Point Cloud/Reconstruction parameters/Processing time", frame->denseCloud()->meta(),
         "dense_cloud/duration"},
        {"Model/Reconstruction parameters/Processing time", frame->model()->meta(), "model/duration"},
        {"Model/Texturing parameters/Blending time", frame->model()->meta(), "atlas/duration_blend"},
    };
    for (const auto& d : durations) {
        const std::string value = stored(d.meta, d.key);
        // std::stod throws on an empty string, so a duration that wasn't stored must end the test
        // before the conversion.
        ASSERT_FALSE(value.empty()) << d.key;
        EXPECT_EQ(row(d.path), InformationDialog::formatDuration(std::stod(value))) << d.key;
    }

    MasterChannelDialog channels;
    // The dialog is given a raw pointer. The shared pointer above was declared earlier and is
    // destroyed later, so the chunk outlives the dialog.
    channels.chunk = chunk.get();
    ASSERT_TRUE(channels.countChannels(nullptr));
    EXPECT_EQ(channels.channelCount, 3);
    channels.show();
    // "Default" comes first and is followed by one entry per channel: 1 + 3 = 4, which puts
    // channel 3 at index 3.
    ASSERT_EQ(channels.comboMasterChannel->count(), 4);
    EXPECT_EQ(channels.comboMasterChannel->itemText(0), "Default");
    EXPECT_EQ(channels.comboMasterChannel->itemText(3), "Channel 3");
}

}  // namespace real_photo_information_dialog_test
