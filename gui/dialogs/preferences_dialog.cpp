/*
 * Edits the program's preferences on four tabbed pages, backed by a settings store and by
 * callbacks into the running program. loadValues reads the store and the model view into members
 * and sets the controls from them; apply goes from controls to members, then to the store and the
 * host. Stereo changes are previewed at once, and the destructor sets the view back to the last
 * loaded or applied state. The OpenCL page stays empty until it is first opened, and apply skips
 * its settings until then. Host callbacks may be unset; each use has a fallback or is skipped.
 */
#include "gui/dialogs/preferences_dialog.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "commands/processing_settings.h"
#include "gui/shell/dialog_paths.h"
#include "gui/shell/file_dialogs.h"
#include "gui/shell/message_boxes.h"
#include "tasks/opencl_devices.h"

namespace {

bool readSwitch(QSettings& settings, const char* key, bool defaultValue) {
    return processing_settings::readBool(settings, QString::fromLatin1(key), defaultValue);
}

int readNumber(QSettings& settings, const char* key, int defaultValue) {
    return processing_settings::readInt(settings, QString::fromLatin1(key), defaultValue);
}

// Stored as 1 or 0 rather than as a bool, which a text-based store would write as "true" or
// "false".
void writeSwitch(QSettings& settings, const char* key, bool on) {
    settings.setValue(QString::fromLatin1(key), on ? 1 : 0);
}

// A label column and a control column that stretch equally.
QGridLayout* twoColumns(QGroupBox* group) {
    auto* grid = new QGridLayout(group);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return grid;
}

// Hands the widget back with its own type, so creating, naming and assigning fit in one
// expression. The object names let findChild reach the controls.
template <class Widget>
Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

// The order of steps matters. The Apply button, the stereo items and the language list must exist
// before loadValues, which selects items by their data and switches the button. The signals are
// connected after it, so setting the controls for the first time does not run their slots.
PreferencesDialog::PreferencesDialog(QSettings& settings, PreferencesHost host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      settings_(settings),
      host_(std::move(host)),
      devices_(std::make_unique<OpenCLDevices>()) {
    setObjectName(QStringLiteral("PreferencesDialog"));
    resize(400, 476);
    tabWidget = named(new QTabWidget(this), "tabWidget");
    // The pages get indexes 0 to 3 in the order of these calls; retranslateUi titles them and
    // onCurrentTabChanged recognises the OpenCL page by these numbers.
    buildGeneralTab();
    buildOpenCLTab();
    buildAdvancedTab();
    buildNetworkTab();
    buttonBox = named(
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this),
        "buttonBox");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabWidget);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &PreferencesDialog::reject);
    tabWidget->setCurrentIndex(0);
    applyButton_ = buttonBox->button(QDialogButtonBox::Apply);

    // Items carry their mode as data, 0 or 1, and get their texts in retranslateUi, so a language
    // change leaves the selection alone.
    comboStereoMode->addItem(QString(), 0);
    comboStereoMode->addItem(QString(), 1);
    retranslateUi();
    fillLanguages();
    loadValues();
    devicesLoaded_ = false;

    connect(comboLanguage, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &PreferencesDialog::onModified);
    // textEdited reports typing but not setText, so slots that fill these fields themselves call
    // onModified.
    for (QLineEdit* edit : {editLogPath, editNetworkHost, editNetworkPath})
        connect(edit, &QLineEdit::textEdited, this, &PreferencesDialog::onModified);
    connect(buttonColor, &QPushButton::clicked, this, &PreferencesDialog::onSelectColor);
    connect(checkLogEnable, &QCheckBox::toggled, this, &PreferencesDialog::onLogToggled);
    connect(comboStereoMode, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &PreferencesDialog::onStereoChanged);
    connect(sliderStereoBase, &QSlider::valueChanged, this, &PreferencesDialog::onStereoChanged);
    connect(buttonLogBrowse, &QPushButton::clicked, this, &PreferencesDialog::onLogBrowse);
    for (QCheckBox* check :
         {checkUpdates, checkShowModel, checkVBO, checkKeepDepth, checkAbsolutePaths, checkStripCameraExt,
          checkNetworkEnable, checkDistributeMatchPhotos, checkDistributeAlignCameras,
          checkDistributeBuildDenseCloud, checkDistributeExportTiles})
        connect(check, &QCheckBox::toggled, this, &PreferencesDialog::onModified);
    connect(sliderCompression, &QSlider::valueChanged, this, &PreferencesDialog::onCompressionChanged);
    connect(buttonResetAll, &QPushButton::clicked, this, &PreferencesDialog::onResetAll);
    connect(spinNetworkPort, qOverload<int>(&QSpinBox::valueChanged), this, &PreferencesDialog::onModified);
    connect(buttonNetworkBrowse, &QToolButton::clicked, this, &PreferencesDialog::onNetworkBrowse);
    connect(tabWidget, &QTabWidget::currentChanged, this, &PreferencesDialog::onCurrentTabChanged);
    connect(applyButton_, &QPushButton::clicked, this, &PreferencesDialog::apply);
}

