/*
 * Turns numbers and coordinates in reference text into doubles and collects lines for a preview.
 * Plain coordinates go straight to parseDouble; for the others parseCoordinate calls scanNumber
 * three times on one shared position, so degrees, minutes and seconds must be read in that order.
 */
#include "crs/reference/reference_text.h"

#include "document/photos/file_utils.h"
#include "foundation/text_lines.h"

double scanNumber(const std::string& text, std::size_t& position) {
    if (position >= text.size())
        return 0.0;
    static const char* const kNumberCharacters = "0123456789.";
    const std::size_t start = text.find_first_of(kNumberCharacters, position);
    if (start == std::string::npos) {
        position = text.size();
        return 0.0;
    }
    const std::size_t end = text.find_first_not_of(kNumberCharacters, start);
    position = end == std::string::npos ? text.size() : end;
    return parseDouble(text.substr(start, position - start));
}

double parseCoordinate(const std::string& text) {
    if (text.find_first_of("'\"\xB0") == std::string::npos)
        return parseDouble(text);
    double sign = 1.0;
    const std::size_t hemisphere = text.find_first_of("NSEW");
    if (hemisphere != std::string::npos) {
        sign = text[hemisphere] == 'S' || text[hemisphere] == 'W' ? -1.0 : 1.0;
    } else {
        const std::size_t first = text.find_first_not_of(" \t");
        sign = first != std::string::npos && text[first] == '-' ? -1.0 : 1.0;
    }
    std::size_t position = 0;
    const double degrees = scanNumber(text, position);
    const double minutes = scanNumber(text, position);
    const double seconds = scanNumber(text, position);
    // Parts the text lacks were scanned as 0: 12 degrees 30 minutes W gives ((0 / 60 + 30) / 60 +
    // 12) * -1 = -12.5.
    return ((seconds / 60.0 + minutes) / 60.0 + degrees) * sign;
}

bool readPreviewLines(std::istream& stream, std::vector<std::string>& lines, int count) {
    if (!stream.good())
        return false;
    std::string line;
    for (int read = 0; read <= count && readTextLine(stream, line); ++read) {
        lines.push_back(line);
        // Checked after the push, so a last line without a line end is kept.
        if (stream.eof())
            break;
    }
    return true;
}
