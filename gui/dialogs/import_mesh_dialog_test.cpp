// The system and shift of an imported mesh, over chunks referenced or not.
#include "gui/dialogs/import_mesh_dialog.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>

#include "document/chunk.h"
#include "document/records/chunk_transform.h"
#include "document/workspace.h"
#include "exports/export_tasks.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/shell_test_application.h"

namespace import_mesh_dialog_test {

// Runs the dialog once per kind of chunk, types a shift, accepts, and compares the task with the
// expected system and numbers.
TEST(ImportMeshDialog, OnlyAGeoreferencedChunkOffersSystemsAndTheShiftIsNegated) {
    shell_test::application();
    // The combo box reads the recent systems from a store of the test's own.
    QTemporaryDir settingsFolder;
    ASSERT_TRUE(settingsFolder.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    // Makes a chunk in the shared workspace. A null crs would leave the chunk's initial system in
    // place, and the three transform flags are set together, so a chunk is referenced either fully
    // or not at all.
    const auto chunkOf = [&](const char* crs, bool referenced) {
        const std::shared_ptr<Chunk> chunk = workspace->createChunk();
        if (crs)
            chunk->setCrs(CoordinateSystem::fromString(crs));
        ChunkTransform transform;
        transform.translationSet = transform.rotationSet = transform.scaleSet = referenced;
        chunk->setTransform(transform);
        return chunk;
    };
    // The shared pointers in the table keep the chunks alive while each dialog borrows one. The
    // second row shows that a full reference is not enough: its local datum keeps the combo
    // disabled.
    const struct {
        const char* name;
        std::shared_ptr<Chunk> chunk;
        bool offered;
        const char* shift[3];
        std::array<double, 3> taskShift;
    } cases[] = {
        {"unreferenced", chunkOf("EPSG::32632", false), false, {"100", "200", "5"}, {-100, -200, -5}},
        {"referenced, local",
         chunkOf("LOCAL_CS[\"Local Coordinates\",LOCAL_DATUM[\"Local Datum\",0],UNIT[\"metre\",1]]", true),
         false,
         {"abc", "-2.5", ""},
         {0, 2.5, 0}},
        {"georeferenced", chunkOf("EPSG::32632", true), true, {"1e3", "0", "7"}, {-1000, 0, -7}},
        {"no chunk", nullptr, false, {"0", "0", "0"}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskImportModel task;
        // Starts from a system that is not local, so the isLocal check below proves that accept
        // replaced it.
        task.coordinates = CoordinateSystem::fromString("EPSG::4326");
        ImportMeshDialog dialog;
        dialog.task = &task;
        dialog.chunk = c.chunk.get();
        // show delivers the show event that fills the combo without starting a modal loop, which
        // would block the test.
        dialog.show();
        EXPECT_EQ(dialog.comboCoordinates->isEnabled(), c.offered);
        EXPECT_EQ(dialog.comboCoordinates->currentText(), "Local Coordinates");
        EXPECT_EQ(dialog.editShiftX->text(), "0");
        if (c.offered) {
            EXPECT_GT(dialog.comboCoordinates->count(), 2);
            processing_dialogs_test::expectScreenshot(dialog, "import_mesh_dialog.png");
        }
        QLineEdit* edits[] = {dialog.editShiftX, dialog.editShiftY, dialog.editShiftZ};
        for (int i = 0; i < 3; ++i)
            edits[i]->setText(c.shift[i]);
        dialog.accept();
        // Holds even where the combo is enabled, since no entry was picked.
        EXPECT_TRUE(task.coordinates.isLocal());
        // Exact comparison works because these numbers have exact binary forms and negative zero
        // equals 0.
        EXPECT_EQ(task.shift, c.taskShift);
    }
}

}  // namespace import_mesh_dialog_test
