// The editing commands of meshes, dense clouds, tie points and markers: decimation, ground
// classification, masked point selection, marker detection, class assignment and reset, tie-point
// thinning, and marker refinement and tracking.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <utility>

#include <QCoreApplication>
#include <QSettings>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "commands/command_kinds.h"
#include "commands/processing_settings.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace command_settings {
// Defined beside the command kinds.
std::set<std::size_t> framePositions(const QVariantMap& values);
}  // namespace command_settings

namespace editing_commands {

using namespace processing_settings;

// The base chunk run; the command's warning (context "Errors") when it failed.
bool runWithWarning(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk, const char* failure) {
    // The qualified call bypasses virtual dispatch. The commands' own overrides of
    // runChunkWithProgress() call this helper, so an unqualified call would land in the override
    // again and recurse without end.
    if (command.AbstractCommand::runChunkWithProgress(chunk))
        return true;
    command.services().showWarning(ui_services::errorsText(failure));
    return false;
}

// With the default n of -1, Qt leaves any %n in the text alone; a count of 0 or more replaces it
// and picks the plural form.
QString errors(const char* source, int n = -1) {
    return QCoreApplication::translate("Errors", source, nullptr, n);
}

// Reals the user types are kept as their text with six significant digits.
QVariantList toList(const std::set<std::int32_t>& values) {
    QVariantList list;
    for (const std::int32_t value : values)
        list.append(int(value));
    return list;
}

// An invalid or non-list value gives an empty set, duplicates merge, and an element that can't be
// converted to a number counts as 0.
std::set<std::int32_t> toSet(const QVariant& value) {
    std::set<std::int32_t> set;
    for (const QVariant& element : value.toList())
        set.insert(element.toInt());
    return set;
}

// A missing chunk, frame or cloud all end in the same null result, so callers test one pointer.
// The configure and run steps each look the cloud up anew instead of keeping it between them.
std::shared_ptr<DenseCloud> activeDenseCloud(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    return frame ? frame->denseCloud() : nullptr;
}

bool hasSelection(const DenseCloud& cloud) {
    const std::shared_ptr<DenseCloudSelection> selection = cloud.selection();
    // A selection object may exist while its tree is empty; that counts as no selection.
    return selection && !selection->tree.empty();
}

// The classes held by points that are not removed, over the leaves (inner nodes repeat them).
std::set<std::int32_t> classesPresent(const DenseCloud& cloud) {
    std::set<std::int32_t> present;
    const std::vector<DensePoint>& points = cloud.points();
    for (const DenseNode& node : cloud.nodes()) {
        // The range test subtracts instead of adding first and count, because a huge count could
        // wrap the sum around and pass. Testing first beforehand keeps the subtraction from going
        // below zero. With 10 points, a leaf with first 8 and count 3 is skipped whole, since 3
        // exceeds the 2 that remain.
        if (!node.isLeaf() || node.first > points.size() || node.count > points.size() - node.first)
            continue;
        for (std::uint64_t i = node.first; i < node.first + node.count; ++i)
            if (!points[i].removed())
                present.insert(points[i].classByte & kDenseClassMask);
    }
    return present;
}

// A frame number the user typed, from 1 to count, as a 0-based position; false otherwise.
bool framePosition(const QVariant& typed, std::size_t count, std::int64_t& position) {
    bool ok = false;
    // Text that is no decimal integer, or one too large for 64 bits, clears ok. The test for less
    // than 1 comes before the unsigned cast, so a negative number can't turn into a huge one. With
    // a count of 5, " 3 " gives position 2, while "0", "6", "2.5" and empty text are refused and
    // leave position as it was.
    const qlonglong number = typed.toString().trimmed().toLongLong(&ok, 10);
    if (!ok || number < 1 || std::uint64_t(number) > count)
        return false;
    position = number - 1;
    return true;
}

}  // namespace editing_commands

using namespace editing_commands;

// ---- Decimate model ----

bool CommandDecimateModel::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    // A freshly constructed task answers, so the settings held in task_ have no influence on
    // whether the command is offered. The other commands built on a task do the same.
    return TaskDecimateModel().isApplicableToChunk(chunk);
}

bool CommandDecimateModel::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    return runWithWarning(*this, chunk, "Can't decimate model");
}