// Runs after OK as well; apply has then moved both members to the chosen values, so the view is
// given what it already shows.
PreferencesDialog::~PreferencesDialog() {
    // An unapplied preview goes; the view keeps what was loaded or last applied.
    if (host_.setStereoMode)
        host_.setStereoMode(stereoMode_);
    if (host_.setStereoBase)
        host_.setStereoBase(stereoBase_);
}

// ---- form

void PreferencesDialog::buildGeneralTab() {
    // Made without a parent; addTab below hands the page to the tab widget, which then owns it.
    tabGeneral = named(new QWidget, "tabGeneral");
    auto* page = new QVBoxLayout(tabGeneral);

    groupBox = named(new QGroupBox(tabGeneral), "groupBox");
    QGridLayout* ui = twoColumns(groupBox);
    label = named(new QLabel(groupBox), "label");
    comboLanguage = named(new QComboBox(groupBox), "comboLanguage");
    label_2 = named(new QLabel(groupBox), "label_2");
    labelColor = named(new QLabel(groupBox), "labelColor");
    labelColor->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    labelColor->setAlignment(Qt::AlignCenter);
    // Needed for the label to paint its palette's window colour, which updateColorLabel uses as
    // the colour sample.
    labelColor->setAutoFillBackground(true);
    buttonColor = named(new QPushButton(groupBox), "buttonColor");
    auto* colorRow = new QHBoxLayout;
    colorRow->addWidget(labelColor, 1);
    colorRow->addWidget(buttonColor);
    ui->addWidget(label, 0, 0);
    ui->addWidget(comboLanguage, 0, 1);
    ui->addWidget(label_2, 1, 0);
    ui->addLayout(colorRow, 1, 1);
    page->addWidget(groupBox);

    groupBox_2 = named(new QGroupBox(tabGeneral), "groupBox_2");
    QGridLayout* stereo = twoColumns(groupBox_2);
    label_3 = named(new QLabel(groupBox_2), "label_3");
    comboStereoMode = named(new QComboBox(groupBox_2), "comboStereoMode");
    label_4 = named(new QLabel(groupBox_2), "label_4");
    labelStereoBase = named(new QLabel(groupBox_2), "labelStereoBase");
    sliderStereoBase = named(new QSlider(Qt::Horizontal, groupBox_2), "sliderStereoBase");
    // Positions are fiftieths of the stereo base: 0 to 99 stand for 0.00 to 1.98.
    sliderStereoBase->setRange(0, 99);
    auto* baseRow = new QHBoxLayout;
    baseRow->addWidget(labelStereoBase);
    baseRow->addWidget(sliderStereoBase, 1);
    stereo->addWidget(label_3, 0, 0);
    stereo->addWidget(comboStereoMode, 0, 1);
    stereo->addWidget(label_4, 1, 0);
    stereo->addLayout(baseRow, 1, 1);
    page->addWidget(groupBox_2);
    page->addStretch();

    groupBox_3 = named(new QGroupBox(tabGeneral), "groupBox_3");
    auto* log = new QGridLayout(groupBox_3);
    checkLogEnable = named(new QCheckBox(groupBox_3), "checkLogEnable");
    editLogPath = named(new QLineEdit(groupBox_3), "editLogPath");
    buttonLogBrowse = named(new QPushButton(groupBox_3), "buttonLogBrowse");
    log->addWidget(checkLogEnable, 0, 0, 1, 2);
    log->addWidget(editLogPath, 1, 0);
    log->addWidget(buttonLogBrowse, 1, 1);
    page->addWidget(groupBox_3);
    tabWidget->addTab(tabGeneral, QString());
}

void PreferencesDialog::buildOpenCLTab() {
    tabOpenCL = named(new QWidget, "tabOpenCL");
    auto* page = new QVBoxLayout(tabOpenCL);
    label_5 = named(new QLabel(tabOpenCL), "label_5");
    sliderCores = named(new QSlider(Qt::Horizontal, tabOpenCL), "sliderCores");
    sliderCores->setTickPosition(QSlider::TicksBelow);
    labelCores = named(new QLabel(tabOpenCL), "labelCores");
    auto* cores = new QHBoxLayout;
    cores->addWidget(sliderCores, 1);
    cores->addWidget(labelCores);
    label_6 = named(new QLabel(tabOpenCL), "label_6");
    listDevices = named(new QListWidget(tabOpenCL), "listDevices");
    label_7 = named(new QLabel(tabOpenCL), "label_7");
    page->addWidget(label_5);
    page->addLayout(cores);
    page->addWidget(label_6);
    page->addWidget(listDevices, 1);
    page->addWidget(label_7);
    tabWidget->addTab(tabOpenCL, QString());
}

