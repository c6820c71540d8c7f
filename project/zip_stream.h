#pragma once

// The byte streams a ZipArchive works through: the interface, and its forms over a C FILE, a
// standard stream and a file descriptor, with their factories.

#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <ostream>

// Byte stream under ZipArchive: read, write, position and seek, nothing more,
// so one archive engine serves files on disk and in-memory streams alike.
// No operation throws; a stream without its file answers reads and writes
// with 0, tell with -1 and seek with false.
class ZipStream {
public:
    virtual ~ZipStream();
    virtual uint64_t read(void* buffer, uint64_t count) = 0;
    virtual uint64_t write(const void* bytes, uint64_t count) = 0;
    virtual int64_t tell() = 0;
    // origin 0: start, 1: current position, 2: end; any other origin fails.
    virtual bool seek(int64_t offset, int origin) = 0;
};

// Over a C runtime FILE, owned. Access mode 0 "rb", 1 "wb", 2 "ab".
class ZipStreamC : public ZipStream {
public:
    ZipStreamC() = default;
    ~ZipStreamC() override;
    ZipStreamC(const ZipStreamC&) = delete;
    ZipStreamC& operator=(const ZipStreamC&) = delete;

    bool open(const char* path, int accessMode);
    void close();

    uint64_t read(void* buffer, uint64_t count) override;
    uint64_t write(const void* bytes, uint64_t count) override;
    int64_t tell() override;
    bool seek(int64_t offset, int origin) override;

private:
    FILE* file_ = nullptr;
};

// Over a standard input or output stream, neither owned.
class ZipStreamCpp : public ZipStream {
public:
    explicit ZipStreamCpp(std::istream* in) : in_(in) {}
    explicit ZipStreamCpp(std::ostream* out) : out_(out) {}

    // A short read counts as failure and reports 0 bytes.
    uint64_t read(void* buffer, uint64_t count) override;
    uint64_t write(const void* bytes, uint64_t count) override;
    int64_t tell() override;
    bool seek(int64_t offset, int origin) override;

private:
    std::istream* in_ = nullptr;
    std::ostream* out_ = nullptr;
};

// Over the platform's file handle (a POSIX descriptor here), owned. Paths are
// UTF-8. Access mode 0 reads an existing file; 1 creates or truncates it for
// reading and writing; 2 opens an existing file for reading and writing. Only
// regular files open: a folder, device or FIFO fails at once.
class ZipStreamWin32 : public ZipStream {
public:
    ZipStreamWin32() = default;
    ~ZipStreamWin32() override;
    ZipStreamWin32(const ZipStreamWin32&) = delete;
    ZipStreamWin32& operator=(const ZipStreamWin32&) = delete;

    bool open(const char* path, int accessMode);
    // Takes over a descriptor the caller opened (closing any file held before); false for -1.
    bool adopt(int fd);
    void close();
    // Pushes what was written to the device (fsync); false without a file or when that fails.
    bool sync();

    uint64_t read(void* buffer, uint64_t count) override;
    uint64_t write(const void* bytes, uint64_t count) override;
    int64_t tell() override;
    bool seek(int64_t offset, int origin) override;

private:
    int fd_ = -1;
};

// Factories: a new opened stream, or nullptr when opening fails.
std::unique_ptr<ZipStream> newZipStreamWin32(const char* path, int accessMode);
std::unique_ptr<ZipStream> newZipStreamC(const char* path, int accessMode);
std::unique_ptr<ZipStream> newZipStreamCpp(std::istream* in);
std::unique_ptr<ZipStream> newZipStreamCpp(std::ostream* out);
