#pragma once

// Zip archives read as standard input streams: the stream buffer over an archive's open member,
// the stream that opens members by name, and the in-memory file map helper.

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "project/xml_document.h"
#include "project/zip_archive.h"
#include "project/zip_stream.h"

// Stream buffer over the open member of a ZipArchive. It cannot seek:
// members are read front to back, with 8 bytes of putback.
class ZipReader_buffer : public std::streambuf {
public:
    static constexpr size_t kPutback = 8;
    static constexpr size_t kDataSize = 65536;

    ZipReader_buffer();
    ~ZipReader_buffer() override;

    void setArchive(ZipArchive* archive);
    // Closes the open member (its verdict is not looked at) and opens entry
    // `index`; the result says whether it opened.
    bool selectEntry(uint64_t index);
    // Closes the open member; false when the archive reports a CRC mismatch.
    bool closeEntry();

protected:
    int_type underflow() override;
    // Reads of a get area's size or more go straight from the archive into the caller's memory,
    // sparing a copy; the putback area is kept as underflow keeps it.
    std::streamsize xsgetn(char* s, std::streamsize count) override;

private:
    void emptyGetArea();
    // Makes the last kPutback bytes before the read position, `delivered` bytes just read
    // directly into `end - delivered` after the get area's, the putback area of an empty get area.
    void keepPutback(const char* end, size_t delivered);

    ZipArchive* archive_ = nullptr;
    char buffer_[kPutback + kDataSize];
    bool memberOpen_ = false;
};

// Input stream over the members of one zip archive. Members are found by
// name compared without regard to ASCII case; folders are not members. An
// archive with a damaged directory entry, or with two members whose names
// differ at most in case, does not open (error() says which). Nothing throws:
// failures show as false results, 0 sizes and the stream state bits.
class ZipReader : public std::istream {
public:
    ZipReader();
    ~ZipReader() override;
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Opens the archive file at a UTF-8 path, closing any archive open before.
    bool openArchive(const std::string& path);
    // Reads the archive from an open stream, which must outlive the reader's use of it.
    bool openArchive(std::istream& in);
    // Why the last openArchive failed, in words ("member a.ply appears twice"); empty after one
    // that succeeded.
    const std::string& error() const { return error_; }

    // Whether the archive has a member of that name.
    bool contains(const std::string& name) const;
    // Whether it has a folder entry of that name (stored with a slash after it), which is no member.
    bool containsFolder(const std::string& name) const;
    // How many members the archive has.
    uint64_t memberCount() const { return index_.size(); }
    // The members' names, lower-cased as contains() compares them, in their order.
    std::vector<std::string> memberNames() const;

    // Selects a member; failbit when it is missing or cannot be opened.
    ZipReader& open(const std::string& name);
    // Uncompressed size of a member; 0 when missing, as for an empty member.
    uint64_t entrySize(const std::string& name) const;
    // Bytes the member takes in the archive (its compressed size); 0 when missing.
    uint64_t storedSize(const std::string& name) const;
    // Why the member cannot be expanded however whole it is, following its name in a refusal:
    // "is compressed with method 14 (LZMA), which this program does not expand (it reads stored,
    // deflate and bzip2 members)". Empty for a member of those methods, or one that is missing.
    std::string methodFault(const std::string& name) const;
    uint64_t totalSize() const;
    // Reads `count` bytes of the open member into `target`; false when fewer
    // arrive. Memory grows with the bytes actually read, so a size stated
    // falsely in an archive cannot force a huge allocation.
    bool readString(std::string& target, uint64_t count);

    bool close();
    // Closes the open member; failbit when its CRC did not match.
    void closeEntry();
    // Reads what is left of the open member, then closes it; true only when the member arrived
    // whole with a matching CRC. Stream state bits set by its reader are cleared first.
    bool finishEntry();

private:
    bool attach(std::unique_ptr<ZipStream> stream);

    ZipReader_buffer buffer_;
    // Lower-cased name -> (entry index, uncompressed size).
    std::map<std::string, std::pair<uint64_t, uint64_t>> index_;
    // Lower-cased names of the folder entries, without their slash.
    std::set<std::string> folders_;
    std::unique_ptr<ZipStream> stream_;
    std::unique_ptr<ZipArchive> archive_;
    std::string error_;
};

// An XML member of an archive (a project's or a lens project's "doc.xml"), parsed as it is
// expanded, its text never held whole. Deflate lets a small member expand a thousandfold, to
// gigabytes of blanks, text or empty elements. A real document's text is at most some 30 times its
// compressed bytes (17 once the cameras have poses; some 40 for a text made of little but the same
// photo metadata on every camera), and its tree some 130 times (that same document; 40 to 90 times
// for most). So the text may be kXmlTextBytesPerStoredByte times the bytes the member takes in the
// archive and the tree kXmlTreeBytesPerStoredByte times, each plus
// kXmlMemberSlack. The member must read whole with a matching CRC. Returns the empty text when
// `doc` holds the tree, else the refusal in words: "<name> is missing", "<name> is empty",
// "<name> is too large" (a stated size over maxSize, text or tree past its bound, or an attribute
// value past the parser's limit), "<name> is compressed with method ..." (ZipReader::methodFault),
// "<name> is damaged: elements nested deeper than 256" or "<name> is damaged". `doc` is unchanged but on
// success.
constexpr uint64_t kXmlTextBytesPerStoredByte = 48;
constexpr uint64_t kXmlTreeBytesPerStoredByte = 256;
constexpr uint64_t kXmlMemberSlack = uint64_t(64) << 20;
std::string readXmlMember(ZipReader& zip, const std::string& name, uint64_t maxSize, XMLDocument& doc);

// Adds a file produced in memory under `name`; false, and no change, when
// the name is already present.
bool addFileEntry(std::map<std::string, std::string>& files, const std::string& name,
                  const std::string& bytes);