void PreferencesDialog::buildAdvancedTab() {
    tabAdvanced = named(new QWidget, "tabAdvanced");
    auto* page = new QVBoxLayout(tabAdvanced);

    groupBox_4 = named(new QGroupBox(tabAdvanced), "groupBox_4");
    QGridLayout* files = twoColumns(groupBox_4);
    label_8 = named(new QLabel(groupBox_4), "label_8");
    labelCompression = named(new QLabel(groupBox_4), "labelCompression");
    labelCompression->setMinimumWidth(32);
    sliderCompression = named(new QSlider(Qt::Horizontal, groupBox_4), "sliderCompression");
    // The slider clamps what it is given, so a stored level of 12 would show as 9 and be saved as
    // 9 by the next apply.
    sliderCompression->setRange(0, 9);
    auto* compression = new QHBoxLayout;
    compression->addWidget(labelCompression);
    compression->addWidget(sliderCompression, 1);
    checkKeepDepth = named(new QCheckBox(groupBox_4), "checkKeepDepth");
    checkAbsolutePaths = named(new QCheckBox(groupBox_4), "checkAbsolutePaths");
    files->addWidget(label_8, 0, 0);
    files->addLayout(compression, 0, 1);
    files->addWidget(checkKeepDepth, 1, 0, 1, 2);
    files->addWidget(checkAbsolutePaths, 2, 0, 1, 2);
    page->addWidget(groupBox_4);
    page->addStretch();

    groupBox_5 = named(new QGroupBox(tabAdvanced), "groupBox_5");
    auto* misc = new QGridLayout(groupBox_5);
    checkUpdates = named(new QCheckBox(groupBox_5), "checkUpdates");
    checkShowModel = named(new QCheckBox(groupBox_5), "checkShowModel");
    checkVBO = named(new QCheckBox(groupBox_5), "checkVBO");
    checkStripCameraExt = named(new QCheckBox(groupBox_5), "checkStripCameraExt");
    buttonResetAll = named(new QPushButton(groupBox_5), "buttonResetAll");
    // Counts on past the loop, so the reset button lands in the row below the last check box.
    int row = 0;
    for (QCheckBox* check : {checkUpdates, checkShowModel, checkVBO, checkStripCameraExt})
        misc->addWidget(check, row++, 0, 1, 2);
    // The button in the right half of its row.
    misc->setColumnStretch(0, 1);
    misc->setColumnStretch(1, 1);
    misc->addWidget(buttonResetAll, row, 1);
    page->addWidget(groupBox_5);
    tabWidget->addTab(tabAdvanced, QString());
}

void PreferencesDialog::buildNetworkTab() {
    tabNetwork = named(new QWidget, "tabNetwork");
    auto* page = new QVBoxLayout(tabNetwork);

    groupBox_6 = named(new QGroupBox(tabNetwork), "groupBox_6");
    auto* scheduler = new QGridLayout(groupBox_6);
    checkNetworkEnable = named(new QCheckBox(groupBox_6), "checkNetworkEnable");
    label_11 = named(new QLabel(groupBox_6), "label_11");
    editNetworkHost = named(new QLineEdit(groupBox_6), "editNetworkHost");
    label_12 = named(new QLabel(groupBox_6), "label_12");
    spinNetworkPort = named(new QSpinBox(groupBox_6), "spinNetworkPort");
    // Port 0 cannot be entered, and a stored number outside the range is brought to its nearest
    // end.
    spinNetworkPort->setRange(1, 65535);
    label_9 = named(new QLabel(groupBox_6), "label_9");
    editNetworkPath = named(new QLineEdit(groupBox_6), "editNetworkPath");
    buttonNetworkBrowse = named(new QToolButton(groupBox_6), "buttonNetworkBrowse");
    buttonNetworkBrowse->setIcon(QIcon(QStringLiteral(":/images/icon16_folder_open.png")));
    scheduler->addWidget(checkNetworkEnable, 0, 0, 1, 3);
    scheduler->addWidget(label_11, 1, 0);
    scheduler->addWidget(label_12, 1, 1, 1, 2);
    scheduler->addWidget(editNetworkHost, 2, 0);
    scheduler->addWidget(spinNetworkPort, 2, 1, 1, 2);
    scheduler->addWidget(label_9, 3, 0, 1, 3);
    scheduler->addWidget(editNetworkPath, 4, 0, 1, 2);
    scheduler->addWidget(buttonNetworkBrowse, 4, 2);
    scheduler->setColumnStretch(0, 2);
    scheduler->setColumnStretch(1, 1);
    page->addWidget(groupBox_6);

    groupBox_7 = named(new QGroupBox(tabNetwork), "groupBox_7");
    auto* distribution = new QVBoxLayout(groupBox_7);
    checkDistributeMatchPhotos = named(new QCheckBox(groupBox_7), "checkDistributeMatchPhotos");
    checkDistributeAlignCameras = named(new QCheckBox(groupBox_7), "checkDistributeAlignCameras");
    checkDistributeBuildDenseCloud = named(new QCheckBox(groupBox_7), "checkDistributeBuildDenseCloud");
    checkDistributeExportTiles = named(new QCheckBox(groupBox_7), "checkDistributeExportTiles");
    for (QCheckBox* check : {checkDistributeMatchPhotos, checkDistributeAlignCameras,
                             checkDistributeBuildDenseCloud, checkDistributeExportTiles})
        distribution->addWidget(check);
    page->addWidget(groupBox_7);
    page->addStretch();
    tabWidget->addTab(tabNetwork, QString());
}

