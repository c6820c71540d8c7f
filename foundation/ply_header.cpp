/*
 * Parses the text header of a PLY stream into elements and their properties, then decodes the body
 * that follows value by value, from text or from binary of either byte order. The header is read
 * straight from the stream, the body through a buffer shared by the text and binary readers.
 * read() comes first, then checkBody() while the body is still unbuffered, then the properties in
 * the order the header declares them, item after item. A text body is also tracked by element,
 * item and property, so that each item takes exactly one line and messages can name the place. A
 * value that can't be read comes back as a default or zero and leaves a flag set, so callers test
 * the flags, not the values.
 */
#include "foundation/ply_header.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/number_format.h"

namespace {

constexpr size_t kBufferSize = 10240;
constexpr size_t kBulkBufferSize = 65536;
// Bounds the memory a stream without any newline can take while its header is read.
constexpr size_t kMaxLineLength = 65536;
// A text item is a few numbers; a polygon of thousands of corners still fits.
constexpr size_t kMaxBodyLineLength = size_t(1) << 20;

// '\r' counts as space, so a body line ending in "\r\n" leaves no stray character behind its last
// value.
bool isBodySpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The table is indexed by the enum's value, so its order must follow PlyValueType, as must the
// sizes in plyValueSize.
const char* typeName(PlyValueType type) {
    static const char* const names[] = {"unknown", "char", "short", "int",   "uchar",
                                        "ushort",  "uint", "float", "double"};
    return type >= PlyUnknown && type <= PlyFloat64 ? names[type] : "unknown";
}

// A text integer of the type: digits with an optional sign, from the signed type's least to the
// unsigned type's greatest of its width.
bool parseTextInteger(const std::string& token, PlyValueType type, long long& value) {
    // The type must be a known integer type, since its width sets the range below. The longest
    // 64-bit number has 19 digits, so 20 characters with a sign lose no valid value.
    const char* begin = token.c_str();
    const char* digits = *begin == '+' || *begin == '-' ? begin + 1 : begin;
    if (*digits == '\0' || token.size() > 20)
        return false;
    for (const char* c = digits; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    errno = 0;
    value = std::strtoll(begin, nullptr, 10);
    if (errno == ERANGE)
        return false;
    // For a one-byte type this gives -128 to 255, whichever sign the type has: "200" passes as a
    // char and "-1" as a uchar, while "256" is refused.
    const int bits = int(plyValueSize(type)) * 8;
    const long long least = -(1LL << (bits - 1));
    const long long greatest = static_cast<long long>((1ULL << bits) - 1);
    return value >= least && value <= greatest;
}

// A text real of the type: all of the token read as a decimal (or "nan", "inf"), a finite one
// within the type's range.
bool parseTextReal(const std::string& token, PlyValueType type, double& value) {
    const char* begin = token.c_str();
    const char* end = begin + token.size();
    // from_chars takes no leading '+', so it is stepped over here. "+-1" keeps its '+' and is
    // refused.
    if (*begin == '+' && begin[1] != '-')
        ++begin;
    const std::from_chars_result result = std::from_chars(begin, end, value);
    if (result.ptr != end)
        return false;
    // Out of range is also a value too small for a double, which reads as that small value.
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves value untouched when out of range, so the token is read again. The
        // finite test then parts the two cases: "1e999" is refused, "1e-400" is kept.
        value = parseCDouble(begin);
        return std::isfinite(value);
    }
    // Catches a lone "+": once the sign is skipped nothing is left, so the end test above passes
    // although no number was read.
    if (result.ec != std::errc())
        return false;
    // "nan" and "inf" pass for both real types. A finite "1e39" is refused as a float, whose
    // greatest value is about 3.4e38, but fits a double.
    return !std::isfinite(value) || type == PlyFloat64 ||
           std::fabs(value) <= std::numeric_limits<float>::max();
}

// Each single space separates, so two in a row give an empty field between them and push later
// fields along. The result has at least one field even for an empty line, which lets read() look
// at f[0] untested.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t space = line.find(' ', start);
        fields.push_back(line.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos)
            return fields;
        start = space + 1;
    }
}

