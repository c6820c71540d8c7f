/*
 * Selects tie points or mesh faces by a threshold and shows the result live by writing selection
 * flags straight into the active chunk's data. A shared form holds a criterion box, a level edit
 * and a slider; one dialog for points and one for mesh faces build on it. Changing the criterion
 * recomputes one value per point or face, while moving the slider or typing a level only compares
 * the cached values with the new level. The selection is derived from the slider position, which
 * OK stores in the settings; cancelling clears the selection.
 */
#include "gui/dialogs/gradual_selection_dialog.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <numeric>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "numerics/matrix.h"
#include "numerics/svd.h"
#include "processing/texture/face_components.h"

namespace {

QString trForm(const char* text) {
    return QCoreApplication::translate("GradualSelectionDialog", text);
}

const char* const kPointsLevelKey = "main/select_points_level";
const char* const kComponentsLevelKey = "main/select_components_level";

int storedLevel(const char* key) {
    return QSettings().value(QString::fromLatin1(key), 30).toInt();
}

std::shared_ptr<Chunk> activeChunkOf(const std::shared_ptr<Workspace>& workspace) {
    return workspace ? workspace->activeChunk() : nullptr;
}

// The clouds of the chunk's frames in frame order, frames without one skipped.
std::vector<std::shared_ptr<PointCloud>> cloudsOf(const std::shared_ptr<Chunk>& chunk) {
    std::vector<std::shared_ptr<PointCloud>> clouds;
    if (!chunk)
        return clouds;
    for (const std::shared_ptr<Frame>& frame : chunk->frames())
        if (frame)
            if (std::shared_ptr<PointCloud> cloud = frame->pointCloud())
                clouds.push_back(std::move(cloud));
    return clouds;
}

// The point lists of a cloud in walk order: main points, then each group's by ascending id
// (group id -1 marks the main points). Absent lists are left out.
struct PointList {
    std::int32_t group;
    std::shared_ptr<PointCloud::Points> points;
};

// Computing the values and applying the selection both walk the points through this function, so
// its order decides which cached value belongs to which point.
std::vector<PointList> pointListsOf(const PointCloud& cloud) {
    std::vector<PointList> lists;
    if (std::shared_ptr<PointCloud::Points> main = cloud.points())
        lists.push_back({-1, std::move(main)});
    for (const std::int32_t id : cloud.groupIds())  // a std::set: ascending
        if (std::shared_ptr<PointCloud::Points> group = cloud.groupPoints(id))
            lists.push_back({id, std::move(group)});
    return lists;
}

// Per-point accumulators of one list over every usable projection.
struct PointCriterion {
    // The largest squared error seen so far, not a sum; the root is taken after the last camera.
    std::vector<double> squaredError;
    std::vector<int> count;
    std::vector<matrix3d> information;  // only for the uncertainty of main points
};

// Adds one camera's projections by merging two sequences: cursor only moves forward, so points and
// projections must both be in ascending track order. With points of tracks 2, 5, 9 and projections
// of tracks 5 and 7, the first stops at index 1 and matches; the second moves to index 2, finds
// track 9 and is skipped.
void accumulateCamera(const Camera& camera, const PointCloud::Projections& projections, const PointList& list,
                      int criterion, PointCriterion& acc) {
    const CameraBase& base = *camera.base();
    const bool mainPoints = list.group < 0;
    const std::vector<PointCloud::Point>& points = list.points->records();
    matrix3d R;
    matrix4d toCamera;
    Calibration calibration;
    if (criterion == 1 && mainPoints) {
        R = rotationWithoutScale(base.transform());
        toCamera = invertMatrix4x4(base.transform());
        calibration = base.calibration();
    }
    std::size_t cursor = 0;
    for (const PointCloud::Projection& projection : projections.records()) {
        while (cursor < points.size() && points[cursor].track < projection.track)
            ++cursor;
        if (cursor == points.size())
            break;
        const PointCloud::Point& p = points[cursor];
        if (p.track != projection.track || !(p.flags & PointCloud::Valid))
            continue;
        if (criterion == 0) {
            // Homogeneous form: w = 1 is a position, w = 0 a direction without distance, used for
            // the points of camera groups.
            const vector4d point{p.x, p.y, p.z, mainPoints ? 1.0 : 0.0};
            const ImagePoint r = base.reprojectionError(point, ImagePoint(projection.x, projection.y));
            // Keeping the maximum lets one bad view rank a point high: squared errors 0.25 and 4
            // leave 4, a value of 2 after the root.
            acc.squaredError[cursor] = std::max(acc.squaredError[cursor], r.u * r.u + r.v * r.v);
        } else if (criterion == 1 && mainPoints) {
            double q[4];
            const double in[4] = {p.x, p.y, p.z, 1.0};
            for (int r = 0; r < 4; ++r)
                q[r] = toCamera(r, 0) * in[0] + toCamera(r, 1) * in[1] + toCamera(r, 2) * in[2] +
                       toCamera(r, 3) * in[3];
            CalibrationJacobian J;
            calibration.projectWithJacobian({q[0] / q[3], q[1] / q[3], q[2] / q[3]}, J);
            // A = J Rᵀ: the derivative with respect to the point in chunk coordinates.
            double A[2][3];
            // The columns of R are the camera's axes, so R(c, k) tells how camera coordinate k
            // changes when the point moves along chunk axis c. The transform's scale is left out.
            for (int c = 0; c < 3; ++c) {
                A[0][c] = A[1][c] = 0;
                for (int k = 0; k < 3; ++k) {
                    A[0][c] += J.du(CalibrationJacobian::X + k) * R(c, k);
                    A[1][c] += J.dv(CalibrationJacobian::X + k) * R(c, k);
                }
            }
            // Adds AᵀA, the normal matrix of a least-squares fit of the point. One view
            // contributes two rows, so a rank of at most 2: the direction along its ray stays open
            // until a view from elsewhere is added.
            matrix3d& H = acc.information[cursor];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    H(r, c) += A[0][r] * A[0][c] + A[1][r] * A[1][c];
        } else if (criterion == 2) {
            ++acc.count[cursor];
        }
    }
}

// Ratio of the largest to the smallest axis of the error ellipsoid, at most 1000; NaN when H is 0.
double uncertaintyOf(matrix3d H) {
    double w[3], work[6];
    computeSvd(H.data(), 3, 3, 3, w, nullptr, 3, nullptr, 3, work);
    double smallest = INFINITY, largest = 0;
    // The roots are inverse axis lengths, which leaves the ratio unchanged. Singular values 400,
    // 100 and 4 give 20, 10 and 2, so the result is 10.
    for (double s : w) {
        s = std::sqrt(std::max(s, 0.0));
        smallest = std::min(smallest, s);
        largest = std::max(largest, s);
    }
    // If only the smallest is 0 the quotient is infinite and is cut to 1000. A NaN fails the
    // comparison and is returned; it fails later comparisons too, so it neither alters the scale
    // nor gets its point selected.
    const double v = largest / smallest;
    return v > 1000 ? 1000 : v;
}

}  // namespace