QList<BatchParameter*> CommandDecimateModel::batchParameters() {
    // The parameter is tied to task_ by address and property name, so task_ has to outlive the
    // entries that batch_ builds here.
    return batch_.build({{"DecimateModelDialog", nullptr, {{&task_, "target_face_count"}}}});
}

void CommandDecimateModel::applyBatchParameters() {
    batch_.apply();
}

// ---- Classify ground points ----

bool CommandClassifyGroundPoints::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskClassifyGroundPoints().isApplicableToChunk(chunk);
}

// Settings flow from the store into task_, from there into the dialog's values, and back the same
// way. A cancelled dialog returns before the save, so the stored settings stay as they were,
// although task_ already holds the loaded ones.
bool CommandClassifyGroundPoints::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    QSettings& settings = ui.settings();
    loadTaskSettings(settings, task_);
    // The same list drives both dialogValues() and applyDialogValues(), so a property handed to
    // the dialog is also read back. A setting added to the dialog has to be named here.
    const auto edited = {"cls_from", "cell_size", "max_distance", "max_angle"};
    QVariantMap values = dialogValues(task_, edited);
    // The frame choice is not among the task properties in the edited list, so it travels under
    // its own key, starts empty and is turned into the command's frames member after the dialog.
    values.insert("frames", QVariantList());
    if (!ui.execDialog("ClassifyGroundPointsDialog", values))
        return false;
    applyDialogValues(task_, values, edited);
    frames = command_settings::framePositions(values);
    // Saving comes before the two target classes are forced below, so those fixed values are not
    // what this call stores.
    saveTaskSettings(settings, task_);
    // The menu command always sorts into ground and low points, whatever the task held.
    task_.cls_to_low = 7;
    task_.cls_to_ground = 2;
    return true;
}

bool CommandClassifyGroundPoints::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    return runWithWarning(*this, chunk, "Can't classify dense cloud");
}

QList<BatchParameter*> CommandClassifyGroundPoints::batchParameters() {
    // The entries must be built before find() can look up cls_from, and the name passed there has
    // to match one in this list because the result is dereferenced directly.
    const QList<BatchParameter*> entries = batch_.build(
        {{"ClassifyGroundPointsDialog",
          nullptr,
          {{&task_, "cls_from"}, {&task_, "max_angle"}, {&task_, "max_distance"}, {&task_, "cell_size"}}}});
    // The source class: any, or one of the named classes.
    BatchParameter& from = *batch_.find("cls_from");
    // Each choice pairs a translated label with the class code it stands for; -1 is the code for
    // no restriction on the source class.
    from.addChoice(QCoreApplication::translate("PointClasses", "Any class"), -1);
    for (const auto& [code, name] : pointClassNames())
        from.addChoice(QCoreApplication::translate("PointClasses", name), code);
    return entries;
}

void CommandClassifyGroundPoints::applyBatchParameters() {
    batch_.apply();
}

// ---- Select masked points ----

bool CommandSelectMaskedPoints::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskSelectMaskedPoints().isApplicableToChunk(chunk);
}

bool CommandSelectMaskedPoints::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    QSettings& settings = ui.settings();
    loadTaskSettings(settings, task_);
    // The current camera selection replaces whatever camera list the loaded settings left in the
    // task. It has to be set after loading and before dialogValues(), which copies it into the
    // dialog.
    task_.cameras = chunk->selectedCameraKeys();
    const auto edited = {"softness", "cameras"};
    QVariantMap values = dialogValues(task_, edited);
    if (!ui.execDialog("SelectMaskedPointsDialog", values))
        return false;
    applyDialogValues(task_, values, edited);
    saveTaskSettings(settings, task_);
    return true;
}

bool CommandSelectMaskedPoints::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    return runWithWarning(*this, chunk, "Can't select dense points");
}

// ---- Detect markers ----

bool CommandDetectMarkers::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskDetectMarkers().isApplicableToChunk(chunk);
}

bool CommandDetectMarkers::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    QSettings& settings = ui.settings();
    loadTaskSettings(settings, task_);
    // Only these four properties come from the dialog; everything else in the task keeps the value
    // that the loaded settings gave it.
    const auto edited = {"target_type", "tolerance", "inverted", "noparity"};
    QVariantMap values = dialogValues(task_, edited);
    values.insert("frames", QVariantList());
    if (!ui.execDialog("DetectMarkersDialog", values))
        return false;
    applyDialogValues(task_, values, edited);
    frames = command_settings::framePositions(values);
    saveTaskSettings(settings, task_);
    return true;
}

