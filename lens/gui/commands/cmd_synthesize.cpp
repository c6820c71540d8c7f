/*
 * Renders chessboard photos in memory and makes them the document's whole content. execute loads
 * the stored settings, shows the dialog, stores the accepted values and has the Scene's worker
 * call run, which collects the images in photos. The document is touched only in apply, after the
 * worker has finished and at least one photo exists, so a failed run leaves it intact. Failure
 * reasons are printed and picked up through an OutputTap.
 */
#include "lens/gui/commands/cmd_synthesize.h"

#include <cstddef>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QSettings>

#include "foundation/image.h"
#include "foundation/output_tap.h"
#include "lens/gui/dialogs/synthesize_dialog.h"
#include "lens/gui/lens_ui.h"
#include "lens/scene.h"

namespace lens {

namespace {

// Ties a settings key to a parameter by pointer to member, so readSettings and writeSettings walk
// the same table and cannot drift apart. Renaming a key orphans values already stored under it.
struct DoubleSetting {
    const char* key;
    double SynthesisParameters::*field;
};

const DoubleSetting kDoubleSettings[] = {
    {"test/fx", &SynthesisParameters::fx},
    {"test/fy", &SynthesisParameters::fy},
    {"test/k1", &SynthesisParameters::k1},
    {"test/k2", &SynthesisParameters::k2},
    {"test/p1", &SynthesisParameters::p1},
    {"test/p2", &SynthesisParameters::p2},
    {"test/cell_size", &SynthesisParameters::cellSize},
    {"test/max_tilt", &SynthesisParameters::maxTilt},
    {"test/blur", &SynthesisParameters::blur},
    {"test/noise", &SynthesisParameters::noise},
    {"test/clamp_hi", &SynthesisParameters::clampHi},
    {"test/clamp_lo", &SynthesisParameters::clampLo},
};

}  // namespace

CmdSynthesize::CmdSynthesize(Scene& scene, QWidget* parent) : scene_(scene), parent_(parent) {}

void CmdSynthesize::readSettings() {
    QSettings settings;
    // The current value serves as the default, so a missing key leaves the field alone. Text that
    // is not a number reads as 0, and a count of 0 is refused by run.
    synth_width = settings.value(QStringLiteral("test/synth_width"), synth_width).toInt();
    synth_height = settings.value(QStringLiteral("test/synth_height"), synth_height).toInt();
    synth_count = settings.value(QStringLiteral("test/synth_count"), synth_count).toInt();
    for (const DoubleSetting& s : kDoubleSettings)
        parameters.*s.field = settings.value(QLatin1String(s.key), parameters.*s.field).toDouble();
}

void CmdSynthesize::writeSettings() const {
    QSettings settings;
    settings.setValue(QStringLiteral("test/synth_width"), synth_width);
    settings.setValue(QStringLiteral("test/synth_height"), synth_height);
    settings.setValue(QStringLiteral("test/synth_count"), uint32_t(synth_count));
    for (const DoubleSetting& s : kDoubleSettings)
        settings.setValue(QLatin1String(s.key), parameters.*s.field);
}

bool CmdSynthesize::execute() {
    if (!scene_.isIdle())
        return false;
    readSettings();
    SynthesizeDialog dialog(this, parent_);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Reached only after acceptance, so cancelling does not store anything here.
    writeSettings();
    const OutputTap tap;
    if (scene_.run([this](ProgressCallback* progress) { return run(progress); })) {
        if (!photos.empty())
            return apply();
        // Not one photo rendered: the document stays as it was.
        std::cout << "can't synthesize photos: no image could be rendered" << std::endl;
    }
    const std::string reason = OutputTap::reason(tap.lines());
    showRefusal(parent_, QStringLiteral("Can't synthesize photos"),
                reason.empty() ? std::vector<std::string>() : std::vector<std::string>{reason});
    return false;
}

bool CmdSynthesize::run(ProgressCallback* progress) {
    // Stored settings may hold what the dialog refuses.
    if (!parameters.valid() || synth_width < 0 || synth_height < 0 || synth_count < 1) {
        std::cout << "can't synthesize photos: the stored settings are out of range (blur above 0, Clamp lo "
                     "plus Clamp hi below 100, no negative size, at least one image)"
                  << std::endl;
        return false;
    }
    std::cout << "generating images... " << std::flush;
    // Numbers start at 1 and a failed image keeps its number: if the second of three fails, the
    // photos are image1 and image3.
    for (int32_t i = 1; i <= synth_count; ++i) {
        auto photo = std::make_shared<LensPhoto>();
        setImageProperty(photo->meta, kWidthKey, synth_width);
        setImageProperty(photo->meta, kHeightKey, synth_height);
        auto pixels =
            std::make_shared<::image<unsigned char>>(uint64_t(synth_width), uint64_t(synth_height), 1);
        pixels->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
        // The stride is passed along because a row in memory may be longer than the image is wide.
        if (!synthesizeChessboardImage(pixels->data, std::ptrdiff_t(pixels->stride), synth_width,
                                       synth_height, parameters))
            continue;
        photo->memoryImage = pixels;
        photo->path = "image" + std::to_string(i);
        photos.push_back(photo);
        std::cout << i << std::flush;
        // The callback may be null. With i = 3 of 8 it receives 37.5; the factor 100.0 keeps the
        // division from being an integer one.
        if (progress)
            progress->progress(100.0 * i / synth_count);
    }
    std::cout << " done" << std::endl;
    // True even when no image was rendered; execute tells that case by the empty photos.
    return true;
}

bool CmdSynthesize::apply() {
    LensDocument& document = scene_.document();
    // Clearing comes first, so the new group ends up as the only one.
    document.clear();
    LensGroupPtr group = document.addGroup();
    group->photos = photos;
    // Announced last, when the group already holds its photos.
    documentChanged();
    return true;
}

}  // namespace lens
