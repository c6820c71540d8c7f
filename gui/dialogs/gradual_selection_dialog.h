// Live selection by a level on a slider: tie points by reprojection error, reconstruction
// uncertainty or image count, and mesh faces by connected component size or polygon size. Each
// level change rewrites the selection bit of every point or face of the active chunk; OK keeps the
// selection and stores the level, Cancel clears it. GUI thread only, run modally.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QDialog>

class MeshModel;
class Workspace;
class QComboBox;
class QDialogButtonBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QSlider;
class QVBoxLayout;
struct Mesh;

// The form both selections share; its texts are in the context "GradualSelectionDialog".
class GradualSelectionDialog : public QDialog {
    Q_OBJECT

public:
    explicit GradualSelectionDialog(QWidget* parent = nullptr);

    QVBoxLayout* verticalLayout = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* label_2 = nullptr;
    QComboBox* comboCriterion = nullptr;
    QLabel* label = nullptr;
    QLineEdit* editLevel = nullptr;
    QSlider* sliderLevel = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* labelMin = nullptr;
    QLabel* labelMax = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

protected:
    // The criterion number of the current combo item.
    int criterion() const;
    // Moves the slider without running the level slot, so typed text stays as typed.
    void moveSliderQuietly(int position);
};

// Tie points of every frame of the workspace's active chunk. Values are computed per criterion;
// the level only compares, so the lists must stay aligned with the points while the dialog runs
// (it is modal and starts no processing).
class SelectPointsDialog : public GradualSelectionDialog {
    Q_OBJECT

public:
    SelectPointsDialog(const std::shared_ptr<Workspace>& workspace, QWidget* parent = nullptr);

    // Stores the slider position under "main/select_points_level"; the selection stays.
    void accept() override;
    // Clears the selection of every frame's cloud; the selection from before is not restored.
    void reject() override;

    // Per point in walk order (frames, then main points, then group points by ascending id).
    std::vector<double> values;
    std::vector<int> imageCounts;
    double scaleStart = 0;
    double scaleEnd = 0;
    int minImageCount = 2;
    int maxImageCount = 0;

protected Q_SLOTS:
    void onCriterionChanged();
    void onLevelChanged();
    void onLevelEdited();

private:
    void computeCriterionValues();
    void applySelection();
    void updateLevelText();
    double level() const;

    std::shared_ptr<Workspace> workspace_;
};

// Faces of the active frame's mesh by a share in percent.
class SelectComponentsDialog : public GradualSelectionDialog {
    Q_OBJECT

public:
    SelectComponentsDialog(const std::shared_ptr<Workspace>& workspace, QWidget* parent = nullptr);

    // Stores the slider position under "main/select_components_level".
    void accept() override;
    // Clears the selection bit of every face of the mesh last chosen.
    void reject() override;

    MeshModel* model = nullptr;
    // Per face: the running face count (criterion 0) or running area (criterion 1).
    std::vector<float> values;
    float maxValue = 0;

protected Q_SLOTS:
    void onCriterionChanged();
    void onLevelChanged();
    void onLevelEdited();

private:
    void computeCriterionValues(const Mesh& mesh);
    void applySelection();

    std::shared_ptr<Workspace> workspace_;
};

// Selects every unselected face whose three vertices all belong to selected faces, in one pass
// (faces it selects mark no further vertices). Faces with a vertex index outside the vertex list
// are left alone. Runs on the OpenMP threads; the result does not depend on their number.
void closeSelection(Mesh& mesh);
