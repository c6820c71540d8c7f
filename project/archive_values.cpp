/*
 * Splits, checks and compares document version texts, and moves name/value pairs between maps and
 * XML elements. On the way out, a MetaData is first gathered into a TextMap, and each entry then
 * becomes an element through the string overload of appendNameValue, where the typed overloads
 * also end after formatting their value. On the way in, the readers look only at direct children
 * and add to the caller's container without clearing it. The version checks are independent: one
 * matches the fixed list, one tests the shape, and one compares numbers.
 */
#include "project/archive_values.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "document/photos/metadata.h"
#include "project/unpacked_elements.h"

const char* const kProjectVersions[5] = {"0.8.5", "0.9.0", "0.9.1", "1.0.0", "1.1.0"};
const char* const kCurrentProjectVersion = "1.1.0";

namespace {

// atoi's reading with strtol, clamped, so that huge numbers stay defined.
int32_t leadingInt(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Where long is 32 bits wide these two tests never hold, and strtol has already clamped to the
    // same limits.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int32_t(value);
}

// Returning the whole text when there is no dot is what makes parseProjectVersion repeat the last
// part.
std::string afterDot(const std::string& text) {
    const size_t dot = text.find('.');
    return dot == std::string::npos ? text : text.substr(dot + 1);
}

void readNameValue(const XMLDocument::Node& child, TextMap& map) {
    const std::string name = child.attribute("name", std::string());
    const std::string value = child.attribute("value", std::string());
    if (!name.empty() && !value.empty())
        map[name] = value;
}

}  // namespace

bool isKnownProjectVersion(const std::string& text) {
    for (const char* version : kProjectVersions) {
        // Compares characters, not pointers or numbers, so "01.1.0" is not a known version.
        if (text == version)
            return true;
    }
    return false;
}

std::array<int32_t, 3> parseProjectVersion(const std::string& text) {
    // For "1.0.12" minor is "0.12" and patch is "12"; leadingInt stops at the dot, giving 1, 0 and
    // 12.
    const std::string minor = afterDot(text);
    const std::string patch = afterDot(minor);
    return {leadingInt(text), leadingInt(minor), leadingInt(patch)};
}

bool isProjectVersionText(const std::string& text) {
    int parts = 1;
    bool digit = false;
    for (char c : text) {
        if (c == '.') {
            // A dot needs a digit since the previous dot, which rejects ".1.0" and "1..0".
            if (!digit)
                return false;
            ++parts;
            digit = false;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            return false;
        }
    }
    // The digit flag is false after a trailing dot, so "1.1." fails although it counts three
    // parts.
    return digit && parts == 3 && text.size() <= 32;
}

bool isNewerProjectVersion(const std::string& text) {
    // std::array compares element by element as numbers, so 1.10.0 is newer than 1.9.0, which a
    // text comparison would reverse.
    return !text.empty() && parseProjectVersion(text) > parseProjectVersion(kCurrentProjectVersion);
}

void appendNameValue(XMLDocument::Node& parent, const std::string& elementName, const std::string& key,
                     const std::string& value) {
    const XMLDocument::NodePtr element = parent.appendChild(elementName);
    element->setAttribute("name", key);
    element->setAttribute("value", value);
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and is preferred to building a std::string.
void appendNameValue(XMLDocument::Node& parent, const std::string& elementName, const std::string& key,
                     const char* value) {
    appendNameValue(parent, elementName, key, XMLDocument::formatCString(value));
}

void appendNameValue(XMLDocument::Node& parent, const std::string& elementName, const std::string& key,
                     uint64_t value) {
    appendNameValue(parent, elementName, key, XMLDocument::formatUInt64(value));
}

void appendNameValue(XMLDocument::Node& parent, const std::string& elementName, const std::string& key,
                     double value) {
    appendNameValue(parent, elementName, key, XMLDocument::formatDouble(value));
}

void appendNameValue(XMLDocument::Node& parent, const std::string& elementName, const std::string& key,
                     bool value) {
    appendNameValue(parent, elementName, key, XMLDocument::formatBool(value));
}

void appendNameValue(XMLDocument::Node& parent, const std::string& elementName, const std::string& key,
                     int32_t value) {
    appendNameValue(parent, elementName, key, XMLDocument::formatInt(value));
}

bool writeMetaMap(XMLDocument::Node& parent, const TextMap& map) {
    if (map.empty())
        return true;
    const XMLDocument::NodePtr meta = parent.appendChild("meta");
    for (const auto& entry : map)
        appendNameValue(*meta, "property", entry.first, entry.second);
    return true;
}

bool writeMetaData(XMLDocument::Node& parent, const MetaData& meta) {
    TextMap map;
    const uint64_t count = meta.size();
    for (uint64_t i = 0; i < count; ++i) {
        std::pair<std::string, std::string> item = meta.itemAt(i);
        // The map sorts the entries, and for a repeated key the later item wins.
        map[item.first] = std::move(item.second);
    }
    return writeMetaMap(parent, map);
}

bool readMetaData(const XMLDocument::Node& element, MetaData& meta) {
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name != "property")
            continue;
        const std::string name = child->attribute("name", std::string());
        const std::string value = child->attribute("value", std::string());
        if (!name.empty() && !value.empty())
            meta.setValue(name, value);
    }
    return true;
}

bool readParamList(const XMLDocument::Node& element, TextMap& map) {
    for (const XMLDocument::NodePtr& child : element.children) {
        // A "meta" child is read for its own name and value attributes; its children are not
        // visited.
        if (child->name == "meta" || child->name == "param" || child->name == "property")
            readNameValue(*child, map);
    }
    return true;
}

// The caller's array must have room for count values.
int readNumbers(const std::string& text, double* values, int count) {
    // The same reading as the unpacked form's lists.
    return parseNumberList(text, values, count);
}
