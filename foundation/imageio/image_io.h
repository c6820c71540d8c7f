// Entry points that describe, load and save images through the format registry.
// Streams are owned by the caller and positioned at the image's first byte. Failures are reported
// by false or null; only the bzip2 stream's set-up errors and out-of-memory outside the pixel
// reads leave as exceptions.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/image.h"
#include "foundation/imageio/image_format.h"

class ProgressCallback;

// The most pixels an image is decoded with: 2^30, a square of 32768 x 32768, the largest texture
// page the program writes. A larger image is described, but its pixels are refused before any
// buffer is allocated for them, whatever file holds it.
constexpr uint64_t kLargestImagePixels = uint64_t(1) << 30;

// Why an image of this size is not decoded ("40000 x 40000 pixels, more than the 1073741824 an
// image may have"); empty when it may be.
std::string imageSizeRefusal(uint64_t width, uint64_t height);

// Format 0 recognises the format from the stream; format 9 (bzip2) unpacks and recognises the content.
bool readImageInfo(std::istream& stream, int format, int frame, ImageInfo& info);
// Width and height of frame 0; the outputs stay untouched on failure.
bool readImageSize(std::istream& stream, int format, uint64_t& width, uint64_t& height);
// One description per frame; false, leaving the vector unchanged, when the stream cannot be opened.
bool readImageFrameInfos(std::istream& stream, int format, std::vector<ImageInfo>& infos);

// A new image with the wanted channels (the file's own for a layout of count 0), or null when the
// file cannot be read completely, its samples cannot be converted to T, it has more pixels than
// imageSizeRefusal allows or memory for them runs out.
// T is unsigned char, unsigned short or float.
template <class T>
image<T>* loadImage(std::istream& stream, int format, const ChannelLayout& wanted, int frame = 0,
                    const ImageProperties& options = ImageProperties());

// The most bytes one decoded image may take (0, the default: no bound but the pixel bound and the
// memory there is). A frame past it is refused as memory that ran out ("not enough memory for its
// W x H pixels"), before its pixels are allocated. Process-wide; tests set it to see that refusal.
void setDecodeByteLimit(uint64_t bytes);

// What a decode said besides its image: the decoder's words on damaged data ("Premature end of
// JPEG file"; an image may still come back), and why the pixels were refused (past the pixel bound,
// or memory that ran out, which outOfMemory tells apart: a shortfall of this computer, not of the
// file). All empty for a clean read.
struct ImageReadReport {
    std::string damage;
    std::string refusal;
    bool outOfMemory = false;
};

// As loadImage of frame 0, with the report. progress (when given) hears how far the rows or tiles
// are, as saveImage's does, so that a cancel stops a large image's decode part way (it throws out
// of here, the image freed).
template <class T>
image<T>* loadImageReporting(std::istream& stream, int format, const ChannelLayout& wanted,
                             const ImageProperties& options, ImageReadReport& report,
                             ProgressCallback* progress = nullptr);

// Reads every row or tile of an open reader's selected frame; null for a null reader or on failure.
// A frame refused for its size or for memory says why in the reader's refusal. progress (when
// given) hears how far the rows or tiles are, as loadImageReporting's does; a cancel it throws
// leaves here, the image freed.
template <class T>
image<T>* readImagePixels(ImageReader* reader, const ChannelLayout& wanted,
                          ProgressCallback* progress = nullptr);

// As readImagePixels, but a frame of rows whose reading fails part-way (damaged data; see the
// reader's damage) gives the rows delivered before the failure, the rows below them zero.
// rowsRead is the number of rows delivered from the top (the height when all were); null, with
// rowsRead 0, when not even the first row could be read or a tile failed.
// progress as for readImagePixels.
template <class T>
image<T>* readImageRows(ImageReader* reader, const ChannelLayout& wanted, uint64_t& rowsRead,
                        ProgressCallback* progress = nullptr);

// Opens the stream's image at frame (format 0 recognises it, 9 unpacks bzip2 content first),
// hands the open reader to body and closes it. damage is the reader's damage after the close
// (empty when the data read clean), also when the frame could not be opened. False, without
// calling body, when no reader knows the format or the frame can't be opened.
bool readImageFrame(std::istream& stream, int format, int frame,
                    const std::function<void(ImageReader&)>& body, std::string& damage);

// Writes the image with options merged over its properties. True only when every row reached the
// stream and the stream is still good after the final flush. progress (when given) hears how far
// the rows or tiles are, so that a cancel stops a large image part way (it throws out of here).
template <class T>
bool saveImage(std::ostream& stream, int format, const image<T>& img,
               const ImageProperties& options = ImageProperties(), ProgressCallback* progress = nullptr);

// Rows of an image of this width that saveImage and loadImageReporting read or write between two
// reports: 64, fewer for images wider than 4096 (about a quarter-million pixels a report).
uint64_t imageRowsAReport(uint64_t width);

// What the format's library said when the last saveImage on this thread failed in it (so that the
// caller names it with the file); empty when that save did not fail there or was cancelled.
std::string saveImageFault();

// Copies every source entry over the target's entry of the same key.
void mergeProperties(ImageProperties& target, const ImageProperties& source);
