// The interactive step of closing holes: a level slider that previews the closing in the model.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QDialog>

#include "document/products/mesh_model.h"
#include "processing/mesh/close_holes.h"

class MeshModelCmd;
class QLabel;
class QSlider;

// The level (0 to 100, starting at "main/close_holes_level", default 30) is the share of the
// largest hole, counted in the triangles that close it, up to which holes are closed: 0 closes
// none, 100 all. Each level change puts the model back and adds the chosen holes' triangles
// outside its undo history, so the view shows the preview; acceptance makes the closing one
// undoable edit and stores the level, rejection leaves the model as it was when the dialog opened.
class CloseHolesDialog : public QDialog {
public:
    CloseHolesDialog(CmdCloseHoles& holes, QWidget* parent);
    ~CloseHolesDialog() override;

    void accept() override;
    void reject() override;

    QSlider* slider() const { return slider_; }
    // The triangles of the holes closed at the level.
    std::vector<MeshFace> facesAtLevel(int level) const;

private:
    void preview(int level);
    void revertPreview();

    CmdCloseHoles& holes_;
    QSlider* slider_ = nullptr;
    QLabel* valueLabel_ = nullptr;
    std::shared_ptr<MeshModelCmd> preview_;
};
