// The calibration groups: loading from the chunk, split, merge, drops of camera keys, refreshes
// that keep items, and what accept writes into the sensors.
#include "gui/dialogs/calibration/list_sensors.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDataStream>
#include <QMimeData>

#include "document/chunk.h"
#include "gui/dialogs/calibration/calibration_test_util.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"

namespace {

using calibration_test::addChunk;

// Keeps the order of the group's cameras, so comparisons check the order as well as the
// membership.
std::vector<std::string> cameraLabels(const ListSensors::Record& record) {
    std::vector<std::string> labels;
    for (const auto& camera : record.cameras)
        labels.push_back(camera->label());
    return labels;
}

// The order is required: the chunk before loading, and the empty groups removed before the items
// are built from the records.
void loadList(ListSensors& list, const std::shared_ptr<Chunk>& chunk) {
    list.setChunk(chunk);
    list.loadSensors();
    list.removeEmptyRecords();
    list.resetItems();
}

// Goes through the items' selection, so selectionChanged also sets the selected flags of the
// records. The current row stays where it was.
void select(ListSensors& list, std::initializer_list<int> rows) {
    list.clearSelection();
    for (int row : rows)
        list.item(row)->setSelected(true);
}

// The drag payload of camera-table rows, each carrying a camera key.
QMimeData* cameraDrag(const std::vector<qulonglong>& keys) {
    // The caller owns the result. Row, column and roles must be written in the order and with the
    // types dropMimeData reads, or the drop finds no keys.
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        QMap<int, QVariant> roles;
        roles[Qt::DisplayRole] = QString("row");
        roles[Qt::UserRole] = keys[i];
        stream << qint32(i) << qint32(0) << roles;
    }
    auto* data = new QMimeData;
    data->setData("application/x-qabstractitemmodeldatalist", bytes);
    return data;
}

// The middle sensor has no cameras, so it gets no entry and S2 moves up to row 1. Accepting then
// deletes that sensor from the chunk.
TEST(ListSensors, ListsSensorsWithCamerasAndAcceptRemovesTheRest) {
    shell_test::application();
    const auto workspace = Workspace::create();
    const auto chunk = addChunk(*workspace, {{6000, 4000, 2}, {4000, 3000, 0}, {6000, 4000, 1}});
    ListSensors list;
    loadList(list, chunk);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.item(0)->text(), "S0\n2 images, 6000x4000 pix");
    EXPECT_EQ(list.item(1)->text(), "S2\n1 images, 6000x4000 pix");
    EXPECT_EQ(list.currentRow(), 0);
    EXPECT_EQ(list.currentRecord()->label, "S0");
    ASSERT_TRUE(list.applySensors());
    EXPECT_EQ(chunk->sensorCount(), 2u);
    EXPECT_FALSE(chunk->sensor(1));

    // Without a chunk, loading gives an empty list and accepting reports false.
    ListSensors empty;
    empty.loadSensors();
    EXPECT_EQ(empty.count(), 0);
    EXPECT_FALSE(empty.applySensors());
}

// The groups hold IMG_1 to IMG_3 and IMG_4. New groups are appended, so the result is IMG_1,
// IMG_4, IMG_2, IMG_3, and the group that had one camera is unchanged.
TEST(ListSensors, SplitGivesEachLaterCameraANewGroupAtTheEnd) {
    shell_test::application();
    const auto workspace = Workspace::create();
    const auto chunk = addChunk(*workspace, {{6000, 4000, 3}, {6000, 4000, 1}});
    chunk->sensorAt(0)->fixed = true;
    ListSensors list;
    loadList(list, chunk);
    select(list, {0, 1});
    list.splitAction()->trigger();
    ASSERT_EQ(list.records().size(), 4u);
    EXPECT_EQ(cameraLabels(*list.records()[0]), std::vector<std::string>{"IMG_1"});
    EXPECT_EQ(cameraLabels(*list.records()[1]), std::vector<std::string>{"IMG_4"});
    EXPECT_EQ(cameraLabels(*list.records()[2]), std::vector<std::string>{"IMG_2"});
    EXPECT_EQ(cameraLabels(*list.records()[3]), std::vector<std::string>{"IMG_3"});
    for (int i : {2, 3}) {
        EXPECT_EQ(list.records()[i]->label, "S0");
        // The copies take label and fixed from the source but no key, which makes accept add two
        // sensors to the two present.
        EXPECT_EQ(list.records()[i]->key, -1);
        EXPECT_TRUE(list.records()[i]->fixed);
    }
    EXPECT_EQ(list.count(), 4);
    ASSERT_TRUE(list.applySensors());
    EXPECT_EQ(chunk->sensorCount(), 4u);
    // IMG_2 and IMG_3 came from one sensor and must now have one each.
    EXPECT_NE(chunk->cameraAt(1)->sensor(), chunk->cameraAt(2)->sensor());
    EXPECT_EQ(chunk->cameraAt(1)->sensor()->label(), "S0");
}

