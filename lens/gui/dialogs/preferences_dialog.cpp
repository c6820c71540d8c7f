/*
 * Loads four settings into members, shows them in a form and writes them back together. The
 * constructor reads the settings first, because the widgets and the selected language start from
 * the members. User edits lead to onModified, which enables Apply; apply checks both numbers
 * before it changes a member or a setting, and accept closes the dialog only if apply succeeded. A
 * new language goes out through the main window, and the dialog's own texts follow when Qt
 * delivers a LanguageChange event.
 */
#include "lens/gui/dialogs/preferences_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "lens/gui/lens_ui.h"
#include "lens/gui/main_window.h"

namespace lens {

namespace {

const QString kPatternStepKey = QStringLiteral("main/pattern_step");
// The calibrate command reads the border under this key.
const QString kFrameBorderKey = QStringLiteral("main/calib_frame_border");
const QString kCheckUpdatesKey = QStringLiteral("main/check_updates");
const QString kLanguageKey = QStringLiteral("main/language");

}  // namespace

PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("PreferencesDialog"));
    QSettings settings;
    // The member's initial value is the fallback for a missing key, so without stored settings the
    // form shows 50, 10, a ticked box and English.
    patternStep = settings.value(kPatternStepKey, patternStep).toInt();
    frameBorder = settings.value(kFrameBorderKey, frameBorder).toInt();
    updateCheck = settings.value(kCheckUpdatesKey, updateCheck).toInt();
    language = settings.value(kLanguageKey, language).toString();

    // The labels and the check box are made without text: retranslateUi fills them in, both here
    // and after a language change.
    labelPatternStep_ = new QLabel(this);
    labelFrameBorder_ = new QLabel(this);
    labelLanguage_ = new QLabel(this);
    editPatternStep_ = new QLineEdit(QString::number(patternStep), this);
    editPatternStep_->setObjectName(QStringLiteral("editPatternStep"));
    editFrameBorder_ = new QLineEdit(QString::number(frameBorder), this);
    editFrameBorder_->setObjectName(QStringLiteral("editFrameBorder"));
    comboLanguage_ = new QComboBox(this);
    comboLanguage_->setObjectName(QStringLiteral("comboLanguage"));
    checkUpdates_ = new QCheckBox(this);
    checkUpdates_->setObjectName(QStringLiteral("checkUpdates"));
    checkUpdates_->setChecked(updateCheck != 0);
    auto* buttonBox =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setCenterButtons(true);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(labelPatternStep_, editPatternStep_);
    form->addRow(labelFrameBorder_, editFrameBorder_);
    auto* languageRow = new QHBoxLayout;
    languageRow->addWidget(labelLanguage_, 1);
    languageRow->addWidget(comboLanguage_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addLayout(languageRow);
    layout->addWidget(checkUpdates_);
    layout->addWidget(buttonBox);
    retranslateUi();
    resize(kWidth, kHeight);

    // Selects the entry that matches the language member, which must have been read from the
    // settings by now.
    fillLanguages(QCoreApplication::applicationDirPath() + QStringLiteral("/lang"));

    // textEdited reports typing but not setText, whereas toggled and currentIndexChanged also
    // report changes made by code.
    connect(editPatternStep_, &QLineEdit::textEdited, this, &PreferencesDialog::onModified);
    connect(editFrameBorder_, &QLineEdit::textEdited, this, &PreferencesDialog::onModified);
    connect(checkUpdates_, &QCheckBox::toggled, this, &PreferencesDialog::onModified);
    connect(comboLanguage_, &QComboBox::currentIndexChanged, this, &PreferencesDialog::onModified);
    // The button box emits neither accepted nor rejected for Apply, so its click is connected
    // directly.
    applyButton_ = buttonBox->button(QDialogButtonBox::Apply);
    connect(applyButton_, &QPushButton::clicked, this, &PreferencesDialog::apply);
    applyButton_->setEnabled(false);
}