// Runs once from the constructor and again at each language change, so a translated text set
// elsewhere would stay in the old language. It sets texts and titles and leaves the values of the
// controls alone.
void PreferencesDialog::retranslateUi() {
    setWindowTitle(tr("Lumakorde Preferences"));
    tabWidget->setTabText(0, tr("General"));
    tabWidget->setTabText(1, tr("OpenCL"));
    tabWidget->setTabText(2, tr("Advanced"));
    tabWidget->setTabText(3, tr("Network"));
    groupBox->setTitle(tr("User Interface"));
    label->setText(tr("Language:"));
    label_2->setText(tr("Background color:"));
    buttonColor->setText(tr("Select..."));
    groupBox_2->setTitle(tr("Stereoscopic Display"));
    label_3->setText(tr("Mode:"));
    label_4->setText(tr("Parallax:"));
    groupBox_3->setTitle(tr("Processing Log"));
    checkLogEnable->setText(tr("Write log to file:"));
    buttonLogBrowse->setText(tr("..."));
    label_5->setText(tr("Active CPU cores:"));
    label_6->setText(tr("OpenCL devices:"));
    label_7->setText(tr(
        "When using OpenCL, please deactivate one CPU core for each GPU\nin use for optimal performance."));
    groupBox_4->setTitle(tr("Project Files"));
    label_8->setText(tr("Compression level:"));
    checkKeepDepth->setText(tr("Keep depth maps"));
    checkAbsolutePaths->setText(tr("Store absolute image paths"));
    groupBox_5->setTitle(tr("Miscellaneous"));
    checkUpdates->setText(tr("Check for updates on program startup"));
    checkShowModel->setText(tr("Switch to model view by default"));
    checkVBO->setText(tr("Enable VBO support"));
    checkStripCameraExt->setText(tr("Strip camera extensions during model export"));
    buttonResetAll->setText(tr("Reset All Settings"));
    groupBox_6->setTitle(tr("Scheduler"));
    checkNetworkEnable->setText(tr("Enable network processing"));
    label_11->setText(tr("Host name:"));
    label_12->setText(tr("Port number:"));
    label_9->setText(tr("Root:"));
    buttonNetworkBrowse->setText(tr("..."));
    groupBox_7->setTitle(tr("Fine-Level Task Distribution"));
    checkDistributeMatchPhotos->setText(tr("Match Photos"));
    checkDistributeAlignCameras->setText(tr("Align Cameras"));
    checkDistributeBuildDenseCloud->setText(tr("Build Dense Cloud"));
    checkDistributeExportTiles->setText(tr("Export Tiles"));
    // The stereo items by their data, which stays.
    for (int i = 0; i < comboStereoMode->count(); ++i)
        comboStereoMode->setItemText(
            i, comboStereoMode->itemData(i).toInt() == 1 ? tr("Hardware") : tr("Anaglyph"));
}

// Qt sends LanguageChange when a translator is installed or removed, which can happen with the
// dialog still open after Apply. The event goes on to QDialog in either case.
void PreferencesDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}

// ---- values

unsigned PreferencesDialog::packColor(const QColor& colour) {
    // Red sits in the lowest byte, the reverse of QRgb's order, and alpha is dropped. Red 255,
    // green 128, blue 0 packs to 0x0080ff, which is 33023.
    return unsigned(colour.red()) | unsigned(colour.green()) << 8 | unsigned(colour.blue()) << 16;
}

