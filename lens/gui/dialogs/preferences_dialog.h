// The lens program's preferences: the chessboard's pattern step, the frame border of the
// calibration, the interface language and the update check at start-up. Everything goes through
// the settings, which the parts that use a value read when they need it; the frame border is
// stored under the calibrate command's own key. OK, Cancel and Apply: every edit enables Apply.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lens {

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 352;
    static constexpr int kHeight = 371;

    int patternStep = 50;     // "main/pattern_step"
    int frameBorder = 10;     // "main/calib_frame_border"
    int updateCheck = 1;      // "main/check_updates", 0 or 1
    QString language = "en";  // "main/language"

    explicit PreferencesDialog(QWidget* parent);

    QPushButton* applyButton() const { return applyButton_; }
    // Fills the list from the "lens_<code>.qm" files of the folder, by file name: the language's
    // name as the text, the code as the data.
    void fillLanguages(const QString& folder);

    void accept() override;

protected Q_SLOTS:
    // Every value from the form into the members and the settings; a changed language is loaded
    // through the main window. Disables Apply. A pattern step that is not a whole number from
    // 1 to the int's largest, or a frame border not one from 0, is refused with a warning; nothing
    // is then stored and false returned (OK keeps the dialog open).
    bool apply();
    void onModified();

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();

    QLabel* labelPatternStep_;
    QLabel* labelFrameBorder_;
    QLabel* labelLanguage_;
    QLineEdit* editPatternStep_;
    QLineEdit* editFrameBorder_;
    QComboBox* comboLanguage_;
    QCheckBox* checkUpdates_;
    QPushButton* applyButton_;
};

}  // namespace lens
