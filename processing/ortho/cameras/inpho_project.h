// Camera export as a photogrammetric project file ("$PROJECT 5.0.0"): header, one photo block
// per exported photo, one camera block per frame-type sensor and an empty adjusted-points section.
#pragma once

#include <ctime>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "camera/calibration_convert.h"

class Chunk;
class WorldTransform;

// Spaces to underscores, then the first of name, name_1, name_2, ... not yet in used; the
// result is added to used.
std::string makeUniqueName(const std::string& name, std::set<std::string>& used);

// False, with nothing written, without a chunk, an active frame, or a frame-type sensor among
// the aligned enabled cameras; false also when the stream has failed by the end. date is the
// local time the header and the blocks show.
bool writeCamerasInpho(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world, std::ostream& out,
                       const std::tm& date = localTimeNow());
