// The workspace tree's context menus and the slots behind their entries. The slots work on the
// context targets stored when the menu opened (a target that has gone makes most of them do
// nothing) or on the document's selection; destructive edits ask first and change nothing
// before Yes.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QStringList>
#include <QVariantMap>

#include "commands/add_photos.h"
#include "commands/camera_scope_commands.h"
#include "commands/command_build_dense_cloud.h"
#include "commands/command_export_panorama.h"
#include "commands/command_kinds.h"
#include "commands/command_types.h"
#include "commands/split_chunk.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "gui/dialogs/information_dialog.h"
#include "gui/dialogs/master_channel_dialog.h"
#include "gui/panes/workspace_tree.h"
#include "gui/panes/workspace_tree_model.h"
#include "gui/shell/actions.h"
#include "gui/shell/command_launch.h"
#include "gui/shell/message_boxes.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_ui_services.h"

namespace workspace_tree_context {

// Looks the text up in the "Confirmations" translation context. A count of zero or more fills in
// %n and lets the translation pick its plural form, so "Remove %n markers?" with 3 reads "Remove 3
// markers?" when untranslated. The default of -1 means there is no count, and a %n in the text
// would then stay as it is, so counted questions must pass n.
QString confirmation(const char* source, int n = -1) {
    return QCoreApplication::translate("Confirmations", source, nullptr, n);
}

// The new submenu belongs to the given menu and is destroyed with it, so callers keep the pointer
// only while filling. The context must be the one the title is translated under; otherwise the
// untranslated title is shown.
QMenu* addSubmenu(QMenu& menu, const char* context, const char* title) {
    return menu.addMenu(QCoreApplication::translate(context, title));
}

// Runs a command built on the spot on the chunk; the command reports its own failures.
template <class Command, class... Args>
void runCommand(UiServices& ui, const std::shared_ptr<Chunk>& chunk, Args&&... args) {
    // The command is created anew for this one run, with the caller's arguments forwarded to its
    // constructor, so no settings carry over from an earlier run.
    command_launch::run(ui, std::make_shared<Command>(std::forward<Args>(args)...), chunk, nullptr);
}

using T = CommandType;

// The chunk entries that run a kind of the command table at its defaults on the context chunk;
// the process entries are enabled by the kind's applicability when the menu opens.
const struct ChunkCommandEntry {
    // A pointer to member names the field rather than an action, so the table can be constant and
    // is applied to a ChunkActions object later with c.*entry.action. One command type may appear
    // in more than one row.
    QAction* ChunkActions::*action;
    CommandType type;
    // True makes fillChunkMenu set the action's enabled state each time the menu is filled; false
    // leaves that state untouched by the loop there.
    bool enabledByApplicability;
} kChunkCommands[] = {
    {&ChunkActions::chunkAlignPhotos, T::AlignPhotos, true},
    {&ChunkActions::chunkOptimizeCameras, T::OptimizeCameras, true},
    {&ChunkActions::chunkBuildDenseCloud, T::BuildDenseCloud, true},
    {&ChunkActions::chunkBuildModel, T::BuildModel, true},
    {&ChunkActions::chunkBuildTexture, T::BuildTexture, true},
    {&ChunkActions::chunkExportModelFile, T::ExportModel, false},
    {&ChunkActions::chunkExportModel, T::ExportModel, false},
    {&ChunkActions::chunkExportModelTiles, T::ExportModelTiles, false},
    {&ChunkActions::chunkExportPoints, T::ExportPoints, false},
    {&ChunkActions::chunkExportOrthophoto, T::ExportOrthophoto, false},
    {&ChunkActions::chunkExportOrthophotoKml, T::ExportOrthophotoKml, false},
    {&ChunkActions::chunkExportDemFile, T::ExportDem, false},
    {&ChunkActions::chunkExportDemKml, T::ExportDemKml, false},
    {&ChunkActions::chunkExportReport, T::ExportReport, false},
};

// The model of the chunk's active frame; empty without chunk, frame or model.
std::shared_ptr<MeshModel> activeModel(const std::shared_ptr<Chunk>& chunk) {
    // A missing link gives an empty result instead of a failure, so callers can pass the result of
    // a weak pointer's lock() straight in and test only the model.
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    return frame ? frame->model() : nullptr;
}

// The model colour word (red in bits 0-7, green 8-15, blue 16-23) and back, opaque.
QColor colorOfWord(std::uint32_t word) {
    // 0x804020 gives red 0x20 = 32, green 0x40 = 64 and blue 0x80 = 128. Bits 24 to 31 are
    // ignored, so two words differing only there give the same colour.
    return QColor(int(word & 0xff), int((word >> 8) & 0xff), int((word >> 16) & 0xff));
}
// The inverse of colorOfWord for the low 24 bits: 32 + 64 * 256 + 128 * 65536 = 8405024, which is
// 0x804020 again. Alpha is dropped and the top byte is always zero.
std::uint32_t wordOfColor(const QColor& color) {
    return std::uint32_t(color.red()) + std::uint32_t(color.green()) * 256u +
           std::uint32_t(color.blue()) * 65536u;
}

}  // namespace workspace_tree_context

using namespace workspace_tree_context;

