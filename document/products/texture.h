// A texture page of a mesh model, kept as the bytes of an encoded image file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/file_stamp.h"
#include "foundation/image.h"

class ProgressCallback;

// Held by shared pointer. A page made in memory is loaded and modified; the project loader makes
// each page with its path and clears both flags, so that the bytes are read on first use. Bytes
// do not change once loaded is set, except through setImage by a caller owning the page alone,
// so readers that see loaded set use them without a lock.
class Texture {
public:
    std::string bytes;          // the encoded image file
    std::string path;           // UTF-8, '/' separators
    std::string projectFolder;  // when not empty, path must resolve inside it to be read or written
    std::atomic<bool> loaded{true};
    bool modified = true;
    // Where the bytes were read from, for the line that refuses a page that does not decode
    // ("member model0_1.jpg of /data/site.lkz"); when empty, path names the page.
    std::string origin;
    // The size the page's model states for its atlas, 0 when none: a page read from its file in
    // another size is refused (load).
    uint64_t statedWidth = 0, statedHeight = 0;

    Texture() = default;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Image format code (ImageFormat::Code) recognised from the first two bytes of encoded data;
    // 0 when unknown or shorter than two bytes.
    static int format(const std::string& bytes);
    // format(bytes); 0 when bytes is empty.
    int storedFormat() const;

    // Reads the file at path into bytes unless loaded. Threads asking at once read the file once:
    // the flag is tested again under the pool mutex of the page. A missing, unreadable or empty
    // file, or a path outside projectFolder, prints "can't load texture: <path>" and gives false
    // with loaded clear and bytes unchanged; so does a read that whole, when given, refuses after
    // it; so does a file that is no page (texturePageFault) or of another size than the stated
    // one. modified is not touched. A failure of the read keeps its line, with the reason, in
    // refusal when given. The page keeps the failure of its file's read with the file's stamp and
    // inode change time: later calls give it at once, without a line, while the file is as it was
    // (also still missing); a file changed since is read again. Under UnsaidReads nothing is
    // printed: the caller names the file and the reason.
    bool load(const std::function<bool()>& whole = nullptr, std::string* refusal = nullptr);
    // Whether the last failed read stands: the page is not loaded and its file is as it was then
    // (its stamp and change time). Then the failure's line is noted (noteFileRefusal) and kept in
    // refusal when given, and nothing is printed.
    bool failsAsBefore(std::string* refusal = nullptr);
    // Keeps a read of the file refused before it began ("can't load texture: <path>: <reason>",
    // the line already printed) as a failed read of the file as it is now: uses of the page fail
    // with the reason (failsToDecode) until the file changes.
    void keepRefusedRead(const std::string& line, const std::string& reason);
    // The failed read's reason, when the page is not loaded; empty otherwise.
    std::string readFault() const;
    // Whether a use of the page must fail, naming decodeFault(): a refused page, one whose file did
    // not read (load), or bytes that do not decode (decodes()). A page of no bytes that nothing
    // refused holds no image and passes.
    bool failsToDecode() const;
    // Writes bytes (also none) to path, creating the last folder level of path; the file is
    // replaced only once fully written. False, keeping modified, when that fails or path lies
    // outside projectFolder; clears modified on success (within a save's FileTransaction, when it
    // commits).
    bool save();

    // Encodes img in the format code (1 JPEG, 2 TIFF, 3 PNG, 4 BMP, 5 OpenEXR, 6 PGM/PPM/PFM)
    // into bytes. False, leaving bytes unchanged, for a null image or when encoding fails; also
    // false when the encoding is empty. The flags are not changed. progress hears the rows as they
    // are encoded; a cancel it throws leaves bytes unchanged.
    bool setImage(const image<unsigned char>* img, int format, ProgressCallback* progress = nullptr);
    bool setImage(const image<unsigned short>* img, int format, ProgressCallback* progress = nullptr);
    bool setImage(const image<float>* img, int format, ProgressCallback* progress = nullptr);

