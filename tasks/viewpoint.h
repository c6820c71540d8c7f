// The view record moved below the document so that the output transform and the file writers can
// carry one; task code keeps including it from here.
#pragma once

#include "document/tie_points/viewpoint.h"
