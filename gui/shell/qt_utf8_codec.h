#pragma once

#include <string>

#include "foundation/utf8.h"

// The path codec on Qt: case mapping, file-name encoding and absolute/relative paths
// by Qt's rules. The programs install one at the very start of their entry and keep
// it for the life of the process.
class QtUtf8Codec : public utf8::Utf8Codec {
public:
    std::string toLower(const std::string& text) override;
    std::string toUpper(const std::string& text) override;
    std::string encodeName(const std::string& name) override;
    std::string decodeName(const std::string& name) override;
    std::string absolutePath(const std::string& path, const std::string& base, int baseIsFolder) override;
    std::string relativePath(const std::string& path, const std::string& base, int baseIsFolder) override;
};
