// The UV mapping analysis: per texture page of the active frame's mesh, the UV triangles drawn
// into a 2048 x 2048 grid give a colour, a scaling and an overlap picture and four ratios, shown
// in a modal dialog that steps through the pages.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QRect>
#include <QWidget>

class Chunk;
class MeshModel;
class ProgressCallback;
class QLabel;
class QRadioButton;
class QToolButton;
struct RasterContext;
struct RasterTarget;
struct RasterVertex;

// Built on the stack of showMapping; the frame keeps the mesh alive. The seven vectors hold one
// entry per analysed page, in page order. Pictures are RGB888; column x covers u in
// [x / 2048, (x + 1) / 2048) and row 0 is the top edge v = 1.
class UIMeshMapping {
public:
    static constexpr int kGridSize = 2048;

    std::vector<QImage> colorImages;
    std::vector<QImage> scalingImages;
    std::vector<QImage> overlapImages;
    // Texels covered exactly once over all texels of the grid.
    std::vector<double> fillRatios;
    // Texels covered more than once over texels covered exactly once; 0 with none covered once.
    std::vector<double> overlapRatios;
    // The low and high quantile of the scaling values (UV area over surface area) over the page's
    // mean scaling; 0 for a page without surface (no mean).
    std::vector<double> minScalings;
    std::vector<double> maxScalings;
    MeshModel* model = nullptr;

    // The chunk is set, its active frame has a mesh and the mesh one UV face per face.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // The entry: run under the guarded runner.
    static bool showMapping(const std::shared_ptr<Chunk>& chunk);

    // The analysis under the progress dialog, then the dialog; false without a mesh or with a
    // UV-face count other than the face count (no message), or after "Can't analyze UV mapping".
    bool run();
    // Every page in turn, each on its share of the progress. The pages are 0 to the largest page
    // index of the UV faces, one page for a mesh without UV faces, and never more than the mesh
    // has textures (at least one): a page index past that, or a negative one, comes from a
    // damaged file and its faces are left out. False for a UV-face count other than the face count.
    bool analyze(ProgressCallback* progress);
    // One page's pictures and ratios appended. Faces with a vertex or UV index outside its array,
    // or with a position or UV coordinate that is not finite, are left out.
    bool analyzePage(int32_t page, ProgressCallback* progress);
    // The pixel function of the rasteriser over the colour, scaling (aux) and coverage (auxByte)
    // grids: the larger scaling value, the texture sample or the vertex colour, one more cover.
    static void shadePixel(const RasterVertex& v, RasterContext* ctx, RasterTarget* pixel);

    // The page count analyze uses; 0 with no model.
    uint64_t pageCount() const;

private:
    // analyzePage over the page's faces, in face order, already checked.
    bool analyzePageFaces(int32_t page, const std::vector<size_t>& faces, ProgressCallback* progress);
};

// Draws one picture fitted into the widget, never enlarged, centred.
class MeshMappingWindow : public QWidget {
public:
    explicit MeshMappingWindow(QWidget* parent = nullptr) : QWidget(parent) {}

    // Copies the image and schedules a repaint.
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    QSize sizeHint() const override { return QSize(200, 100); }

    // Where a w x h image goes in a W x H widget: the aspect kept, at most its own size, centred.
    static QRect fitRect(int widgetWidth, int widgetHeight, int imageWidth, int imageHeight);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

class MeshMappingDialog : public QDialog {
public:
    MeshMappingDialog(const UIMeshMapping& mapping, QWidget* parent);

    // The picture of the checked radio button for the current page and the four value labels.
    void updateImage();
    void onPrev();
    void onNext();
    void updatePageControls();

    MeshMappingWindow* mappingWindow() const { return window_; }
    QRadioButton* colorButton() const { return colorButton_; }
    QRadioButton* scalingButton() const { return scalingButton_; }
    QRadioButton* overlapButton() const { return overlapButton_; }
    QLabel* fillLabel() const { return fillLabel_; }
    QLabel* overlapLabel() const { return overlapLabel_; }
    QLabel* minLabel() const { return minLabel_; }
    QLabel* maxLabel() const { return maxLabel_; }
    QLabel* pageLabel() const { return pageLabel_; }
    QToolButton* prevButton() const { return prevButton_; }
    QToolButton* nextButton() const { return nextButton_; }
    int page() const { return page_; }

private:
    int pageCount() const { return static_cast<int>(mapping_.colorImages.size()); }

    MeshMappingWindow* window_ = nullptr;
    QRadioButton* colorButton_ = nullptr;
    QRadioButton* scalingButton_ = nullptr;
    QRadioButton* overlapButton_ = nullptr;
    QLabel* fillLabel_ = nullptr;
    QLabel* overlapLabel_ = nullptr;
    QLabel* minLabel_ = nullptr;
    QLabel* maxLabel_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QToolButton* prevButton_ = nullptr;
    QToolButton* nextButton_ = nullptr;
    const UIMeshMapping& mapping_;
    int page_ = 0;
};
