// What a save checks before it writes anything: the project readers refuse a number that is not
// finite, so a save that wrote one would succeed with a project that no longer opens.
#pragma once

#include <string>

class Workspace;

// Why the workspace cannot be saved as it is, naming the item ("camera 'IMG_1' of chunk 'Chunk 1'
// has a transform that is not finite"); empty when it can. Looks at the transforms and regions of
// the loaded chunks, the calibrations of their sensors and the transforms of their aligned
// cameras, and the size each depth map's image holds (in memory or in its file) against its calibration; a chunk that
// is not loaded is as it was read.
std::string unsavableValue(const Workspace& workspace);
// The part of unsavableValue every writer checks itself: a model's texture page whose refusal stands
// ("texture page 1 of the model of chunk 'Chunk 1' is refused: " and the reason); empty when none.
std::string refusedPageValue(const Workspace& workspace);
