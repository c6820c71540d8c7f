/*
 * Presents the members of one zip archive as a standard input stream, one member at a time, looked
 * up without regard to ASCII case. Opening an archive checks every directory entry and builds a
 * name index; opening a member selects its entry in the stream buffer, which then pulls decoded
 * bytes from the archive as the caller reads. The buffer borrows the archive that the reader owns,
 * and the archive in turn uses the reader's stream, so teardown order matters. Damage may show up
 * only once a member has been read to its end, so callers should trust its bytes after finishEntry
 * returns true.
 */
#include "project/zip_reader.h"
#include "foundation/file_stamp.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// ASCII only, so that the lookup does not change with the process locale and
// never alters the bytes of multi-byte UTF-8 characters.
std::string lowerName(const std::string& name) {
    std::string lower = name;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace

// ---------------------------------------------------------- ZipReader_buffer

ZipReader_buffer::ZipReader_buffer() {
    emptyGetArea();
}

ZipReader_buffer::~ZipReader_buffer() = default;

// With all three pointers equal, the next read must go to the archive and nothing can be put back.
void ZipReader_buffer::emptyGetArea() {
    setg(buffer_, buffer_, buffer_);
}

// The pointer is borrowed: the owner must set it to null or replace it before the buffer is used
// again after the archive is gone.
void ZipReader_buffer::setArchive(ZipArchive* archive) {
    archive_ = archive;
    memberOpen_ = false;
    emptyGetArea();
}

// A member still open is closed first and its CRC verdict is dropped, so a caller who needs the
// verdict must call finishEntry before selecting another.
bool ZipReader_buffer::selectEntry(uint64_t index) {
    if (!archive_)
        return false;
    if (memberOpen_) {
        emptyGetArea();
        archive_->closeEntry();
    }
    emptyGetArea();
    memberOpen_ = archive_->openEntry(index, nullptr);
    return memberOpen_;
}

// Without an archive there is nothing to fail, so the answer is true. Buffered bytes are discarded
// in either case.
bool ZipReader_buffer::closeEntry() {
    emptyGetArea();
    memberOpen_ = false;
    return archive_ ? archive_->closeEntry() : true;
}

ZipReader_buffer::int_type ZipReader_buffer::underflow() {
    if (!archive_)
        return traits_type::eof();
    // underflow shows the current character without consuming it, so unread bytes are served
    // before anything is fetched.
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // Keep the last bytes of this member as putback area; the get area starts
    // empty at each selection, so no byte of an earlier member is kept.
    const size_t keep = std::min<size_t>(kPutback, size_t(gptr() - eback()));
    // memmove, because the kept bytes may overlap their new place at the front of the buffer.
    std::memmove(buffer_, gptr() - keep, keep);
    const uint64_t n = archive_->readData(buffer_ + keep, sizeof buffer_ - keep);
    // The end of the data and a decoding failure look the same here; closing the entry and
    // entryReadComplete tell them apart. The putback bytes stay, so unget can still step back
    // after the end.
    if (n == 0) {
        setg(buffer_, buffer_ + keep, buffer_ + keep);
        return traits_type::eof();
    }
    setg(buffer_, buffer_ + keep, buffer_ + keep + n);
    return traits_type::to_int_type(*gptr());
}

// Takes buffered bytes first. A remainder of kDataSize or more is then read straight into the
// caller's memory, which saves a copy, and a smaller one goes through the buffer. Short reads are
// followed by further ones until count is met or the data ends.
std::streamsize ZipReader_buffer::xsgetn(char* s, std::streamsize count) {
    std::streamsize done = 0;
    while (done < count) {
        const std::streamsize inArea = egptr() - gptr();
        if (inArea > 0) {
            const std::streamsize n = std::min(inArea, count - done);
            std::memcpy(s + done, gptr(), size_t(n));
            gbump(int(n));
            done += n;
        } else if (!archive_ || count - done < std::streamsize(kDataSize)) {
            // Without an archive this returns end of file at once, which ends the loop.
            if (traits_type::eq_int_type(underflow(), traits_type::eof()))
                break;
        } else {
            const uint64_t n = archive_->readData(s + done, uint64_t(count - done));
            if (n == 0)
                break;
            done += std::streamsize(n);
            // Direct reads bypass the buffer, so their last bytes are copied into it; otherwise
            // unget would return older characters.
            keepPutback(s + done, size_t(n));
        }
    }
    return done;
}

// Call this only when the get area is used up, since the area is replaced by putback bytes alone.
// end points just past the delivered bytes in the caller's memory.
void ZipReader_buffer::keepPutback(const char* end, size_t delivered) {
    if (delivered >= kPutback) {
        std::memcpy(buffer_, end - kPutback, kPutback);
        setg(buffer_, buffer_ + kPutback, buffer_ + kPutback);
        return;
    }
    // A short delivery is topped up with earlier bytes: after a single new byte, up to kPutback -
    // 1 old ones remain.
    const size_t old = std::min<size_t>(kPutback - delivered, size_t(gptr() - eback()));
    // The old bytes must move to the front before the new ones are written, or the copy could
    // overwrite them.
    std::memmove(buffer_, gptr() - old, old);
    std::memcpy(buffer_ + old, end - delivered, delivered);
    setg(buffer_, buffer_ + old + delivered, buffer_ + old + delivered);
}

// ----------------------------------------------------------------- ZipReader

ZipReader::ZipReader() : std::istream(nullptr) {
    // The istream base is constructed before buffer_, so it starts without a buffer. Setting it
    // here also clears the badbit that a null buffer leaves.
    rdbuf(&buffer_);
}

ZipReader::~ZipReader() {
    close();
}

// The previous archive is closed first, so a failed open leaves no archive attached.
bool ZipReader::openArchive(const std::string& path) {
    close();
    if (isFolderAt(path)) {
        error_ = kFolderInPlaceOfFile;
        return false;
    }
    return attach(newZipStreamWin32(path.c_str(), 0));
}

// The stream is passed by address and must live until the reader is closed.
bool ZipReader::openArchive(std::istream& in) {
    close();
    return attach(newZipStreamCpp(&in));
}

// Everything is built in locals and moved into the members at the end, so a failure leaves no
// half-filled index. Moving the unique_ptr does not move the stream, so the pointer given to the
// archive stays valid.
bool ZipReader::attach(std::unique_ptr<ZipStream> stream) {
    error_.clear();
    if (!stream) {
        error_ = "the file cannot be opened";
        return false;
    }
    auto archive = std::make_unique<ZipArchive>();
    if (!archive->openForRead(stream.get())) {
        error_ = "the archive's directory is damaged";
        return false;
    }
    // Every entry must describe itself, and no two members may share a name: either would let a
    // damaged archive open with a member missing or replaced.
    std::map<std::string, std::pair<uint64_t, uint64_t>> index;
    std::set<std::string> folders;
    for (uint64_t i = 0; i < archive->entryCount(); ++i) {
        ZipEntryInfo info;
        if (!archive->entryInfo(i, info)) {
            error_ = "member " + archive->entryName(i) + " is damaged";
            return false;
        }
        // A trailing slash or backslash marks a folder, stored without it: "Media/" becomes
        // "media". Repeated folders are harmless, and a nameless entry is skipped.
        if (info.name.empty() || info.name.back() == '/' || info.name.back() == '\\') {
            if (!info.name.empty())
                folders.insert(lowerName(info.name.substr(0, info.name.size() - 1)));
            continue;
        }
        // emplace does not replace an existing key, so "Doc.xml" after "doc.xml" is reported here.
        if (!index.emplace(lowerName(info.name), std::make_pair(i, info.uncompressedSize)).second) {
            error_ = "member " + info.name + " appears twice";
            return false;
        }
    }
    index_.swap(index);
    folders_.swap(folders);
    stream_ = std::move(stream);
    archive_ = std::move(archive);
    buffer_.setArchive(archive_.get());
    return true;
}

ZipReader& ZipReader::open(const std::string& name) {
    // Clears the end or failure state left by the previous member, which would otherwise block
    // every read of this one.
    clear();
    const auto it = index_.find(lowerName(name));
    if (it == index_.end() || !buffer_.selectEntry(it->second.first))
        setstate(std::ios_base::failbit);
    return *this;
}

// Gives 0 for a missing member as well as an empty one; contains tells them apart.
uint64_t ZipReader::entrySize(const std::string& name) const {
    if (!archive_)
        return 0;
    const auto it = index_.find(lowerName(name));
    return it == index_.end() ? 0 : it->second.second;
}

uint64_t ZipReader::storedSize(const std::string& name) const {
    if (!archive_)
        return 0;
    const auto it = index_.find(lowerName(name));
    ZipEntryInfo info;
    return it != index_.end() && archive_->entryInfo(it->second.first, info) ? info.compressedSize : 0;
}

// An empty result means there is no method to complain about, which includes an unknown name. The
// text starts with a verb so that the caller can put the member's name before it.
std::string ZipReader::methodFault(const std::string& name) const {
    if (!archive_)
        return std::string();
    const auto it = index_.find(lowerName(name));
    ZipEntryInfo info;
    if (it == index_.end() || !archive_->entryInfo(it->second.first, info) || info.method == 0 ||
        info.method == 8 || info.method == 12)
        return std::string();
    // The methods other zip writers use, by their numbers in the format's description.
    static const std::map<uint16_t, const char*> kMethods = {
        {1, "shrink"}, {6, "implode"}, {9, "deflate64"}, {14, "LZMA"}, {93, "Zstandard"},
        {95, "xz"},    {96, "JPEG"},   {97, "WavPack"},  {98, "PPMd"}, {99, "AES encryption"}};
    // Method 9 reads "method 9 (deflate64)"; a number not in the table appears without
    // parentheses.
    const auto known = kMethods.find(info.method);
    return "is compressed with method " + std::to_string(info.method) +
           (known == kMethods.end() ? std::string() : std::string(" (") + known->second + ")") +
           ", which this program does not expand (it reads stored, deflate and bzip2 members)";
}

uint64_t ZipReader::totalSize() const {
    uint64_t total = 0;
    for (const auto& entry : index_)
        total += entry.second.second;
    return total;
}

// Replaces target with the bytes that arrived, even when fewer than count came and the result is
// false. A count of 0 empties target and returns true.
bool ZipReader::readString(std::string& target, uint64_t count) {
    constexpr uint64_t kFirstRoom = 1 << 20;
    // Room for a compressed member at most doubles what has arrived; a stored member's bytes lie
    // in the archive, so room for all of them is taken at once. Each room is read into straight.
    const uint64_t known = (archive_ ? archive_->storedBytesLeft() : 0) +
                           uint64_t(std::max<std::streamsize>(0, rdbuf()->in_avail()));
    std::string bytes;
    while (uint64_t(bytes.size()) < count) {
        const size_t start = bytes.size();
        // With a count of 5 MiB and little known in advance, the string grows to 1, 2, 4 and then
        // 5 MiB, so an overstated count does not reserve its full size up front.
        const uint64_t room = std::min<uint64_t>(count, std::max({kFirstRoom, 2 * uint64_t(start), known}));
        bytes.resize(size_t(room));
        read(&bytes[start], std::streamsize(room - start));
        if (uint64_t(gcount()) != room - start) {
            bytes.resize(start + size_t(gcount()));
            target = std::move(bytes);
            return false;
        }
    }
    target = std::move(bytes);
    return true;
}

// Returns false when nothing was open. The entry is closed and the archive finished while the
// stream still exists, because the archive works through it.
bool ZipReader::close() {
    if (!archive_ && !stream_)
        return false;
    closeEntry();
    if (archive_)
        archive_->finish();
    archive_.reset();
    stream_.reset();
    buffer_.setArchive(nullptr);
    index_.clear();
    folders_.clear();
    return true;
}

// A false verdict becomes failbit, which remains until the next clear or open.
void ZipReader::closeEntry() {
    if (!buffer_.closeEntry())
        setstate(std::ios_base::failbit);
}

bool ZipReader::finishEntry() {
    if (!archive_)
        return false;
    // Readers may stop before the end; the rest is read so that the CRC is checked.
    clear();
    // ignore does nothing on a failed stream, hence the clear before it. Reaching the end sets
    // eofbit but not failbit, so fail() below reflects the verdict on closing.
    ignore(std::numeric_limits<std::streamsize>::max());
    // Asked before the entry is closed. It catches data that ended early, for which closing alone
    // may still return true.
    const bool complete = archive_->entryReadComplete();
    closeEntry();
    return complete && !fail();
}

// The names come out in lower case and sorted, since they are the index's keys.
std::vector<std::string> ZipReader::memberNames() const {
    std::vector<std::string> names;
    names.reserve(index_.size());
    for (const auto& member : index_)
        names.push_back(member.first);
    return names;
}

bool ZipReader::contains(const std::string& name) const {
    return index_.count(lowerName(name)) != 0;
}

// Knows just the folders that have an entry of their own: "a/b.xml" alone does not make "a" a
// folder. The name is given without a trailing slash.
bool ZipReader::containsFolder(const std::string& name) const {
    return folders_.count(lowerName(name)) != 0;
}

// Returns an empty string on success and otherwise a message that starts with the member's name.
// The member's presence is checked before its size, because a missing member also reports size 0.
std::string readXmlMember(ZipReader& zip, const std::string& name, uint64_t maxSize, XMLDocument& doc) {
    if (!zip.contains(name))
        return name + " is missing";
    const uint64_t size = zip.entrySize(name);
    if (size == 0)
        return name + " is empty";
    if (size > maxSize)
        return name + " is too large";
    if (const std::string method = zip.methodFault(name); !method.empty())
        return name + " " + method;
    // Stored sizes are below 2^64 / 256 as the archive's own size is.
    const uint64_t stored = std::min<uint64_t>(zip.storedSize(name), uint64_t(1) << 48);
    // Parsing goes into a local document, so doc keeps its old content on every failure.
    XMLDocument parsed;
    if (!zip.open(name))
        return name + " is damaged";
    // The limits grow with the member's compressed size, so a small member cannot unfold into an
    // unbounded text or tree.
    const XMLDocument::ParseResult result =
        parsed.parseStreamWithin(zip, stored * kXmlTextBytesPerStoredByte + kXmlMemberSlack,
                                 stored * kXmlTreeBytesPerStoredByte + kXmlMemberSlack);
    if (result != XMLDocument::ParseResult::Parsed) {
        zip.closeEntry();
        return name + " " + XMLDocument::describe(result);
    }
    // The parser may stop before the member's last byte, so the rest is read and the CRC checked
    // before the result is handed over.
    if (!zip.finishEntry())
        return name + " is damaged";
    doc = std::move(parsed);
    return std::string();
}

// The first bytes stored under a name stay, and a repeat returns false. Names are compared exactly
// here, so "A.xml" and "a.xml" are two entries, unlike in ZipReader.
bool addFileEntry(std::map<std::string, std::string>& files, const std::string& name,
                  const std::string& bytes) {
    return files.emplace(name, bytes).second;
}