    // Whether the bytes decode, found by the first decode or check and kept until the bytes change
    // (load, setImage), so that a page is decoded once to learn it. A JPEG page is checked at an
    // eighth of its size: the library still reads every coded block and meets the same damage; any
    // other page row by row (or tile by tile), never holding its pixels. The first decode or check that fails
    // prints "can't load texture page: <origin or path> does not decode" for a page that names where it came
    // from; later ones fail at once, without a line. A decode refused for memory that ran out prints "can't
    // load texture page: <origin or path>: not enough memory for its W x H pixels" and keeps no verdict (the
    // next use tries again); a page the decoder calls damaged but decodes prints "<origin or path>: damaged
    // image (<what the decoder said>)" once, as a photo does, and is used.
    bool decodes() const;
    // "<origin or path> does not decode", the reason a use of a page that does not decode gives;
    // of a refused page "<origin or path>: " and the refusal; of a page whose file did not read
    // "<path>: " and why.
    std::string decodeFault() const;
    // Marks a page that is not to be used: one read whole of another size than its model's atlas
    // states, or, with forSize false, one whose stored bytes did not read (missing, cut short,
    // damaged). It decodes to nothing, with no line of its own (its reader said why), and its
    // fault gives the reason. Its bytes stay as they are; new ones (load, setImage) lift the mark,
    // and so does an atlas set to its size (MeshModel::settleRefusedPages) of a page refused for
    // its size alone.
    void refuse(const std::string& reason, bool forSize = true) {
        refusal_ = reason;
        refusedForSize_ = forSize && !reason.empty();
    }
    const std::string& refusal() const { return refusal_; }
    bool refusedForSize() const { return refusedForSize_; }
    // Pages decoded (checks included) in this process so far, for tests and benchmarks.
    static uint64_t decodeCount();
    // Why the last decode on this thread refused a page for memory since the last call ("its W x H
    // pixels take N MiB decoded, more than the M MiB one page may take", or the memory that ran
    // out), and clears it; empty when none did. A write that failed for it names it.
    static std::string takeMemoryShortfall();
    // The most bytes one decoded page may take (the image and a float page's intermediate): a
    // quarter of the computer's memory, 1 GiB at least, unless set (0 restores that). A decode
    // past it prints "can't load texture page: <origin or path>: its W x H pixels take N MiB
    // decoded, more than the M MiB one page may take" and keeps no verdict, as memory that ran out.
    static uint64_t decodedPageBound();
    static void setDecodedPageBound(uint64_t bytes);

    // The description of the encoded image; all sizes and the sample type 0 when bytes is empty
    // or cannot be read.
    ImageInfo imageInfo() const;
    // New images owned by the caller, in the requested channel layout, or null when bytes is empty
    // or does not decode (at once when decodes() has found that already). 8-bit decoding tone-maps
    // float files (mean colour sample to the middle of a 1/2.2 gamma curve); float decoding of
    // integer files gives (v/255)^2.2 for colour and v/255 for alpha. 16-bit decoding converts
    // whatever is stored.
    image<unsigned char>* decodeImage(const ChannelLayout& layout) const;
    // 8-bit decoding without tone mapping: float pages go through a fixed 1/2.2 gamma table
    // (0 .. 1 to 0 .. 255, alpha linear, clamped), integer pages as decodeImage.
    image<unsigned char>* decodeImageGamma(const ChannelLayout& layout) const;
    image<unsigned short>* decodeImage16(const ChannelLayout& layout) const;
    image<float>* decodeImageFloat(const ChannelLayout& layout) const;

private:
    enum Verdict { Unknown, Decodes, Fails };
    // Notes what a decode or check found; prints the line of the first failure.
    void noteDecoded(bool decoded) const;
    bool knownToFail() const { return verdict_.load(std::memory_order_acquire) == Fails; }
    // decode() unless the bytes are known not to decode, noting what it found.
    template <class T, class Decode>
    T* decodeNoted(Decode decode, const ChannelLayout& layout, uint64_t sampleBytes) const;

    mutable std::atomic<int> verdict_{Unknown};
    std::string refusal_;
    bool refusedForSize_ = false;
    // The last failed read of the file (load), under the pool mutex: its line, its reason, the file
    // it read (the path resolved) and the file's stamp then (none when it could not be had).
    // The inode change time is kept beside the stamp: a file written in place and given back its
    // size and modification time (a copy that keeps times) changes it still.
    std::string readLine_, readReason_, readFile_;
    FileStamp readStamp_;
    int64_t readChangedNs_ = 0;
    bool readStamped_ = false;
    // Whether the kept failure is of file as it is now; under the pool mutex.
    bool sameAsFailedRead(const std::string& file) const;
    void keepFailure(const std::string& line, const std::string& reason, const std::string& file);
    friend std::shared_ptr<Texture> copyTexture(const Texture& page);
};

// A new page holding a copy of the encoded bytes: loaded, modified, no path.
std::shared_ptr<Texture> makeTexture(const std::string& bytes);
// makeTexture of the page's bytes, named by where they came from (its origin, else its path), so
// that a copy of a page that does not decode is named as the page is. Of a page not loaded: an
// unloaded, unmodified page of the same path.
std::shared_ptr<Texture> copyTexture(const Texture& page);
