// Every program-wide preference of the main program in one dialog: language, the 3D view's
// background colour and stereo display, the processing log, OpenCL devices and reserved processor
// cores, project-file options, miscellaneous switches and the network scheduler. Most values come
// from the settings store when the dialog opens and go back on Apply and OK; colour, stereo mode,
// parallax and VBO come from the main window's model view, and the stereo values reach that view
// live while the dialog is open (the destructor gives it back the values loaded or last applied,
// so Cancel undoes the preview). GUI thread only.
//
// Settings as stored: switches as the integers 0 and 1 (any non-zero number, or "true", reads as
// on); the colour and the device mask as unsigned 32-bit numbers, read so that a value stored as a
// signed number or as text keeps its bits; "main/stereo_base" as text of up to 6 significant
// digits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QColor>
#include <QDialog>
#include <QString>

class OpenCLDevices;
class Workspace;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSettings;
class QSlider;
class QSpinBox;
class QTabWidget;
class QToolButton;
class QWidget;

// What the dialog reaches outside itself. An unset function counts as "no model view" (black, 0,
// 0.0 and off; nothing to set), and the defaults named below.
struct PreferencesHost {
    struct ModelViewValues {
        unsigned backgroundColor = 0;  // red in the low byte
        int stereoMode = 0;            // 0 anaglyph, 1 hardware
        double stereoBase = 0;
        bool useVbo = false;
    };
    // The first model view's values; false when the window has none.
    std::function<bool(ModelViewValues& values)> modelView;
    // Apply's hand-over of the colour, the show-model switch and VBO to the model view.
    std::function<void(unsigned colour, bool showModel, bool useVbo)> applyToModelView;
    // The main window's stereo functions on its model view.
    std::function<int()> stereoMode;
    std::function<void(int mode)> setStereoMode;
    std::function<void(double base)> setStereoBase;
    // Reloads the translators for another language code.
    std::function<void(const QString& code)> setLanguage;
    // The processor count; unset: the OpenMP run time's.
    std::function<int()> processorCount;
    // Fills the device list; unset: OpenCLDevices::enumerate.
    std::function<void(OpenCLDevices& devices)> enumerateDevices;
    // The colour chooser (an invalid colour cancels); unset: the platform's.
    std::function<QColor(const QColor& initial, QWidget* parent)> chooseColor;
    // The folder of the "lumakorde_*.qm" translations; empty: "lang" beside the program.
    QString languageFolder;
    // The open project, whose files and photos the log may not be appended to; unset: none.
    std::function<std::shared_ptr<Workspace>()> openProject;
};

class PreferencesDialog : public QDialog {
    Q_OBJECT

public:
    // Builds the window on its first tab, lists stereo modes and languages and loads the values;
    // Apply starts disabled. The settings must outlive the dialog.
    PreferencesDialog(QSettings& settings, PreferencesHost host, QWidget* parent = nullptr);
    ~PreferencesDialog() override;

    // Stored as red + green * 256 + blue * 65536.
    static unsigned packColor(const QColor& colour);
    static QColor unpackColor(unsigned packed);

    unsigned backgroundColor() const { return backgroundColor_; }
    bool devicesLoaded() const { return devicesLoaded_; }
    QPushButton* applyButton() const { return applyButton_; }

