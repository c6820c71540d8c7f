// The lens main window's central view: a tab widget whose first tab, the report, shows the
// calibration report's records with a table of the fitted parameters and their standard errors
// and the radial and tangential distortion plots; a second tab, made on demand, shows one photo
// (PhotoView). Both read the document and never change it; GUI thread only, so the document's
// signals must be emitted there.
#pragma once

#include <QTabWidget>
#include <QWidget>

#include "document/records/sigslot.h"

class QComboBox;
class QLabel;
class QTreeWidget;

namespace lens {

class LensPhoto;
class PhotoView;
class QPlot;
class Scene;

class ReportView : public QWidget, public sigslot::has_slots {
    Q_OBJECT
public:
    // Follows the document's report from here on.
    explicit ReportView(Scene& scene, QWidget* parent = nullptr);
    ~ReportView() override;

    // Refills the record choice from the document's report, selecting its first record; without
    // records the table and plots are hidden and the choice disabled.
    void updateRecords();
    void retranslate();

    QComboBox* recordCombo() const { return combo_; }
    QTreeWidget* parameterTable() const { return table_; }
    QPlot* radialPlot() const { return radial_; }
    QPlot* tangentialPlot() const { return tangential_; }

public Q_SLOTS:
    // The table and the plots of the chosen record; an item naming no record leaves the table
    // empty.
    void onRecordChanged();

protected:
    void changeEvent(QEvent* event) override;

private:
    Scene& scene_;
    QLabel* focalLabel_ = nullptr;
    QComboBox* combo_ = nullptr;
    QTreeWidget* table_ = nullptr;
    QPlot* radial_ = nullptr;
    QPlot* tangential_ = nullptr;
    QWidget* plots_ = nullptr;
};

class LensView : public QTabWidget, public sigslot::has_slots {
    Q_OBJECT
public:
    explicit LensView(Scene& scene, QWidget* parent = nullptr);
    ~LensView() override;

    QSize sizeHint() const override { return QSize(600, 400); }
    // Closes every photo tab whose photo the document let go.
    void closeStalePhotoTabs();
    // The photo tab; null while there is none.
    PhotoView* photoView() const;

public Q_SLOTS:
    // Shows the photo in the one photo tab, made when there is none and titled with the file
    // name; the photo already shown only comes to the front.
    void openPhoto(LensPhoto* photo);
    // Only photo tabs close; the report stays.
    void onTabCloseRequested(int index);
    void onCurrentChanged(int index);

protected:
    void changeEvent(QEvent* event) override;

private:
    void closePhotoTab(int index);

    Scene& scene_;
};

}  // namespace lens