// Meant to run once per tree, after the actions exist: a second call would connect everything
// again and each click would run its slot twice. The slots take no argument, so the checked flag
// that triggered carries is dropped.
void TreeWorkspace::connectContextActions() {
    const auto link = [this](QAction* action, void (TreeWorkspace::*slot)()) {
        connect(action, &QAction::triggered, this, slot);
    };
    link(actChunkAdd_, &TreeWorkspace::onContextChunkAdd);
    link(actTiePointsRemove_, &TreeWorkspace::onContextPointsRemove);
    link(actDenseCloudRemove_, &TreeWorkspace::onContextDenseRemove);
    link(actDepthMapsRemove_, &TreeWorkspace::onContextDepthRemove);

    ChunkActions& c = chunkActions_;
    link(c.chunkEnable, &TreeWorkspace::onContextChunkEnable);
    link(c.chunkDisable, &TreeWorkspace::onContextChunkDisable);
    link(c.chunkRemove, &TreeWorkspace::onContextChunkRemove);
    link(c.chunkAddPhotos, &TreeWorkspace::onContextChunkAddPhotos);
    link(c.chunkAddMarker, &TreeWorkspace::onContextChunkCreateMarker);
    link(c.chunkAddCameraGroup, &TreeWorkspace::onContextChunkCreateCameraGroup);
    // The rename entries of chunks, camera groups, cameras, markers and scale bars share one slot,
    // which needs no target of a given type because it edits the row stored in contextIndex_.
    link(c.chunkRename, &TreeWorkspace::onContextRename);
    link(c.chunkRemoveMasks, &TreeWorkspace::onContextChunkRemoveMasks);
    link(c.chunkRemoveMarkers, &TreeWorkspace::onContextChunkRemoveMarkers);
    link(c.chunkRemoveDepthMaps, &TreeWorkspace::onContextChunkRemoveDepthMaps);
    link(c.chunkRemoveDenseClouds, &TreeWorkspace::onContextChunkRemoveDenseClouds);
    link(c.chunkRemoveModels, &TreeWorkspace::onContextChunkRemoveModels);
    link(c.chunkRemoveTextures, &TreeWorkspace::onContextChunkRemoveTextures);
    link(c.chunkSetActive, &TreeWorkspace::onContextChunkSetActive);
    link(c.chunkDuplicate, &TreeWorkspace::onContextChunkDuplicate);
    link(c.chunkSplit, &TreeWorkspace::onContextChunkSplit);
    link(c.chunkResetTransform, &TreeWorkspace::onContextChunkResetTransform);
    link(c.chunkShowInfo, &TreeWorkspace::onContextChunkInfo);
    link(c.chunkSetMasterChannel, &TreeWorkspace::onContextChunkSetMasterChannel);
    // Only the type is fixed when connecting. The command is created and contextChunk_ locked at
    // the click, so one connection serves whichever chunk the latest menu was opened on. A chunk
    // that has gone is passed on as null.
    const auto runOnContextChunk = [this](QAction* action, CommandType type) {
        connect(action, &QAction::triggered, this, [this, type] {
            command_launch::run(scene_.services(), createCommand(type), contextChunk_.lock(), nullptr);
        });
    };
    for (const ChunkCommandEntry& entry : kChunkCommands)
        runOnContextChunk(c.*entry.action, entry.type);
    // Connected by hand because this action is a member of ModelActions, which the table's
    // ChunkActions pointers cannot name. It still runs the same command type on the context chunk
    // as the chunk's own export entry.
    runOnContextChunk(modelActions_.modelExport, T::ExportModel);

    CameraGroupActions& g = cameraGroupActions_;
    link(g.groupAddPhotos, &TreeWorkspace::onContextCameraGroupAddPhotos);
    link(g.groupTypeFolder, &TreeWorkspace::onContextCameraGroupSetTypeFolder);
    link(g.groupTypeStation, &TreeWorkspace::onContextCameraGroupSetTypeStation);
    link(g.groupRename, &TreeWorkspace::onContextRename);
    link(g.groupExportPanorama, &TreeWorkspace::onContextCameraGroupExportPanorama);

    CameraActions& a = cameraActions_;
    link(a.cameraEnable, &TreeWorkspace::onContextCameraEnable);
    link(a.cameraDisable, &TreeWorkspace::onContextCameraDisable);
    link(a.cameraRemove, &TreeWorkspace::onContextCameraRemove);
    // This slot and the one for a new group also serve the submenu entries that fillCameraMenu
    // creates on each opening; they tell the entries apart by the key stored in the action that
    // fired.
    link(a.cameraNewChunk, &TreeWorkspace::onContextCameraMove);
    link(a.cameraNewGroup, &TreeWorkspace::onContextCameraAssignGroup);
    link(a.cameraAlign, &TreeWorkspace::onContextCameraAlignSelected);
    link(a.cameraResetAlignment, &TreeWorkspace::onContextCameraResetTransform);
    link(a.cameraExportDepth, &TreeWorkspace::onContextCameraExportDepth);
    link(a.cameraLookThrough, &TreeWorkspace::onContextCameraResetView);
    link(a.cameraShowInfo, &TreeWorkspace::onContextCameraInfo);
    link(a.cameraRename, &TreeWorkspace::onContextRename);
    link(a.cameraCreateScalebar, &TreeWorkspace::onContextCameraCreateScalebar);

    link(markerActions_.markerRemove, &TreeWorkspace::onContextMarkerRemove);
    link(markerActions_.markerCreateScalebar, &TreeWorkspace::onContextMarkerCreateScalebar);
    link(markerActions_.markerRename, &TreeWorkspace::onContextRename);
    link(markerActions_.markerShowInfo, &TreeWorkspace::onContextMarkerInfo);
    link(scalebarActions_.scalebarRemove, &TreeWorkspace::onContextScalebarRemove);
    link(scalebarActions_.scalebarRename, &TreeWorkspace::onContextRename);

    link(modelActions_.modelRemove, &TreeWorkspace::onContextModelRemove);
    link(modelActions_.modelRemoveTexture, &TreeWorkspace::onContextModelRemoveTexture);
    link(modelActions_.modelChangeColor, &TreeWorkspace::onContextModelChangeColor);
    link(filterActions_.filterBySelection, &TreeWorkspace::onContextFilterBySelection);
    link(filterActions_.filterByMarkers, &TreeWorkspace::onContextFilterByMarkers);
}

