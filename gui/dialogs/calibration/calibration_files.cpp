/*
 * Turns a file into a calibration and back, with the format picked by the filter text chosen in
 * the dialog rather than by the file's name. The two dialog functions ask for a path and pass it
 * to loadCalibration or saveCalibration, which go through a switch over Format to the matching
 * reader or writer. The outside formats take an extra step through a camera struct of their own.
 * The sensor group supplies the expected image size when loading, and pixel size, focal length and
 * label when saving. Outcomes come back as a Result, which messageOf turns into the text of the
 * warning.
 */
#include "gui/dialogs/calibration/calibration_files.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include <QCoreApplication>

#include "camera/australis_file.h"
#include "camera/calcam_file.h"
#include "camera/calibcam_file.h"
#include "camera/photomodeler_file.h"
#include "commands/failure_report.h"
#include "foundation/output_tap.h"
#include "foundation/staged_output.h"
#include "foundation/utf8.h"
#include "gui/shell/file_dialogs.h"
#include "gui/shell/message_boxes.h"
#include "project/calibration_xml.h"

namespace calibration_files {

namespace {

// The position in this table is the numeric value of the Format, because formatOfFilter casts the
// index straight to the enum: the CalCam text at index 4 becomes Format::CalCam. Reordering one
// without the other would hand files to the wrong reader.
const char* const kFilters[] = {
    "Lumakorde Calibration (*.xml)",           "Australis Camera Parameters (*.txt)",
    "PhotoModeler Camera Calibration (*.ini)", "3DM CalibCam Camera Parameters (*.txt)",
    "CalCam Camera Calibration (*.cal)",
};

// Each case reads into a local object and assigns calibration only after the reader succeeds. Only
// the Xml case passes parsed and why on; for the other formats they keep the values the caller
// gave them.
bool readFormat(std::istream& stream, Format format, Calibration& calibration,
                XMLDocument::ParseResult& parsed, std::string& why) {
    switch (format) {
        case Format::Xml: {
            Calibration read;
            if (!readCalibrationXml(stream, read, &parsed, &why))
                return false;
            calibration = read;
            return true;
        }
        case Format::Australis: {
            AustralisCamera camera;
            if (!readAustralis(stream, camera))
                return false;
            calibration = calibrationFromAustralis(camera);
            return true;
        }
        case Format::PhotoModeler: {
            PhotoModelerCamera camera;
            if (!readPhotoModeler(stream, camera))
                return false;
            calibration = calibrationFromPhotoModeler(camera);
            return true;
        }
        case Format::CalibCam: {
            CalibCamCamera camera;
            if (!readCalibCam(stream, camera))
                return false;
            calibration = calibrationFromCalibCam(camera);
            return true;
        }
        case Format::CalCam: {
            CalCamCamera camera;
            if (!readCalCam(stream, camera))
                return false;
            calibration = calibrationFromCalCam(camera);
            return true;
        }
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return false;
}

// Width and height of a pixel as a pair. One zero is enough to replace both: 0.006 by 0 yields the
// default pitch twice, never a mix of a stored and a derived size.
std::array<double, 2> pixelSizeOf(const SensorRecord& group) {
    if (group.pixelWidth == 0 || group.pixelHeight == 0) {
        const double pitch = defaultPixelPitch(group.width, group.height);
        return {pitch, pitch};
    }
    return {group.pixelWidth, group.pixelHeight};
}

// An exact zero counts as not set and becomes 50, so the sensor size worked out for CalCam does
// not collapse to zero.
double focalLengthOf(const SensorRecord& group) {
    return group.focalLength == 0 ? 50.0 : group.focalLength;
}

// The file's text in the chosen format; nothing when the conversion fails or cannot be made.
bool writeFormat(std::ostream& stream, Format format, const SensorRecord& group,
                 const Calibration& calibration) {
    switch (format) {
        case Format::Xml:
            return writeCalibrationXml(stream, calibration);
        case Format::Australis: {
            const std::optional<AustralisCamera> camera =
                calibrationToAustralis(calibration, pixelSizeOf(group));
            // An empty optional means the conversion could not be made; the && then stops before
            // the dereference and nothing is written. The other outside formats follow the same
            // pattern.
            return camera && writeAustralis(*camera, stream, group.label);
        }
        case Format::CalibCam: {
            const std::optional<CalibCamCamera> camera =
                calibrationToCalibCam(calibration, pixelSizeOf(group));
            return camera && writeCalibCam(*camera, stream, group.label);
        }
        case Format::PhotoModeler: {
            const std::optional<PhotoModelerCamera> camera =
                calibrationToPhotoModeler(calibration, focalLengthOf(group));
            return camera && writePhotoModeler(*camera, stream);
        }
        case Format::CalCam: {
            // A zero focal length in pixels would give an infinite sensor.
            if (calibration.fx == 0 || calibration.fy == 0)
                return false;
            const double focal = focalLengthOf(group);
            // Pixels times focal length over focal length in pixels gives the sensor side in the
            // unit of the focal length. With 6000 pixels, a focal length of 50 and fx 8333.25 the
            // width is 6000 * 50 / 8333.25, about 36.0. The cast makes the multiplication run in
            // double.
            const std::array<double, 2> sensorSize = {double(calibration.width) * focal / calibration.fx,
                                                      double(calibration.height) * focal / calibration.fy};
            // Catches what the zero test lets through: a NaN focal length, or one so small that
            // the quotient overflows.
            if (!std::isfinite(sensorSize[0]) || !std::isfinite(sensorSize[1]))
                return false;
            const std::optional<CalCamCamera> camera = calibrationToCalCam(calibration, sensorSize);
            return camera && writeCalCam(*camera, stream, group.label);
        }
    }
    return false;
}

}  // namespace

QStringList filters() {
    QStringList list;
    for (const char* filter : kFilters)
        list << QString::fromLatin1(filter);
    return list;
}

Format formatOfFilter(const QString& filter) {
    const QStringList list = filters();
    // The whole text must match, and indexOf gives -1 when none does, which must be caught before
    // the cast to Format.
    const int at = list.indexOf(filter);
    return at < 0 ? Format::Xml : Format(at);
}

double defaultPixelPitch(uint64_t width, uint64_t height) {
    // 1872 is 36 * 36 + 24 * 24, so the root is the frame's diagonal divided by the image's. For
    // 6000 x 4000 the sum is 52,000,000 and the pitch about 0.0060 mm.
    const uint64_t diagonalSquared = width * width + height * height;
    return std::sqrt(1872.0 / double(diagonalSquared));
}

Result loadCalibration(const std::string& utf8Path, Format format, const SensorRecord& group,
                       Calibration& calibration) {
    const std::ios_base::openmode mode =
        format == Format::Xml ? std::ios_base::binary : std::ios_base::openmode{};
    utf8::ifstream stream(utf8Path.c_str(), mode);
    // Work on a copy, so that the size and type checks below can still reject the file without
    // touching the caller's object.
    Calibration read = calibration;
    // Starting from Parsed keeps the parse branch of the failure report quiet for formats that
    // never set it.
    XMLDocument::ParseResult parsed = XMLDocument::ParseResult::Parsed;
    std::string why;
    if (!stream || !readFormat(stream, format, read, parsed, why)) {
        // The reason, for the box that names the file.
        if (const std::string unreadable = unreadableInput(utf8Path); !unreadable.empty())
            std::cout << unreadable << std::endl;
        else if (parsed != XMLDocument::ParseResult::Parsed)
            std::cout << utf8Path << " " << XMLDocument::describe(parsed) << std::endl;
        else if (!why.empty())
            std::cout << utf8Path << ": " << why << std::endl;
        return Result::CantLoad;
    }
    if (read.type != Calibration::Frame && read.type != Calibration::Fisheye)
        return Result::CantLoad;
    // Both sides must be zero to count as unsized. A file with only one zero side keeps it and
    // goes on to the comparison.
    if (read.width == 0 && read.height == 0) {
        read.width = group.width;
        read.height = group.height;
    }
    // The comparison is exact and keeps orientation, so a 4000 x 6000 file does not fit a 6000 x
    // 4000 group.
    if (read.width != group.width || read.height != group.height)
        return Result::SizeMismatch;
    calibration = read;
    return Result::Ok;
}

Result saveCalibration(const std::string& utf8Path, Format format, const SensorRecord& group,
                       const Calibration& calibration) {
    // The writers hand their text to a stream; build it in memory so that a failed conversion
    // leaves no file, then write it whole and check the file after it is closed.
    std::ostringstream text(format == Format::Xml ? std::ios_base::binary : std::ios_base::openmode{});
    if (!writeFormat(text, format, group, calibration) || !text)
        return Result::CantSave;
    const std::string bytes = text.str();
    // Sits in the target's own folder so that the rename stays within one file system. A leftover
    // of the same name is truncated on opening.
    const std::string temporary = utf8Path + ".part";
    {
        utf8::ofstream file(temporary.c_str(), std::ios_base::binary | std::ios_base::trunc);
        if (!file)
            return Result::CantSave;
        file.write(bytes.data(), std::streamsize(bytes.size()));
        file.flush();
        // Buffered bytes may reach the disk only on flush or close, so a full disk can show up
        // this late. The state is therefore tested after closing, and the file is already closed
        // when it is removed or renamed.
        file.close();
        if (file.fail()) {
            std::error_code ignored;
            std::filesystem::remove(std::filesystem::u8path(temporary), ignored);
            return Result::CantSave;
        }
    }
    std::error_code error;
    // Replaces an existing target. u8path makes the UTF-8 bytes count as UTF-8 even where narrow
    // paths use another encoding, and the error_code form reports failure without throwing.
    std::filesystem::rename(std::filesystem::u8path(temporary), std::filesystem::u8path(utf8Path), error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::u8path(temporary), ignored);
        return Result::CantSave;
    }
    return Result::Ok;
}

QString messageOf(Result result) {
    switch (result) {
        case Result::Ok:
            return {};
        case Result::CantLoad:
            return QCoreApplication::translate("CalibrationDialog", "Can't load calibration");
        case Result::SizeMismatch:
            return QCoreApplication::translate("CalibrationDialog", "Image size mismatch");
        case Result::CantSave:
            return QCoreApplication::translate("CalibrationDialog", "Can't save calibration");
    }
    return {};
}

}  // namespace calibration_files

