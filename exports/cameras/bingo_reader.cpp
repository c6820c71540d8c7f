#include "exports/cameras/bingo_reader.h"

#include <cctype>
#include <iostream>
#include <iterator>
#include <memory>

#include "document/chunk.h"
#include "document/photos/file_utils.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/sensor.h"
#include "foundation/utf8.h"

namespace camera_exchange {

std::vector<std::string> splitBingoLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char ch = text[i];
        if (ch != '\n' && ch != '\r') {
            ++i;
            continue;
        }
        lines.push_back(text.substr(start, i - start));
        // CR LF and LF CR are one line end; CR CR and LF LF are two.
        if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r') && text[i + 1] != ch)
            ++i;
        start = ++i;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::string bingoField(const std::string& line, std::size_t column, std::size_t width) {
    std::string field;
    if (column >= line.size())
        return field;
    for (char ch : line.substr(column, width))
        if (ch != ' ')
            field += ch;
    return field;
}

bool keyFromIdentifier(const std::string& name, int32_t& key) {
    if (name.size() < 2)
        return false;
    for (std::size_t i = 1; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    key = parseInt(name.substr(1));
    return true;
}

bool loadDistortionGrids(const std::vector<std::string>& paths, BingoResults& results) {
    for (const std::string& path : paths) {
        utf8::ifstream in(path.c_str());
        DistortionGrid grid;
        if (!in.is_open() || !readDistortionGrid(in, grid)) {
            std::cout << "can't load distortion grid: " << path << std::endl;
            return false;
        }
        results.calibrations[grid.cameraName] = grid;
    }
    return true;
}

void parseBingoResults(std::istream& in, BingoResults& results) {
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& line : splitBingoLines(text)) {
        if (line.size() < 4 || line[0] == '*')
            continue;
        const std::string record = line.substr(0, 4);
        if (record == "ORIA" && line.size() >= 105) {
            BingoOrientation o;
            o.name = bingoField(line, 4, 16);
            o.position = {parseDouble(bingoField(line, 20, 14)), parseDouble(bingoField(line, 34, 14)),
                          parseDouble(bingoField(line, 48, 11))};
            o.angles = {parseDouble(bingoField(line, 59, 10)), parseDouble(bingoField(line, 69, 10)),
                        parseDouble(bingoField(line, 79, 10))};
            results.orientations.push_back(o);
        } else if (record == "CAPA" && line.size() >= 50) {
            const std::string name = bingoField(line, 4, 16);
            DistortionGrid& grid = results.calibrations[name];
            grid.cameraName = name;
            grid.focalLength = parseDouble(bingoField(line, 20, 10));
            grid.principalPointX = parseDouble(bingoField(line, 30, 10));
            grid.principalPointY = parseDouble(bingoField(line, 40, 10));
        }
    }
}

namespace {

constexpr double kDegreesPerGon = 360.0 / 400.0;

// By label (the last of equal labels), else by the key of an identifier.
template <class Item, class ByKey>
std::shared_ptr<Item> findNamed(const std::map<std::string, std::shared_ptr<Item>>& byLabel,
                                const std::string& name, ByKey byKey) {
    const auto found = byLabel.find(name);
    if (found != byLabel.end())
        return found->second;
    int32_t key = 0;
    return keyFromIdentifier(name, key) ? byKey(key) : nullptr;
}

matrix4d bingoTransform(const BingoOrientation& o) {
    const matrix3d R = matrixFromPhiOmegaKappa(o.angles.x * kDegreesPerGon, o.angles.y * kDegreesPerGon,
                                               o.angles.z * kDegreesPerGon);
    matrix4d T;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            T(r, c) = R(c, r) * (c == 0 ? 1.0 : -1.0);
    T(0, 3) = o.position.x;
    T(1, 3) = o.position.y;
    T(2, 3) = o.position.z;
    T(3, 3) = 1;
    return T;
}

}  // namespace

void applyBingoResults(Chunk& chunk, const BingoResults& results) {
    std::map<std::string, std::shared_ptr<CameraBase>> cameras;
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras())
        cameras[camera->label()] = camera;
    for (const BingoOrientation& o : results.orientations) {
        const auto camera = findNamed(cameras, o.name, [&](int32_t key) { return chunk.camera(key); });
        if (camera)
            camera->setTransform(bingoTransform(o));
    }

    std::map<std::string, std::shared_ptr<Sensor>> sensors;
    for (const std::shared_ptr<Sensor>& sensor : chunk.sensors())
        sensors[sensor->label()] = sensor;
    for (const auto& [name, record] : results.calibrations) {
        const auto sensor = findNamed(sensors, name, [&](int32_t key) { return chunk.sensor(key); });
        if (!sensor)
            continue;
        DistortionGrid grid = record;
        grid.width = uint64_t(std::max<int64_t>(sensor->width, 0));
        grid.height = uint64_t(std::max<int64_t>(sensor->height, 0));
        grid.pixelWidth = sensor->pixelWidth;
        grid.pixelHeight = sensor->pixelHeight;
        if (const std::optional<Calibration> calibration = calibrationFromDistortionGrid(grid))
            sensor->setCalibration(*calibration);
    }
}

}  // namespace camera_exchange