bool CommandDetectMarkers::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    return runWithWarning(*this, chunk, "Can't detect markers");
}

// ---- Assign point class ----

bool CommandAssignPointClass::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<DenseCloud> cloud = activeDenseCloud(chunk);
    return cloud && hasSelection(*cloud);
}

bool CommandAssignPointClass::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    QSettings& settings = ui.settings();
    // The source class starts from -1 each time, so a narrower choice from an earlier run doesn't
    // carry over. Only the target class is remembered in the settings.
    sourceClass = -1;
    targetClass = readInt(settings, "main/dense_cloud_assign_class", 0);
    QVariantMap values{{"source_class", sourceClass}, {"target_class", targetClass}};
    if (!ui.execDialog("AssignClassDialog", values))
        return false;
    sourceClass = values.value("source_class").toInt();
    targetClass = values.value("target_class").toInt();
    settings.setValue("main/dense_cloud_assign_class", targetClass);
    return true;
}

bool CommandAssignPointClass::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<DenseCloud> cloud = activeDenseCloud(chunk);
    // The selection is tested again at run time, as it may have changed since the dialog. Without
    // one the run fails with no warning.
    if (!cloud || !hasSelection(*cloud))
        return false;
    // The target comes first and the source second, the reverse of the order in the dialog's
    // values; swapping them would still compile.
    cloud->assignClassToSelection(targetClass, sourceClass);
    return true;
}

// ---- Reset point classes ----

bool CommandResetPointClasses::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return activeDenseCloud(chunk) != nullptr;
}

bool CommandResetPointClasses::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<DenseCloud> cloud = activeDenseCloud(chunk);
    if (!cloud)
        return false;
    // The dialog's classes: those the cloud holds are enabled and start checked.
    std::set<std::int32_t> enabled;
    const std::set<std::int32_t> present = classesPresent(*cloud);
    // A class present in the cloud but missing from pointClassNames() is not enabled, so it can't
    // be picked by itself. It is reached only through the reset of every class.
    for (const auto& entry : pointClassNames())
        if (present.count(entry.first))
            enabled.insert(entry.first);
    QVariantMap values{{"enabled", toList(enabled)}, {"classes", toList(enabled)}};
    if (!services().execDialog("ResetClassesDialog", values))
        return false;
    // Say the cloud holds named classes 2 and 6 and an unnamed 20, so enabled is {2, 6}. Checking
    // only 6 gives {6}; checking both gives {-1}, which covers 20 as well.
    const std::set<std::int32_t> checked = toSet(values.value("classes"));
    classes.clear();
    // Codes that were not enabled are dropped, including -1, which is why the test for -1 below
    // looks in checked and not in classes. With nothing checked, classes stays empty; the test
    // that enabled is not empty keeps two empty sets from counting as everything checked.
    for (const std::int32_t c : checked)
        if (enabled.count(c))
            classes.insert(c);
    // Every enabled class checked: one reset of every class.
    if (checked.count(-1) || (!enabled.empty() && classes == enabled))
        classes = {-1};
    return true;
}

bool CommandResetPointClasses::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<DenseCloud> cloud = activeDenseCloud(chunk);
    if (!cloud)
        return false;
    // Class 0 is the target and c the source. An empty set leaves the cloud untouched and still
    // counts as success.
    for (const std::int32_t c : classes)  // ascending
        cloud->assignClass(0, c);
    return true;
}

// ---- Thin points ----

bool CommandThinPoints::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return chunk && chunk->hasPointCloud();
}

bool CommandThinPoints::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    QSettings& settings = ui.settings();
    // The limit already held by the command serves as the fallback when the settings have none.
    pointLimit = readInt(settings, "main/match_tiepoint_limit", pointLimit);
    QVariantMap values{{"tiepoint_limit", QString::number(pointLimit)}};
    if (!ui.execDialog("ThinPointsDialog", values))
        return false;
    // Text that is no number would become a limit of 0, which thins every photo to nothing and,
    // stored in the key matching shares, turns the matching limit off.
    bool ok = false;
    const int limit = values.value("tiepoint_limit").toString().trimmed().toInt(&ok, 10);
    if (!ok || limit < 1) {
        ui.showWarning(errors("Tie point limit must be a whole number of at least 1"));
        return false;
    }
    // The member and the stored key change only after the text has passed the check, so a refused
    // entry leaves the stored limit alone.
    pointLimit = limit;
    settings.setValue("main/match_tiepoint_limit", pointLimit);
    return true;
}

