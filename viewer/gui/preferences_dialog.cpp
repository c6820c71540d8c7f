/*
 * Builds the two-tab preferences form, fills it from the settings store, the host's view and
 * HudStyle, and writes it back on Apply or OK. Stereo changes go to the view at once through
 * PreferencesHost, while the language, log, axis and margin values wait in their widgets until
 * apply() reads them. Chosen colours and fonts go straight into theme_, which apply() saves.
 * stereoMode_ and stereoBase_ are the values to go back to, and the destructor hands them to the
 * view. The constructor has to build the tabs before filling them, and connects the change signals
 * after that.
 */
#include "viewer/gui/preferences_dialog.h"

#include <memory>
#include <utility>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include "gui/shell/dialog_paths.h"
#include "viewer/gui/message_boxes.h"
#include "viewer/gui/viewer_ui.h"
#include "viewer/view/model_view.h"

namespace viewer {

// The functions hold the view by reference, not by copy. The other members stay unset: the caller
// fills them in, or the dialog uses its fallbacks, such as Qt's own colour and font choosers.
PreferencesHost modelViewHost(ModelView& view) {
    PreferencesHost host;
    host.stereoMode = [&view] { return view.stereoMode(); };
    host.setStereoMode = [&view](int mode) { return view.setStereoMode(mode); };
    host.stereoBase = [&view] { return view.stereoBase(); };
    host.setStereoBase = [&view](double base) { view.setStereoBase(base); };
    return host;
}

namespace {

QLabel* sunkenLabel(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    // Expanding lets the label take the spare width of its grid row, so the button beside it keeps
    // its natural size.
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

QPushButton* selectButton(QWidget* parent, const QString& name) {
    // The class's static tr() keeps the text in the dialog's translation context, although this is
    // a free function.
    auto* button = new QPushButton(PreferencesDialog::tr("Select..."), parent);
    button->setObjectName(name);
    return button;
}

QLineEdit* marginEdit(QWidget* parent, const QString& name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

// Typed text is taken without validation: what is no whole number gives 0.
int parseMargin(const QLineEdit* edit) {
    return edit->text().toInt();
}

}  // namespace

PreferencesDialog::PreferencesDialog(ViewerUi& ui, PreferencesHost host, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui_(ui), host_(std::move(host)) {
    setObjectName(QStringLiteral("PreferencesDialog"));
    setWindowTitle(tr("Viewer Preferences"));
    resize(400, 458);

    auto* layout = new QVBoxLayout(this);
    tabWidget = new QTabWidget(this);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    auto* general = new QWidget(tabWidget);
    general->setObjectName(QStringLiteral("tabGeneral"));
    auto* themeTab = new QWidget(tabWidget);
    themeTab->setObjectName(QStringLiteral("tabTheme"));
    // Both builders must run before the loading below, which writes to widget pointers that are
    // null until then.
    buildGeneralTab(general);
    buildThemeTab(themeTab);
    tabWidget->addTab(general, tr("General"));
    tabWidget->addTab(themeTab, tr("Theme"));
    tabWidget->setCurrentIndex(0);
    layout->addWidget(tabWidget);
    buttonBox =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &PreferencesDialog::reject);

    {
        // Read in a scope of its own, so this QSettings object is gone before theme_.load() runs.
        const std::unique_ptr<QSettings> settings = ui_.settings();
        language_ = settings->value(QStringLiteral("main/language"), QStringLiteral("en")).toString();
        logEnable_ = settings->value(QStringLiteral("main/log_enable"), 0).toInt() != 0;
        logPath_ = settings->value(QStringLiteral("main/log_path"), QString()).toString();
        fixVerticalAxis_ = settings->value(QStringLiteral("main/fix_vertical_axis"), true).toBool();
    }
    // Taken from the view and not from the stored settings: these are the values a Cancel has to
    // bring back, so they must be what the view has now.
    stereoMode_ = viewStereoMode();
    stereoBase_ = host_.stereoBase ? host_.stereoBase() : 0.0;
    theme_.load();

    applyButton_ = buttonBox->button(QDialogButtonBox::Apply);
    checkFixVerticalAxis->setChecked(fixVerticalAxis_);
    comboStereoMode->addItem(tr("Anaglyph"), 2);
    comboStereoMode->addItem(tr("Hardware"), 1);
    // Mode 0 has no entry, so findData gives -1 and the combo shows nothing. currentData() is then
    // invalid and reads as 0 again, so a view in mode 0 stays there until the user picks a mode.
    comboStereoMode->setCurrentIndex(comboStereoMode->findData(stereoMode_));
    // The slider counts in fiftieths: a base of 0.5 gives 25, and 25 / 50.0 is 0.5 again. The cast
    // drops the fraction, so 0.99 becomes 49 and reads back as 0.98. The slider keeps QSlider's
    // default range of 0 to 99, which makes 1.98 the largest base the form can show.
    sliderStereoBase->setValue(int(stereoBase_ * 50));
    editMarginTop->setText(QString::number(theme_.topMargin));
    editMarginBottom->setText(QString::number(theme_.bottomMargin));
    editMarginLeft->setText(QString::number(theme_.leftMargin));
    editMarginRight->setText(QString::number(theme_.rightMargin));
    fillLanguages();
    const int language = comboLanguage->findData(language_);
    // A stored code without an entry, for instance when its translation file is gone, selects the
    // first language of the list.
    comboLanguage->setCurrentIndex(language >= 0 ? language : 0);
    checkLogEnable->setChecked(logEnable_);
    editLogPath->setText(logPath_);
    editLogPath->setEnabled(logEnable_);
    buttonLogBrowse->setEnabled(logEnable_);
    // Called directly because nothing is connected yet. It fills the parallax label, sets the
    // slider's state and sends the shown values to the view.
    onStereoChanged();
    updateThemeLabels();
    // Must come after onStereoChanged(), which enables the button.
    applyButton_->setEnabled(false);

    // Connected last, so that filling the form leaves Apply disabled.
    connect(comboLanguage, &QComboBox::currentIndexChanged, this, &PreferencesDialog::onModified);
    connect(checkFixVerticalAxis, &QCheckBox::toggled, this, &PreferencesDialog::onModified);
    connect(checkLogEnable, &QCheckBox::toggled, this, &PreferencesDialog::onLogToggled);
    connect(comboStereoMode, &QComboBox::currentIndexChanged, this, &PreferencesDialog::onStereoChanged);
    connect(sliderStereoBase, &QSlider::valueChanged, this, &PreferencesDialog::onStereoChanged);
    connect(buttonLogBrowse, &QPushButton::clicked, this, &PreferencesDialog::onLogBrowse);
    connect(buttonFontHeader, &QPushButton::clicked, this, &PreferencesDialog::onSelectFontHeader);
    connect(buttonFontFooter, &QPushButton::clicked, this, &PreferencesDialog::onSelectFontFooter);
    connect(buttonBackgroundColor, &QPushButton::clicked, this, &PreferencesDialog::onSelectBackgroundColor);
    connect(buttonPatternColor, &QPushButton::clicked, this, &PreferencesDialog::onSelectPatternColor);
    connect(buttonDecorationColor, &QPushButton::clicked, this, &PreferencesDialog::onSelectDecorationColor);
    connect(buttonTextColor, &QPushButton::clicked, this, &PreferencesDialog::onSelectTextColor);
    // textEdited reports the user's typing only, not a setText() from code.
    for (QLineEdit* edit : {editMarginTop, editMarginBottom, editMarginLeft, editMarginRight})
        connect(edit, &QLineEdit::textEdited, this, &PreferencesDialog::onModified);
    // The button drops apply()'s result. After a refusal it simply stays enabled, since apply()
    // disables it only on success.
    connect(applyButton_, &QPushButton::clicked, this, &PreferencesDialog::apply);
}

// Runs however the dialog was closed, so OK needs no special case: apply() has by then put the new
// values into these fields. Opened in mode 2, switched to 1 and cancelled, the view goes back to
// 2; with an Apply in between, it stays at 1. The host's functions are still usable here, as
// members are destroyed after this body, but the view behind them must still exist.
PreferencesDialog::~PreferencesDialog() {
    setViewStereo(stereoMode_, stereoBase_);
}

// Creates, names and lays out the widgets without values; the constructor adds the stereo entries
// and fillLanguages() the languages.
void PreferencesDialog::buildGeneralTab(QWidget* tab) {
    auto* layout = new QVBoxLayout(tab);

    auto* interfaceGroup = new QGroupBox(tr("User Interface"), tab);
    auto* interfaceForm = new QFormLayout(interfaceGroup);
    comboLanguage = new QComboBox(interfaceGroup);
    comboLanguage->setObjectName(QStringLiteral("comboLanguage"));
    interfaceForm->addRow(tr("Language:"), comboLanguage);
    checkFixVerticalAxis = new QCheckBox(tr("Restrict vertical axis rotation"), interfaceGroup);
    checkFixVerticalAxis->setObjectName(QStringLiteral("checkFixVerticalAxis"));
    interfaceForm->addRow(checkFixVerticalAxis);
    layout->addWidget(interfaceGroup);

    auto* stereoGroup = new QGroupBox(tr("Stereoscopic Display"), tab);
    auto* stereoForm = new QFormLayout(stereoGroup);
    comboStereoMode = new QComboBox(stereoGroup);
    comboStereoMode->setObjectName(QStringLiteral("comboStereoMode"));
    stereoForm->addRow(tr("Mode:"), comboStereoMode);
    auto* parallaxRow = new QHBoxLayout;
    labelStereoBase = new QLabel(stereoGroup);
    labelStereoBase->setObjectName(QStringLiteral("labelStereoBase"));
    labelStereoBase->setMinimumWidth(32);
    sliderStereoBase = new QSlider(Qt::Horizontal, stereoGroup);
    sliderStereoBase->setObjectName(QStringLiteral("sliderStereoBase"));
    parallaxRow->addWidget(labelStereoBase);
    parallaxRow->addWidget(sliderStereoBase);
    stereoForm->addRow(tr("Parallax:"), parallaxRow);
    // The mono view draws neither: without the note a change here looks like it did nothing.
    labelStereoNote = new QLabel(tr("Seen in the view while View > Stereo (Tab) is on."), stereoGroup);
    labelStereoNote->setObjectName(QStringLiteral("labelStereoNote"));
    labelStereoNote->setWordWrap(true);
    stereoForm->addRow(labelStereoNote);
    layout->addWidget(stereoGroup);

    // The spare height goes here, which keeps the log group at the bottom of the tab.
    layout->addStretch(1);

    auto* logGroup = new QGroupBox(tr("Processing Log"), tab);
    auto* logLayout = new QVBoxLayout(logGroup);
    checkLogEnable = new QCheckBox(tr("Write log to file:"), logGroup);
    checkLogEnable->setObjectName(QStringLiteral("checkLogEnable"));
    logLayout->addWidget(checkLogEnable);
    auto* pathRow = new QHBoxLayout;
    editLogPath = new QLineEdit(logGroup);
    editLogPath->setObjectName(QStringLiteral("editLogPath"));
    buttonLogBrowse = new QPushButton(QStringLiteral("..."), logGroup);
    buttonLogBrowse->setObjectName(QStringLiteral("buttonLogBrowse"));
    pathRow->addWidget(editLogPath);
    pathRow->addWidget(buttonLogBrowse);
    logLayout->addLayout(pathRow);
    layout->addWidget(logGroup);
}

void PreferencesDialog::buildThemeTab(QWidget* tab) {
    auto* layout = new QVBoxLayout(tab);

    auto* paletteGroup = new QGroupBox(tr("Palette"), tab);
    auto* palette = new QGridLayout(paletteGroup);
    // The references are bound to the dialog's own pointer members, so the assignments in the loop
    // set those members. The const on the array does not prevent this, because it does not reach
    // through a reference.
    const struct {
        QString text;
        const char* name;
        QLabel*& label;
        QPushButton*& button;
    } colours[] = {
        {tr("Background:"), "BackgroundColor", labelBackgroundColor, buttonBackgroundColor},
        {tr("Pattern:"), "PatternColor", labelPatternColor, buttonPatternColor},
        {tr("Decoration:"), "DecorationColor", labelDecorationColor, buttonDecorationColor},
        {tr("Text:"), "TextColor", labelTextColor, buttonTextColor},
    };
    int row = 0;
    for (const auto& colour : colours) {
        // Builds the object name from the row's name: "BackgroundColor" gives
        // "labelBackgroundColor" and "buttonBackgroundColor", the same as the members.
        colour.label = sunkenLabel(paletteGroup, QStringLiteral("label") + QLatin1String(colour.name));
        // A label does not fill its background by default, and without this the palette set in
        // updateThemeLabels() would not show as a swatch.
        colour.label->setAutoFillBackground(true);
        colour.button = selectButton(paletteGroup, QStringLiteral("button") + QLatin1String(colour.name));
        palette->addWidget(new QLabel(colour.text, paletteGroup), row, 0);
        palette->addWidget(colour.label, row, 1);
        palette->addWidget(colour.button, row, 2);
        ++row;
    }
    layout->addWidget(paletteGroup);

    auto* fontGroup = new QGroupBox(tr("Font"), tab);
    auto* fonts = new QGridLayout(fontGroup);
    labelFontHeader = sunkenLabel(fontGroup, QStringLiteral("labelFontHeader"));
    buttonFontHeader = selectButton(fontGroup, QStringLiteral("buttonFontHeader"));
    labelFontFooter = sunkenLabel(fontGroup, QStringLiteral("labelFontFooter"));
    buttonFontFooter = selectButton(fontGroup, QStringLiteral("buttonFontFooter"));
    fonts->addWidget(new QLabel(tr("Header:"), fontGroup), 0, 0);
    fonts->addWidget(labelFontHeader, 0, 1);
    fonts->addWidget(buttonFontHeader, 0, 2);
    fonts->addWidget(new QLabel(tr("Footer:"), fontGroup), 1, 0);
    fonts->addWidget(labelFontFooter, 1, 1);
    fonts->addWidget(buttonFontFooter, 1, 2);
    layout->addWidget(fontGroup);

    auto* marginGroup = new QGroupBox(tr("Margins"), tab);
    auto* margins = new QGridLayout(marginGroup);
    editMarginTop = marginEdit(marginGroup, QStringLiteral("editMarginTop"));
    editMarginBottom = marginEdit(marginGroup, QStringLiteral("editMarginBottom"));
    editMarginLeft = marginEdit(marginGroup, QStringLiteral("editMarginLeft"));
    editMarginRight = marginEdit(marginGroup, QStringLiteral("editMarginRight"));
    margins->addWidget(new QLabel(tr("Top:"), marginGroup), 0, 0);
    margins->addWidget(editMarginTop, 0, 1);
    margins->addWidget(new QLabel(tr("Bottom:"), marginGroup), 0, 2);
    margins->addWidget(editMarginBottom, 0, 3);
    margins->addWidget(new QLabel(tr("Left:"), marginGroup), 1, 0);
    margins->addWidget(editMarginLeft, 1, 1);
    margins->addWidget(new QLabel(tr("Right:"), marginGroup), 1, 2);
    margins->addWidget(editMarginRight, 1, 3);
    layout->addWidget(marginGroup);

    layout->addStretch(1);
}

// With viewer_de.qm and viewer_pt_BR.qm in the folder, the codes are "de" and "pt_BR", and "en" is
// put in front of them. A viewer_en.qm would keep its sorted place instead. A missing or empty
// folder gives no files and leaves English as the only choice.
void PreferencesDialog::fillLanguages() {
    const QString folder = host_.languageFolder.isEmpty()
                               ? QCoreApplication::applicationDirPath() + QStringLiteral("/lang")
                               : host_.languageFolder;
    const QStringList files =
        QDir(folder).entryList({QStringLiteral("viewer_*.qm")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    QStringList codes;
    for (const QString& file : files) {
        // "viewer_pt_BR.qm" names the code "pt_BR".
        QString code = file.left(file.lastIndexOf(QLatin1Char('.')));
        // Cuts at the first underscore, not the last, so that the region stays part of the code.
        codes << code.mid(code.indexOf(QLatin1Char('_')) + 1);
    }
    // The program's own texts are English and need no file: English is always offered.
    if (!codes.contains(QStringLiteral("en")))
        codes.prepend(QStringLiteral("en"));
    // The entry shows the language's name, "Portuguese" for "pt_BR", and carries the full code as
    // its data. The constructor finds the stored language by that data, and apply() reads it back
    // from there.
    for (const QString& code : codes)
        comboLanguage->addItem(QLocale::languageToString(QLocale(code).language()), code);
}

int PreferencesDialog::viewStereoMode() const {
    return host_.stereoMode ? host_.stereoMode() : 0;
}

// The result of setStereoMode is dropped here, and the base is set even if the mode was refused.
// onStereoChanged() notices a refusal by reading the mode back.
void PreferencesDialog::setViewStereo(int mode, double base) {
    if (host_.setStereoMode)
        host_.setStereoMode(mode);
    if (host_.setStereoBase)
        host_.setStereoBase(base);
}

void PreferencesDialog::onStereoChanged() {
    const int mode = comboStereoMode->currentData().toInt();
    const int value = sliderStereoBase->value();
    sliderStereoBase->setEnabled(mode != 0);
    // The label rounds to one decimal, but the view gets the exact value: slider position 37 shows
    // as "0.7" and is sent as 0.74.
    labelStereoBase->setText(QString::number(value / 50.0, 'f', 1));
    setViewStereo(mode, value / 50.0);
    // Without a function to read the mode there is nothing to compare, and the chosen mode counts
    // as taken.
    if (host_.stereoMode) {
        const int shown = viewStereoMode();
        if (shown != mode) {
            // The view kept its mode: the combo follows it, and the change comes back here once.
            sliderStereoBase->setEnabled(shown != 0);
            // If a view in mode 0 refuses mode 1, shown is 0, findData gives -1 and the combo goes
            // blank. The index change calls this slot again with mode 0, which now equals the
            // view's mode, and the recursion ends. While the constructor runs no signal is
            // connected and there is no second call, which is why the slider's state is set by
            // hand above.
            comboStereoMode->setCurrentIndex(comboStereoMode->findData(shown));
        }
    }
    applyButton_->setEnabled(true);
}

bool PreferencesDialog::apply() {
    // The console pane appends to the log file as lines come, and says nothing when it cannot:
    // a log without a name or in a folder that is not there is refused here, where it is typed.
    if (checkLogEnable->isChecked()) {
        const QString log = editLogPath->text().trimmed();
        QString refusal = dialog_paths::logFileRefusal(log);
        // Asked only when the path passed as a log file, so a missing name or folder is reported
        // first. The host is queried at this moment and not when the dialog opens, so the check
        // sees the datasets and playlist open now.
        if (refusal.isEmpty())
            refusal = appendRefusal(log, host_.openDatasets ? host_.openDatasets() : QStringList(),
                                    host_.openPlaylist ? host_.openPlaylist() : QString());
        if (!refusal.isEmpty()) {
            showWarning(ui_, this, refusal);
            editLogPath->setFocus();
            // Leaves before any field, setting or host function is touched, so the values applied
            // earlier stay in force.
            return false;
        }
    }
    // Kept because language_ is overwritten on the next line; the comparison below needs the old
    // code.
    const QString previousLanguage = language_;
    language_ = comboLanguage->currentData().toString();
    logEnable_ = checkLogEnable->isChecked();
    logPath_ = editLogPath->text();
    fixVerticalAxis_ = checkFixVerticalAxis->isChecked();
    // From here on these are the values the destructor gives the view, so a later Cancel goes back
    // to this Apply and not to the state at opening.
    stereoMode_ = comboStereoMode->currentData().toInt();
    stereoBase_ = sliderStereoBase->value() / 50.0;
    {
        // The scope ends the QSettings object, which writes its pending changes, before
        // setLanguage and theme_.save() run.
        const std::unique_ptr<QSettings> settings = ui_.settings();
        settings->setValue(QStringLiteral("main/language"), language_);
        settings->setValue(QStringLiteral("main/log_enable"), int(logEnable_));
        settings->setValue(QStringLiteral("main/log_path"), logPath_);
        settings->setValue(QStringLiteral("main/stereo_mode"), stereoMode_);
        // Formatted as text, so that 37 / 50.0 is stored as "0.74" and not with the digits of its
        // binary value.
        settings->setValue(QStringLiteral("main/stereo_base"), QString::number(stereoBase_, 'g', 6));
        // Stored as 0 or 1, which toBool() in the constructor reads back; a missing key counts as
        // on.
        settings->setValue(QStringLiteral("main/fix_vertical_axis"), int(fixVerticalAxis_));
    }
    // Called only for a real change, so pressing Apply for another setting does not reload the
    // translators. With setLanguage unset the choice is only stored.
    if (language_ != previousLanguage && host_.setLanguage)
        host_.setLanguage(language_);
    // The margins reach theme_ only here. The colours and fonts are in it already, put there by
    // their choosers, so one save() stores the whole style.
    theme_.topMargin = parseMargin(editMarginTop);
    theme_.bottomMargin = parseMargin(editMarginBottom);
    theme_.leftMargin = parseMargin(editMarginLeft);
    theme_.rightMargin = parseMargin(editMarginRight);
    theme_.save();
    applyButton_->setEnabled(false);
    return true;
}

// apply() runs even on an unchanged form. An enabled log whose stored folder has since disappeared
// therefore keeps OK from closing the dialog until the path is corrected or the log switched off.
void PreferencesDialog::accept() {
    if (apply())
        QDialog::accept();
}

// Does not compare with the old values: a setting changed and changed back still leaves Apply
// enabled.
void PreferencesDialog::onModified() {
    applyButton_->setEnabled(true);
}

// Only enables or disables the path widgets. The typed path stays in the field, so switching the
// log off and on again brings it back.
void PreferencesDialog::onLogToggled() {
    const bool on = checkLogEnable->isChecked();
    editLogPath->setEnabled(on);
    buttonLogBrowse->setEnabled(on);
    applyButton_->setEnabled(true);
}

void PreferencesDialog::onLogBrowse() {
    const QString path =
        chooseAppendedFile(ui_, this, tr("Text Files (*.txt)") + QStringLiteral(";;") + tr("All Files (*.*)"),
                           host_.openDatasets ? host_.openDatasets() : QStringList(),
                           host_.openPlaylist ? host_.openPlaylist() : QString());
    // Cancelled, refused or declined: chooseAppendedFile() has already shown what there was to
    // say, and the old path stays in the field.
    if (path.isEmpty())
        return;
    // Only fills the field. apply() checks the path again, as it does one typed by hand.
    editLogPath->setText(path);
    applyButton_->setEnabled(true);
}

// The argument refers to a member of theme_, so an accepted colour is held there until apply()
// saves it; closing without applying drops it with the dialog.
void PreferencesDialog::selectColor(QColor& colour) {
    const QColor chosen =
        host_.chooseColor ? host_.chooseColor(colour, this) : QColorDialog::getColor(colour, this);
    // An invalid colour is the sign for a cancelled chooser, both from Qt's dialog and from the
    // host's.
    if (!chosen.isValid())
        return;
    colour = chosen;
    updateThemeLabels();
    applyButton_->setEnabled(true);
}

void PreferencesDialog::selectFont(QFont& font) {
    // The host's chooser edits the font it is given and may still return false, so it works on a
    // copy and theme_ changes only after an accepted choice.
    QFont chosen = font;
    bool ok = false;
    if (host_.chooseFont)
        ok = host_.chooseFont(chosen, this);
    else
        chosen = QFontDialog::getFont(&ok, font, this);
    if (!ok)
        return;
    font = chosen;
    updateThemeLabels();
    applyButton_->setEnabled(true);
}

void PreferencesDialog::onSelectBackgroundColor() {
    selectColor(theme_.backgroundColor);
}

void PreferencesDialog::onSelectPatternColor() {
    selectColor(theme_.patternColor);
}

void PreferencesDialog::onSelectDecorationColor() {
    selectColor(theme_.decorationColor);
}

void PreferencesDialog::onSelectTextColor() {
    selectColor(theme_.textColor);
}

void PreferencesDialog::onSelectFontHeader() {
    selectFont(theme_.headerFont);
}

void PreferencesDialog::onSelectFontFooter() {
    selectFont(theme_.footerFont);
}

// Refreshes every swatch and font label from theme_, so the choosers need not know which label
// belongs to the value they changed.
void PreferencesDialog::updateThemeLabels() {
    const std::pair<QLabel*, QColor> swatches[] = {
        {labelBackgroundColor, theme_.backgroundColor},
        {labelPatternColor, theme_.patternColor},
        {labelDecorationColor, theme_.decorationColor},
        {labelTextColor, theme_.textColor},
    };
    for (const auto& [label, colour] : swatches) {
        // name() gives the "#rrggbb" form without the alpha: pure red shows as "#ff0000".
        label->setText(colour.name());
        // A QPalette made from one colour uses it for the window background and derives the others
        // from it, the text colour included, so the name stands out on light and dark swatches.
        label->setPalette(QPalette(colour));
    }
    // Shows the family only: after a change of size or weight the label reads the same, though
    // Apply is enabled.
    labelFontHeader->setText(theme_.headerFont.family());
    labelFontFooter->setText(theme_.footerFont.family());
}

// Takes over the host by move. fixVerticalAxis() changes only in apply(), so after a Cancel the
// result is the value loaded at the start or last applied. It is read before the dialog is
// destroyed at the closing brace, where the destructor puts the view's stereo state back, so the
// caller continues with both settled.
bool runPreferencesDialog(ViewerUi& ui, PreferencesHost host, QWidget* parent) {
    PreferencesDialog dialog(ui, std::move(host), parent);
    ui.runDialog(dialog);
    return dialog.fixVerticalAxis();
}

}  // namespace viewer