// ---- The form ----

GradualSelectionDialog::GradualSelectionDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("GradualSelectionDialog"));
    resize(347, 162);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(trForm("Gradual Selection"));

    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    gridLayout = new QGridLayout;
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    label_2 = new QLabel(trForm("Criterion:"), this);
    label_2->setObjectName(QStringLiteral("label_2"));
    comboCriterion = new QComboBox(this);
    comboCriterion->setObjectName(QStringLiteral("comboCriterion"));
    label = new QLabel(trForm("Level:"), this);
    label->setObjectName(QStringLiteral("label"));
    editLevel = new QLineEdit(this);
    editLevel->setObjectName(QStringLiteral("editLevel"));
    gridLayout->addWidget(label_2, 0, 0);
    gridLayout->addWidget(comboCriterion, 0, 1);
    gridLayout->addWidget(label, 1, 0);
    gridLayout->addWidget(editLevel, 1, 1);
    verticalLayout->addLayout(gridLayout);

    sliderLevel = new QSlider(Qt::Horizontal, this);
    sliderLevel->setObjectName(QStringLiteral("sliderLevel"));
    sliderLevel->setMaximum(100);
    sliderLevel->setTickPosition(QSlider::TicksBelow);
    sliderLevel->setTickInterval(100);
    verticalLayout->addWidget(sliderLevel);

    horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    labelMin = new QLabel(trForm("<min>"), this);
    labelMin->setObjectName(QStringLiteral("labelMin"));
    labelMax = new QLabel(trForm("<max>"), this);
    labelMax->setObjectName(QStringLiteral("labelMax"));
    horizontalLayout->addWidget(labelMin);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout->addWidget(labelMax);
    verticalLayout->addLayout(horizontalLayout);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setCenterButtons(true);
    verticalLayout->addWidget(buttonBox);
    // accept and reject are virtual, so these connections reach the derived overrides that store
    // the level or clear the selection.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