TEST(ListSensors, MergeJoinsEqualResolutionsAndRefusesOthers) {
    shell_test::application();
    const auto workspace = Workspace::create();
    const auto chunk = addChunk(
        *workspace, {{6000, 4000, 1}, {6000, 4000, 2}, {6000, 4000, 1}, {4000, 3000, 1}, {3000, 4000, 1}});
    ListSensors list;
    loadList(list, chunk);
    {
        ScriptedDialogs boxes;
        // 4000x3000 and 3000x4000 have the same number of pixels but not the same width and
        // height, so a warning appears and nothing moves.
        select(list, {3, 4});
        list.mergeAction()->trigger();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes.front().text, "Can't merge groups with different resolutions.");
        EXPECT_EQ(list.records().size(), 5u);
        EXPECT_EQ(list.records()[3]->cameras.size(), 1u);
    }
    select(list, {2, 0, 1});
    // The expected camera order is built from selectedRecords, since the order of selected items
    // isn't tied to the rows or to the order of selecting.
    const std::vector<ListSensors::RecordPtr> order = list.selectedRecords();
    ASSERT_EQ(order.size(), 3u);
    std::vector<std::string> expected;
    for (const ListSensors::RecordPtr& record : order)
        for (const std::string& label : cameraLabels(*record))
            expected.push_back(label);
    list.mergeAction()->trigger();
    // Three of five groups became one, leaving three. The shared pointers in order keep the
    // merged-away records readable, so their emptied camera lists can be checked.
    ASSERT_EQ(list.records().size(), 3u);
    EXPECT_EQ(cameraLabels(*order.front()), expected);
    EXPECT_TRUE(order[1]->cameras.empty());
    ASSERT_TRUE(list.applySensors());
    EXPECT_EQ(chunk->sensorCount(), 3u);
}

TEST(ListSensors, DropsMoveKnownCamerasAndDropEmptiedGroups) {
    shell_test::application();
    const auto workspace = Workspace::create();
    const auto chunk = addChunk(*workspace, {{6000, 4000, 3}, {6000, 4000, 1}});
    ListSensors list;
    loadList(list, chunk);
    const int32_t first = chunk->cameraAt(0)->key();
    // Onto its own group: to the end. A key the chunk does not hold is ignored.
    std::unique_ptr<QMimeData> own(cameraDrag({qulonglong(first), 9999}));
    // Dropping IMG_1 onto its own group takes it out and adds it at the end, without a duplicate.
    ASSERT_TRUE(list.dropCameras(0, own.get()));
    EXPECT_EQ(cameraLabels(*list.records()[0]), (std::vector<std::string>{"IMG_2", "IMG_3", "IMG_1"}));
    // The whole second group onto the first: the emptied group leaves the list.
    std::unique_ptr<QMimeData> all(cameraDrag({qulonglong(chunk->cameraAt(3)->key())}));
    // IMG_4 was the second group's only camera, so that group disappears and one entry with four
    // cameras is left.
    ASSERT_TRUE(list.dropCameras(0, all.get()));
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.records()[0]->cameras.size(), 4u);
    // Outside the entries, or without the item-model format: refused.
    std::unique_ptr<QMimeData> again(cameraDrag({qulonglong(first)}));
    // Only row 0 exists by now, so row 1 is just past the end.
    EXPECT_FALSE(list.dropCameras(1, again.get()));
    EXPECT_FALSE(list.dropCameras(-1, again.get()));
    QMimeData text;
    text.setText("1");
    EXPECT_FALSE(list.dropCameras(0, &text));
    ASSERT_TRUE(list.applySensors());
    EXPECT_EQ(chunk->sensorCount(), 1u);
}

// Renames a record directly and refreshes; equal item pointers prove that the items were updated
// in place and not remade.
TEST(ListSensors, RefreshKeepsItemsCurrentAndSelection) {
    shell_test::application();
    const auto workspace = Workspace::create();
    const auto chunk = addChunk(*workspace, {{6000, 4000, 1}, {6000, 4000, 1}, {6000, 4000, 1}});
    ListSensors list;
    loadList(list, chunk);
    list.setCurrentRow(1);
    // Clearing the selection doesn't change the current item, so row 1 stays current while rows 1
    // and 2 are selected.
    select(list, {1, 2});
    QListWidgetItem* items[] = {list.item(0), list.item(1), list.item(2)};
    list.records()[1]->label = "Renamed";
    list.updateItems();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list.item(i), items[i]);
    EXPECT_EQ(list.currentRow(), 1);
    EXPECT_EQ(list.selectedItems().size(), 2);
    // Shows that the selection made through the item reached the record's flag.
    EXPECT_TRUE(list.records()[2]->selected);
    EXPECT_TRUE(list.item(1)->text().startsWith("Renamed\n"));
}

