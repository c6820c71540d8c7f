// Entry points that describe, load and save images through the format registry.
// Streams are owned by the caller and positioned at the image's first byte. Failures are reported
// by false or null; only the bzip2 stream's set-up errors and out-of-memory leave as exceptions.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

#include "foundation/image.h"
#include "foundation/imageio/image_format.h"

// Format 0 recognises the format from the stream; format 9 (bzip2) unpacks and recognises the content.
bool readImageInfo(std::istream& stream, int format, int frame, ImageInfo& info);
// Width and height of frame 0; the outputs stay untouched on failure.
bool readImageSize(std::istream& stream, int format, uint64_t& width, uint64_t& height);
// One description per frame; false, leaving the vector unchanged, when the stream cannot be opened.
bool readImageFrameInfos(std::istream& stream, int format, std::vector<ImageInfo>& infos);

// A new image with the wanted channels (the file's own for a layout of count 0), or null when the
// file cannot be read completely or its samples cannot be converted to T.
// T is unsigned char, unsigned short or float.
template <class T>
image<T>* loadImage(std::istream& stream, int format, const ChannelLayout& wanted, int frame = 0,
                    const ImageProperties& options = ImageProperties());

// Reads every row or tile of an open reader's selected frame; null for a null reader or on failure.
template <class T>
image<T>* readImagePixels(ImageReader* reader, const ChannelLayout& wanted);

// Writes the image with options merged over its properties. True only when every row reached the
// stream and the stream is still good after the final flush.
template <class T>
bool saveImage(std::ostream& stream, int format, const image<T>& img,
               const ImageProperties& options = ImageProperties());

// Copies every source entry over the target's entry of the same key.
void mergeProperties(ImageProperties& target, const ImageProperties& source);