int GradualSelectionDialog::criterion() const {
    return comboCriterion->currentData().toInt();
}

// For use while the user types: with the signal blocked, onLevelChanged does not run and rewrite
// the text being edited. The caller has to apply the selection itself.
void GradualSelectionDialog::moveSliderQuietly(int position) {
    const QSignalBlocker blocker(sliderLevel);
    sliderLevel->setValue(position);
}

// ---- Tie points ----

SelectPointsDialog::SelectPointsDialog(const std::shared_ptr<Workspace>& workspace, QWidget* parent)
    : GradualSelectionDialog(parent), workspace_(workspace) {
    sliderLevel->setRange(0, 100);
    sliderLevel->setValue(storedLevel(kPointsLevelKey));
    comboCriterion->addItem(trForm("Reprojection error"), 0);
    comboCriterion->addItem(trForm("Reconstruction uncertainty"), 1);
    comboCriterion->addItem(trForm("Image count"), 2);
    comboCriterion->setCurrentIndex(0);
    // Connected after the items are in, because the first addItem already changes the current
    // index. The explicit call at the end then does the first computation.
    connect(comboCriterion, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SelectPointsDialog::onCriterionChanged);
    connect(sliderLevel, &QSlider::valueChanged, this, &SelectPointsDialog::onLevelChanged);
    // textEdited fires for typing but not for setText, so updateLevelText does not come back
    // through onLevelEdited.
    connect(editLevel, &QLineEdit::textEdited, this, &SelectPointsDialog::onLevelEdited);
    onCriterionChanged();
}

void SelectPointsDialog::accept() {
    QSettings().setValue(QString::fromLatin1(kPointsLevelKey), sliderLevel->value());
    QDialog::accept();
}

void SelectPointsDialog::reject() {
    // The preview has already overwritten the flags, so the selection is cleared, not returned to
    // what it was before the dialog opened.
    for (const std::shared_ptr<PointCloud>& cloud : cloudsOf(activeChunkOf(workspace_)))
        cloud->clearSelection();
    QDialog::reject();
}

void SelectPointsDialog::onCriterionChanged() {
    // Has to precede setRange, which clamps the slider and may emit valueChanged; that runs
    // applySelection at once, under the new criterion.
    if (activeChunkOf(workspace_))
        computeCriterionValues();
    QLineEdit* edit = editLevel;
    if (criterion() == 2) {
        // maxImageCount is 0 when nothing was counted, and the inner max keeps the range from
        // running backwards. With counts up to 12 the range is 2..12, and a slider at 30 drops to
        // 12.
        sliderLevel->setRange(minImageCount, std::max(minImageCount, maxImageCount));
        labelMin->setText(QString::number(minImageCount));
        labelMax->setText(QString::number(maxImageCount));
        edit->setValidator(new QIntValidator(edit));
    } else {
        sliderLevel->setRange(0, 100);
        labelMin->setText(QString::number(scaleStart, 'f', 1));
        labelMax->setText(QString::number(scaleEnd, 'f', 1));
        edit->setValidator(new QDoubleValidator(edit));
    }
    // Still needed after setRange, which sends no value signal when the slider's value fits the
    // new range.
    updateLevelText();
    applySelection();
}

void SelectPointsDialog::onLevelChanged() {
    updateLevelText();
    applySelection();
}

void SelectPointsDialog::onLevelEdited() {
    int p = 0;
    if (criterion() == 2) {
        p = editLevel->text().toInt();
        p = std::max(p, minImageCount);
        p = std::min(p, maxImageCount);
    } else {
        const double x = editLevel->text().toDouble();
        // The inverse of level(). On a scale from 2 down to 0, a typed 0.5 gives (0.5 - 2) * 100 /
        // (0 - 2) = 75. If both ends are 0 the result is not finite and the slider goes to 0.
        const double position = (x - scaleStart) * 100 / (scaleEnd - scaleStart);
        // Limited to ±1e9 first, since converting a double outside int's range is undefined. The
        // fraction is dropped, so the selection follows the whole slider position and not the
        // exact typed level.
        p = std::isfinite(position) ? int(std::max(-1e9, std::min(1e9, position))) : 0;
        p = std::clamp(p, 0, 100);
    }
    moveSliderQuietly(p);
    applySelection();
}

