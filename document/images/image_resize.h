// Half-size images, fitting into a box, and filling fully transparent pixels.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/image.h"

// Half the width and height, rounded up; each sample the mean of its 2 x 2 block rounded half up,
// the last row and column repeated for odd sizes. Channel roles are copied. The source must not
// be null.
image<unsigned char>* halveImage(const image<unsigned char>* img);

// The image reduced (never enlarged) to fit maxWidth x maxHeight with its aspect ratio kept, by
// area-weighted resampling; channel roles copied. Null when the image is null or empty, or a
// maximum is 0. A very elongated image may give an empty (0-sized) result.
image<unsigned char>* fitImageToSize(const image<unsigned char>* img, uint64_t maxWidth, uint64_t maxHeight);

// The half-size level of the transparent-pixel fill: colours averaged with alpha as weight, alpha
// 255 where any source pixel was opaque, all 0 otherwise. Null unless the image has 4 channels.
image<unsigned char>* halveImageAlphaWeighted(const image<unsigned char>* img);

// Gives every pixel of alpha exactly 0 a colour interpolated from its surroundings (push-pull
// pyramid); channels 0 to 2 are colour and 3 is alpha, whatever the roles say. Alpha is not
// changed. False when the image is null or has not exactly 4 channels. heard, when set, is called
// from the calling thread after about every pixelsPerReport pixels of each level's passes (a large
// page takes most of a second); a cancel it throws leaves the image part filled. aside, when set,
// is handed the free of every half-size level of at least pixelsPerReport pixels as the fill
// leaves it, returned or cancelled (a 16384 page's first level is 1 GB, most of a second to give
// back on this thread); it must run the job once.
bool fillTransparent(image<unsigned char>* img);
bool fillTransparent(image<float>* img, uint64_t pixelsPerReport = 0, const std::function<void()>& heard = {},
                     const std::function<void(std::function<void()>)>& aside = {});
