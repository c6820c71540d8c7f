// Image files named by UTF-8 paths, and the format of encoded image bytes held in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "foundation/image.h"

// Format code (ImageFormat::Code) of encoded image bytes from their first two bytes; 0 when
// unrecognised or shorter than two bytes. CR2 data gives TIFF and SEQ data 0: two bytes cannot
// tell them apart. This is the test behind Texture::format and the format() of stored images.
int imageFormatFromBytes(const std::string& data);

// Format code of a file's first 16 bytes; 0 when it cannot be opened or is not recognised.
int imageFormatFromFile(const std::string& path);

// Width and height of frame 0 of an image file; false, leaving the outputs alone, when the file
// cannot be opened or described.
bool imageSizeFromFile(const std::string& path, uint64_t& width, uint64_t& height);

// True when the text from the last '.' on is ".mpo", case ignored.
bool isMpoPath(const std::string& path);

// A JPEG frame decoded at one eighth of its size, or null (also for any file that is not JPEG,
// so that the caller can fall back to the full image).
image<unsigned char>* loadJpegReduced(const std::string& path, const ChannelLayout& layout, int frame);

// The frame of an image file in the given layout (format recognised from the content, bzip2
// unpacked), or null.
image<unsigned char>* loadImage(const std::string& path, const ChannelLayout& layout, int frame);

// Writes the image in the format its path's suffix names. The file is written beside the target
// first and renamed over it only on success, so a failed save leaves an existing file intact.
// False when the suffix names no writable format or writing fails.
bool saveImage(const std::string& path, const image<unsigned char>& img);
bool saveImage(const std::string& path, const image<unsigned short>& img);
bool saveImage(const std::string& path, const image<float>& img);

// The whole content of a regular file; false, leaving bytes untouched, when it cannot be opened
// or read in full or holds no byte.
bool readFileBytes(const std::string& path, std::string& bytes);
// Why readFileBytes refused the file at path: "it is a folder, not a file", "the file is empty"
// or "the file cannot be read".
std::string unreadFileReason(const std::string& path);

// Writes a file through a new temporary file in the same folder (unique name, created
// exclusively, never through a symbolic link) that replaces `path` only once `write` has returned
// true and the bytes have reached the disk; on failure the temporary file is removed and `path`
// is left untouched. False when any step fails. While a FileTransaction is open on the thread the
// complete file is staged there instead, and replaces `path` when the transaction commits; a path
// outside the folder of the transaction's journal is refused before anything is written, and a
// failure is noted in the transaction with the file and the system's reason.
// A target that is not a regular file (a device, a pipe, a link to one) is refused before the
// temporary file is made; writeReplacingFault() then holds the refusal with the file's name
// (unreplaceableTarget), and is empty after any other outcome.
bool writeFileReplacing(const std::string& path, const std::function<bool(std::ostream&)>& write);
std::string& writeReplacingFault();
