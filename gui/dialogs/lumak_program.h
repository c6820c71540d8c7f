// The main program's constants for the shared about box and update check.
#pragma once

#include "gui/dialogs/program_info.h"

// "Version 1.1.6 build 2038 (64 bit)", the version file "current/lumakorde.txt".
const ProgramInfo& lumakProgram();
