// The point formats the points export offers, apart from its dialog.
#pragma once

#include <vector>

#include "commands/export_command.h"

namespace points_export {

// One offered point format: its file filter and the text of its batch choice.
struct PointFormat {
    int code;
    const char* filter;
    const char* choice;
};

// The file-dialog order (also the batch choices' order), formats without a writer in this build
// left out; OC3 only when the chunk has a dense cloud.
std::vector<PointFormat> offeredFormats(bool withDenseCloud);
std::vector<export_command::OutputFormat> outputFormats(bool withDenseCloud);

}  // namespace points_export