// A cancelled dialog and a failed load both return false; only the failure shows a warning.
bool importCalibration(QWidget* parent, const SensorRecord& group, Calibration& calibration) {
    using namespace calibration_files;
    const QStringList list = filters();
    // The first filter is the XML one, so that format applies unless the dialog changes the
    // selection.
    QString selected = list.front();
    const QString name = chooseOpenFile(parent, QString(), QStringLiteral("import"),
                                        list.join(QStringLiteral(";;")), &selected);
    if (name.isEmpty())
        return false;
    const std::string path = name.toUtf8().toStdString();
    // Must exist before the load starts, because loadCalibration prints its reason while it runs
    // and the tap is handed to the failure box afterwards.
    const OutputTap tap;
    const Result result = loadCalibration(path, formatOfFilter(selected), group, calibration);
    if (result == Result::CantLoad) {
        // The file and the reason first, then the failure.
        const failure_report::Box box = failure_report::box(messageOf(result), path, tap);
        if (box.withDetails)
            showWarningDetails(parent, box.text, box.details);
        else
            showWarning(parent, box.text);
        return false;
    }
    // What remains here is a size mismatch, for which the load prints no reason, so the plain
    // message is enough.
    if (result != Result::Ok) {
        showWarning(parent, messageOf(result));
        return false;
    }
    return true;
}

bool exportCalibration(QWidget* parent, const SensorRecord& group, const Calibration& calibration,
                       const std::shared_ptr<Workspace>& openProject) {
    using namespace calibration_files;
    const QStringList list = filters();
    QString selected = list.front();
    const QString name = chooseGatedSaveFile(parent, openProject, QString(), QStringLiteral("export"),
                                             list.join(QStringLiteral(";;")), &selected);
    if (name.isEmpty())
        return false;
    // The chosen filter decides the format even if the typed name has another extension.
    const Result result =
        saveCalibration(name.toUtf8().toStdString(), formatOfFilter(selected), group, calibration);
    if (result != Result::Ok) {
        showWarning(parent, messageOf(result));
        return false;
    }
    return true;
}
