// What the about box and the update check say of one program: its product word, texts, installed
// version, version file on the update server and download page. The programs share the two
// dialogs and differ only here.
#pragma once

#include <array>

struct ProgramInfo {
    using Version = std::array<int, 4>;  // major, minor, patch, build

    const char* productWord;  // "Velmoro <word>"; the %1 of "Checking for %1 updates..."
    const char* aboutTitle;
    const char* description;
    // %1 to %3 major, minor, patch; then the build and the bits in the order buildFirst says.
    const char* versionFormat;
    bool buildFirst;
    Version installed;
    const char* versionFile;   // relative to the update server's address
    const char* downloadLink;  // our download page, never taken from an answer
    const char* extraCredits;  // acknowledgements of this program alone, or ""
    // Registers the program's ":/images/app_icon32.png" where a library holds it; may be null.
    void (*registerResources)();
};

// The lens calibration program: "Version 0.4.1 beta 64 bit (build 2038)".
const ProgramInfo& lensProgram();
// The viewer: "Version 0.3.0 build 2038 (64 bit)".
const ProgramInfo& viewerProgram();