// Truncation toward zero into 64 bits; values outside that range (and NaN) give the value the
// processor's conversion gives, the most negative one.
int64_t truncate64(double d) {
    // Written as a negated range test because every comparison with NaN is false, which sends NaN
    // to the fallback as well. Casting such a value directly would be undefined.
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0))
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// Decimal digits only, at most 2^31 - 1.
bool isPlainCount(const std::string& text) {
    // Ten digits are enough for 2147483647 and can't overflow the 64-bit parse below.
    if (text.empty() || text.size() > 10)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return std::strtoll(text.c_str(), nullptr, 10) <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// Both naming styles map to the same types. The match is exact and case-sensitive, and an unlisted
// name gives PlyUnknown, which the value readers treat as taking no input.
PlyValueType plyValueTypeFromName(const std::string& name) {
    static const struct {
        const char* name;
        PlyValueType type;
    } names[] = {
        {"char", PlyInt8},     {"int8", PlyInt8},       {"short", PlyInt16},    {"int16", PlyInt16},
        {"int", PlyInt32},     {"int32", PlyInt32},     {"uchar", PlyUInt8},    {"uint8", PlyUInt8},
        {"ushort", PlyUInt16}, {"uint16", PlyUInt16},   {"uint", PlyUInt32},    {"uint32", PlyUInt32},
        {"float", PlyFloat32}, {"float32", PlyFloat32}, {"double", PlyFloat64}, {"float64", PlyFloat64}};
    for (const auto& entry : names)
        if (name == entry.name)
            return entry.type;
    return PlyUnknown;
}

size_t plyValueSize(PlyValueType type) {
    static const size_t sizes[] = {0, 1, 2, 4, 1, 2, 4, 4, 8};
    return type >= PlyUnknown && type <= PlyFloat64 ? sizes[type] : 0;
}

// The stream is held by reference and must outlive this object.
PlyHeader::PlyHeader(std::istream& stream) : stream_(stream) {}

// Reads one character at a time from the stream itself, so after the header the stream stands
// exactly at the first byte of the body. A last line without its newline counts as a failure, even
// "end_header".
bool PlyHeader::readLine(std::string& line) {
    line.clear();
    char c;
    while (stream_.get(c)) {
        if (c == '\n') {
            // Blanks after a line's last word are no field (writers leave them, "element vertex 4 ").
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
                line.pop_back();
            ++lineNumber_;
            return true;
        }
        if (line.size() >= kMaxLineLength)
            return false;
        line.push_back(c);
    }
    return false;
}

bool PlyHeader::read() {
    elements_.clear();
    std::string line;
    if (!readLine(line) || line != "ply")
        return false;
    if (!readLine(line))
        return false;
    const std::vector<std::string> format = splitFields(line);
    if (format.size() != 3 || format[0] != "format")
        return false;
    if (format[1] == "ascii")
        format_ = PlyAscii;
    else if (format[1] == "binary_big_endian")
        format_ = PlyBinaryBigEndian;
    else if (format[1] == "binary_little_endian")
        format_ = PlyBinaryLittleEndian;
    else
        return false;
    // Lines starting with any other word, such as comments, match no branch and are skipped. They
    // still count in lineNumber_, which runs on into a text body so that messages give line
    // numbers of the whole stream.
    while (readLine(line)) {
        const std::vector<std::string> f = splitFields(line);
        if (f[0] == "end_header")
            return true;
        if (f[0] == "element") {
            if (f.size() < 3)
                return false;
            PlyElement element;
            element.name = f[1];
            // A negative count becomes 0 items. countExact tells whether the count was written as
            // plain digits within range, and fields keeps the number of words, since extra ones
            // are accepted here.
            element.count = std::max(0, parseCInt(f[2].c_str()));
            element.countExact = isPlainCount(f[2]);
            element.fields = f.size();
            elements_.push_back(element);
        } else if (f[0] == "property") {
            // A property belongs to the element declared last before it, so one ahead of all
            // elements has no owner.
            if (elements_.empty())
                return false;
            PlyProperty property;
            property.fields = f.size();
            // The list form needs five words, as in "property list uchar int corners". An unknown
            // type name is accepted here and shows up later as a property that reads nothing.
            if (f.size() >= 2 && f[1] == "list") {
                if (f.size() < 5)
                    return false;
                property.isList = true;
                property.countType = plyValueTypeFromName(f[2]);
                property.valueType = plyValueTypeFromName(f[3]);
                property.name = f[4];
            } else {
                if (f.size() < 3)
                    return false;
                property.valueType = plyValueTypeFromName(f[1]);
                property.name = f[2];
            }
            elements_.back().properties.push_back(property);
        }
    }
    return false;
}

namespace {

// The fewest bytes one item of the element can take in the format; properties that read nothing
// (unknown types) count 0.
uint64_t minimumItemBytes(const PlyElement& element, PlyFormat format) {
    uint64_t bytes = 0;
    for (const PlyProperty& p : element.properties) {
        // A list may be empty, so only its count is certain. In binary, three floats need at least
        // 12 bytes and a list with a uchar count 1 byte; as text they need 6 and 2.
        const PlyValueType first = p.isList ? p.countType : p.valueType;
        if (format == PlyAscii)
            bytes += first == PlyUnknown ? 0 : 2;  // a digit and a separator
        else
            bytes += plyValueSize(first);
    }
    return bytes;
}

}  // namespace

// Measures from the stream's own position, not from cursor_, so the figure is the whole body only
// while nothing has been buffered. False means the stream can't tell its size.
bool PlyHeader::bytesLeft(uint64_t& left) {
    const std::streampos here = stream_.tellg();
    if (here == std::streampos(-1))
        return false;
    const bool ended = stream_.seekg(0, std::ios_base::end).good();
    const std::streampos end = ended ? stream_.tellg() : std::streampos(-1);
    // A failed seek leaves an error state in which the seek back would do nothing, so the state is
    // cleared first.
    stream_.clear();
    stream_.seekg(here);
    if (end == std::streampos(-1) || end < here || !stream_)
        return false;
    left = static_cast<uint64_t>(end - here);
    return true;
}

// Compares the declared counts with the bytes present, before a caller allocates or loops by them.
// A stream of unknown size passes, and shortBodies leaves out the size test but not the test for
// items without bytes.
bool PlyHeader::checkBody(bool shortBodies) {
    error_.clear();
    for (const PlyElement& element : elements_) {
        // Such items would let a loop over the count run up to 2^31 - 1 times without ever
        // reaching the end of the input.
        if (element.count > 0 && minimumItemBytes(element, format_) == 0) {
            error_ =
                "element " + element.name + ": " + std::to_string(element.count) + " items read no bytes";
            return false;
        }
    }
    uint64_t left = 0;
    if (shortBodies || !bytesLeft(left))
        return true;
    // Items follow one another, so each element needs its bytes after those of the elements
    // before it. Counts are below 2^31 and item sizes far below 2^32: no sum wraps.
    uint64_t needed = 0;
    for (const PlyElement& element : elements_) {
        needed += static_cast<uint64_t>(element.count) * minimumItemBytes(element, format_);
        // The last text value needs no separator after it.
        const uint64_t fewest = format_ == PlyAscii && needed > 0 ? needed - 1 : needed;
        if (fewest > left) {
            error_ = "element " + element.name + ": " + std::to_string(element.count) +
                     " items do not fit the " + std::to_string(left) + " bytes of the body";
            return false;
        }
    }
    return true;
}

// The body must stand at the start of element first, because data is only consumed in order and
// nothing seeks to it. Stops after the first item that came up short.
bool PlyHeader::skipElementsFrom(size_t first) {
    clearTruncated();
    for (size_t e = first; e < elements_.size(); ++e)
        for (int32_t item = 0; item < elements_[e].count; ++item) {
            for (const PlyProperty& p : elements_[e].properties)
                skipProperty(p);
            if (truncated_)
                return false;
        }
    return true;
}

bool PlyHeader::endsAtLastItem() {
    if (format_ == PlyAscii) {
        if (failed_)
            return false;
        // Steps over the element just completed and any that declare no items, which would
        // otherwise be reported as unread.
        while (element_ < elements_.size() && item_ >= elements_[element_].count) {
            ++element_;
            item_ = 0;
        }
        if (element_ < elements_.size()) {
            error_ = "element " + elements_[element_].name + ": " +
                     std::to_string(elements_[element_].count - item_) + " items were not read";
            return false;
        }
        // A line stays open when values were read from it outside the property calls, so its
        // remainder is checked before new lines are fetched.
        if (lineOpen_ && !onlySpaceLeft()) {
            error_ = "line " + std::to_string(lineNumber_) +
                     ": the line holds values past the items the header declares";
            return false;
        }
        // Blank lines after the last item are allowed. The loop also ends on an overlong line,
        // which sets failed_ and makes the result false.
        while (nextBodyLine())
            if (!onlySpaceLeft()) {
                error_ = "line " + std::to_string(lineNumber_) +
                         ": the body holds lines past the items the header declares";
                return false;
            }
        return !failed_;
    }
    // A stream that failed reaching its end holds nothing more either.
    if (cursor_ == end_ && stream_.peek() == std::char_traits<char>::eof())
        return true;
    error_ = "the body holds bytes past the items the header declares";
    return false;
}

// Searches from the back, so of two elements with the same name the later one is found. The
// pointer leads into elements_ and is void once read() runs again.
const PlyElement* PlyHeader::findElement(const std::string& name) const {
    for (auto it = elements_.rbegin(); it != elements_.rend(); ++it)
        if (it->name == name)
            return &*it;
    return nullptr;
}

// On false the destination may already hold the bytes that were left, so the caller must discard
// it.
bool PlyHeader::readBytes(void* destination, size_t n) {
    char* out = static_cast<char*>(destination);
    if (buffer_.empty())
        buffer_.resize(kBufferSize);
    while (n > 0) {
        if (cursor_ == end_) {
            stream_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
            // A short read marks the stream as failed though it delivered bytes, so the count
            // decides and not the stream's state. Only a read of nothing is the end.
            end_ = static_cast<size_t>(stream_.gcount());
            cursor_ = 0;
            if (end_ == 0)
                return false;
        }
        const size_t piece = std::min(n, end_ - cursor_);
        std::memcpy(out, buffer_.data() + cursor_, piece);
        cursor_ += piece;
        out += piece;
        n -= piece;
    }
    return true;
}

// Returns buffered bytes without consuming them. available may exceed want, or fall below it when
// the stream ends. The pointer holds only until the next call that refills or resizes the buffer.
const char* PlyHeader::peekBytes(size_t want, size_t& available) {
    // Room for a whole read of the stream past what is kept.
    const size_t room = std::max(want, kBulkBufferSize);
    if (buffer_.size() < room)
        buffer_.resize(room);
    if (end_ - cursor_ < want) {
        // Moves the unread bytes to the front so that want bytes fit behind one another. The
        // ranges can overlap, hence memmove.
        std::memmove(buffer_.data(), buffer_.data() + cursor_, end_ - cursor_);
        end_ -= cursor_;
        cursor_ = 0;
        while (end_ < want) {
            stream_.read(buffer_.data() + end_, static_cast<std::streamsize>(buffer_.size() - end_));
            const size_t got = static_cast<size_t>(stream_.gcount());
            if (got == 0)
                break;
            end_ += got;
        }
    }
    available = end_ - cursor_;
    return buffer_.data() + cursor_;
}

namespace {

template <class T>
T fromBytes(const unsigned char* raw) {
    T value;
    // Copying avoids reading through a pointer that may not be aligned for T.
    std::memcpy(&value, raw, sizeof value);
    return value;
}

}  // namespace

PlyHeader::Value PlyHeader::readValue(PlyValueType type) {
    if (type == PlyUnknown)
        return Value();
    return format_ == PlyAscii ? readAsciiValue(type) : readBinaryValue(type);
}

// Only the first failure sets the message, since later ones tend to follow from it. truncated_ is
// set each time, so a caller that cleared it still learns that the body can't go on.
void PlyHeader::fail(const std::string& why, uint64_t line) {
    truncated_ = true;
    if (failed_)
        return;
    failed_ = true;
    error_ = "line " + std::to_string(line) + ": " + why;
}

// False means either the end of the body or an overlong line, and only the latter sets failed_,
// which is how callers tell them apart. An empty line counts as a line, and so does a last one
// without a newline.
bool PlyHeader::nextBodyLine() {
    line_.clear();
    linePos_ = 0;
    lineOpen_ = false;
    if (buffer_.empty())
        buffer_.resize(kBufferSize);
    bool any = false;
    for (;;) {
        if (cursor_ == end_) {
            stream_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
            end_ = static_cast<size_t>(stream_.gcount());
            cursor_ = 0;
            if (end_ == 0)
                break;
        }
        any = true;
        const char* from = buffer_.data() + cursor_;
        const void* newline = std::memchr(from, '\n', end_ - cursor_);
        const size_t piece =
            newline ? static_cast<size_t>(static_cast<const char*>(newline) - from) : end_ - cursor_;
        // Tested before appending, so line_ stays within the bound. lineNumber_ still counts the
        // previous line, hence the + 1.
        if (line_.size() + piece > kMaxBodyLineLength) {
            fail("the line is longer than " + std::to_string(kMaxBodyLineLength) + " bytes", lineNumber_ + 1);
            return false;
        }
        line_.append(from, piece);
        cursor_ += piece;
        if (newline) {
            ++cursor_;
            break;
        }
    }
    if (!any)
        return false;
    ++lineNumber_;
    lineOpen_ = true;
    return true;
}

// An empty result means that the line has no more values.
std::string PlyHeader::nextToken() {
    while (linePos_ < line_.size() && isBodySpace(line_[linePos_]))
        ++linePos_;
    const size_t start = linePos_;
    while (linePos_ < line_.size() && !isBodySpace(line_[linePos_]))
        ++linePos_;
    return line_.substr(start, linePos_ - start);
}

bool PlyHeader::onlySpaceLeft() const {
    for (size_t i = linePos_; i < line_.size(); ++i)
        if (!isBodySpace(line_[i]))
            return false;
    return true;
}

// Finds the place in a text body and fetches a line when a new item begins. The place is kept by
// counting calls, and p is not compared with the declared property, so callers must go through an
// item's properties in header order, one call each.
void PlyHeader::enterProperty(const PlyProperty& p) {
    if (format_ != PlyAscii || failed_)
        return;
    while (element_ < elements_.size() && item_ >= elements_[element_].count) {
        ++element_;
        item_ = 0;
        property_ = 0;
    }
    current_ = &p;
    // Within an item the line is already open, and taking another here would split the item over
    // two lines.
    if (property_ != 0 || lineOpen_)
        return;
    // An overlong line has already been reported by nextBodyLine, so only a plain end of the body
    // needs a message.
    if (!nextBodyLine() && !failed_) {
        const PlyElement* element = element_ < elements_.size() ? &elements_[element_] : nullptr;
        fail(element ? "the body ends before item " + std::to_string(item_ + 1) + " of the " +
                           std::to_string(element->count) + " of element " + element->name
                     : std::string("the body ends"),
             lineNumber_ + 1);
    }
}

void PlyHeader::leaveProperty() {
    current_ = nullptr;
    if (format_ != PlyAscii || failed_ || element_ >= elements_.size())
        return;
    const PlyElement& element = elements_[element_];
    // Only the item's last property goes on to close the line. With three properties, "1 2 3 4" is
    // refused after the third because the 4 is left over.
    if (++property_ < element.properties.size())
        return;
    if (!onlySpaceLeft()) {
        fail("the line holds more values than the properties of element " + element.name, lineNumber_);
        return;
    }
    property_ = 0;
    ++item_;
    // Closing the line makes the next enterProperty fetch a new one.
    lineOpen_ = false;
}

// One value of the line; integers as 32-bit values, reals as doubles.
PlyHeader::Value PlyHeader::readAsciiValue(PlyValueType type) {
    Value v;
    // After a failure no more text is consumed, so a caller can run its loops to their end and
    // gets default values.
    if (failed_) {
        truncated_ = true;
        return v;
    }
    // Values read without their property (no item structure) take lines as they come.
    if (!lineOpen_ && !nextBodyLine()) {
        fail("the body ends", lineNumber_ + 1);
        return v;
    }
    std::string where;
    if (current_) {
        const std::string& element = element_ < elements_.size() ? elements_[element_].name : std::string();
        where = " (element " + element + ", property " + current_->name + ")";
    }
    const std::string token = nextToken();
    // An item is not continued on the next line: a list that announces 4 values and holds 3 fails
    // here.
    if (token.empty()) {
        fail("the line ends before a value of type " + std::string(typeName(type)) + where, lineNumber_);
        return v;
    }
    // Returns a fresh Value, so nothing half parsed gets out. The token is cut to 64 characters to
    // keep the message short.
    const auto refuse = [&] {
        fail("\"" + token.substr(0, 64) + "\" is not a number of type " + typeName(type) + where,
             lineNumber_);
        return Value();
    };
    // The comparisons rely on the enum's order: signed integers, then unsigned ones, then reals.
    // PlyUnknown was turned away in readValue.
    if (type <= PlyUInt32) {
        long long value = 0;
        if (!parseTextInteger(token, type, value))
            return refuse();
        if (type <= PlyInt32) {
            // The parser lets an int run up to 4294967295, the greatest unsigned value, so
            // anything above 2147483647 is held at that limit.
            v.i = std::min<long long>(std::max<long long>(value, std::numeric_limits<int32_t>::min()),
                                      std::numeric_limits<int32_t>::max());
        } else {
            v.kind = Value::Unsigned;
            // A negative number wraps modulo 2^32: "-1" gives 4294967295, of which readUChar keeps
            // the low byte, 255.
            v.u = static_cast<uint32_t>(value);
        }
    } else {
        v.kind = Value::Real;
        if (!parseTextReal(token, type, v.d))
            return refuse();
    }
    return v;
}

PlyHeader::Value PlyHeader::readBinaryValue(PlyValueType type) {
    Value v;
    unsigned char raw[8] = {};
    const size_t size = plyValueSize(type);
    if (!readBytes(raw, size)) {
        truncated_ = true;
        // Clears the bytes of a partly read value, so that a body cut in mid-value gives 0 and not
        // a number made of its first bytes.
        std::memset(raw, 0, sizeof raw);
    }
    // Brings the bytes into little-endian order, which fromBytes then takes as the processor's
    // own. Only size bytes are turned, as the rest of raw is padding.
    if (format_ == PlyBinaryBigEndian)
        std::reverse(raw, raw + size);
    if (type >= PlyUInt8 && type <= PlyUInt32)
        v.kind = Value::Unsigned;
    else if (type >= PlyFloat32)
        v.kind = Value::Real;
    switch (type) {
        case PlyInt8:
            v.i = fromBytes<int8_t>(raw);
            break;
        case PlyInt16:
            v.i = fromBytes<int16_t>(raw);
            break;
        case PlyInt32:
            v.i = fromBytes<int32_t>(raw);
            break;
        case PlyUInt8:
            v.u = raw[0];
            break;
        case PlyUInt16:
            v.u = fromBytes<uint16_t>(raw);
            break;
        case PlyUInt32:
            v.u = fromBytes<uint32_t>(raw);
            break;
        case PlyFloat32:
            v.d = fromBytes<float>(raw);
            break;
        case PlyFloat64:
            v.d = fromBytes<double>(raw);
            break;
        default:
            break;
    }
    return v;
}

double PlyHeader::readDouble(PlyValueType type) {
    const Value v = readValue(type);
    return v.kind == Value::Real ? v.d : v.kind == Value::Unsigned ? double(v.u) : double(v.i);
}

float PlyHeader::readFloat(PlyValueType type) {
    return static_cast<float>(readDouble(type));
}

int32_t PlyHeader::readInt(PlyValueType type) {
    const Value v = readValue(type);
    if (v.kind == Value::Real) {
        // The bounds lie one beyond the int range because the cast drops the fraction:
        // -2147483648.9 still gives -2147483648. NaN fails the test and gives the least int.
        if (!(v.d > -2147483649.0 && v.d < 2147483648.0))
            return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(v.d);
    }
    // Unsigned values above 2147483647 wrap to negative ones, so 4294967295 becomes -1.
    return static_cast<int32_t>(v.kind == Value::Unsigned ? static_cast<uint32_t>(v.u)
                                                          : static_cast<uint32_t>(v.i));
}

uint32_t PlyHeader::readUInt(PlyValueType type) {
    const Value v = readValue(type);
    if (v.kind == Value::Real)
        return static_cast<uint32_t>(static_cast<uint64_t>(truncate64(v.d)));
    return v.kind == Value::Unsigned ? static_cast<uint32_t>(v.u) : static_cast<uint32_t>(v.i);
}

uint8_t PlyHeader::readUChar(PlyValueType type) {
    const Value v = readValue(type);
    // Keeps the low byte without clamping: 300.0 gives 44 and -1.0 gives 255.
    if (v.kind == Value::Real)
        return static_cast<uint8_t>(static_cast<uint64_t>(truncate64(v.d)));
    return v.kind == Value::Unsigned ? static_cast<uint8_t>(v.u) : static_cast<uint8_t>(v.i);
}

template <class T>
T PlyHeader::readScalar(const PlyProperty& p, T (PlyHeader::*read)(PlyValueType)) {
    enterProperty(p);
    T value = 0;
    // A list where a single value is wanted is consumed and gives 0, so the next property still
    // starts at its own data.
    if (p.isList)
        skipPropertyValues(p);
    else
        value = (this->*read)(p.valueType);
    leaveProperty();
    return value;
}

double PlyHeader::readPropertyDouble(const PlyProperty& p) {
    return readScalar(p, &PlyHeader::readDouble);
}

float PlyHeader::readPropertyFloat(const PlyProperty& p) {
    return readScalar(p, &PlyHeader::readFloat);
}

int32_t PlyHeader::readPropertyInt(const PlyProperty& p) {
    return readScalar(p, &PlyHeader::readInt);
}

uint32_t PlyHeader::readPropertyUInt(const PlyProperty& p) {
    return readScalar(p, &PlyHeader::readUInt);
}

uint8_t PlyHeader::readPropertyUChar(const PlyProperty& p) {
    return readScalar(p, &PlyHeader::readUChar);
}

bool PlyHeader::exhausted() const {
    if (format_ == PlyAscii)
        return failed_;
    // The stream is flagged only after a read came up short, so this can still be false with no
    // bytes left. The next value read then sets truncated_ itself.
    return cursor_ == end_ && (stream_.eof() || stream_.fail());
}

int32_t PlyHeader::listCount(const PlyProperty& p) {
    // A count that reads as negative means an empty list. This includes a uint count above
    // 2147483647, which readInt wraps, and a NaN from a real count type.
    return std::max(0, readInt(p.countType));
}

void PlyHeader::skipProperty(const PlyProperty& p) {
    enterProperty(p);
    skipPropertyValues(p);
    leaveProperty();
}

void PlyHeader::skipPropertyValues(const PlyProperty& p) {
    if (!p.isList) {
        readValue(p.valueType);
        return;
    }
    const int32_t n = listCount(p);
    // Items are consumed one by one: a count beyond the body simply reads to its end.
    int32_t i = 0;
    for (; i < n && !exhausted(); ++i)
        readValue(p.valueType);
    // The loop can stop on exhausted() before any read has failed, so the missing items are
    // recorded here.
    if (i < n)
        truncated_ = true;
}

template <class T>
void PlyHeader::readListItems(const PlyProperty& p, std::vector<T>& items,
                              T (PlyHeader::*read)(PlyValueType)) {
    items.clear();
    enterProperty(p);
    if (!p.isList) {
        skipPropertyValues(p);
    } else {
        const int32_t n = listCount(p);
        // items grows as values arrive and is not sized by n, so a huge count in a short body does
        // not claim memory for itself. On a short body the values read so far are kept.
        for (int32_t i = 0; i < n && !exhausted(); ++i)
            items.push_back((this->*read)(p.valueType));
        if (items.size() < size_t(n))
            truncated_ = true;
    }
    leaveProperty();
}

void PlyHeader::readList(const PlyProperty& p, std::vector<int32_t>& items) {
    readListItems(p, items, &PlyHeader::readInt);
}

void PlyHeader::readList(const PlyProperty& p, std::vector<float>& items) {
    readListItems(p, items, &PlyHeader::readFloat);
}