void PreferencesDialog::fillLanguages(const QString& folder) {
    // Clearing, filling and selecting would emit currentIndexChanged and enable Apply although the
    // user changed nothing. The constructor connects that signal only after its own call, so the
    // blocker matters for later calls.
    const QSignalBlocker quiet(comboLanguage_);
    comboLanguage_->clear();
    const QStringList files = QDir(folder).entryList({QStringLiteral("lens_*.qm")}, QDir::Files, QDir::Name);
    QStringList codes;
    for (const QString& file : files) {
        // Cut at the last dot, then after the first underscore: "lens_de.qm" becomes "lens_de" and
        // then "de", and "lens_pt_BR.qm" keeps its country as "pt_BR".
        QString code = file.left(file.lastIndexOf(QLatin1Char('.')));
        codes << code.mid(code.indexOf(QLatin1Char('_')) + 1);
    }
    // The program's own texts are English and need no file: English is always offered.
    if (!codes.contains(QStringLiteral("en")))
        codes.prepend(QStringLiteral("en"));
    for (const QString& code : codes)
        comboLanguage_->addItem(QLocale::languageToString(QLocale(code).language()), code);
    // A stored language that is not in the list selects the first entry; the member keeps the old
    // code until apply runs.
    const int index = comboLanguage_->findData(language);
    comboLanguage_->setCurrentIndex(index >= 0 ? index : 0);
}

void PreferencesDialog::retranslateUi() {
    setWindowTitle(tr("Lens Preferences"));
    labelPatternStep_->setText(tr("Pattern step:"));
    labelFrameBorder_->setText(tr("Frame border:"));
    labelLanguage_->setText(tr("User interface language:"));
    checkUpdates_->setText(tr("Check for updates on program startup"));
}

void PreferencesDialog::changeEvent(QEvent* event) {
    // Qt sends this event when a translator is installed or removed, and from then on tr() gives
    // the new texts.
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}

bool PreferencesDialog::apply() {
    // The chessboard is drawn in squares of the step, and the corner search keeps the border
    // clear: neither has a meaning below its bound, and text that is no number would read as 0.
    // Past the stored int the text is no number either; the refusal names both bounds.
    bool stepNumber = false;
    bool borderNumber = false;
    // The flag tells a typed 0 from text that cannot be read: empty text and "12.5" both give 0
    // with the flag false.
    const int step = editPatternStep_->text().trimmed().toInt(&stepNumber);
    const int border = editFrameBorder_->text().trimmed().toInt(&borderNumber);
    if (!stepNumber || step < 1) {
        showWarning(this, tr("Pattern step must be a whole number from 1 to 2147483647"), QMessageBox::Ok);
        editPatternStep_->setFocus();
        return false;
    }
    if (!borderNumber || border < 0) {
        showWarning(this, tr("Frame border must be a whole number from 0 to 2147483647"), QMessageBox::Ok);
        editFrameBorder_->setFocus();
        return false;
    }
    // Kept for the comparison below, because the member is overwritten before the main window is
    // told.
    const QString previous = language;
    // Both fields have passed by now. Assigning the step before checking the border would leave
    // half of a refused form in the members.
    patternStep = step;
    frameBorder = border;
    updateCheck = checkUpdates_->isChecked() ? 1 : 0;
    language = comboLanguage_->currentData().toString();
    QSettings settings;
    settings.setValue(kPatternStepKey, patternStep);
    settings.setValue(kFrameBorderKey, frameBorder);
    settings.setValue(kCheckUpdatesKey, updateCheck);
    settings.setValue(kLanguageKey, language);
    // The settings are already written here, so the choice is kept even when there is no main
    // window to switch.
    if (language != previous)
        if (MainWindow* window = MainWindow::instance())
            window->setLanguage(language);
    applyButton_->setEnabled(false);
    return true;
}

void PreferencesDialog::onModified() {
    applyButton_->setEnabled(true);
}

void PreferencesDialog::accept() {
    // OK applies even when nothing was edited, which also writes the initial values to settings
    // that had none. After a refusal the dialog stays open with the focus in the refused field.
    if (apply())
        QDialog::accept();
}

}  // namespace lens
