/*
 * Builds a form of text fields from a synthesize command and, on OK, parses them back into it.
 * Fields are found by object name in both directions, so the names in the constructor's two
 * tables, its show calls and accept must agree. The constructor converts stored units to shown
 * ones and accept applies the inverse. accept edits a copy of the parameters and touches the
 * command after its checks have passed, so no half-written state can result from a refusal.
 */
#include "lens/gui/dialogs/synthesize_dialog.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "lens/gui/commands/cmd_synthesize.h"
#include "lens/gui/lens_ui.h"

namespace lens {

namespace {

constexpr double kPi = 3.14159265358979323846;
// 1225 x 816 pixels: one unit of "MPix:".
constexpr double kMPixWidth = 1225.0, kMPixHeight = 816.0;

QString number(double value) {
    return QString::number(value, 'g', 6);
}

// The parent owns the field. The object name is the handle by which the constructor and accept
// find it again, as no pointer is kept.
QLineEdit* edit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    return e;
}

double valueOf(QWidget* dialog, const char* name) {
    return dialog->findChild<QLineEdit*>(QLatin1String(name))->text().toDouble();
}

}  // namespace

SynthesizeDialog::SynthesizeDialog(CmdSynthesize* command, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), command_(command) {
    setObjectName(QStringLiteral("SynthesizeDialog"));
    setWindowTitle(tr("Test project options"));
    // QT_TR_NOOP merely marks a text for translation; the lookup happens in tr when the label is
    // made. Both tables need as many entries as the loop below has rows.
    const struct {
        const char* label;
        const char* name;
    } left[] = {{QT_TR_NOOP("Image count:"), "editImageCount"},
                {QT_TR_NOOP("Max tilt:"), "editMaxTilt"},
                {QT_TR_NOOP("Blur:"), "editBlur"},
                {QT_TR_NOOP("Noise:"), "editNoise"},
                {QT_TR_NOOP("Clamp lo:"), "editClampLo"},
                {QT_TR_NOOP("Clamp hi:"), "editClampHi"},
                {QT_TR_NOOP("Cell size:"), "editCellSize"}},
      right[] = {{QT_TR_NOOP("MPix:"), "editMPix"},
                 {QT_TR_NOOP("Focal length:"), "editF"},
                 {QT_TR_NOOP("Aspect:"), "editAspect"},
                 {"k1:", "editK1"},
                 {"k2:", "editK2"},
                 {"p1:", "editP1"},
                 {"p2:", "editP2"}};
    auto* grid = new QGridLayout;
    // Creation order is also the default tab order: Tab goes from a left field to the right one of
    // the same row, then down.
    for (int row = 0; row < 7; ++row) {
        grid->addWidget(new QLabel(tr(left[row].label), this), row, 0);
        grid->addWidget(edit(this, left[row].name), row, 1);
        grid->addWidget(new QLabel(tr(right[row].label), this), row, 2);
        grid->addWidget(edit(this, right[row].name), row, 3);
    }
    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setCenterButtons(true);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &SynthesizeDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttonBox);
    resize(kWidth, kHeight);

    const CmdSynthesize& c = *command_;
    const SynthesisParameters& p = c.parameters;
    auto show = [this](const char* name, const QString& text) {
        findChild<QLineEdit*>(QLatin1String(name))->setText(text);
    };
    show("editImageCount", QString::number(c.synth_count));
    // The sides become double before multiplying, as an int product could overflow. The text is
    // kept because rounding loses size: 4365 x 2908 shows as 12.6985, which read back would give
    // 4365 x 2907.
    shownMPix_ = number(double(c.synth_width) * double(c.synth_height) / (kMPixWidth * kMPixHeight));
    show("editMPix", shownMPix_);
    // The tilt is stored in radians: 0.5 shows as 28.6479.
    show("editMaxTilt", number(p.maxTilt * 180.0 / kPi));
    show("editBlur", number(p.blur));
    show("editNoise", number(p.noise));
    // The clamps are stored as fractions: 0.05 shows as 5.
    show("editClampLo", number(p.clampLo / 0.01));
    show("editClampHi", number(p.clampHi / 0.01));
    show("editCellSize", number(p.cellSize));
    show("editF", number(p.fx));
    // The aspect is the second focal length relative to the first: fy 3000 with fx 4000 shows
    // 0.75.
    show("editAspect", number(p.fy / p.fx));
    show("editK1", number(p.k1));
    show("editK2", number(p.k2));
    show("editP1", number(p.p1));
    show("editP2", number(p.p2));
}

void SynthesizeDialog::accept() {
    SynthesisParameters p = command_->parameters;
    p.maxTilt = valueOf(this, "editMaxTilt") * kPi / 180.0;
    p.blur = valueOf(this, "editBlur");
    p.noise = valueOf(this, "editNoise");
    p.clampLo = valueOf(this, "editClampLo") * 0.01;
    p.clampHi = valueOf(this, "editClampHi") * 0.01;
    p.cellSize = valueOf(this, "editCellSize");
    p.fx = valueOf(this, "editF");
    // Uses the fx just read, so a new focal length alone rescales fy too and the aspect holds.
    p.fy = valueOf(this, "editAspect") * p.fx;
    p.k1 = valueOf(this, "editK1");
    p.k2 = valueOf(this, "editK2");
    p.p1 = valueOf(this, "editP1");
    p.p2 = valueOf(this, "editP2");
    if (!p.valid()) {
        showWarning(this, QStringLiteral("Blur must be above 0 and Clamp lo plus Clamp hi below 100."),
                    QMessageBox::Ok);
        return;
    }
    bool counted = false;
    // Unlike the fields above, a bad count is not taken as 0: toInt clears the flag for empty
    // text, for "5.5" and for numbers beyond the int range.
    const int count =
        findChild<QLineEdit*>(QStringLiteral("editImageCount"))->text().trimmed().toInt(&counted);
    if (!counted || count < 1) {
        showWarning(this, QStringLiteral("The image count must be a whole number from 1 to 2147483647."),
                    QMessageBox::Ok);
        return;
    }
    // Nothing is refused from here on, so the count, the size and the parameters are written
    // together.
    command_->synth_count = count;
    const QString mpix = findChild<QLineEdit*>(QStringLiteral("editMPix"))->text();
    // The texts are compared, not the numbers, so "4.0" in place of "4" counts as an edit. Both
    // sides scale by the same root, which keeps their ratio before truncation: 2 gives 1.41421 and
    // so 1732 x 1153. With 0.0 as the first argument of max, a NaN also ends as 0.
    if (mpix != shownMPix_) {
        // Below 0 there is no size, and beyond the int range no conversion.
        const double s = std::sqrt(std::max(0.0, mpix.toDouble()));
        const double limit = std::numeric_limits<int32_t>::max();
        command_->synth_width = int32_t(std::min(s * kMPixWidth, limit));
        command_->synth_height = int32_t(std::min(s * kMPixHeight, limit));
    }
    command_->parameters = p;
    QDialog::accept();
}

}  // namespace lens