// ---- Menus ----

void TreeWorkspace::contextMenuEvent(QContextMenuEvent* event) {
    QTreeView::contextMenuEvent(event);
    // The menu is owned here, and exec blocks until it closes, so it outlives the choice. The
    // context targets were stored while building it and remain set afterwards, which is what the
    // triggered slots read.
    const std::unique_ptr<QMenu> menu = contextMenu(indexAt(event->pos()));
    if (menu && !menu->isEmpty())
        menu->exec(event->globalPos());
    // Accepted even when no menu was shown, since an ignored event would go on to the parent
    // widget and could open that widget's menu instead.
    event->accept();
}

// Stores the targets before filling the menu, because the fill methods read some of them back.
// Everything is overwritten on each call, also when null is returned, so a slot cannot act on the
// target of an earlier menu.
std::unique_ptr<QMenu> TreeWorkspace::contextMenu(const QModelIndex& index) {
    const WorkspaceItem* item = ItemModelWorkspace::itemOf(index);
    const int kind = item ? item->kind : -1;
    const std::shared_ptr<Chunk> chunk = ItemModelWorkspace::chunkOf(item);
    // Held weakly: an open menu does not keep a removed chunk alive, and each slot has to lock the
    // pointer and cope with null.
    contextChunk_ = chunk;
    // A target whose kind does not match the row is emptied. Opening the menu on a camera
    // therefore clears the marker, scale bar and group targets of the previous one.
    contextCameraGroup_ = kind == ItemCameraGroup ? item->cameraGroup : std::weak_ptr<CameraGroup>();
    contextCamera_ = kind == ItemCamera ? item->camera : std::weak_ptr<CameraBase>();
    contextMarker_ = kind == ItemMarker ? item->marker : std::weak_ptr<MarkerBase>();
    contextScalebar_ = kind == ItemScalebar ? item->scalebar : std::weak_ptr<ScalebarBase>();
    contextIndex_ = index;

    // Destroying the menu frees its submenus and the entries created inside them, but not the
    // member actions added to it: adding an existing QAction does not transfer ownership, so these
    // can be reused in the next menu.
    auto menu = std::make_unique<QMenu>(window());
    switch (kind) {
        // A click on empty space has no item and gets the same menu as the workspace row.
        case -1:
        case ItemWorkspace:
            menu->addAction(actChunkAdd_);
            break;
        case ItemChunk:
            fillChunkMenu(*menu, chunk);
            break;
        case ItemCameraGroup:
            fillCameraGroupMenu(*menu);
            break;
        case ItemCamera:
            fillCameraMenu(*menu, chunk);
            break;
        case ItemModel:
            fillModelMenu(*menu, chunk);
            break;
        case ItemMarker:
            fillMarkerMenu(*menu, chunk);
            break;
        case ItemScalebar:
            menu->addAction(scalebarActions_.scalebarRemove);
            menu->addSeparator();
            menu->addAction(scalebarActions_.scalebarRename);
            break;
        // The folder rows reuse the chunk's actions, whose slots read contextChunk_. They
        // therefore depend on chunkOf giving the owning chunk for a folder row and not just for a
        // chunk row.
        case ItemCameras:
            menu->addAction(chunkActions_.chunkAddPhotos);
            menu->addAction(chunkActions_.chunkAddCameraGroup);
            break;
        case ItemMarkers:
            menu->addAction(chunkActions_.chunkAddMarker);
            break;
        case ItemTiePoints:
            menu->addAction(actTiePointsRemove_);
            break;
        case ItemDepthMaps:
            menu->addAction(actDepthMapsRemove_);
            break;
        case ItemDenseCloud:
            menu->addAction(actDenseCloudRemove_);
            break;
        default:  // the scale bars folder has no entries
            return nullptr;
    }
    return menu;
}

void TreeWorkspace::fillChunkMenu(QMenu& menu, const std::shared_ptr<Chunk>& chunk) {
    ChunkActions& c = chunkActions_;
    menu.addAction(c.chunkAddPhotos);
    menu.addAction(c.chunkAddMarker);
    menu.addSeparator();
    menu.addAction(c.chunkEnable);
    menu.addAction(c.chunkDisable);
    menu.addAction(c.chunkRemove);
    // This action is shared with the rest of the shell and is fetched at each opening; where it
    // has not been set, the entry is left out.
    if (QAction* saveChunks = Actions::instance().actFileSaveSelection)
        menu.addAction(saveChunks);
    menu.addSeparator();
    menu.addAction(c.chunkSetActive);
    menu.addAction(c.chunkDuplicate);
    menu.addAction(c.chunkSplit);
    menu.addAction(c.chunkResetTransform);
    QMenu* remove = addSubmenu(menu, "ChunkActions", "Remove");
    remove->addActions({c.chunkRemoveMasks, c.chunkRemoveMarkers, c.chunkRemoveDepthMaps,
                        c.chunkRemoveDenseClouds, c.chunkRemoveModels, c.chunkRemoveTextures});
    QMenu* process = addSubmenu(menu, "ChunkActions", "Process");
    process->addActions({c.chunkAlignPhotos, c.chunkOptimizeCameras, c.chunkBuildDenseCloud,
                         c.chunkBuildModel, c.chunkBuildTexture});
    QMenu* exports = addSubmenu(menu, "ChunkActions", "Export");
    // These three titles are looked up under "Actions" instead of "ChunkActions"; with the wrong
    // context the lookup would miss their translation.
    addSubmenu(*exports, "Actions", "Export Model")
        ->addActions({c.chunkExportModelFile, c.chunkExportModelTiles});
    exports->addAction(c.chunkExportPoints);
    addSubmenu(*exports, "Actions", "Export Orthophoto")
        ->addActions({c.chunkExportOrthophoto, c.chunkExportOrthophotoKml});
    addSubmenu(*exports, "Actions", "Export DEM")->addActions({c.chunkExportDemFile, c.chunkExportDemKml});
    exports->addAction(c.chunkExportReport);
    menu.addSeparator();
    menu.addAction(c.chunkRename);
    menu.addAction(c.chunkSetMasterChannel);
    menu.addAction(c.chunkShowInfo);

    // The actions outlive the menu and keep the state of the last opening, so it has to be set
    // again for this chunk before the menu is shown.
    for (const ChunkCommandEntry& entry : kChunkCommands)
        if (entry.enabledByApplicability)
            (c.*entry.action)->setEnabled(commandApplies(entry.type, chunk, nullptr));
    // Splitting needs at least two frames: a chunk with one frame, or no chunk, greys the entry
    // out, and one with two enables it.
    c.chunkSplit->setEnabled(chunk && chunk->frameCount() > 1);
}