// Frames are thinned one by one and each result is installed at once, with no rollback, so a
// failure midway leaves the earlier frames changed. Frames without a cloud are skipped and not
// counted.
bool CommandThinPoints::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    // Reset before anything can fail, because the failure warning reads this counter after the
    // run.
    thinnedFrames = 0;
    if (!chunk)
        return false;
    const std::vector<std::shared_ptr<Frame>> frames = chunk->frames();
    const std::size_t n = frames.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Progress is reported before each frame's work: four frames give 0, 25, 50 and 75. With
        // no frames the loop body never runs, so n is never a zero divisor.
        if (progress)
            progress->progress(double(i) * 100 / double(n));
        const std::shared_ptr<Frame>& frame = frames[i];
        const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
        if (!cloud)
            continue;
        const std::shared_ptr<PointCloud> thinned = PhotoMatcher::thinTracks(frame, cloud, pointLimit);
        // A cloud that keeps no tie point (photos without a usable size) never replaces one that
        // has them, as the match task and the script's thinning refuse it too.
        if (!thinned || (cloud->trackCount() != 0 && thinned->trackCount() == 0))
            return false;
        // Reached only once the thinned cloud has been accepted. A cloud that had no tracks to
        // begin with may be replaced by another empty one.
        frame->setPointCloud(thinned);
        ++thinnedFrames;
    }
    return true;
}

// The shared warning helper is not used here because the message needs a second line with the
// count that processChunk() left in thinnedFrames.
bool CommandThinPoints::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    if (AbstractCommand::runChunkWithProgress(chunk))
        return true;
    // The frames before the failing one keep their thinned clouds: the user is told how many.
    services().showWarning(
        ui_services::errorsText("Can't thin points") + "\n" +
        errors("Tie points of %n frames were thinned before the failure.", int(thinnedFrames)));
    return false;
}

// ---- Refine markers ----

bool CommandRefineMarkers::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskRefineMarkers().isApplicableToChunk(chunk);
}

bool CommandRefineMarkers::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    // A yes/no question takes the place of a settings dialog; its answer decides directly whether
    // the command goes on.
    return services().askQuestion(QCoreApplication::translate(
        "Confirmations", "Refine projections for %n markers?", nullptr, int(chunk->selectedMarkerCount())));
}

bool CommandRefineMarkers::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    return runWithWarning(*this, chunk, "Can't refine markers");
}

// ---- Track markers ----

bool CommandTrackMarkers::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskTrackMarkers().isApplicableToChunk(chunk);
}

bool CommandTrackMarkers::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    const std::size_t count = chunk->frameCount();
    // An active frame beyond the end is clamped to the last one. With 5 frames and position 2
    // active, the dialog shows 3 and 5, and accepting them unchanged gives back positions 2 and 4.
    task_.frame_start = std::int64_t(std::min(chunk->activeFrame(), count - 1));
    task_.frame_end = std::int64_t(count) - 1;
    UiServices& ui = services();
    // Frame numbers are shown from 1.
    QVariantMap values{{"starting_frame", QString::number(task_.frame_start + 1)},
                       {"ending_frame", QString::number(task_.frame_end + 1)}};
    if (!ui.execDialog("TrackMarkersDialog", values))
        return false;
    // The task reads a position past either end as the last frame: a typed 0 would track to the
    // end instead of stopping, so such numbers never reach it.
    std::int64_t start = 0, end = 0;
    // Both numbers are parsed into locals first, so the task receives the typed range only when
    // both are valid.
    if (!framePosition(values.value("starting_frame"), count, start) ||
        !framePosition(values.value("ending_frame"), count, end)) {
        ui.showWarning(errors("Frame numbers must lie between 1 and %1").arg(count));
        return false;
    }
    task_.frame_start = start;
    task_.frame_end = end;
    return true;
}

bool CommandTrackMarkers::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    return runWithWarning(*this, chunk, "Can't track markers");
}