// Counts the chunk's modified signals.
struct ChunkSignals : sigslot::has_slots {
    explicit ChunkSignals(const Chunk* c) : chunk(c) { Chunk::modified.connect(this, &ChunkSignals::on); }
    // The signal is shared by the chunks, so signals of another chunk must not be counted.
    void on(Chunk* c, int) { count += c == chunk; }
    const Chunk* chunk;
    int count = 0;
};

// OK with nothing changed writes nothing and says nothing, so the project stays unmodified; any
// change, or a sensor the list dropped, is written with one signal.
TEST(ListSensors, AcceptWithNothingChangedLeavesTheChunkUnmodified) {
    shell_test::application();
    const auto workspace = Workspace::create();
    const auto chunk = addChunk(*workspace, {{6000, 4000, 2}, {4000, 3000, 1}});
    // The calibration and focal length are set before the counter is connected and before loading,
    // so they belong to the unchanged state and add nothing to the count.
    Calibration adjusted = initCalibration(Calibration::Frame, 6000, 4000);
    adjusted.fx = adjusted.fy = 8000;
    chunk->sensorAt(0)->setCalibration(adjusted);
    chunk->sensorAt(1)->focalLength = 24;
    const ChunkSignals signals(chunk.get());
    ListSensors list;
    loadList(list, chunk);
    EXPECT_FALSE(list.changesSensors());
    ASSERT_TRUE(list.applySensors());
    EXPECT_EQ(signals.count, 0);
    // The adjusted calibration survives, because the unchanged list returned before it wrote
    // anything.
    EXPECT_TRUE(chunk->sensorAt(0)->calibrationSet);

    list.records()[1]->label = "renamed";
    EXPECT_TRUE(list.changesSensors());
    ASSERT_TRUE(list.applySensors());
    // Both sensors are written, yet one signal comes out, as the chunk's own signals are blocked
    // during the writing.
    EXPECT_EQ(signals.count, 1);
    EXPECT_EQ(chunk->sensorAt(1)->label(), "renamed");
    // After accepting, records and sensors agree again, so a second accept would write nothing.
    EXPECT_FALSE(list.changesSensors());

    // A sensor without cameras is dropped from the list: accepting removes it.
    const auto withEmpty = addChunk(*workspace, {{6000, 4000, 1}, {4000, 3000, 0}});
    ListSensors second;
    loadList(second, withEmpty);
    // The one remaining record matches its sensor; the difference is the second sensor, which no
    // record claims.
    EXPECT_TRUE(second.changesSensors());
}

TEST(ListSensors, IconsAndAppliedCalibrations) {
    shell_test::application();
    const auto workspace = Workspace::create();
    const auto chunk =
        addChunk(*workspace, {{6000, 4000, 1}, {6000, 4000, 1}, {6000, 4000, 1}, {6000, 4000, 1}});
    // Group 0 has an adjusted calibration and is fixed. Neither affects its icon, but together
    // they make accept reset the calibration.
    Calibration adjusted = initCalibration(Calibration::Frame, 6000, 4000);
    adjusted.fx = adjusted.fy = 8000;
    chunk->sensorAt(0)->setCalibration(adjusted);
    chunk->sensorAt(0)->fixed = true;
    ListSensors list;
    loadList(list, chunk);
    auto& r = list.records();
    // Each group covers one case: 1 has focal length and pixel size, 2 has a user calibration
    // whose type differs from the group's, 3 is spherical.
    r[1]->focalLength = 24;
    r[1]->pixelWidth = r[1]->pixelHeight = 0.004;
    r[2]->hasUserCalibration = true;
    r[2]->userCalibration = initCalibration(Calibration::Fisheye, 6000, 4000);
    r[3]->type = Calibration::Spherical;
    list.updateItems();
    EXPECT_EQ(list.itemIconKind(0), ListSensors::MissingIcon);
    EXPECT_EQ(list.itemIconKind(1), ListSensors::AutoIcon);
    EXPECT_EQ(list.itemIconKind(2), ListSensors::MissingIcon);
    EXPECT_EQ(list.itemIconKind(3), ListSensors::SphericalIcon);
    // The flag was set all along; matching the type alone turns the missing icon into the custom
    // one.
    r[2]->userCalibration.type = Calibration::Frame;
    list.updateItems();
    EXPECT_EQ(list.itemIconKind(2), ListSensors::CustomIcon);
    // Set back to the other type before accepting, to show that such a calibration isn't written
    // to the sensor.
    r[2]->userCalibration.type = Calibration::Fisheye;
    ASSERT_TRUE(list.applySensors());
    EXPECT_FALSE(chunk->sensorAt(0)->calibrationSet) << "a fixed group loses its adjusted calibration";
    EXPECT_TRUE(chunk->sensorAt(0)->fixed);
    EXPECT_FALSE(chunk->sensorAt(2)->userCalibrationSet) << "a user calibration of another type is reset";
    EXPECT_EQ(chunk->sensorAt(3)->type(), Calibration::Spherical);
}

}  // namespace
