// The check a project applies to an image file it stores (a mask, thumbnail, depth map or
// texture page) before it takes the bytes in, without decoding the pixels, and a stream over
// bytes held in memory to read an image's header through.
#pragma once

#include <cstdint>
#include <ios>
#include <streambuf>
#include <string>

// A read-only stream buffer over bytes the caller keeps alive and unchanged, seekable within them,
// so that an image's header is read without a copy of the whole image.
class ByteViewBuffer : public std::streambuf {
public:
    explicit ByteViewBuffer(const std::string& bytes) {
        char* begin = const_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override {
        const off_type size = egptr() - eback();
        off_type base = 0;
        if (way == std::ios_base::cur)
            base = gptr() - eback();
        else if (way == std::ios_base::end)
            base = size;
        else if (way != std::ios_base::beg)
            return pos_type(off_type(-1));
        if (!(which & std::ios_base::in) || offset < -base || offset > size - base)
            return pos_type(off_type(-1));
        setg(eback(), eback() + base + offset, egptr());
        return pos_type(base + offset);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }
};

// A format the codecs know, a header that reads with a size, for PNG the critical chunks' CRCs,
// for JPEG its end marker and for OpenEXR the chunks' extent. The rest is found where the image
// is first decoded, which names it then: decoding every page and map at an open would cost
// several times reading them.
bool imageHeaderReads(const std::string& bytes);

// Why bytes read from a project's image file at `path` are not to be taken in: they are in a format
// the codecs know, or the path names one by its suffix, and imageHeaderReads refuses them. Empty
// when they may be (bytes of no image format under another name are left to their reader).
std::string storedImageFault(const std::string& path, const std::string& bytes);

// Why an image is too large to take in: the pixel bound's refusal (imageSizeRefusal) of the size
// its header states, also where the rest of the file could not hold so many pixels (a PNG whose
// whole header states them), since no file of that size would be taken either. Empty within the
// bound, or when no size reads.
std::string statedSizeRefusal(const std::string& bytes);
// Why bytes read as a texture page are none: an image of fewer than three floating-point samples
// a pixel (an OpenEXR depth map) holds no colours a page shows or an export writes. Empty for any
// other (a page of high dynamic range among them), and for bytes whose header does not read
// (storedImageFault's to name).
std::string texturePageFault(const std::string& bytes);
// Why a page whose name gives an image kind (".jpg" or ".jpeg", ".png", ".tif" or ".tiff", ".exr",
// in any case) holds bytes of another kind: "its bytes are a .png image, not the .jpg image its
// name gives". Empty when they agree, when the name gives no such kind (the writer names a page
// of another format without one), or when the bytes are of no kind the codecs know.
std::string pageKindFault(const std::string& name, const std::string& bytes);

// Why an image of width x height pixels is not the one the document describes as stated x
// statedHeight pixels, as `source` gives them ("its calibration", "the model's atlas"): "the image
// is 2016 x 1512 pixels, not the 504 x 378 its calibration gives". Empty when the sizes agree.
std::string statedSizeFault(uint64_t width, uint64_t height, uint64_t statedWidth, uint64_t statedHeight,
                            const std::string& source);

// statedSizeFault of encoded image bytes, from their header; empty when the header does not read
// (storedImageFault's to name) or a stated size is 0 (the document gives none).
std::string encodedSizeFault(const std::string& bytes, uint64_t statedWidth, uint64_t statedHeight,
                             const std::string& source);