// The reverse of packColor; bits above the lowest 24 are ignored. 0x0080ff gives red 0xff = 255,
// green 0x80 = 128 and blue 0. The shifts bind tighter than the masks.
QColor PreferencesDialog::unpackColor(unsigned packed) {
    return QColor(int(packed & 0xff), int(packed >> 8 & 0xff), int(packed >> 16 & 0xff));
}

// The host's count goes first; otherwise OpenMP's count of available processors is used. The core
// slider, its label and the stored inactive count rest on this one number.
int PreferencesDialog::processorCount() const {
    return host_.processorCount ? host_.processorCount() : omp_get_num_procs();
}

// Offers the translation files present in the folder, in name order without regard to case. A
// missing or empty folder leaves English alone.
void PreferencesDialog::fillLanguages() {
    const QString folder = host_.languageFolder.isEmpty()
                               ? QCoreApplication::applicationDirPath() + QStringLiteral("/lang")
                               : host_.languageFolder;
    const QStringList files = QDir(folder).entryList({QStringLiteral("lumakorde_*.qm")}, QDir::Files,
                                                     QDir::Name | QDir::IgnoreCase);
    QStringList codes;
    for (const QString& file : files) {
        // "lumakorde_pt_BR.qm" names the code "pt_BR".
        QString code = file.left(file.lastIndexOf(QLatin1Char('.')));
        codes << code.mid(code.indexOf(QLatin1Char('_')) + 1);
    }
    // The program's own texts are English and need no file: English is always offered.
    if (!codes.contains(QStringLiteral("en")))
        codes.prepend(QStringLiteral("en"));
    // The item shows the language's name and keeps the code as data; the code is what gets stored
    // and what loadValues searches for.
    for (const QString& code : codes)
        comboLanguage->addItem(QLocale::languageToString(QLocale(code).language()), code);
}

// Runs at construction and after a reset. In the second case the signals are connected, so slots
// that are not blocked do run and may enable Apply, which the last line undoes.
void PreferencesDialog::loadValues() {
    QSettings& s = settings_;
    language_ = s.value(QStringLiteral("main/language"), QStringLiteral("en")).toString();
    logEnabled_ = readSwitch(s, "main/log_enable", false);
    logPath_ = s.value(QStringLiteral("main/log_path"), QString()).toString();
    checkUpdates_ = readSwitch(s, "main/check_updates", true);
    showModel_ = readSwitch(s, "main/show_model", true);
    compression_ = readNumber(s, "main/project_compression", 6);
    keepDepthMaps_ = readSwitch(s, "main/project_keep_depth_maps", false);
    absolutePaths_ = readSwitch(s, "main/project_absolute_paths", false);
    networkHost_ = s.value(QStringLiteral("main/network_host"), QString()).toString();
    networkPort_ = readNumber(s, "main/network_port", 5840);
    networkRoot_ = s.value(QStringLiteral("main/network_path"), QString()).toString();
    networkEnable_ = readSwitch(s, "main/network_enable", false);
    distributeMatch_ = readSwitch(s, "main/match_network_distribute", false);
    distributeAlign_ = readSwitch(s, "main/align_network_distribute", false);
    distributeDense_ = readSwitch(s, "main/dense_network_distribute", false);
    distributeTiles_ = readSwitch(s, "main/tiles_network_distribute", false);
    stripCameraExt_ = readSwitch(s, "main/strip_camera_ext", false);

    // Background colour, stereo and VBO use come from the live view rather than the store. Without
    // a view the struct is reset to its defaults, which also drops anything a failed call filled
    // in.
    PreferencesHost::ModelViewValues view;
    if (!host_.modelView || !host_.modelView(view))
        view = PreferencesHost::ModelViewValues();
    backgroundColor_ = view.backgroundColor;
    stereoMode_ = view.stereoMode;
    stereoBase_ = view.stereoBase;
    enableVbo_ = view.useVbo;

    // The preview is not started by the controls being set; onStereoChanged below runs once.
    {
        const QSignalBlocker stereoBlocker(comboStereoMode);
        const QSignalBlocker baseBlocker(sliderStereoBase);
        const QSignalBlocker languageBlocker(comboLanguage);
        comboStereoMode->setCurrentIndex(comboStereoMode->findData(stereoMode_));
        sliderStereoBase->setValue(static_cast<int>(stereoBase_ * 50));
        // findData gives -1 for a language that is not offered; the first item is then selected,
        // and the next apply stores its code.
        const int language = comboLanguage->findData(language_);
        comboLanguage->setCurrentIndex(language >= 0 ? language : 0);
    }
    updateColorLabel();

    {
        // With the toggle signal blocked, onLogToggled does not run, so the path field and the
        // browse button are switched by hand below.
        const QSignalBlocker blocker(checkLogEnable);
        checkLogEnable->setChecked(logEnabled_);
    }
    editLogPath->setText(logPath_);
    editLogPath->setEnabled(logEnabled_);
    buttonLogBrowse->setEnabled(logEnabled_);
    // Called once by hand for both stereo controls, whose signals were blocked: it fills the
    // parallax label and sends the loaded values to the view.
    onStereoChanged();

    checkUpdates->setChecked(checkUpdates_);
    checkShowModel->setChecked(showModel_);
    checkVBO->setChecked(enableVbo_);
    checkStripCameraExt->setChecked(stripCameraExt_);
    checkKeepDepth->setChecked(keepDepthMaps_);
    checkAbsolutePaths->setChecked(absolutePaths_);
    sliderCompression->setValue(compression_);
    editNetworkHost->setText(networkHost_);
    spinNetworkPort->setValue(networkPort_);
    editNetworkPath->setText(networkRoot_);
    checkNetworkEnable->setChecked(networkEnable_);
    checkDistributeMatchPhotos->setChecked(distributeMatch_);
    checkDistributeAlignCameras->setChecked(distributeAlign_);
    checkDistributeBuildDenseCloud->setChecked(distributeDense_);
    checkDistributeExportTiles->setChecked(distributeTiles_);
    // The slider does not signal when its value stays the same, so the label is filled by a direct
    // call.
    onCompressionChanged();
    // Last, because onStereoChanged and onCompressionChanged above enable the button through
    // onModified.
    applyButton_->setEnabled(false);
}

