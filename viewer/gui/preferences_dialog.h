// The viewer's preferences: language, the vertical-axis restriction, the stereo mode and parallax
// (previewed live on the 3D view while the dialog is open), the processing log file and the
// overlay style. Values go to the settings store on Apply and OK; the destructor hands the view
// back the stereo values it had when the dialog opened or the last applied ones, so Cancel undoes
// a preview. GUI thread only.
//
// Settings as stored: "main/log_enable" and "main/fix_vertical_axis" as the integers 0 and 1,
// "main/stereo_mode" as an integer, "main/stereo_base" as text of up to six significant digits,
// the overlay style through HudStyle.
#pragma once

#include <functional>

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QString>
#include <QStringList>

#include "viewer/view/overlays.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;

namespace viewer {

class ModelView;
class ViewerUi;

// What the dialog reaches outside itself. Unset stereo functions count as a view in mode 0 with
// parallax 0 that takes every change.
struct PreferencesHost {
    // The view's stereo state; setStereoMode is false, changing nothing, when the view refuses.
    std::function<int()> stereoMode;
    std::function<bool(int mode)> setStereoMode;
    std::function<double()> stereoBase;
    std::function<void(double base)> setStereoBase;
    // Reloads the program's translators for another language code.
    std::function<void(const QString& code)> setLanguage;
    // Colour and font choosers; unset: Qt's. An invalid colour, or false, cancels.
    std::function<QColor(const QColor& initial, QWidget* parent)> chooseColor;
    std::function<bool(QFont& font, QWidget* parent)> chooseFont;
    // The folder of the "viewer_*.qm" translations; empty: "lang" beside the program.
    QString languageFolder;
    // The files of the open datasets, which the log may not be appended to; unset: none.
    std::function<QStringList()> openDatasets;
    // The playlist the window has open, which the log may not be appended to either; unset: none.
    std::function<QString()> openPlaylist;
};

// The stereo functions of a view, which must outlive the dialog.
PreferencesHost modelViewHost(ModelView& view);

class PreferencesDialog : public QDialog {
    Q_OBJECT

public:
    // Builds the form on its first tab and loads the values; Apply starts disabled.
    PreferencesDialog(ViewerUi& ui, PreferencesHost host, QWidget* parent = nullptr);
    ~PreferencesDialog() override;

    bool fixVerticalAxis() const { return fixVerticalAxis_; }
    QPushButton* applyButton() const { return applyButton_; }

    QTabWidget* tabWidget = nullptr;
    QComboBox* comboLanguage = nullptr;
    QCheckBox* checkFixVerticalAxis = nullptr;
    QComboBox* comboStereoMode = nullptr;
    QLabel* labelStereoBase = nullptr;
    QLabel* labelStereoNote = nullptr;
    QSlider* sliderStereoBase = nullptr;
    QCheckBox* checkLogEnable = nullptr;
    QLineEdit* editLogPath = nullptr;
    QPushButton* buttonLogBrowse = nullptr;
    QLabel* labelBackgroundColor = nullptr;
    QPushButton* buttonBackgroundColor = nullptr;
    QLabel* labelPatternColor = nullptr;
    QPushButton* buttonPatternColor = nullptr;
    QLabel* labelDecorationColor = nullptr;
    QPushButton* buttonDecorationColor = nullptr;
    QLabel* labelTextColor = nullptr;
    QPushButton* buttonTextColor = nullptr;
    QLabel* labelFontHeader = nullptr;
    QPushButton* buttonFontHeader = nullptr;
    QLabel* labelFontFooter = nullptr;
    QPushButton* buttonFontFooter = nullptr;
    QLineEdit* editMarginTop = nullptr;
    QLineEdit* editMarginBottom = nullptr;
    QLineEdit* editMarginLeft = nullptr;
    QLineEdit* editMarginRight = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    // Applies, then closes; a refused value keeps the dialog open.
    void accept() override;

protected Q_SLOTS:
    // Stores every value. With the log on, a log path that is empty or whose folder does not exist
    // is refused with a warning naming it; nothing is then stored and false returned.
    bool apply();
    void onModified();
    void onLogBrowse();
    void onLogToggled();
    // The parallax label, the slider's state and the live preview; a mode the view refuses puts
    // the combo back on the view's mode.
    void onStereoChanged();
    void onSelectBackgroundColor();
    void onSelectPatternColor();
    void onSelectDecorationColor();
    void onSelectTextColor();
    void onSelectFontHeader();
    void onSelectFontFooter();

private:
    void buildGeneralTab(QWidget* tab);
    void buildThemeTab(QWidget* tab);
    void fillLanguages();
    void updateThemeLabels();
    void selectColor(QColor& colour);
    void selectFont(QFont& font);
    int viewStereoMode() const;
    void setViewStereo(int mode, double base);

    ViewerUi& ui_;
    PreferencesHost host_;
    QString language_;
    bool logEnable_ = false;
    QString logPath_;
    int stereoMode_ = 0;
    double stereoBase_ = 0;
    HudStyle theme_;
    bool fixVerticalAxis_ = true;
    QPushButton* applyButton_ = nullptr;
};

// Runs the dialog modally over parent through the services and returns its vertical-axis value
// once it is gone (the view's stereo restored), whatever button closed it.
bool runPreferencesDialog(ViewerUi& ui, PreferencesHost host, QWidget* parent);

}  // namespace viewer