    QTabWidget* tabWidget = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    QWidget* tabGeneral = nullptr;
    QWidget* tabOpenCL = nullptr;
    QWidget* tabAdvanced = nullptr;
    QWidget* tabNetwork = nullptr;
    QGroupBox* groupBox = nullptr;
    QGroupBox* groupBox_2 = nullptr;
    QGroupBox* groupBox_3 = nullptr;
    QGroupBox* groupBox_4 = nullptr;
    QGroupBox* groupBox_5 = nullptr;
    QGroupBox* groupBox_6 = nullptr;
    QGroupBox* groupBox_7 = nullptr;
    QLabel* label = nullptr;
    QComboBox* comboLanguage = nullptr;
    QLabel* label_2 = nullptr;
    QLabel* labelColor = nullptr;
    QPushButton* buttonColor = nullptr;
    QLabel* label_3 = nullptr;
    QComboBox* comboStereoMode = nullptr;
    QLabel* label_4 = nullptr;
    QLabel* labelStereoBase = nullptr;
    QSlider* sliderStereoBase = nullptr;
    QCheckBox* checkLogEnable = nullptr;
    QLineEdit* editLogPath = nullptr;
    QPushButton* buttonLogBrowse = nullptr;
    QLabel* label_5 = nullptr;
    QSlider* sliderCores = nullptr;
    QLabel* labelCores = nullptr;
    QLabel* label_6 = nullptr;
    QListWidget* listDevices = nullptr;
    QLabel* label_7 = nullptr;
    QLabel* label_8 = nullptr;
    QLabel* labelCompression = nullptr;
    QSlider* sliderCompression = nullptr;
    QCheckBox* checkKeepDepth = nullptr;
    QCheckBox* checkAbsolutePaths = nullptr;
    QCheckBox* checkUpdates = nullptr;
    QCheckBox* checkShowModel = nullptr;
    QCheckBox* checkVBO = nullptr;
    QCheckBox* checkStripCameraExt = nullptr;
    QPushButton* buttonResetAll = nullptr;
    QCheckBox* checkNetworkEnable = nullptr;
    QLabel* label_11 = nullptr;
    QLineEdit* editNetworkHost = nullptr;
    QLabel* label_12 = nullptr;
    QSpinBox* spinNetworkPort = nullptr;
    QLabel* label_9 = nullptr;
    QLineEdit* editNetworkPath = nullptr;
    QToolButton* buttonNetworkBrowse = nullptr;
    QCheckBox* checkDistributeMatchPhotos = nullptr;
    QCheckBox* checkDistributeAlignCameras = nullptr;
    QCheckBox* checkDistributeBuildDenseCloud = nullptr;
    QCheckBox* checkDistributeExportTiles = nullptr;

public Q_SLOTS:
    // False, keeping everything as it was, when the log file is refused (a warning names why).
    bool apply();
    void onModified();
    // The OpenCL page is filled on its first showing.
    void onCurrentTabChanged(int index);
    void onSelectColor();
    void onLogBrowse();
    void onLogToggled();
    // The parallax label and the live preview on the model view.
    void onStereoChanged();
    void onSliderChanged(int value);
    void onCompressionChanged();
    // Asks, then removes every "main/" key and shows the defaults.
    void onResetAll();
    void onNetworkBrowse();
    void accept() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildGeneralTab();
    void buildOpenCLTab();
    void buildAdvancedTab();
    void buildNetworkTab();
    void retranslateUi();
    void fillLanguages();
    void fillDevices();
    void loadValues();
    void updateColorLabel();
    void updateCoresLabel();
    int processorCount() const;

    QSettings& settings_;
    PreferencesHost host_;
    QPushButton* applyButton_ = nullptr;

    unsigned backgroundColor_ = 0;
    QString language_;
    bool logEnabled_ = false;
    QString logPath_;
    int stereoMode_ = 0;
    double stereoBase_ = 0;
    bool devicesLoaded_ = false;
    std::unique_ptr<OpenCLDevices> devices_;
    int inactiveCores_ = 0;
    std::uint32_t deviceMask_ = 0;
    bool checkUpdates_ = true;
    bool showModel_ = true;
    bool enableVbo_ = false;
    bool stripCameraExt_ = false;
    int compression_ = 6;
    bool keepDepthMaps_ = false;
    bool absolutePaths_ = false;
    QString networkHost_;
    int networkPort_ = 5840;
    QString networkRoot_;
    bool networkEnable_ = false;
    bool distributeMatch_ = false;
    bool distributeAlign_ = false;
    bool distributeDense_ = false;
    bool distributeTiles_ = false;
};