// Returns false, with members and store unchanged, when logging is on and the log file is refused.
// Otherwise the controls go to the members first, and the store and the host are served from
// those.
bool PreferencesDialog::apply() {
    // The console appends to the log file as lines come and says nothing when it cannot: a log
    // that would take no line is refused here, where it is typed.
    if (checkLogEnable->isChecked()) {
        const QString log = editLogPath->text().trimmed();
        // An empty refusal means the path passed. With logging off neither check runs, so the
        // field may hold a path that would be refused.
        QString refusal = dialog_paths::logFileRefusal(log);
        // Lines appended to the open project's file, a photo or another name of a held file would
        // corrupt it.
        if (refusal.isEmpty())
            refusal = appendRefusal(log, host_.openProject ? host_.openProject().get() : nullptr);
        if (!refusal.isEmpty()) {
            ::showWarning(this, refusal);
            editLogPath->setFocus();
            return false;
        }
    }
    // Kept so that the host is told of the language below only when it really changed.
    const QString previousLanguage = language_;
    language_ = comboLanguage->currentData().toString();
    logEnabled_ = checkLogEnable->isChecked();
    logPath_ = editLogPath->text();
    stereoMode_ = comboStereoMode->currentData().toInt();
    // The slider position back to a base: position 50 gives 1.0, position 75 gives 1.5.
    stereoBase_ = sliderStereoBase->value() / 50.0;
    checkUpdates_ = checkUpdates->isChecked();
    showModel_ = checkShowModel->isChecked();
    enableVbo_ = checkVBO->isChecked();
    stripCameraExt_ = checkStripCameraExt->isChecked();
    keepDepthMaps_ = checkKeepDepth->isChecked();
    absolutePaths_ = checkAbsolutePaths->isChecked();
    compression_ = sliderCompression->value();
    networkHost_ = editNetworkHost->text();
    networkPort_ = spinNetworkPort->value();
    networkRoot_ = editNetworkPath->text();
    networkEnable_ = checkNetworkEnable->isChecked();
    distributeMatch_ = checkDistributeMatchPhotos->isChecked();
    distributeAlign_ = checkDistributeAlignCameras->isChecked();
    distributeDense_ = checkDistributeBuildDenseCloud->isChecked();
    distributeTiles_ = checkDistributeExportTiles->isChecked();

    QSettings& s = settings_;
    // onSelectColor has already put the chosen colour into the member, so there is no control to
    // read it from.
    s.setValue(QStringLiteral("main/background_color"), QVariant::fromValue<uint>(backgroundColor_));
    s.setValue(QStringLiteral("main/language"), language_);
    writeSwitch(s, "main/log_enable", logEnabled_);
    s.setValue(QStringLiteral("main/log_path"), logPath_);
    s.setValue(QStringLiteral("main/stereo_mode"), stereoMode_);
    // Written as text with up to six significant digits: 1.5 is stored as "1.5" and 1.0 as "1".
    s.setValue(QStringLiteral("main/stereo_base"), QString::number(stereoBase_, 'g', 6));
    writeSwitch(s, "main/check_updates", checkUpdates_);
    writeSwitch(s, "main/show_model", showModel_);
    writeSwitch(s, "main/enable_vbo", enableVbo_);
    writeSwitch(s, "main/strip_camera_ext", stripCameraExt_);
    writeSwitch(s, "main/project_keep_depth_maps", keepDepthMaps_);
    writeSwitch(s, "main/project_absolute_paths", absolutePaths_);
    s.setValue(QStringLiteral("main/project_compression"), compression_);
    s.setValue(QStringLiteral("main/network_host"), networkHost_);
    s.setValue(QStringLiteral("main/network_port"), networkPort_);
    s.setValue(QStringLiteral("main/network_path"), networkRoot_);
    writeSwitch(s, "main/network_enable", networkEnable_);
    writeSwitch(s, "main/match_network_distribute", distributeMatch_);
    writeSwitch(s, "main/align_network_distribute", distributeAlign_);
    writeSwitch(s, "main/dense_network_distribute", distributeDense_);
    writeSwitch(s, "main/tiles_network_distribute", distributeTiles_);

    // The stereo values are not passed here, because onStereoChanged has sent them to the view
    // already.
    if (host_.applyToModelView)
        host_.applyToModelView(backgroundColor_, showModel_, enableVbo_);
    if (language_ != previousLanguage && host_.setLanguage)
        host_.setLanguage(language_);

    // Until the OpenCL page has been opened its slider and list are unfilled, and saving them
    // would overwrite the stored core count and device mask.
    if (devicesLoaded_) {
        // Rebuilt from nothing: devices 1 and 3 ticked give 2 + 8 = 10. The remainder keeps the
        // shift below the 32 bits of the mask, and fillDevices reads the bit back by the same
        // rule.
        deviceMask_ = 0;
        for (int i = 0; i < listDevices->count(); ++i) {
            const QListWidgetItem* item = listDevices->item(i);
            if (item->checkState() == Qt::Checked)
                deviceMask_ |= 1u << (item->data(Qt::UserRole).toInt() % 32);
        }
        // The number of idle cores is stored, not of active ones: 8 processors with the slider at
        // 6 store 2. A stored 0 thus means full use whatever the machine.
        inactiveCores_ = processorCount() - sliderCores->value();
        s.setValue(QStringLiteral("main/opencl_cores_inactive"), inactiveCores_);
        s.setValue(QStringLiteral("main/opencl_mask"), QVariant::fromValue<uint>(deviceMask_));
    }
    applyButton_->setEnabled(false);
    return true;
}

