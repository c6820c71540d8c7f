// The test project's options, edited in place in the synthesize command: image count and size
// (in units of 999600 pixels at 1225 : 816), tilt in degrees, blur, noise, clamps in percent,
// cell size, focal length and aspect, and the distortion terms. Numbers are shown with six
// significant digits; text that is no number reads as 0.
#pragma once

#include <QDialog>

class QLineEdit;

namespace lens {

class CmdSynthesize;

class SynthesizeDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 237;

    SynthesizeDialog(CmdSynthesize* command, QWidget* parent);

    // Writes the edits back (count, then the size, only when "MPix:" was changed, since the
    // shown value is rounded; fy after fx) and closes. A blur not above 0 or clamps covering the
    // whole grey range are refused with a warning, the dialog staying open and the command as it
    // was.
    void accept() override;

private:
    CmdSynthesize* command_;
    QString shownMPix_;
};

}  // namespace lens
