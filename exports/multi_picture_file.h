// Image pyramids stored as one JPEG Multi-Picture Format file (CIPA DC-007).
#pragma once

#include <ostream>
#include <vector>

#include "foundation/image.h"

// Encodes every image as JPEG (the writer's defaults, quality 90) and writes them one after the
// other, the first carrying an APP2 "MPF" segment just before its start-of-frame marker with the MP
// index: version "0100", the number of images and per image its size (the first one's includes the
// segment) and its offset from the segment's TIFF header (0 for the first). Nothing is written when
// an image cannot be encoded, the list is empty or longer than 4092, or the first encoding is not
// a JPEG stream with a frame marker; false then, and when the stream has failed after writing.
bool writeMultiPictureFile(std::ostream& stream, const std::vector<const image<unsigned char>*>& images);
