// Document versions of the project archive and the key/value element forms its doc.xml shares:
// name/value elements, "meta" lists of a MetaData and parameter lists.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "project/xml_document.h"

class MetaData;

// The five document versions the archive writer produces, oldest first; the last is the default.
extern const char* const kProjectVersions[5];
extern const char* const kCurrentProjectVersion;

// True when the text is exactly one of the five versions.
bool isKnownProjectVersion(const std::string& text);
// Major, minor and patch of a version text: each the leading integer (atoi rules: leading blanks
// and a sign allowed, 0 without digits, clamped to the int range) of the text, of the text after
// the first '.', and of the text after the next '.'; a missing '.' reuses the remaining text, so
// "2" gives 2.2.2.
std::array<int32_t, 3> parseProjectVersion(const std::string& text);
// The same split under the name the lens program's loader uses for its own version gate.
inline std::array<int32_t, 3> splitVersionText(const std::string& text) {
    return parseProjectVersion(text);
}
// True when `text` compares greater than the newest version this program reads (lexicographic on
// major, minor, patch). An empty text is never newer.
// Whether the text is a version as every writer of the formats gives it: three decimal numbers
// joined by dots ("1.1.0"); "1.1" or "1.x.0" is a damaged one.
bool isProjectVersionText(const std::string& text);
bool isNewerProjectVersion(const std::string& text);

// Ordered text map (byte-wise key order) used for sorted metadata and collected parameters.
using TextMap = std::map<std::string, std::string>;

// Appends <elementName name="key" value="..."/> to parent with the value in the document's
// spelling for its type (XMLDocument value functions).
void appendNameValue(XMLDocument::Node& parent, const std::string& elementName, const std::string& key,
                     const std::string& value);
void appendNameValue(XMLDocument::Node& parent, const std::string& elementName, const std::string& key,
                     const char* value);
void appendNameValue(XMLDocument::Node& parent, const std::string& elementName, const std::string& key,
                     uint64_t value);
void appendNameValue(XMLDocument::Node& parent, const std::string& elementName, const std::string& key,
                     double value);
void appendNameValue(XMLDocument::Node& parent, const std::string& elementName, const std::string& key,
                     bool value);
void appendNameValue(XMLDocument::Node& parent, const std::string& elementName, const std::string& key,
                     int32_t value);

// Appends a "meta" child listing the map as "property" children in key order; nothing for an
// empty map. Always true.
bool writeMetaMap(XMLDocument::Node& parent, const TextMap& map);
// The same for a MetaData (its entries in key order).
bool writeMetaData(XMLDocument::Node& parent, const MetaData& meta);
// Adds the "property" children of a "meta" element to meta; entries with an empty name or value
// are dropped, a later equal name replaces an earlier one. Always true.
bool readMetaData(const XMLDocument::Node& element, MetaData& meta);
// Adds the "meta", "param" and "property" children of any element to map, with the same rules.
// Always true.
bool readParamList(const XMLDocument::Node& element, TextMap& map);

// Whitespace-separated numbers in the classic locale (parseNumberList). Stores what it reads into
// values[i] as it goes; returns how many were read before the first that could not be, which is
// noted in the thread's XMLDocument::ValueCheck.
int readNumbers(const std::string& text, double* values, int count);