void TreeWorkspace::fillCameraGroupMenu(QMenu& menu) {
    CameraGroupActions& g = cameraGroupActions_;
    CameraActions& a = cameraActions_;
    menu.addAction(g.groupAddPhotos);
    menu.addSeparator();
    // The camera actions work for a group row too, because their slots go through
    // camerasOfSelection, which takes in the cameras of selected groups.
    menu.addActions({a.cameraEnable, a.cameraDisable, a.cameraRemove});
    menu.addSeparator();
    menu.addAction(g.groupExportPanorama);
    menu.addSeparator();
    addSubmenu(menu, "WorkspacePane", "Set Group Type")->addActions({g.groupTypeFolder, g.groupTypeStation});
    menu.addAction(g.groupRename);

    const std::shared_ptr<CameraGroup> group = contextCameraGroup_.lock();
    // Type 0 is a folder and 1 a station, the same values that setGroupTypeOfSelected writes. A
    // group that has gone gives -1, which matches neither, so both marks are cleared and the
    // panorama export is greyed out.
    const int type = group ? group->type() : -1;
    g.groupExportPanorama->setEnabled(type == 1);
    g.groupTypeFolder->setChecked(type == 0);
    g.groupTypeStation->setChecked(type == 1);
}

void TreeWorkspace::fillCameraMenu(QMenu& menu, const std::shared_ptr<Chunk>& chunk) {
    CameraActions& a = cameraActions_;
    const std::shared_ptr<CameraBase> camera = contextCamera_.lock();
    menu.addActions({a.cameraEnable, a.cameraDisable, a.cameraRemove});

    QMenu* move = addSubmenu(menu, "CameraActions", "Move Cameras");
    move->addAction(a.cameraNewChunk);
    QMenu* chunks = addSubmenu(*move, "CameraActions", "Chunks");
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    const std::vector<std::shared_ptr<Chunk>> all =
        workspace ? workspace->chunks() : std::vector<std::shared_ptr<Chunk>>();
    // Each entry carries the chunk's key and not a pointer, so onContextCameraMove looks the chunk
    // up again at the click. The entries belong to the submenu and are rebuilt on every opening,
    // which keeps labels and list current.
    for (const std::shared_ptr<Chunk>& target : all) {
        QAction* entry = chunks->addAction(QString::fromStdString(target->label()));
        entry->setData(target->key());
        // The chunk the camera is already in stays listed but cannot be chosen.
        entry->setEnabled(target != chunk);
        connect(entry, &QAction::triggered, this, &TreeWorkspace::onContextCameraMove);
    }
    chunks->setEnabled(!all.empty());
    move->addSeparator();
    move->addAction(a.cameraNewGroup);
    QMenu* groups = addSubmenu(*move, "CameraActions", "Camera Groups");
    const std::vector<std::shared_ptr<CameraGroup>> cameraGroups =
        chunk ? chunk->cameraGroups() : std::vector<std::shared_ptr<CameraGroup>>();
    const std::shared_ptr<CameraGroup> current = camera ? camera->group() : nullptr;
    for (const std::shared_ptr<CameraGroup>& group : cameraGroups) {
        QAction* entry = groups->addAction(QString::fromStdString(group->label()));
        entry->setData(group->key());
        // Only the camera's own group is greyed out. A camera in no group has a null current
        // group, so all groups can be chosen; if the camera has gone, none can.
        entry->setEnabled(camera && group != current);
        connect(entry, &QAction::triggered, this, &TreeWorkspace::onContextCameraAssignGroup);
    }
    groups->setEnabled(!cameraGroups.empty());

    menu.addSeparator();
    menu.addAction(a.cameraCreateScalebar);
    menu.addActions({a.cameraResetAlignment, a.cameraAlign, filterActions_.filterBySelection});
    menu.addSeparator();
    // Both entries are left out, not greyed, for a camera that is not aligned or has no sensor.
    // The depth export is in addition enabled only when its command applies to the chunk.
    if (camera && camera->aligned() && camera->hasSensor()) {
        menu.addAction(a.cameraExportDepth);
        menu.addAction(a.cameraLookThrough);
        a.cameraExportDepth->setEnabled(CommandExportDepth::isApplicable(chunk));
    }
    menu.addAction(a.cameraRename);
    menu.addAction(a.cameraShowInfo);
    // Counts the selection, not the clicked camera, since a scale bar joins exactly two ends: one
    // or three selected cameras grey the entry out.
    a.cameraCreateScalebar->setEnabled(chunk && chunk->selectedCameraCount() == 2);
}

