#include "exports/cameras/bingo_reader.h"

#include <cctype>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <utility>

#include "document/chunk.h"
#include "document/photos/file_utils.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/sensor.h"
#include "foundation/number_format.h"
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

namespace {

// The blank-separated words of a line.
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        if (end > at)
            words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// Whether the blanks inside a column's number only group the digits before its point by three
// ("1 234.5"): any other blank inside it is two fields run together by a shifted line
// ("7      1225.13"), and a grouped number without its point, or whose first group is longer, is
// one whose point became a blank ("30 000" for 30.000, "1230 250" for 1230.250).
bool groupedOnly(const std::string& column) {
    const std::size_t first = column.find_first_not_of(' ');
    if (first == std::string::npos)
        return true;
    const std::string inside = column.substr(first, column.find_last_not_of(' ') + 1 - first);
    const std::size_t blank = inside.find(' ');
    if (blank != std::string::npos) {
        const std::size_t digits = inside[0] == '-' || inside[0] == '+' ? 1 : 0;
        const std::size_t point = inside.find('.');
        if (blank - digits > 3 || point == std::string::npos || point < blank)
            return false;
    }
    for (std::size_t at = blank; at != std::string::npos; at = inside.find(' ', at + 1)) {
        const std::size_t next = inside.find_first_of(" .eE", at + 1);
        const std::size_t group = (next == std::string::npos ? inside.size() : next) - at - 1;
        if (group != 3 || at == 0 || !std::isdigit(static_cast<unsigned char>(inside[at - 1])))
            return false;
    }
    return true;
}

// The record's name and numbers: from its blank-separated words where they are the name, the
// numbers and at most one name after them (a number written wider than its column, "1225.13900"
// for 1225.139, moves the columns after it), else from the fixed columns, whose fields may hold
// blanks ("1 234.5"). False, with why, when neither reads (a field that is no number) or the
// line is shorter than its columns.
bool readRecord(const std::string& line, const std::vector<std::pair<std::size_t, std::size_t>>& columns,
                std::size_t nameWidth, std::size_t trailingWidth, std::string& name,
                std::vector<double>& numbers, std::string& why) {
    // A line shorter than its columns was cut, perhaps inside its last number.
    const std::size_t needed = columns.back().first + columns.back().second;
    if (line.size() < needed) {
        why = "the line ends before its " + std::to_string(needed) + " columns";
        return false;
    }
    const std::vector<std::string> words = wordsOf(line.substr(4));
    const std::size_t count = columns.size();
    numbers.assign(count, 0.0);
    if (words.size() == count + 1 || (trailingWidth != 0 && words.size() == count + 2)) {
        bool whole = true;
        for (std::size_t k = 0; k < count && whole; ++k)
            whole = readWholeNumber(words[k + 1], numbers[k]);
        if (whole) {
            name = words[0];
            return true;
        }
    }
    // Nothing stands past the columns (an orientation's camera name aside): a record run into the
    // next by a lost line end would lose that one.
    const std::size_t lineEnd = needed + trailingWidth;
    if (line.size() > lineEnd && line.find_first_not_of(" \t", lineEnd) != std::string::npos) {
        why = "the line goes on past its " + std::to_string(lineEnd) + " columns";
        return false;
    }
    // A name is one word (the writers turn its blanks into '_'): a byte in its padding is damage.
    const std::string nameColumn = line.substr(4, nameWidth);
    const std::size_t nameStart = nameColumn.find_first_not_of(' ');
    if (nameStart != std::string::npos &&
        nameColumn.find(' ', nameStart) < nameColumn.find_last_not_of(' ')) {
        why = "the name in columns 5 to " + std::to_string(4 + nameWidth) + " holds a blank";
        return false;
    }
    name = bingoField(line, 4, nameWidth);
    // A column edge inside a word is a value lost or added before it: the columns after it then
    // read the pieces of other numbers ("12.5000" as 12.5 and a name 000).
    for (std::size_t k = 0; k <= count; ++k) {
        const std::size_t edge = k < count ? columns[k].first : lineEnd;
        if (edge < line.size() && line[edge - 1] != ' ' && line[edge - 1] != '\t' && line[edge] != ' ' &&
            line[edge] != '\t') {
            why = "a word runs across columns " + std::to_string(edge) + " and " + std::to_string(edge + 1);
            return false;
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::string field = bingoField(line, columns[k].first, columns[k].second);
        if (!groupedOnly(line.substr(columns[k].first, columns[k].second)) ||
            !readWholeNumber(field, numbers[k])) {
            why = "\"" + field.substr(0, 32) + "\" in columns " + std::to_string(columns[k].first + 1) +
                  " to " + std::to_string(columns[k].first + columns[k].second) + " is not a number";
            return false;
        }
    }
    return true;
}

}  // namespace

bool parseBingoResults(std::istream& in, BingoResults& results, std::string* error) {
    static const std::vector<std::pair<std::size_t, std::size_t>> kOria = {{20, 14}, {34, 14}, {48, 11},
                                                                           {59, 10}, {69, 10}, {79, 10}};
    static const std::vector<std::pair<std::size_t, std::size_t>> kCapa = {{20, 10}, {30, 10}, {40, 10}};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BingoResults read = results;
    std::set<std::string> oriented, calibrated;
    std::size_t lineNumber = 0;
    const std::size_t bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const std::vector<std::string> lines = splitBingoLines(text.substr(bom));
    for (const std::string& line : lines) {
        ++lineNumber;
        if (line.empty() || line[0] == '*')
            continue;
        const std::string record = line.substr(0, 4);
        // A record keyword the text ends inside was cut there: its record would go unread.
        if (record.size() < 4 && lineNumber == lines.size() &&
            (std::string("ORIA").compare(0, record.size(), record) == 0 ||
             std::string("CAPA").compare(0, record.size(), record) == 0)) {
            if (error)
                *error = "line " + std::to_string(lineNumber) + ": the text ends inside a record keyword";
            return false;
        }
        if (record != "ORIA" && record != "CAPA")
            continue;
        std::string name, why;
        std::vector<double> numbers;
        if (!readRecord(line, record == "ORIA" ? kOria : kCapa, 16, record == "ORIA" ? 16 : 0, name, numbers,
                        why)) {
            if (error)
                *error = "line " + std::to_string(lineNumber) + ": " + record + " record: " + why;
            return false;
        }
        // One photo's orientation or one camera's calibration given twice holds two values.
        if (!(record == "ORIA" ? oriented : calibrated).insert(name).second) {
            if (error)
                *error = "line " + std::to_string(lineNumber) + ": " + record + " record: \"" + name +
                         "\" is given a second time";
            return false;
        }
        if (record == "ORIA") {
            BingoOrientation o;
            o.name = name;
            o.position = {numbers[0], numbers[1], numbers[2]};
            o.angles = {numbers[3], numbers[4], numbers[5]};
            read.orientations.push_back(o);
        } else {
            DistortionGrid& grid = read.calibrations[name];
            grid.cameraName = name;
            grid.focalLength = numbers[0];
            grid.principalPointX = numbers[1];
            grid.principalPointY = numbers[2];
        }
    }
    results = std::move(read);
    return true;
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
