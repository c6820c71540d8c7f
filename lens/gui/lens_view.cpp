/*
 * Builds the report tab and the tab widget around it, and keeps both in step with the document.
 * ReportView listens to documentChanged and documentReset, refills its combo box from the report
 * and lets the chosen item's data, an index into the report's records, decide what the table and
 * both plots show. LensView listens to the same signals to drop a photo tab whose photo is gone,
 * and reuses one PhotoView for whatever photo is opened. Both connect in their constructors and
 * disconnect in their destructors, before their members go.
 */
#include "lens/gui/lens_view.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "lens/gui/distortion_plot.h"
#include "lens/gui/photo_view.h"
#include "lens/scene.h"

namespace lens {

// The signals are connected after the child widgets exist, because the slots use them; the closing
// updateRecords() then picks up a report the document already held.
ReportView::ReportView(Scene& scene, QWidget* parent) : QWidget(parent), scene_(scene) {
    focalLabel_ = new QLabel(this);
    combo_ = new QComboBox(this);
    // Wide enough for every record's name, which arrive after the box is laid out.
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* top = new QHBoxLayout;
    top->addWidget(focalLabel_);
    top->addWidget(combo_);
    top->addStretch();

    auto* splitter = new QSplitter(Qt::Vertical, this);
    table_ = new QTreeWidget(splitter);
    table_->setColumnCount(3);
    table_->setRootIsDecorated(true);
    table_->setColumnWidth(0, 180);
    table_->setColumnWidth(1, 180);
    plots_ = new QWidget(splitter);
    // Never squeezed away by the splitter while the plots were hidden.
    plots_->setMinimumHeight(160);
    auto* plotRow = new QHBoxLayout(plots_);
    plotRow->setContentsMargins(0, 0, 0, 0);
    radial_ = new QPlot(plots_);
    tangential_ = new QPlot(plots_);
    plotRow->addWidget(radial_);
    plotRow->addWidget(tangential_);
    // Both widgets already joined the splitter through their parent; adding them again moves each
    // to the end in turn, which fixes the order as table above plots.
    splitter->addWidget(table_);
    splitter->addWidget(plots_);
    // The plots share the height with the table rather than waiting below it.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 0);
    layout->addWidget(splitter, 1);

    radial_->setKind(QPlot::Radial);
    tangential_->setKind(QPlot::Tangential);
    retranslate();
    documentChanged.connect(this, &ReportView::updateRecords);
    documentReset.connect(this, &ReportView::updateRecords);
    connect(combo_, &QComboBox::currentIndexChanged, this, &ReportView::onRecordChanged);
    updateRecords();
}

ReportView::~ReportView() {
    documentChanged.disconnect(this);
    documentReset.disconnect(this);
}

void ReportView::retranslate() {
    table_->setHeaderLabels({tr("Parameter"), tr("Value"), tr("Std Error")});
    focalLabel_->setText(tr("EXIF focal length:"));
}

void ReportView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void ReportView::updateRecords() {
    // Clearing a filled box drops the current index to -1, and that signal already empties the
    // table through onRecordChanged. No report and a report without records are treated alike
    // below.
    combo_->clear();
    const CalibrationReportPtr report = scene_.document().report;
    const bool shown = report && !report->records.empty();
    table_->setVisible(shown);
    plots_->setVisible(shown);
    radial_->setVisible(shown);
    tangential_->setVisible(shown);
    combo_->setEnabled(shown);
    if (!shown)
        return;
    for (std::size_t i = 0; i < report->records.size(); ++i) {
        const CalibrationRecord& record = report->records[i];
        // A focal length of 0 stands for an unknown one, and the layer is shown from 1 up: 35 with
        // layer 1 reads "35 [1]", 35 with layer 0 just "35".
        QString text =
            record.focalLength == 0 ? QStringLiteral("Unknown") : QString::number(record.focalLength, 'g', 6);
        if (record.layer > 0)
            text += QStringLiteral(" [%1]").arg(record.layer);
        // The item carries the record's index, which onRecordChanged reads back; the text could
        // not serve, as two focal lengths may round to the same six digits.
        combo_->addItem(text, QVariant::fromValue(unsigned(i)));
    }
    combo_->setCurrentIndex(0);
    // Called directly because the first item added became current on its own, so
    // setCurrentIndex(0) changes nothing and emits nothing.
    onRecordChanged();
}

void ReportView::onRecordChanged() {
    table_->clear();
    const CalibrationReportPtr report = scene_.document().report;
    if (!report)
        return;
    // An empty box has no current data, so toInt fails; an index past the end, such as 7 with two
    // records, is turned away too. Either way the table stays cleared.
    bool ok = false;
    const int index = combo_->currentData().toInt(&ok);
    if (!ok || index < 0 || index >= int(report->records.size()))
        return;
    const CalibrationRecord& record = report->records[std::size_t(index)];
    const auto number = [](double value) { return QString::number(value, 'g', 6); };
    // An item made with the table as parent is appended to it and owned by it, so the order of the
    // row() calls is the order on screen.
    const auto row = [this](const QString& name, const QString& value, const QString& error) {
        auto* item = new QTreeWidgetItem(table_);
        item->setText(0, name);
        item->setText(1, value);
        item->setText(2, error);
    };
    const Calibration& v = record.value;
    const Calibration& e = record.error;
    row(QStringLiteral("Image width"), QString::number(record.width), QString());
    row(QStringLiteral("Image height"), QString::number(record.height), QString());
    // In sight beside the size: the residuals of the photos this calibration was fitted to, those
    // that hold it and a pose (a converted calibration has none).
    ReprojectionErrors errors;
    for (const LensGroupPtr& group : scene_.document().groups)
        for (const LensPhotoPtr& photo : group->photos)
            if (photo->transform != Transform4{} && photo->calibration == record.value)
                errors.add(*photo);
    if (errors.count() > 0) {
        row(QStringLiteral("Average error (pix)"), number(errors.mean()), QString());
        row(QStringLiteral("RMS error (pix)"), number(errors.rms()), QString());
    }
    // Which photos the calibration did without, and why, in sight below the errors: they are to be
    // retaken or removed.
    if (!record.noBoard.empty()) {
        auto* missed = new QTreeWidgetItem(table_);
        missed->setText(0, tr("Photos without a board"));
        missed->setText(1, QString::number(record.noBoard.size()));
        for (const std::string& line : record.noBoard) {
            // The parent item is already in the table, which matters because column spanning and
            // expansion act through the tree an item belongs to.
            auto* item = new QTreeWidgetItem(missed);
            item->setText(0, QString::fromStdString(line));
            item->setFirstColumnSpanned(true);
        }
        missed->setExpanded(true);
    }
    const struct {
        const char* name;
        double value, error;
    } rows[] = {{"Focal length (x)", v.fx, e.fx},
                {"Focal length (y)", v.fy, e.fy},
                {"Principal point (x)", v.cx, e.cx},
                {"Principal point (y)", v.cy, e.cy},
                {"Skew", v.skew, e.skew},
                {"Radial K1", v.k1, e.k1},
                {"Radial K2", v.k2, e.k2},
                {"Radial K3", v.k3, e.k3},
                {"Radial K4", v.k4, e.k4},
                {"Tangential P1", v.p1, e.p1},
                {"Tangential P2", v.p2, e.p2}};
    // Which model the values are of: the same names mean other things for a fisheye.
    row(QStringLiteral("Camera type"),
        record.value.type == Calibration::Fisheye ? QStringLiteral("Fisheye") : QStringLiteral("Frame"),
        QString());
    for (const auto& r : rows)
        row(QString::fromLatin1(r.name), number(r.value), number(r.error));
    radial_->setRecord(record);
    tangential_->setRecord(record);
}

// The report tab is not made here: whoever creates this widget adds it. Every tab gets a close
// button, so onTabCloseRequested has to sort out which requests count.
LensView::LensView(Scene& scene, QWidget* parent) : QTabWidget(parent), scene_(scene) {
    setTabsClosable(true);
    setDocumentMode(true);
    documentReset.connect(this, &LensView::closeStalePhotoTabs);
    documentChanged.connect(this, &LensView::closeStalePhotoTabs);
    connect(this, &QTabWidget::tabCloseRequested, this, &LensView::onTabCloseRequested);
    connect(this, &QTabWidget::currentChanged, this, &LensView::onCurrentChanged);
}

LensView::~LensView() {
    documentReset.disconnect(this);
    documentChanged.disconnect(this);
}

// The tab is looked up by type instead of being remembered, so no pointer is left behind when it
// closes.
PhotoView* LensView::photoView() const {
    for (int i = 0; i < count(); ++i)
        if (auto* view = qobject_cast<PhotoView*>(widget(i)))
            return view;
    return nullptr;
}

void LensView::openPhoto(LensPhoto* photo) {
    PhotoView* view = photoView();
    if (!view) {
        view = new PhotoView(scene_);
        addTab(view, QString());
    }
    const int index = indexOf(view);
    setCurrentIndex(index);
    // Comparing first keeps a photo already on show from being set again. A null photo gives an
    // empty title.
    if (view->photo() != photo) {
        setTabText(index, photo ? QString::fromStdString(photo->fileName()) : QString());
        view->setPhoto(photo);
    }
}

void LensView::onTabCloseRequested(int index) {
    if (qobject_cast<PhotoView*>(widget(index)))
        closePhotoTab(index);
}

void LensView::onCurrentChanged(int) {}

void LensView::closeStalePhotoTabs() {
    // Backwards, because removing a tab shifts the ones after it: closing 2 leaves 0 and 1 where
    // they were, while a forward loop would skip the tab that slid into the gap.
    for (int i = count() - 1; i >= 0; --i) {
        auto* view = qobject_cast<PhotoView*>(widget(i));
        if (view && !view->photo())
            closePhotoTab(i);
    }
}

// The tab goes at once, so that the next photo opens a new view while this one awaits its
// deletion.
void LensView::closePhotoTab(int index) {
    // Fetched before removeTab, after which the index names another tab or none. removeTab itself
    // does not delete the page.
    QWidget* view = widget(index);
    removeTab(index);
    view->close();
}

void LensView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        for (int i = 0; i < count(); ++i)
            if (qobject_cast<ReportView*>(widget(i)))
                setTabText(i, ReportView::tr("Report"));
    QTabWidget::changeEvent(event);
}

}  // namespace lens