void TreeWorkspace::fillModelMenu(QMenu& menu, const std::shared_ptr<Chunk>& chunk) {
    ModelActions& m = modelActions_;
    menu.addActions({m.modelRemove, m.modelRemoveTexture, m.modelExport});
    menu.addSeparator();
    menu.addAction(m.modelChangeColor);
    // Looks at the active frame's model only, as do the slots for removing the texture and
    // changing the colour. Export is judged separately, by the same applicability test the chunk's
    // process entries use.
    const std::shared_ptr<MeshModel> model = activeModel(chunk);
    m.modelRemoveTexture->setEnabled(model && model->textureCount() > 0);
    m.modelExport->setEnabled(commandApplies(T::ExportModel, chunk, nullptr));
}

void TreeWorkspace::fillMarkerMenu(QMenu& menu, const std::shared_ptr<Chunk>& chunk) {
    MarkerActions& k = markerActions_;
    menu.addActions({k.markerCreateScalebar, k.markerRemove, filterActions_.filterByMarkers});
    menu.addSeparator();
    menu.addActions({k.markerRename, k.markerShowInfo});
    // The same rule as for cameras: exactly two selected markers. The slot tests the number again
    // before it creates anything.
    k.markerCreateScalebar->setEnabled(chunk && chunk->selectedMarkerCount() == 2);
}

void TreeWorkspace::onContextRename() {
    // Persistent, so a refresh since the menu opened cannot leave it pointing at a freed item.
    if (!contextIndex_.isValid())
        return;
    // A plain copy is enough here because it is used at once. The row is made current first, then
    // its inline editor opens; the new name is delivered through the model when editing ends, not
    // by this slot.
    const QModelIndex index = contextIndex_;
    setCurrentIndex(index);
    edit(index);
}

// ---- Shared steps ----

bool TreeWorkspace::confirm(const QString& text) {
    return askQuestion(window(), text) == QMessageBox::Yes;
}

// The question is the untranslated text with %n. With two of five chunks selected it asks once,
// for 2, and on Yes runs the operation twice. Without a workspace or a selection nothing is asked.
// The operation must not add or remove chunks, because the loop below goes by index.
void TreeWorkspace::forSelectedChunks(const char* question, const std::function<void(Chunk&)>& operation) {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    if (!workspace)
        return;
    const int n = int(workspace->selectedChunkCount());
    if (n == 0 || !confirm(confirmation(question, n)))
        return;
    // The count is read on every pass and the selection is tested here, after the question. The
    // local pointer keeps the chunk alive while the operation works on it.
    for (std::size_t i = 0; i < workspace->chunkCount(); ++i) {
        const std::shared_ptr<Chunk> chunk = workspace->chunk(i);
        if (chunk && chunk->isSelected())
            operation(*chunk);
    }
}

// ---- Workspace and chunk slots ----

void TreeWorkspace::onContextChunkAdd() {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    // The new chunk becomes the active one at once; if none could be created, the active chunk
    // stays as it was.
    if (const std::shared_ptr<Chunk> chunk = workspace ? workspace->createChunk() : nullptr)
        workspace->setActiveChunk(chunk);
}

// Works on all selected chunks, not just the clicked one, and asks nothing.
void TreeWorkspace::onContextChunkEnable() {
    if (const std::shared_ptr<Workspace> workspace = scene_.workspace())
        workspace->setChunksEnabled(workspace->selectedChunkKeys(), true);
}

void TreeWorkspace::onContextChunkDisable() {
    if (const std::shared_ptr<Workspace> workspace = scene_.workspace())
        workspace->setChunksEnabled(workspace->selectedChunkKeys(), false);
}

void TreeWorkspace::onContextChunkRemove() {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    if (!workspace)
        return;
    const int n = int(workspace->selectedChunkCount());
    if (n == 0 || !confirm(confirmation("Remove %n chunks?", n)))
        return;
    // Removal goes to the workspace as one set of keys. Inside the index loop of forSelectedChunks
    // it would miss chunks: with A and B selected, removing A at index 0 moves B to 0 while the
    // loop goes on to 1.
    workspace->removeChunks(workspace->selectedChunkKeys());
}

void TreeWorkspace::onContextChunkAddPhotos() {
    std::shared_ptr<Chunk> chunk = contextChunk_.lock();
    UIAddPhotos::addPhotos(scene_.services(), chunk, nullptr);
}

void TreeWorkspace::onContextChunkCreateMarker() {
    if (const std::shared_ptr<Chunk> chunk = contextChunk_.lock())
        chunk->addMarker();
}

void TreeWorkspace::onContextChunkCreateCameraGroup() {
    if (const std::shared_ptr<Chunk> chunk = contextChunk_.lock())
        chunk->addCameraGroup();
}

void TreeWorkspace::onContextChunkRemoveMasks() {
    forSelectedChunks("Remove masks from %n chunks?", [](Chunk& chunk) { chunk.removeMasks(); });
}

void TreeWorkspace::onContextChunkRemoveMarkers() {
    forSelectedChunks("Remove markers from %n chunks?", [](Chunk& chunk) { chunk.removeAllMarkers(); });
}