// The scale runs downwards from the largest value to 0: with a largest value of 2, position 30
// gives 2 + (0 - 2) * 30 / 100 = 1.4. The ends are returned without arithmetic, so position 0 is
// exactly the maximum.
double SelectPointsDialog::level() const {
    const int p = sliderLevel->value();
    if (p == 0)
        return scaleStart;
    if (p == 100)
        return scaleEnd;
    return scaleStart + (scaleEnd - scaleStart) * p / 100.0;
}

void SelectPointsDialog::updateLevelText() {
    if (criterion() == 2)
        editLevel->setText(QString::number(sliderLevel->value()));
    else
        editLevel->setText(QString::number(level(), 'g', 6));
}

// Fills values and imageCounts with one entry per point and finds the ends of the scale. Without
// an active chunk both lists stay empty.
void SelectPointsDialog::computeCriterionValues() {
    values.clear();
    imageCounts.clear();
    scaleStart = scaleEnd = 0;
    minImageCount = 2;
    maxImageCount = 0;
    const int c = criterion();
    const std::shared_ptr<Chunk> chunk = activeChunkOf(workspace_);
    if (!chunk)
        return;
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
        if (!cloud)
            continue;
        const std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(cloud->cameraKeys());
        for (const PointList& list : pointListsOf(*cloud)) {
            const std::size_t n = list.points->records().size();
            PointCriterion acc;
            acc.squaredError.assign(n, 0.0);
            acc.count.assign(n, 0);
            // accumulateCamera indexes this list under the same condition, so the two must change
            // together.
            if (c == 1 && list.group < 0)
                acc.information.assign(n, matrix3d());
            for (const std::shared_ptr<Camera>& camera : cameras) {
                // accumulateCamera uses the camera's transform and calibration without checking
                // again, so unusable cameras have to be dropped here.
                if (!camera || !camera->base()->hasSensor() || !camera->base()->aligned())
                    continue;
                // A group's points are measured only by the cameras of that group.
                if (list.group >= 0) {
                    const std::shared_ptr<CameraGroup> group = camera->group();
                    if (!group || group->key() != list.group)
                        continue;
                }
                if (const std::shared_ptr<PointCloud::Projections> projections =
                        cloud->projections(camera->key()))
                    accumulateCamera(*camera, *projections, list, c, acc);
            }
            // Invalid and unseen points get an entry as well; leaving them out would shift the
            // later values onto the wrong points in applySelection.
            for (std::size_t i = 0; i < n; ++i) {
                double v = 0;
                if (c == 0)
                    v = std::sqrt(acc.squaredError[i]);
                else if (c == 1)
                    v = list.group < 0 ? uncertaintyOf(acc.information[i]) : 1.0;
                const int m = acc.count[i];
                if (v > scaleEnd)
                    scaleEnd = v;
                if (m > maxImageCount)
                    maxImageCount = m;
                values.push_back(v);
                imageCounts.push_back(m);
            }
        }
    }
    // Until now scaleStart is 0 and scaleEnd the maximum. The swap puts the strictest level at the
    // left end, so that moving right selects more, as it does for image counts.
    if (c == 0 || c == 1)
        std::swap(scaleStart, scaleEnd);
}

void SelectPointsDialog::applySelection() {
    const int p = sliderLevel->value();
    const int c = criterion();
    const double L = level();
    const std::shared_ptr<Chunk> chunk = activeChunkOf(workspace_);
    if (!chunk)
        return;
    // Numbers the points across all frames and lists, and so has to advance for skipped points
    // too.
    std::size_t k = 0;
    for (const std::shared_ptr<PointCloud>& cloud : cloudsOf(chunk)) {
        for (const PointList& list : pointListsOf(*cloud)) {
            for (PointCloud::Point& point : list.points->records()) {
                // The lists were computed for this walk; a point past them is left alone.
                const std::size_t i = k++;
                if (!(point.flags & PointCloud::Valid) || i >= values.size())
                    continue;
                // The comparison is strict: at position 0, L is the maximum and no point exceeds
                // it; at 100, L is 0 and valid points with a positive value are selected. For
                // image counts, position 3 selects points counted in 3 images or fewer.
                const bool selected = c == 2 ? imageCounts[i] <= p : L < values[i];
                if (selected)
                    point.flags |= PointCloud::Selected;
                else
                    point.flags &= ~std::uint32_t(PointCloud::Selected);
            }
        }
        cloud->updateSelection();
    }
}

