// The one dialog through which datasets are opened: into a chosen site, or a new one.
#pragma once

#include <memory>

#include "viewer/gui/viewer_ui.h"

namespace viewer {

class Scene;
class Site;

// Asks for tile files or tile archives (the filter last used preselected, "main/format" 0 or 1),
// opens them into `site`, or into a new site when it is empty. Files that fail among files that
// open are skipped with a line "<file>: <reason>" on standard output; when none opened, a warning
// "Can't open dataset" followed by those lines. True when datasets
// were added; cancelling changes nothing.
bool openDatasets(ViewerUi& ui, Scene& scene, const std::shared_ptr<Site>& site);

}  // namespace viewer