// Covers every selected chunk, whereas the entry on the depth maps row, onContextDepthRemove,
// clears only the chunk it was opened on. Dense clouds have the same pair of slots.
void TreeWorkspace::onContextChunkRemoveDepthMaps() {
    forSelectedChunks("Remove depth maps from %n chunks?", [](Chunk& chunk) { chunk.clearDepthMaps(); });
}

void TreeWorkspace::onContextChunkRemoveDenseClouds() {
    forSelectedChunks("Remove dense clouds from %n chunks?", [](Chunk& chunk) { chunk.clearDenseClouds(); });
}

void TreeWorkspace::onContextChunkRemoveModels() {
    forSelectedChunks("Remove models from %n chunks?", [](Chunk& chunk) { chunk.clearModels(); });
}

void TreeWorkspace::onContextChunkRemoveTextures() {
    forSelectedChunks("Remove textures from %n chunks?", [](Chunk& chunk) {
        // Goes through all frames of the chunk, unlike onContextModelRemoveTexture, which touches
        // the active frame alone. Frames without a model are skipped, and the models themselves
        // stay.
        for (const std::shared_ptr<Frame>& frame : chunk.frames())
            if (const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr)
                model->removeTextures();
    });
}

void TreeWorkspace::onContextChunkResetTransform() {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    if (!workspace)
        return;
    const int n = int(workspace->selectedChunkCount());
    if (n == 0 || !confirm(confirmation("Reset transform for %n chunks?", n)))
        return;
    // No keys are passed, so the workspace settles which chunks are reset; the count in the
    // question is that of the selected ones.
    workspace->resetChunkTransforms();
}

void TreeWorkspace::onContextChunkSetActive() {
    if (const std::shared_ptr<Workspace> workspace = scene_.workspace())
        workspace->setActiveChunk(contextChunk_.lock());
}

void TreeWorkspace::onContextChunkDuplicate() {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    const std::shared_ptr<Chunk> chunk = contextChunk_.lock();
    // The chunk is looked up by its key in the current workspace, and duplicateChunk gets the
    // result of that lookup instead of the stored pointer.
    if (workspace && chunk)
        workspace->duplicateChunk(workspace->findChunk(chunk->key()));
}

void TreeWorkspace::onContextChunkSplit() {
    if (std::shared_ptr<Chunk> chunk = contextChunk_.lock())
        UISplitChunk::splitChunk(scene_.services(), chunk);
}

void TreeWorkspace::onContextChunkInfo() {
    const std::shared_ptr<Chunk> chunk = contextChunk_.lock();
    if (!chunk)
        return;
    InformationDialog dialog(this);
    // The dialog is filled before it is shown. The locked pointer lives until the slot returns, so
    // the chunk cannot be destroyed while its information is on screen.
    dialog.chunkInfo(chunk);
    execWidgetDialog(scene_.services(), dialog);
}

void TreeWorkspace::onContextChunkSetMasterChannel() {
    std::shared_ptr<Chunk> chunk = contextChunk_.lock();
    if (!chunk)
        return;
    // The photos' channels are counted first; a failed or cancelled scan shows no choice.
    UiServices& ui = scene_.services();
    MasterChannelDialog dialog(this);
    // The dialog gets a bare pointer, so the shared pointer held by this slot is what keeps the
    // chunk alive during the scan and the choice. It must be set before scanChannels runs.
    dialog.chunk = chunk.get();
    if (!ui.runGuarded([&dialog] { return dialog.scanChannels(); }))
        return;
    execWidgetDialog(ui, dialog);
}

// ---- Camera group slots ----

void TreeWorkspace::onContextCameraGroupAddPhotos() {
    std::shared_ptr<Chunk> chunk = contextChunk_.lock();
    // If the group has gone since the menu opened, null is passed and the call is the same as the
    // one onContextChunkAddPhotos makes.
    UIAddPhotos::addPhotos(scene_.services(), chunk, contextCameraGroup_.lock());
}

// Applies to the selected groups of every chunk, while the check marks in the menu show the type
// of the clicked group only. With groups of both types selected, all of them end up with the
// chosen type.
void TreeWorkspace::setGroupTypeOfSelected(int type) {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    if (!workspace)
        return;
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunks())
        for (const std::shared_ptr<CameraGroup>& group :
             chunk->cameraGroupsByKeys(chunk->selectedCameraGroupKeys()))
            group->setType(type);
}

void TreeWorkspace::onContextCameraGroupSetTypeFolder() {
    setGroupTypeOfSelected(0);
}
void TreeWorkspace::onContextCameraGroupSetTypeStation() {
    setGroupTypeOfSelected(1);
}

void TreeWorkspace::onContextCameraGroupExportPanorama() {
    // Exports the selected station groups of the clicked chunk; groups selected in other chunks
    // are not included.
    if (const std::shared_ptr<Chunk> chunk = contextChunk_.lock())
        runCommand<CommandExportPanorama>(scene_.services(), chunk, chunk->selectedStationGroupKeys());
}

// ---- Camera slots ----

namespace workspace_tree_context {

// The keys of the chunk's cameras that are selected or belong to a selected group.
std::set<std::int32_t> camerasOfSelection(const Chunk& chunk, const std::set<std::int32_t>& groupKeys) {
    // A set, so a camera that is selected and also belongs to a selected group counts once. With
    // camera 4 selected and group 2, holding cameras 4 and 5, selected too, the result is {4, 5},
    // and the removal question names 2 cameras, not 3.
    std::set<std::int32_t> keys;
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        const std::shared_ptr<CameraGroup> group = camera->group();
        if (camera->selected() || (group && groupKeys.count(group->key())))
            keys.insert(camera->key());
    }
    return keys;
}

}  // namespace workspace_tree_context