// Closes the dialog only if apply took the values; after a refused log path the user stays in it
// to correct the path.
void PreferencesDialog::accept() {
    if (apply())
        QDialog::accept();
}

// ---- OpenCL page

void PreferencesDialog::onCurrentTabChanged(int index) {
    // Index 1 is the OpenCL page. The work below runs once, on its first opening, which puts off
    // the device enumeration until then; a second run would list the devices and connect the
    // signals twice.
    if (index != 1 || devicesLoaded_)
        return;
    inactiveCores_ = readNumber(settings_, "main/opencl_cores_inactive", 0);
    deviceMask_ = processing_settings::readBits(settings_, QStringLiteral("main/opencl_mask"), 0);
    const int n = processorCount();
    sliderCores->setRange(0, n);
    // A count stored for more cores than there are is brought into range: 12 inactive of 8 gives
    // -4, shown as 0.
    sliderCores->setValue(std::clamp(n - inactiveCores_, 0, n));
    fillDevices();
    updateCoresLabel();
    // Connected after the slider and the list are filled, so that filling them does not enable
    // Apply.
    connect(sliderCores, &QSlider::valueChanged, this, &PreferencesDialog::onSliderChanged);
    connect(listDevices, &QListWidget::itemChanged, this, &PreferencesDialog::onModified);
    devicesLoaded_ = true;
}

void PreferencesDialog::fillDevices() {
    if (host_.enumerateDevices)
        host_.enumerateDevices(*devices_);
    else
        devices_->enumerate();
    for (std::size_t i = 0; i < devices_->devices.size(); ++i) {
        const OpenCLDevice& device = devices_->devices[i];
        // mem_size is divided by 1024 * 1024 for display: 2147483648 shows as 2048 MB.
        const QString text = QStringLiteral("%1 (%2 Cores @ %3 MHz, %4 MB)")
                                 .arg(QString::fromStdString(device.name))
                                 .arg(device.compute_units)
                                 .arg(device.clock)
                                 .arg(device.mem_size >> 20);
        auto* item = new QListWidgetItem(text, listDevices);
        // apply reads this index back to find the device's bit in the mask.
        item->setData(Qt::UserRole, int(i));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Shift first, then mask, then the choice: with a mask of 10, devices 1 and 3 come up
        // ticked and 0 and 2 do not.
        item->setCheckState(deviceMask_ >> (i % 32) & 1u ? Qt::Checked : Qt::Unchecked);
    }
}