// ---- Mesh components ----

SelectComponentsDialog::SelectComponentsDialog(const std::shared_ptr<Workspace>& workspace, QWidget* parent)
    : GradualSelectionDialog(parent), workspace_(workspace) {
    sliderLevel->setRange(0, 100);
    sliderLevel->setValue(storedLevel(kComponentsLevelKey));
    editLevel->setValidator(new QIntValidator(editLevel));
    comboCriterion->addItem(trForm("Connected component size"), 0);
    comboCriterion->addItem(trForm("Polygon size"), 1);
    comboCriterion->setCurrentIndex(0);
    connect(comboCriterion, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SelectComponentsDialog::onCriterionChanged);
    connect(sliderLevel, &QSlider::valueChanged, this, &SelectComponentsDialog::onLevelChanged);
    connect(editLevel, &QLineEdit::textEdited, this, &SelectComponentsDialog::onLevelEdited);
    onCriterionChanged();
}

void SelectComponentsDialog::accept() {
    QSettings().setValue(QString::fromLatin1(kComponentsLevelKey), sliderLevel->value());
    QDialog::accept();
}

void SelectComponentsDialog::reject() {
    if (model) {
        for (MeshFace& face : model->mesh().faces)
            face.flags &= ~kFaceSelected;
        model->updateSelection();
    }
    QDialog::reject();
}

void SelectComponentsDialog::onCriterionChanged() {
    model = nullptr;
    // model is a bare pointer, so the frame has to go on holding the mesh while the dialog uses
    // it. Without a chunk, frame or model it stays null, and applySelection and reject then touch
    // no faces.
    if (const std::shared_ptr<Chunk> chunk = activeChunkOf(workspace_))
        if (const std::shared_ptr<Frame> frame = chunk->frame())
            model = frame->model().get();
    if (model)
        computeCriterionValues(model->mesh());
    editLevel->setText(QString::number(sliderLevel->value()));
    applySelection();
    labelMin->setText(QStringLiteral("0%"));
    labelMax->setText(QStringLiteral("100%"));
}

void SelectComponentsDialog::onLevelChanged() {
    editLevel->setText(QString::number(sliderLevel->value()));
    applySelection();
}

void SelectComponentsDialog::onLevelEdited() {
    // Text that is no number reads as 0. A typed 150 acts as 100, although the edit goes on
    // showing 150.
    moveSliderQuietly(std::clamp(editLevel->text().toInt(), 0, 100));
    applySelection();
}

// Gives each face a running total instead of its own size, so that a level of p percent takes
// about p percent of the faces or of the surface area. An empty mesh leaves the earlier values in
// place.
void SelectComponentsDialog::computeCriterionValues(const Mesh& mesh) {
    const std::size_t n = mesh.faces.size();
    if (n == 0)
        return;
    const int c = criterion();
    if (c == 0) {
        std::vector<std::int32_t> labels;
        const std::int32_t count = labelFaceComponents(mesh.faces, labels);
        if (count <= 0 || labels.size() != n)
            return;
        std::vector<std::uint64_t> size(std::size_t(count), 0);
        for (const std::int32_t l : labels)
            ++size[std::size_t(l)];
        std::vector<std::int32_t> order(static_cast<std::size_t>(count));
        std::iota(order.begin(), order.end(), 0);
        // Stable: equal sizes keep ascending labels.
        std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
            return size[std::size_t(a)] < size[std::size_t(b)];
        });
        // Turns size in place from a component's own face count into the total up to and including
        // it, smallest first. Components of 5, 10 and 85 faces get 5, 15 and 100, so level 15
        // selects the two small ones and level 14 only the first.
        std::uint64_t running = 0;
        for (const std::int32_t k : order) {
            running += size[std::size_t(k)];
            size[std::size_t(k)] = running;
        }
        values.assign(n, 0.0f);
        maxValue = 0;
        for (std::size_t i = 0; i < n; ++i) {
            values[i] = float(size[std::size_t(labels[i])]);
            maxValue = std::max(maxValue, values[i]);
        }
    } else if (c == 1) {
        const auto position = [&](std::int32_t v) {
            const MeshVertex& p = mesh.vertices[std::size_t(v)];
            return vector3f(p.x, p.y, p.z);
        };
        // Checked before position reads the vertices. A face that fails keeps length and area 0,
        // sorts to the end among the zero-length ones and gets the full total.
        const auto inRange = [&](const MeshFace& f) {
            for (const std::int32_t v : f.vertices)
                if (v < 0 || std::size_t(v) >= mesh.vertices.size())
                    return false;
            return true;
        };
        std::vector<float> longest(n, 0.0f), area(n, 0.0f);
        for (std::size_t i = 0; i < n; ++i) {
            const MeshFace& f = mesh.faces[i];
            if (!inRange(f))
                continue;
            const vector3f p0 = position(f.vertices[0]), p1 = position(f.vertices[1]),
                           p2 = position(f.vertices[2]);
            const vector3f e01 = p0 - p1, e12 = p1 - p2, e20 = p2 - p0;
            longest[i] = std::sqrt(std::max({dot(e01, e01), dot(e12, e12), dot(e20, e20)}));
            const vector3f normal = cross(p2 - p0, p1 - p0);
            area[i] = 0.5f * std::sqrt(dot(normal, normal));
        }
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return longest[a] > longest[b]; });
        values.assign(n, 0.0f);
        maxValue = 0;
        // Here the longest edges come first. Faces with longest edges 4, 2, 1 and areas 5, 3, 2
        // get 5, 8 and 10, so level 50 selects the first face and level 80 the first two.
        float running = 0;
        for (const std::size_t i : order) {
            running += area[i];
            values[i] = running;
            maxValue = std::max(maxValue, running);
        }
    }
}