void TreeWorkspace::setCamerasOfSelectedEnabled(bool enabled) {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    if (!workspace)
        return;
    // Keys are collected and applied chunk by chunk, because each chunk resolves its own. A chunk
    // with nothing selected gets an empty set.
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunks())
        chunk->setCamerasEnabled(camerasOfSelection(*chunk, chunk->selectedCameraGroupKeys()), enabled);
}

void TreeWorkspace::onContextCameraEnable() {
    setCamerasOfSelectedEnabled(true);
}
void TreeWorkspace::onContextCameraDisable() {
    setCamerasOfSelectedEnabled(false);
}

void TreeWorkspace::onContextCameraRemove() {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    if (!workspace)
        return;
    // What will go from one chunk. It is collected for all chunks before the question, so the
    // number the user agrees to is the number of cameras handed over for removal.
    struct Removal {
        std::shared_ptr<Chunk> chunk;
        std::set<std::int32_t> groups;
        std::set<std::int32_t> cameras;
    };
    std::vector<Removal> removals;
    int n = 0;
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunks()) {
        Removal removal{chunk, chunk->selectedCameraGroupKeys(), {}};
        // The groups must already be filled in, since the cameras are worked out from them. One
        // selected camera outside a selected group of three adds 4 to n.
        removal.cameras = camerasOfSelection(*chunk, removal.groups);
        n += int(removal.cameras.size());
        removals.push_back(std::move(removal));
    }
    // Selected groups without cameras go without a question.
    if (n > 0 && !confirm(confirmation("Remove %n cameras?", n)))
        return;
    // Cameras go before groups. Every camera of a selected group is in the camera set, so no
    // camera still refers to a group when that group is removed.
    for (const Removal& removal : removals) {
        if (!removal.cameras.empty())
            removal.chunk->removeCameras(removal.cameras);
        if (!removal.groups.empty())
            removal.chunk->removeCameraGroups(removal.groups);
    }
}

void TreeWorkspace::onContextCameraMove() {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    if (!workspace)
        return;
    // sender() is set only while a signal is being delivered. Called directly, the slot finds no
    // action, takes key -1 and moves the cameras to a new chunk.
    const auto* action = qobject_cast<QAction*>(sender());
    const std::int32_t key = action ? action->data().toInt() : -1;
    // Looked up before the question and held by a shared pointer, so the chosen chunk stays alive
    // while the box is open.
    std::shared_ptr<Chunk> target = key < 0 ? nullptr : workspace->chunkByKey(key);
    if (workspace->chunkCount() == 0)
        return;
    const int n = int(workspace->selectedCameraCount());
    if (n == 0 || !confirm(confirmation("Move %n cameras?", n)))
        return;
    // Created only after Yes, so that a refusal leaves no empty chunk behind.
    if (!target)
        target = workspace->createChunk();
    if (target)
        workspace->moveCameras(target, nullptr);
}

void TreeWorkspace::onContextCameraAssignGroup() {
    const std::shared_ptr<Chunk> chunk = contextChunk_.lock();
    if (!chunk)
        return;
    const auto* action = qobject_cast<QAction*>(sender());
    const std::int32_t key = action ? action->data().toInt() : -1;
    // Group keys are looked up in the context chunk, the same one whose groups fillCameraMenu
    // listed. Only this chunk's selected cameras are reassigned, and no question is asked.
    std::shared_ptr<CameraGroup> group = key < 0 ? nullptr : chunk->cameraGroup(key);
    const std::vector<std::shared_ptr<CameraBase>> cameras =
        chunk->camerasByKeys(chunk->selectedCameraKeys());
    // Tested before a group is created, so an empty selection does not leave an empty new group in
    // the chunk.
    if (cameras.empty())
        return;
    if (!group)
        group = chunk->addCameraGroup();
    for (const std::shared_ptr<CameraBase>& camera : cameras)
        camera->setGroup(group);
}

void TreeWorkspace::onContextCameraResetTransform() {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    if (!workspace)
        return;
    const int n = int(workspace->selectedCameraCount());
    if (n == 0 || !confirm(confirmation("Reset alignment for %n cameras?", n)))
        return;
    workspace->resetSelectedCameraTransforms();
}

// The chunk comes from the clicked camera, but the command gets all selected cameras of that
// chunk. Those selected in other chunks are not aligned. Exporting depth picks its cameras in the
// same way.
void TreeWorkspace::onContextCameraAlignSelected() {
    const std::shared_ptr<CameraBase> camera = contextCamera_.lock();
    if (const std::shared_ptr<Chunk> chunk = camera ? camera->chunk() : nullptr)
        runCommand<CommandAlignCameras>(scene_.services(), chunk, chunk->selectedCameraKeys());
}

void TreeWorkspace::onContextCameraExportDepth() {
    const std::shared_ptr<CameraBase> camera = contextCamera_.lock();
    if (const std::shared_ptr<Chunk> chunk = camera ? camera->chunk() : nullptr)
        runCommand<CommandExportDepth>(scene_.services(), chunk, chunk->selectedCameraKeys());
}

void TreeWorkspace::onContextCameraResetView() {
    // The view is reached through a callback that may be unset; without it, or when the camera has
    // gone, nothing happens.
    if (const std::shared_ptr<CameraBase> camera = contextCamera_.lock(); camera && views_.lookThrough)
        views_.lookThrough(camera);
}

void TreeWorkspace::onContextCameraInfo() {
    const std::shared_ptr<CameraBase> camera = contextCamera_.lock();
    if (!camera)
        return;
    InformationDialog dialog(this);
    dialog.photoInfo(camera);
    execWidgetDialog(scene_.services(), dialog);
}

