// The PLY (polygon file format) reading layer: header parsing and typed reading of the body.
#pragma once

#include <algorithm>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// Scalar type codes with the names a header may use; any other name (64-bit types, capitals) is
// Unknown, reads nothing and gives 0.
enum PlyValueType {
    PlyUnknown = 0,
    PlyInt8 = 1,     // "char", "int8"
    PlyInt16 = 2,    // "short", "int16"
    PlyInt32 = 3,    // "int", "int32"
    PlyUInt8 = 4,    // "uchar", "uint8"
    PlyUInt16 = 5,   // "ushort", "uint16"
    PlyUInt32 = 6,   // "uint", "uint32"
    PlyFloat32 = 7,  // "float", "float32"
    PlyFloat64 = 8,  // "double", "float64"
};

enum PlyFormat { PlyBinaryLittleEndian = 1, PlyBinaryBigEndian = 2, PlyAscii = 3 };

PlyValueType plyValueTypeFromName(const std::string& name);
// Bytes of one stored value in the binary formats; 0 for Unknown.
size_t plyValueSize(PlyValueType type);

struct PlyProperty {
    std::string name;
    bool isList = false;
    PlyValueType valueType = PlyUnknown;  // of the scalar or of each list item
    PlyValueType countType = PlyUnknown;  // of a list's count
    // Fields of its header line: 3 for a scalar and 5 for a list as written; more are not read.
    size_t fields = 0;
};

struct PlyElement {
    std::string name;
    int32_t count = 0;  // never negative: a negative count in the header reads as 0
    // False when the count text was not a plain decimal of at most 2^31 - 1 (readers that must
    // not guess refuse such elements).
    bool countExact = true;
    size_t fields = 3;  // of its header line; more than 3 are not read
    std::vector<PlyProperty> properties;
};

// Reads one stream (borrowed). Construct, read(), checkBody(), then for every element in order
// and each of its items, read or skip every property in order. A binary body shorter than the
// header declares (when checkBody let it through) reads as zeros. A text body is read a line per
// item: every line holds exactly the values of its element's properties (a list's count, then as
// many items), each a number of the property's type; the first line that does not, or a body that
// ends before the last item, fails the read (truncated() and exhausted() turn true and error()
// names the line, counted from the file's first). The stream is read through a 10 KiB buffer.
class PlyHeader {
public:
    explicit PlyHeader(std::istream& stream);

    // Parses up to and including the "end_header" line (lines end with LF, one CR before it is
    // dropped; fields are split at single spaces). False for a first line other than "ply", a
    // format line other than "format <ascii|binary_little_endian|binary_big_endian> <version>",
    // an "element" or "property" line with too few fields or a property before any element, a
    // line longer than 64 KiB, or input that ends first.
    bool read();

    const std::vector<PlyElement>& elements() const { return elements_; }
    PlyFormat format() const { return format_; }
    // The last element of that name; null when absent.
    const PlyElement* findElement(const std::string& name) const;

    // Called after read() and before any value is read: whether the body can hold the items the
    // header declares. Refuses an element of non-zero count whose items read no bytes (no
    // property, or only properties of unknown type or lists of unknown count type): a reader
    // would loop over billions of such items without ever reaching the end of the body. Unless
    // shortBodies, also refuses when all elements' items at their smallest do not fit the bytes
    // after the header: binary items take the sizes of their scalars and list counts (each list
    // empty), text items one value and one separator per such property (the last value of the
    // file needs none). That second check needs a stream that can seek; one that cannot tells
    // nothing, and its readers stop where the body ends. False leaves the reason in error().
    bool checkBody(bool shortBodies = false);
    // Why checkBody, endsAtLastItem or a text body's line refused, in one line: "element <name>:
    // <count> items read no bytes", "element <name>: <count> items do not fit the <n> bytes of the
    // body", "the body holds bytes past the items the header declares", or for text "line <n>: "
    // and what the line lacks or holds ("\"abc\" is not a number of type float (element vertex,
    // property x)", say).
    const std::string& error() const { return error_; }
    // The number of the last line read, from the file's first: in a text body, that of the item
    // read last.
    uint64_t lineNumber() const { return lineNumber_; }

    // Skips every item of the elements from that index on, for readers that need none of them;
    // false when the body ends first.
    bool skipElementsFrom(size_t first);
    // Called once every item the header declares has been read or skipped: whether the body ends
    // exactly there, not a byte after it (a count lowered in a header would otherwise read the
    // rest of the body as items of the wrong element). After the last item a text body may hold
    // white space only; a text read that failed fails here too.
    bool endsAtLastItem();