void PreferencesDialog::updateCoresLabel() {
    // Active cores over the processor count, for example 6/8.
    labelCores->setText(QStringLiteral("%1/%2").arg(sliderCores->value()).arg(processorCount()));
}

void PreferencesDialog::onSliderChanged(int) {
    updateCoresLabel();
    onModified();
}

// ---- other slots

void PreferencesDialog::onModified() {
    // Nothing is compared with the loaded values, so changing a control and changing it back
    // leaves Apply enabled.
    applyButton_->setEnabled(true);
}

// Previews the stereo controls in the view straight away; stereoMode_ and stereoBase_ keep the old
// values until apply, which is what lets the destructor undo the preview.
void PreferencesDialog::onStereoChanged() {
    const int mode = comboStereoMode->currentData().toInt();
    const double base = sliderStereoBase->value() / 50.0;
    labelStereoBase->setText(QString::number(base, 'f', 1));
    // A host without this callback counts as being in mode 0, anaglyph. The mode is sent only when
    // it differs, the base on every call.
    const int viewMode = host_.stereoMode ? host_.stereoMode() : 0;
    if (viewMode != mode && host_.setStereoMode)
        host_.setStereoMode(mode);
    if (host_.setStereoBase)
        host_.setStereoBase(base);
    // A view without stereo buffers stays in anaglyph mode: the list shows what the view took.
    const int taken = host_.stereoMode ? host_.stereoMode() : 0;
    // Choosing 1 while the view still reports 0 puts the list back to Anaglyph. The signal is
    // blocked, as the change would otherwise run this slot again.
    if (taken != mode) {
        const QSignalBlocker blocker(comboStereoMode);
        comboStereoMode->setCurrentIndex(comboStereoMode->findData(taken));
    }
    onModified();
}

void PreferencesDialog::updateColorLabel() {
    const QColor colour = unpackColor(backgroundColor_);
    labelColor->setText(colour.name());
    QPalette palette = labelColor->palette();
    palette.setColor(QPalette::Window, colour);
    // The name stays readable on dark and light colours.
    palette.setColor(QPalette::WindowText, colour.lightness() < 128 ? Qt::white : Qt::black);
    labelColor->setPalette(palette);
}

void PreferencesDialog::onSelectColor() {
    const QColor initial = unpackColor(backgroundColor_);
    const QColor chosen =
        host_.chooseColor ? host_.chooseColor(initial, this) : QColorDialog::getColor(initial, this);
    // An invalid colour means the choice was cancelled.
    if (!chosen.isValid())
        return;
    const unsigned packed = packColor(chosen);
    // Picking the present colour again does not count as a change.
    if (packed == backgroundColor_)
        return;
    // The view gets the colour in apply; until then it shows in the label alone.
    backgroundColor_ = packed;
    updateColorLabel();
    onModified();
}

void PreferencesDialog::onLogToggled() {
    const bool on = checkLogEnable->isChecked();
    editLogPath->setEnabled(on);
    buttonLogBrowse->setEnabled(on);
    onModified();
}

void PreferencesDialog::onLogBrowse() {
    const QString path =
        chooseAppendedFile(this, host_.openProject ? host_.openProject() : nullptr, QString(), QString(),
                           QStringLiteral("Text Files (*.txt);;All Files (*.*)"));
    if (path.isEmpty())
        return;
    editLogPath->setText(path);
    // setText does not emit textEdited, so the change is reported here.
    onModified();
}

void PreferencesDialog::onNetworkBrowse() {
    const QString folder = chooseDirectory(this, QString(), QString(), QFileDialog::ShowDirsOnly);
    // An empty path means that no folder was picked; the field then keeps its text.
    if (folder.isEmpty())
        return;
    editNetworkPath->setText(folder);
    onModified();
}

void PreferencesDialog::onCompressionChanged() {
    labelCompression->setText(QString::number(sliderCompression->value()));
    onModified();
}

void PreferencesDialog::onResetAll() {
    QWidget* over = parentWidget() ? parentWidget() : this;
    if (askQuestion(over, QCoreApplication::translate("Confirmations", "Reset all settings to defaults?")) !=
        QMessageBox::Yes)
        return;
    // Takes effect at once, without Apply, and Cancel does not bring the settings back. Removing
    // the key also removes what lies beneath it, so keys of other parts under main/, such as
    // main/timeline_frame_rate, go as well.
    settings_.remove(QStringLiteral("main"));
    // Refills the controls from the emptied store, so the defaults in loadValues show; the values
    // taken from the view stay as the view has them.
    loadValues();
}