void TreeWorkspace::onContextCameraCreateScalebar() {
    const std::shared_ptr<CameraBase> camera = contextCamera_.lock();
    const std::shared_ptr<Chunk> chunk = camera ? camera->chunk() : nullptr;
    if (!chunk)
        return;
    const std::vector<std::shared_ptr<CameraBase>> ends = chunk->camerasByKeys(chunk->selectedCameraKeys());
    // Checked again here because the menu's enabled state was worked out from the selection at
    // opening time. Any number other than two creates nothing and shows no message.
    if (ends.size() == 2)
        chunk->addCameraScalebar(ends[0], ends[1]);
}

// ---- Marker, scale bar and filter slots ----

void TreeWorkspace::onContextMarkerRemove() {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    if (!workspace)
        return;
    const int n = int(workspace->selectedMarkerCount());
    if (n == 0 || !confirm(confirmation("Remove %n markers?", n)))
        return;
    // Removes the selected markers of the whole workspace, so the clicked marker goes only if it
    // is selected. The question has already given their number.
    workspace->removeSelectedMarkers();
}

void TreeWorkspace::onContextMarkerCreateScalebar() {
    const std::shared_ptr<MarkerBase> marker = contextMarker_.lock();
    const std::shared_ptr<Chunk> chunk = marker ? marker->chunk() : nullptr;
    if (!chunk)
        return;
    // The clicked marker only leads to the chunk; the ends are that chunk's two selected markers.
    const std::vector<std::shared_ptr<MarkerBase>> ends = chunk->markersByKeys(chunk->selectedMarkerKeys());
    if (ends.size() == 2)
        chunk->addMarkerScalebar(ends[0], ends[1]);
}

void TreeWorkspace::onContextMarkerInfo() {
    const std::shared_ptr<MarkerBase> marker = contextMarker_.lock();
    if (!marker)
        return;
    InformationDialog dialog(this);
    dialog.markerInfo(marker);
    execWidgetDialog(scene_.services(), dialog);
}

void TreeWorkspace::onContextScalebarRemove() {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    if (!workspace)
        return;
    int n = 0;
    // The total is added up over the chunks: two selected scale bars in one and one in another ask
    // to remove 3. A zero total ends the slot without a question.
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunks())
        n += int(chunk->selectedScalebarCount());
    if (n == 0 || !confirm(confirmation("Remove %n scale bars?", n)))
        return;
    workspace->removeSelectedScalebars();
}

void TreeWorkspace::onContextFilterBySelection() {
    // The filter itself is done by the callback, which may be unset; the entry then does nothing.
    if (views_.filterBySelection)
        views_.filterBySelection();
}

void TreeWorkspace::onContextFilterByMarkers() {
    if (views_.filterByMarkers)
        views_.filterByMarkers();
}

// ---- Model, tie points, depth maps and dense cloud ----

void TreeWorkspace::onContextModelRemove() {
    const std::shared_ptr<Chunk> chunk = contextChunk_.lock();
    // The question is asked only if the chunk still exists, and the locked pointer keeps it alive
    // until the answer. The text has no count, so confirmation is called without one.
    if (chunk && confirm(confirmation("Remove model?")))
        chunk->clearModels();
}

void TreeWorkspace::onContextModelRemoveTexture() {
    const std::shared_ptr<MeshModel> model = activeModel(contextChunk_.lock());
    // Only the model of the active frame loses its textures. The model pointer was taken before
    // the question, so Yes applies to that model even if another frame has become active
    // meanwhile.
    if (model && confirm(confirmation("Remove model texture?")))
        model->removeTextures();
}

void TreeWorkspace::onContextModelChangeColor() {
    const std::shared_ptr<MeshModel> model = activeModel(contextChunk_.lock());
    if (!model)
        return;
    const QColor initial = colorOfWord(model->colour());
    // A chooser set in chooseColor_ takes the place of the standard dialog. Cancelling the
    // standard dialog returns an invalid colour, which ends the slot with the model unchanged.
    const QColor chosen = chooseColor_ ? chooseColor_(initial, this) : QColorDialog::getColor(initial, this);
    if (!chosen.isValid())
        return;
    // Compared as words, the form the model stores. Choosing the present colour again therefore
    // does not mark the project as modified or cause a redraw.
    const std::uint32_t word = wordOfColor(chosen);
    if (word == model->colour())
        return;
    // The colour is part of the stored model: the model and its frame are marked so the project
    // saves it, and the modified signal makes the views redraw it. The document keeps no undo
    // step for a colour, so none is recorded.
    model->setColour(word);
    // A model may have no frame; it is then marked on its own.
    if (const std::shared_ptr<Frame> frame = model->frame())
        frame->setModified(true, 0);
    model->setModified(true, MeshModel::GeometryChanged);
}

void TreeWorkspace::onContextPointsRemove() {
    const std::shared_ptr<Chunk> chunk = contextChunk_.lock();
    // Works on the chunk the row belongs to, not on the selection, as do the two slots below;
    // other selected chunks keep their data.
    if (chunk && confirm(confirmation("Remove tie points?")))
        chunk->clearPointClouds();
}

void TreeWorkspace::onContextDepthRemove() {
    const std::shared_ptr<Chunk> chunk = contextChunk_.lock();
    if (chunk && confirm(confirmation("Remove depth maps?")))
        chunk->clearDepthMaps();
}

void TreeWorkspace::onContextDenseRemove() {
    const std::shared_ptr<Chunk> chunk = contextChunk_.lock();
    if (chunk && confirm(confirmation("Remove dense point cloud?")))
        chunk->clearDenseClouds();
}
