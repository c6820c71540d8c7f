// Reading text files line by line whatever their line ends (LF, CR LF, a lone CR, LF CR), as
// files from other programs and systems come.
#pragma once

#include <istream>
#include <string>

// Reads one line without its end. LF, CR, CR LF and LF CR each end one line; so does the end of
// input. The read fails (the stream tests false) only when the input ends before any character,
// the line end included, was read; an empty line reads as an empty text.
std::istream& readTextLine(std::istream& stream, std::string& line);
