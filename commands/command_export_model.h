// What the model export decides before its dialog, apart from the dialog: the formats it offers
// and which options each offers for the model at hand.
#pragma once

#include <vector>

#include <QString>

#include "commands/export_command.h"

namespace model_export {

// One offered mesh format: file-dialog entry, settings group, title name, batch choice text.
struct MeshFormat {
    int code;
    const char* filter;
    const char* group;
    const char* title;
};

// The formats of the file dialog in its order, those without a writer in this build left out.
std::vector<MeshFormat> offeredFormats();
// The same as output formats of the file dialog.
std::vector<export_command::OutputFormat> outputFormats();
// The entry of a code; null when not offered.
const MeshFormat* formatOfCode(int code);

// What the dialog offers for a writer's capability bits and the model's content.
struct ModelOptions {
    bool binaryEditable = false;
    bool binaryFixed = false;  // the value when not editable
    bool normals = false;
    bool colors = false;
    bool cameras = false;
    bool texture = false;
    bool comment = false;
    bool coordinates = false;  // the system list and the shift
    // Texture format codes offered while the texture is exported, in the dialog's order.
    std::vector<int> textureFormats;
};
ModelOptions modelOptions(int format, int capabilities, bool hasTextures, bool hasColours);

}  // namespace model_export
