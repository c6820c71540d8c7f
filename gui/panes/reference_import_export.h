// The reference pane's import, export, GPS and conversion slots run the option dialogs of
// gui/dialogs/reference_import_dialogs.h.
#pragma once

#include "gui/dialogs/reference_import_dialogs.h"
