// BINGO adjustment results read back into a chunk: exterior orientations (ORIA lines) become
// camera transforms, camera constants (CAPA lines) and distortion-grid files become sensor
// calibrations. The file is parsed whole first, so a failed read changes nothing.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "camera/distortion_grid.h"
#include "numerics/matrix.h"

class Chunk;

namespace camera_exchange {

// One ORIA line: the photo name, the projection centre and the phi, omega, kappa angles in gon.
struct BingoOrientation {
    std::string name;
    vector3d position;
    vector3d angles;
};

// What a BINGO file holds for the import: the orientations in file order and the calibration
// records by camera name (distortion grids first, then the CAPA lines fill c, xh and yh).
struct BingoResults {
    std::vector<BingoOrientation> orientations;
    std::map<std::string, DistortionGrid> calibrations;
};

// Splits at LF, CR, CR LF and LF CR; a last line without an end counts.
std::vector<std::string> splitBingoLines(const std::string& text);

// The field at a fixed column (from 0) and width, every space removed; shorter lines give what
// they hold.
std::string bingoField(const std::string& line, std::size_t column, std::size_t width);

// The key of an identifier written by the exports: the first character and then digits only
// ("C000007" gives 7). False for anything else ("ABC", "C12a", "C").
bool keyFromIdentifier(const std::string& name, int32_t& key);

// Reads each grid file into results.calibrations under its camera name (a later one replaces an
// earlier one). False at the first file that cannot be opened or parsed, printing
// "can't load distortion grid: " and its path.
bool loadDistortionGrids(const std::vector<std::string>& paths, BingoResults& results);

// Adds the file's ORIA and CAPA lines to results; other lines, "*" comments and lines under 4
// characters are skipped. A record reads from its blank-separated words (the name, its numbers,
// and for ORIA the camera's name) where they read so, else from its fixed columns (ORIA 105
// characters, CAPA 50; blanks inside a field dropped). Every number reads whole
// (readWholeNumber), blanks inside a column's number only grouping its digits by three and the
// name a single word: a record with a field that is no number, shorter than its columns or going
// on past them, refuses the file, leaving results as they were, with error "line 7: ORIA record: \"abc\" in
// columns 21 to 34 is not a number".
bool parseBingoResults(std::istream& in, BingoResults& results, std::string* error = nullptr);

// Gives each camera named by an orientation (by label, else by key when the name is an
// identifier) the transform of its centre and rotation Rᵀ·diag(1, -1, -1), R the phi, omega,
// kappa rotation; gives each sensor named by a calibration record (by label, else by
// identifier key) the calibration fitted to the record on the sensor's image and pixel size.
// Names matching nothing are skipped.
void applyBingoResults(Chunk& chunk, const BingoResults& results);

}  // namespace camera_exchange
