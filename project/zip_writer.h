// Output stream that writes the entries of a new zip archive to a file.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

class ZipArchive;
class ZipStreamWin32;

// Collects bytes in a 64 KiB put area and hands them to the archive's open entry.
class ZipWriter_buffer : public std::streambuf {
public:
    static constexpr size_t kDataSize = 65536;

    ZipWriter_buffer();
    void setArchive(ZipArchive* archive) { archive_ = archive; }
    // Hands the pending bytes to the archive; false when it took fewer.
    bool flushPending();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;

private:
    ZipArchive* archive_ = nullptr;
    char buffer_[kDataSize];
};

// Writes a new archive entry by entry: open, then per entry beginEntry and stream output (or
// writeString), then close. Nothing throws: a failed write sets the stream's badbit, after which
// every later write does nothing and close reports false. The destructor closes, so a writer
// destroyed early leaves a finished archive of the entries written so far.
class ZipWriter : public std::ostream {
public:
    ZipWriter();
    ~ZipWriter() override;
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Deflate level 0-9 of compressed entries (6 unless set); 0 stores everything.
    void setLevel(int level) { level_ = level; }
    int level() const { return level_; }
    // Creates or truncates the file at the UTF-8 path and starts an archive on it; false when the
    // file cannot be created.
    bool open(const std::string& path);
    // Starts an archive on a file the caller created, open for reading and writing at its start;
    // the writer takes the descriptor over and closes it. False for -1.
    bool open(int fd);
    // Ends the open entry and starts `name`: deflated at the level when compress is on and the
    // level is not 0, stored otherwise. Sets badbit on failure.
    bool beginEntry(const std::string& name, bool compress);
    bool writeString(const std::string& bytes);
    // The archive's comment, written by close(); nothing before open.
    void setComment(const std::string& comment);
    // Finishes the archive (central directory), pushes the file to the device and closes it;
    // false when nothing was opened or any step of the archive failed.
    bool close();

private:
    bool start(std::unique_ptr<ZipStreamWin32> stream, bool opened);

    ZipWriter_buffer buffer_;
    std::unique_ptr<ZipStreamWin32> stream_;
    std::unique_ptr<ZipArchive> archive_;
    int level_ = 6;
    bool entryOpen_ = false;
};
