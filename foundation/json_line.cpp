#include "foundation/json_line.h"

#include <json/reader.h>

#include <algorithm>
#include <exception>
#include <memory>

namespace json_line {

std::string checkBounds(const char* data, std::size_t length, int maxDepth, std::size_t maxValues) {
    int depth = 0;
    std::size_t values = 0;
    bool inString = false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '/':
                // JsonCpp skips comments between values even with comments turned off, and a
                // quote inside one would hide the brackets after it from this scan.
                return "a comment outside strings";
            case '[':
            case '{':
                if (++depth > maxDepth)
                    return "nesting deeper than " + std::to_string(maxDepth) + " levels";
                [[fallthrough]];
            case ',':
                if (++values > maxValues)
                    return "more than " + std::to_string(maxValues) + " values";
                break;
            case ']':
            case '}':
                // A close without its open is the parser's to report.
                if (depth > 0)
                    --depth;
                break;
            default:
                break;
        }
    }
    return std::string();
}

bool parse(const char* data, std::size_t length, Json::Value& value, std::string& errors, int maxDepth) {
    errors = checkBounds(data, length, maxDepth);
    if (!errors.empty())
        return false;
    static const Json::CharReaderBuilder builder = [] {
        Json::CharReaderBuilder b;
        // No protocol message has comments, and refusing them keeps checkBounds exact.
        b["allowComments"] = false;
        b["collectComments"] = false;
        // With a key twice the last would win: a request could read as one method to a check
        // and as another to the handler.
        b["rejectDupKeys"] = true;
        return b;
    }();
    try {
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        return reader->parse(data, data + length, &value, &errors);
    } catch (const std::exception& e) {
        // JsonCpp throws past its own stack limit, and memory may run out.
        errors = e.what();
        return false;
    }
}

std::string excerpt(const char* data, std::size_t length) {
    static const char kHex[] = "0123456789abcdef";
    const std::size_t shown = std::min(length, kLoggedBytes);
    std::string text;
    text.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        // A carriage return or an escape sequence would rewrite the log's line on a terminal.
        if (byte == '\r')
            text += "\\r";
        else if (byte == '\t')
            text += "\\t";
        else if (byte < 0x20 || byte == 0x7f) {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        } else
            text += static_cast<char>(byte);
    }
    if (length > kLoggedBytes)
        text += "... (" + std::to_string(length) + " bytes)";
    return text;
}

}  // namespace json_line
