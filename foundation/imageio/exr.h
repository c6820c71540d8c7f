// OpenEXR reader (scanline and tiled files, mip levels as frames) and scanline writer, coded by the
// OpenEXR library through adapters over the caller's standard streams.
#pragma once

#include <OpenEXR/ImfForward.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfPixelType.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/imageio/image_format.h"

// Initialises the library and sets its global thread count to 0, so that files are coded on the
// calling thread. Program start-up calls it once, before any file is opened.
void initOpenExrThreads();

class ImageReaderEXR : public ImageReader {
public:
    // The caller's input stream as the library sees it; the stream is not owned.
    class Stream : public Imf::IStream {
    public:
        Stream();
        ~Stream() override;
        void attach(std::istream* stream) { stream_ = stream; }
        // Throws the library's input exception on a short read, so that a truncated file fails
        // instead of being decoded from stale buffer contents.
        bool read(char c[], int n) override;
        uint64_t tellg() override;
        void seekg(uint64_t position) override;
        void clear() override;

    private:
        std::istream* stream_ = nullptr;
    };

    ImageReaderEXR();
    ~ImageReaderEXR() override;

    // Refuses, besides what the library refuses, a header whose sizes the file cannot back (the
    // chunk offset table, the data window at the compression's best ratio, a tile larger than both
    // the data window and 64 MiB) and a flat file the library's C core cannot open. What the
    // library repairs reads as the library reads it: a damaged chunk offset table is rebuilt from
    // the chunks, and a single-part image's "type" attribute yields to its version flags.
    bool open(std::istream& stream, const ImageProperties& options) override;
    bool close() override;
    int currentFrame() override { return frame_; }
    // Frames are the levels of a mipmapped or ripmapped tiled file.
    bool selectFrame(int n) override;
    // Rows and tiles of a flat file fail when their chunk does not decode whole, since the library
    // would hand out what its buffers held before. Unsigned samples of a file that also holds
    // floating-point channels come as floats converted the way the loader converts UInt32 files.
    bool readRow(int row, void* buffer) override;
    bool readTile(int x, int y, void* buffer) override;

private:
    // The library's C core, opened on the same stream, which tells whether a chunk decodes.
    struct ChunkCheck;

    bool describe();
    // Level of the selected frame in x and y.
    int levelX() const;
    int levelY() const;
    // Slices for every channel, unsigned ones as UINT; origin and strides place them in the buffer.
    Imf::FrameBuffer frameBuffer(char* base, int originX, int originY, int64_t width, int64_t height,
                                 size_t rowBytes) const;
    // Turns the unsigned samples of a float-typed read into floats, as the loader converts them.
    void unsignedToFloat(char* base, uint64_t width, uint64_t height, size_t rowBytes) const;

    Stream stream_;
    std::unique_ptr<ChunkCheck> check_;
    // Chunk whose rows passed the check last; -1 for none.
    int64_t checkedChunk_ = -1;
    std::unique_ptr<Imf::InputFile> file_;
    std::unique_ptr<Imf::TiledInputFile> tiledFile_;
    const Imf::Header* header_ = nullptr;
    Imf::PixelType pixelType_ = Imf::FLOAT;
    int32_t levelMode_ = 0;     // 0 one level, 1 mipmap, 2 ripmap
    int32_t roundingMode_ = 0;  // 0 down, 1 up
    int32_t levelsX_ = 1;
    int32_t levelsY_ = 1;
    int32_t frame_ = -1;
    int32_t frameCount_ = 0;
    int32_t fullWidth_ = 0;
    int32_t fullHeight_ = 0;
    int32_t minX_ = 0;
    int32_t minY_ = 0;
    std::vector<std::string> channelNames_;
    std::vector<Imf::PixelType> channelTypes_;
};

class ImageWriterEXR : public ImageWriter {
public:
    // The caller's output stream as the library sees it; the stream is not owned.
    class Stream : public Imf::OStream {
    public:
        Stream();
        ~Stream() override;
        void attach(std::ostream* stream) { stream_ = stream; }
        std::ostream* stream() const { return stream_; }
        // Throws the library's I/O exception when the stream fails, so that the failure reaches
        // the caller as a false result.
        void write(const char c[], int n) override;
        uint64_t tellp() override;
        void seekp(uint64_t position) override;

    private:
        std::ostream* stream_ = nullptr;
    };

    ImageWriterEXR();
    ~ImageWriterEXR() override;

    // Scanline file; 32-bit unsigned requests keep UINT channels, every other type becomes FLOAT.
    bool open(std::ostream& stream, const ImageInfo& requested) override;
    // Completes the file; false when the stream has failed.
    bool close() override;
    // Rows must come in order 0, 1, 2, ...; any other row is refused.
    bool writeRow(int row, const void* data) override;

private:
    Stream stream_;
    std::unique_ptr<Imf::Header> header_;
    std::unique_ptr<Imf::OutputFile> file_;
    Imf::PixelType pixelType_ = Imf::FLOAT;
    std::vector<std::string> channelNames_;
};