void SelectComponentsDialog::applySelection() {
    if (!model)
        return;
    Mesh& mesh = model->mesh();
    // Values of another mesh (or of none, when labelling failed) select nothing.
    if (!mesh.faces.empty() && values.size() == mesh.faces.size()) {
        // maxValue is the last running total, so the percentage turns into the unit of values,
        // faces or area. For components position 0 selects nothing, as each total is at least 1.
        const float L = float(sliderLevel->value()) * maxValue / 100.0f;
        for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
            MeshFace& face = mesh.faces[i];
            face.flags = L >= values[i] ? face.flags | kFaceSelected : face.flags & ~kFaceSelected;
        }
        // A cut by edge length can leave short-edged faces unselected among long-edged ones; this
        // fills them in. Components are selected whole and go without it.
        if (criterion() == 1)
            closeSelection(mesh);
    }
    model->updateSelection();
}

// Also selects faces whose three corners all belong to selected faces. With (0,1,2) and (2,3,4)
// selected, (0,2,4) joins and (2,4,5) does not. There is one round only: a face added here marks
// no vertices, so the result does not depend on face order or thread count.
void closeSelection(Mesh& mesh) {
    const std::int64_t faceCount = std::int64_t(mesh.faces.size());
    const std::size_t vertexCount = mesh.vertices.size();
    if (faceCount == 0 || vertexCount == 0)
        return;
    const auto inRange = [&](const MeshFace& f) {
        for (const std::int32_t v : f.vertices)
            if (v < 0 || std::size_t(v) >= vertexCount)
                return false;
        return true;
    };
    // Marks only go from 0 to 1, so relaxed atomic stores from several threads are enough.
    std::vector<std::atomic<std::uint8_t>> marks(vertexCount);
    for (auto& m : marks)
        m.store(0, std::memory_order_relaxed);
#pragma omp parallel for schedule(static)
    // The parallel loop ends with a barrier, so the marks are complete before the next loop reads
    // them.
    for (std::int64_t i = 0; i < faceCount; ++i) {
        const MeshFace& f = mesh.faces[std::size_t(i)];
        if ((f.flags & kFaceSelected) && inRange(f))
            for (const std::int32_t v : f.vertices)
                marks[std::size_t(v)].store(1, std::memory_order_relaxed);
    }
#pragma omp parallel for schedule(static)
    // Each iteration writes the flags of its own face only, so the flags need no atomics.
    for (std::int64_t i = 0; i < faceCount; ++i) {
        MeshFace& f = mesh.faces[std::size_t(i)];
        if (!(f.flags & kFaceSelected) && inRange(f) &&
            marks[std::size_t(f.vertices[0])].load(std::memory_order_relaxed) &&
            marks[std::size_t(f.vertices[1])].load(std::memory_order_relaxed) &&
            marks[std::size_t(f.vertices[2])].load(std::memory_order_relaxed))
            f.flags |= kFaceSelected;
    }
}