    // One stored value of the type, converted: integers wrap, floats truncate toward zero (to
    // 32 bits for the signed form, modulo 2^32 and 2^8 for the unsigned forms), no scaling. In
    // text an integer type takes decimal digits with an optional sign, from the signed type's
    // least to the unsigned type's greatest of its width (so "255" and "-1" both read as uchar
    // and char), a real type a decimal or "nan"/"inf" within its range; anything else fails the
    // read.
    double readDouble(PlyValueType type);
    float readFloat(PlyValueType type);
    int32_t readInt(PlyValueType type);
    uint32_t readUInt(PlyValueType type);
    uint8_t readUChar(PlyValueType type);

    // A scalar property's value; a list is skipped and gives 0.
    double readPropertyDouble(const PlyProperty& p);
    float readPropertyFloat(const PlyProperty& p);
    int32_t readPropertyInt(const PlyProperty& p);
    uint32_t readPropertyUInt(const PlyProperty& p);
    uint8_t readPropertyUChar(const PlyProperty& p);
    void skipProperty(const PlyProperty& p);
    // A list's items (a count of 0 or less gives none); a scalar is skipped and gives none.
    void readList(const PlyProperty& p, std::vector<int32_t>& items);
    void readList(const PlyProperty& p, std::vector<float>& items);

    // Binary byte source: false when the stream ends first (after copying what it had).
    bool readBytes(void* destination, size_t n);
    // Binary bodies, for readers of fixed-layout items in bulk: the bytes ahead of the read
    // position, at least `want` of them unless the body ends first (then all it has left);
    // skipBytes moves past up to `available` of them.
    const char* peekBytes(size_t want, size_t& available);
    void skipBytes(size_t n) { cursor_ += std::min(n, end_ - cursor_); }
    // A value could not be read since the last clearTruncated(): the body ended.
    bool truncated() const { return truncated_; }
    void clearTruncated() { truncated_ = false; }
    // Nothing is left to read; lists stop there, so a count beyond the body costs nothing. A text
    // body is so once its read failed (a list stops at its line's end).
    bool exhausted() const;

private:
    // One stored value as the widest type of its class.
    struct Value {
        enum Kind { Signed, Unsigned, Real } kind = Signed;
        int64_t i = 0;
        uint64_t u = 0;
        double d = 0;
    };
    Value readValue(PlyValueType type);
    // A scalar property by the reader; a list is skipped and gives 0.
    template <class T>
    T readScalar(const PlyProperty& p, T (PlyHeader::*read)(PlyValueType));
    // A list property's items by the reader; a scalar is skipped and gives no items.
    template <class T>
    void readListItems(const PlyProperty& p, std::vector<T>& items, T (PlyHeader::*read)(PlyValueType));
    Value readAsciiValue(PlyValueType type);
    Value readBinaryValue(PlyValueType type);
    bool readLine(std::string& line);
    int32_t listCount(const PlyProperty& p);
    void skipPropertyValues(const PlyProperty& p);
    // Text bodies: the property's place in the items, taken before and after its values; the
    // first of an item opens its line, the last checks that the line holds nothing more.
    void enterProperty(const PlyProperty& p);
    void leaveProperty();
    // The next line of a text body into line_; false at the end of the stream.
    bool nextBodyLine();
    // The next white-space separated value of line_; empty when the line holds no more.
    std::string nextToken();
    bool onlySpaceLeft() const;
    // Fails a text read with the reason, on the current line (or on the next one).
    void fail(const std::string& why, uint64_t line);
    // The bytes from the current position to the end; false when the stream cannot tell.
    bool bytesLeft(uint64_t& left);

    std::istream& stream_;
    std::vector<PlyElement> elements_;
    PlyFormat format_ = PlyBinaryLittleEndian;
    std::vector<char> buffer_;
    size_t cursor_ = 0;
    size_t end_ = 0;
    bool truncated_ = false;
    std::string error_;
    // Text bodies.
    uint64_t lineNumber_ = 0;  // of the last line read, from the first of the header
    std::string line_;
    size_t linePos_ = 0;
    bool lineOpen_ = false;
    bool failed_ = false;
    size_t element_ = 0;  // the item to come: element, item and property
    int32_t item_ = 0;
    size_t property_ = 0;
    const PlyProperty* current_ = nullptr;
};
