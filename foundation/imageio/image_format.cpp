/*
 * Maps a file name or a stream's leading bytes to a format code, and a format code to a new reader
 * or writer. Recognition and creation are separate steps joined only by the integer code, and each
 * is driven by constant data, so no call changes state here apart from the stream it reads. A code
 * can be recognised and still have no codec: BZ2 is found by suffix and by signature, yet kCodecs
 * has no line for it, so both factories return null.
 */
#include "foundation/imageio/image_format.h"

#include <cstddef>

#include "foundation/imageio/bmp.h"
#include "foundation/imageio/cr2.h"
#include "foundation/imageio/exr.h"
#include "foundation/imageio/jpeg.h"
#include "foundation/imageio/png.h"
#include "foundation/imageio/pnm.h"
#include "foundation/imageio/seq.h"
#include "foundation/imageio/sgi.h"
#include "foundation/imageio/tiff.h"

namespace {

// One line per built-in codec; a format without a line has neither reader nor writer.
struct Codec {
    int format;
    ImageReader* (*reader)();
    // Null for a format that can only be read; createImageWriter tests it before calling.
    ImageWriter* (*writer)();
};

// Wraps the constructor, whose address cannot be taken, in a function of the pointer type Codec
// stores.
template <class R>
ImageReader* makeReader() {
    return new R;
}

template <class W>
ImageWriter* makeWriter() {
    return new W;
}

const Codec kCodecs[] = {
    {ImageFormat::JPEG, &makeReader<ImageReaderJPEG>, &makeWriter<ImageWriterJPEG>},
    {ImageFormat::PNG, &makeReader<ImageReaderPNG>, &makeWriter<ImageWriterPNG>},
    {ImageFormat::EXR, &makeReader<ImageReaderEXR>, &makeWriter<ImageWriterEXR>},
    {ImageFormat::TIFF, &makeReader<ImageReaderTIFF>, &makeWriter<ImageWriterTIFF>},
    {ImageFormat::PNM, &makeReader<ImageReaderPNM>, &makeWriter<ImageWriterPNM>},
    {ImageFormat::CR2, &makeReader<ImageReaderCR2>, nullptr},
    {ImageFormat::BMP, &makeReader<ImageReaderBMP>, &makeWriter<ImageWriterBMP>},
    {ImageFormat::SGI, &makeReader<ImageReaderSGI>, nullptr},
    {ImageFormat::SEQ, &makeReader<ImageReaderSEQ>, nullptr},
};

// The result points into the constant table and must not be deleted. Any int is accepted: None,
// BZ2 and out-of-range values give null.
const Codec* findCodec(int format) {
    for (const Codec& codec : kCodecs) {
        if (codec.format == format) {
            return &codec;
        }
    }
    return nullptr;
}

struct Suffix {
    const char* text;
    int format;
};

// Checked in this order; the first match wins.
const Suffix kSuffixes[] = {
    {".bz2", ImageFormat::BZ2},   {".bmp", ImageFormat::BMP}, {".jpg", ImageFormat::JPEG},
    {".jpeg", ImageFormat::JPEG}, {".png", ImageFormat::PNG}, {".tif", ImageFormat::TIFF},
    {".tiff", ImageFormat::TIFF}, {".pgm", ImageFormat::PNM}, {".ppm", ImageFormat::PNM},
    {".pfm", ImageFormat::PNM},   {".sgi", ImageFormat::SGI}, {".exr", ImageFormat::EXR},
    {".cr2", ImageFormat::CR2},   {".seq", ImageFormat::SEQ},
};

// Independent of the locale; bytes outside A to Z, such as those of UTF-8 sequences, pass
// unchanged.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the name is folded, so the suffix must already be lower case: a table entry ".JPG" would
// match nothing.
bool endsWithNoCase(const std::string& name, const char* suffix) {
    const std::string s(suffix);
    // Keeps the unsigned subtraction below from wrapping round: "a.jp" has 4 characters, ".jpeg"
    // has 5.
    if (name.size() < s.size()) {
        return false;
    }
    // For "scan.tif.bz2" and ".bz2" this is 12 - 4 = 8, the index of the last dot.
    const size_t offset = name.size() - s.size();
    for (size_t i = 0; i < s.size(); ++i) {
        if (lowerAscii(name[offset + i]) != s[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

int imageFormatFromPath(const std::string& path) {
    for (const Suffix& suffix : kSuffixes) {
        if (endsWithNoCase(path, suffix.text)) {
            return suffix.format;
        }
    }
    return ImageFormat::None;
}

int imageFormatFromStream(std::istream& stream) {
    if (stream.bad()) {
        return ImageFormat::None;
    }
    // A short file is recognised from the bytes it has: a valid PGM can be 12 bytes long.
    unsigned char b[16] = {};
    // A stream with fewer than 16 bytes left ends up with eofbit and failbit set, so the caller
    // has to clear it before seeking back.
    stream.read(reinterpret_cast<char*>(b), sizeof(b));
    const std::streamsize got = stream.gcount();
    if (got < 2) {
        return ImageFormat::None;
    }
    if (b[0] == 0xFF && b[1] == 0xD8) {
        return ImageFormat::JPEG;
    }
    if ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')) {
        // A raw file is a TIFF whose bytes 8..10 read "CR" 2 and whose byte 11 is 0.
        if (got >= 12 && b[8] == 'C' && b[9] == 'R' && b[10] == 0x02 && b[11] == 0) {
            return ImageFormat::CR2;
        }
        return ImageFormat::TIFF;
    }
    if (b[0] == 0x89 && b[1] == 'P') {
        return ImageFormat::PNG;
    }
    if (b[0] == 'B' && b[1] == 'M') {
        return ImageFormat::BMP;
    }
    if (b[0] == 'B' && b[1] == 'Z') {
        return ImageFormat::BZ2;
    }
    if (b[0] == 'v' && b[1] == '/') {
        return ImageFormat::EXR;
    }
    if (b[0] == 'P' && (b[1] == '5' || b[1] == '6' || b[1] == 'f')) {
        return ImageFormat::PNM;
    }
    if (b[0] == 0x01 && b[1] == 0xDA) {
        return ImageFormat::SGI;
    }
    if (b[0] == 0xED && b[1] == 0xFE) {
        return ImageFormat::SEQ;
    }
    return ImageFormat::None;
}

ImageReader* createImageReader(int format) {
    const Codec* codec = findCodec(format);
    return codec && codec->reader ? codec->reader() : nullptr;
}

ImageWriter* createImageWriter(int format) {
    const Codec* codec = findCodec(format);
    return codec && codec->writer ? codec->writer() : nullptr;
}
