/*
 * Checks the PLY reader by building small files as strings in memory, running PlyHeader over them
 * and comparing the values, flags and error texts that come back. Control follows the reader's own
 * order: read() must succeed before anything else is asked, checkBody() comes before the first
 * value where it is tested, and typed reads then move through the body one after another, so
 * reordering two reads changes what both return. The reader borrows its stream, which is why the
 * stream is declared first and outlives it. Several headers declare no elements, which lets a test
 * pull values or hand-made properties straight from the body.
 */
#include "foundation/ply_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace {

// The reader is a temporary that ends with the return statement, while the stream it borrows lives
// until the function exits. Just the verdict is kept, so a caller cannot tell which rule refused
// the text.
bool parses(const std::string& text) {
    std::istringstream in(text);
    return PlyHeader(in).read();
}

TEST(PlyHeader, HeaderGrammar) {
    // The text is a std::string because the last case is assembled at run time: 70000 characters
    // on one line, above the 64 KiB (65536) limit. Several cases come in near pairs, so a blank
    // that ends a line is accepted after a complete set of fields, yet does not stand in for a
    // missing one: "element vertex " still lacks its count.
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {"ply\nformat ascii 1.0\nend_header\n", true},
        {"ply\r\nformat binary_little_endian 2.0\r\nend_header\r\n", true},
        {"PLY\nformat ascii 1.0\nend_header\n", false},
        // Blanks after a line's last word are no field, as writers leave them.
        {"ply \nformat ascii 1.0\nend_header\n", true},
        {"ply\nformat ascii\nend_header\n", false},
        {"ply\nformat ascii 1.0 \nend_header\n", true},
        {"ply\nformat ascii 1.0\nelement vertex 4 \t\nproperty float x \nend_header \n", true},
        {"ply\nformat ascii 1.0\nelement vertex \nend_header\n", false},
        {"ply\nformat text 1.0\nend_header\n", false},
        {"ply\nformat ascii 1.0\nobj_info x\n\n comment\nwhatever\nend_header\n", true},
        {"ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n", false},  // no end_header
        {"ply\nformat ascii 1.0\nproperty float x\nend_header\n", false},        // no element yet
        {"ply\nformat ascii 1.0\nelement vertex\nend_header\n", false},
        {"ply\nformat ascii 1.0\nelement v 1\nproperty list uchar int\nend_header\n", false},
        {"ply\nformat ascii 1.0\nelement v 1\nproperty float\nend_header\n", false},
        {"ply\nformat ascii 1.0\n" + std::string(70000, 'c') + "\nend_header\n", false},
    };
    // The message is cut to 60 characters so that a failure of the 70000-character case stays
    // readable.
    for (const auto& c : cases)
        EXPECT_EQ(parses(c.text), c.ok) << c.text.substr(0, 60);
}

TEST(PlyHeader, ElementsAndProperties) {
    // A doubled space inside a line yields an empty field, unlike blanks at the line's end.
    // "element  vertex 3" therefore splits into "element", "", "vertex" and "3", and the count is
    // taken from "vertex", which is no number and reads as 0.
    std::istringstream in(
        "ply\nformat binary_big_endian 1.0\nelement  vertex 3\nelement vertex -5\nproperty int64 big\n"
        "property list uchar int vertex_indices\nelement face 2\nend_header\n");
    PlyHeader ply(in);
    ASSERT_TRUE(ply.read());
    EXPECT_EQ(ply.format(), PlyBinaryBigEndian);
    // Fatal on mismatch, since the lines below index into the vector.
    ASSERT_EQ(ply.elements().size(), 3u);
    EXPECT_EQ(ply.elements()[0].name, "");  // two spaces: the name is empty, the count field "vertex"
    EXPECT_EQ(ply.elements()[0].count, 0);
    EXPECT_EQ(ply.elements()[1].count, 0);  // negative counts read as no items
    // An unknown type name does not drop the property: it keeps its slot, so the list after it
    // stays at index 1.
    const PlyProperty& big = ply.elements()[1].properties[0];
    EXPECT_EQ(big.valueType, PlyUnknown);
    const PlyProperty& list = ply.elements()[1].properties[1];
    EXPECT_TRUE(list.isList);
    EXPECT_EQ(list.countType, PlyUInt8);
    EXPECT_EQ(list.valueType, PlyInt32);
    // Compares addresses: the result points into the reader's own vector, and element 0 does not
    // match because its name is empty.
    EXPECT_EQ(ply.findElement("vertex"), &ply.elements()[1]);
    EXPECT_EQ(ply.findElement("edge"), nullptr);
    EXPECT_EQ(plyValueTypeFromName("float64"), PlyFloat64);
    EXPECT_EQ(plyValueTypeFromName("Float"), PlyUnknown);
    EXPECT_EQ(plyValueSize(PlyFloat64), 8u);
    EXPECT_EQ(plyValueSize(PlyUnknown), 0u);

    // Counts that were not plain decimals below 2^31 are marked for strict readers.
    const struct {
        // 2147483647 is 2^31 - 1, the largest count still exact; one more is not. An inexact count
        // does not fail read(), as the assertion in the loop requires, so strict readers have to
        // look at countExact themselves.
        const char* text;
        bool exact;
    } counts[] = {{"0", true},   {"2147483647", true}, {"2147483648", false},
                  {"-2", false}, {"3x", false},        {"+3", false}};
    for (const auto& c : counts) {
        std::istringstream one(std::string("ply\nformat ascii 1.0\nelement vertex ") + c.text +
                               "\nend_header\n");
        PlyHeader header(one);
        ASSERT_TRUE(header.read()) << c.text;
        EXPECT_EQ(header.elements()[0].countExact, c.exact) << c.text;
    }
}

TEST(PlyHeader, BinaryValuesConvertWithoutScaling) {
    std::string body;
    // Appends the bytes as they lie in memory, so multi-byte values agree with the declared
    // little-endian format on a little-endian host.
    const auto add = [&](const void* p, size_t n) { body.append(static_cast<const char*>(p), n); };
    const int8_t minusOne = -1;
    const float f = 3.99f, g = -3.99f, h = 256.0f;
    add(&minusOne, 1);
    add(&minusOne, 1);
    add(&minusOne, 1);
    add(&f, 4);
    add(&g, 4);
    add(&h, 4);
    const uint8_t empty = 0;
    add(&empty, 1);
    const uint8_t two = 2;
    const int32_t items[] = {7, -8};
    add(&two, 1);
    add(items, 8);
    std::istringstream in("ply\nformat binary_little_endian 1.0\nend_header\n" + body);
    PlyHeader ply(in);
    ASSERT_TRUE(ply.read());
    // The same stored byte 0xFF is read three times through different readers. As int8 it is -1,
    // which wraps to 255 in 8 bits, stays -1 as a signed int and becomes 2^32 - 1 as an unsigned
    // one.
    EXPECT_EQ(ply.readUChar(PlyInt8), 255);
    EXPECT_EQ(ply.readInt(PlyInt8), -1);
    EXPECT_EQ(ply.readUInt(PlyInt8), 4294967295u);
    EXPECT_EQ(ply.readInt(PlyFloat32), 3);
    // Truncation goes toward zero: -3.99 gives -3, where rounding down would give -4.
    EXPECT_EQ(ply.readInt(PlyFloat32), -3);
    EXPECT_EQ(ply.readUChar(PlyFloat32), 0);  // 256.0 keeps its low 8 bits
    // Built by hand because the header declares no elements; readList needs just the list flag and
    // the two types.
    PlyProperty list;
    list.isList = true;
    list.countType = PlyUInt8;
    list.valueType = PlyInt32;
    // Starts with one item so that the empty list read next proves old contents are cleared.
    std::vector<int32_t> got{1};
    ply.readList(list, got);
    EXPECT_TRUE(got.empty());
    ply.readList(list, got);
    EXPECT_EQ(got, (std::vector<int32_t>{7, -8}));
    // The reads so far used exactly the 25 bytes written: 3 single bytes, 12 of floats, 1 empty
    // count, then a count and 8 bytes of items. Using up the body is not truncation; the flag
    // rises with the next read, which finds nothing and returns 0.
    EXPECT_FALSE(ply.truncated());
    EXPECT_EQ(ply.readInt(PlyInt32), 0);  // past the end
    EXPECT_TRUE(ply.truncated());
    EXPECT_TRUE(ply.exhausted());
}

TEST(PlyHeader, BigEndianAndAsciiBodies) {
    // The explicit length 6 is required because the bytes contain zeros, at which a plain literal
    // would end. 3F 80 00 00 is 1.0f with its high byte first, and 01 02 is 1 * 256 + 2 = 258.
    std::istringstream big("ply\nformat binary_big_endian 1.0\nend_header\n" +
                           std::string("\x3F\x80\x00\x00\x01\x02", 6));
    PlyHeader b(big);
    ASSERT_TRUE(b.read());
    EXPECT_EQ(b.readFloat(PlyFloat32), 1.0f);
    EXPECT_EQ(b.readUInt(PlyUInt16), 258u);

    std::istringstream ascii("ply\nformat ascii 1.0\nend_header\n-1 2.75 5 -32768 x\n");
    PlyHeader a(ascii);
    ASSERT_TRUE(a.read());
    // Text "-1" is accepted for uchar but not reduced to 8 bits first: it widens to 4294967295,
    // not 255.
    EXPECT_EQ(a.readUInt(PlyUInt8), 4294967295u);
    EXPECT_EQ(a.readDouble(PlyFloat32), 2.75);
    PlyProperty scalar;
    scalar.valueType = PlyInt16;
    std::vector<float> items{1};
    // Consumes the "5", so the next token is -32768.
    a.readList(scalar, items);  // a scalar is skipped and gives no items
    EXPECT_TRUE(items.empty());
    EXPECT_FALSE(a.truncated());
    EXPECT_EQ(a.readInt(PlyUnknown), 0);  // consumes nothing
    EXPECT_EQ(a.readInt(PlyInt16), -32768);
    EXPECT_FALSE(a.truncated());
    EXPECT_EQ(a.readInt(PlyInt32), 0);  // a token that is no number fails the read
    EXPECT_TRUE(a.truncated());
    EXPECT_TRUE(a.exhausted());
    // The header takes three lines, which makes the body's first line number 4. With no element
    // declared, the message names no element or property.
    EXPECT_EQ(a.error(), "line 4: \"x\" is not a number of type int");
}

// Text values against their declared types, at the edges of each range.
TEST(PlyHeader, TextValuesReadOnlyAsTheirTypes) {
    // Integer cases sit on both sides of the shared signed and unsigned range, for 8 bits -128 to
    // 255. For reals, a value too large for its type is refused (3.5e38 as float, 1e999 as
    // double), while one too small to represent, 1e-999, is accepted.
    const struct {
        PlyValueType type;
        const char* text;
        bool reads;
    } cases[] = {
        {PlyUInt8, "255", true},         {PlyUInt8, "256", false},       {PlyInt8, "-128", true},
        {PlyInt8, "-129", false},        {PlyUInt16, "65535", true},     {PlyUInt16, "65536", false},
        {PlyInt32, "-2147483648", true}, {PlyInt32, "4294967295", true}, {PlyInt32, "4294967296", false},
        {PlyInt32, "+7", true},          {PlyInt32, "7.0", false},       {PlyInt32, "0x10", false},
        {PlyInt32, "-", false},          {PlyFloat32, "3.4e38", true},   {PlyFloat32, "3.5e38", false},
        {PlyFloat64, "3.5e38", true},    {PlyFloat64, "1e999", false},   {PlyFloat64, "1e-999", true},
        {PlyFloat32, "nan", true},       {PlyFloat32, "-inf", true},     {PlyFloat32, "1,5", false},
        {PlyFloat32, "abc", false},      {PlyFloat32, "1.5x", false},    {PlyFloat64, "+.5", true},
    };
    for (const auto& c : cases) {
        std::istringstream in(std::string("ply\nformat ascii 1.0\nend_header\n") + c.text + "\n");
        PlyHeader ply(in);
        ASSERT_TRUE(ply.read());
        // The value is discarded; whether the token was accepted shows in truncated().
        ply.readDouble(c.type);
        EXPECT_EQ(!ply.truncated(), c.reads) << c.text;
    }
}

TEST(PlyHeader, ListCountsBeyondTheBodyStopAtItsEnd) {
    std::string body("\xFF\xFF\xFF\x7F", 4);  // int count 2^31 - 1
    body.append(8, '\x01');
    std::istringstream in("ply\nformat binary_little_endian 1.0\nend_header\n" + body);
    PlyHeader ply(in);
    ASSERT_TRUE(ply.read());
    PlyProperty list;
    list.isList = true;
    list.countType = PlyInt32;
    list.valueType = PlyInt32;
    std::vector<int32_t> items;
    ply.readList(list, items);
    // The body holds two whole items after the count, and the bound leaves room for one more from
    // the read that meets the end. What matters is that the result stays near the body's size
    // rather than the 2^31 - 1 items declared.
    EXPECT_LE(items.size(), 3u);
    EXPECT_EQ(items[0], 0x01010101);
}

// A stream buffer over bytes that cannot seek, like an archive member being inflated.
class UnseekableBuffer : public std::streambuf {
public:
    // Makes the whole string the get area, so reading needs no refill and ends when the area is
    // used up. Seeking is not overridden, and std::streambuf's default reports failure, which is
    // what makes the length unknowable. The pointers are taken from the member after the move, not
    // from the parameter.
    explicit UnseekableBuffer(std::string bytes) : bytes_(std::move(bytes)) {
        setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
    }

private:
    // The get area points into this string, so it must not change while a stream reads from the
    // buffer.
    std::string bytes_;
};

TEST(PlyHeader, CheckBodyRefusesItemsOfNoBytesAndCountsTheBodyCannotHold) {
    const std::string binary = "ply\nformat binary_little_endian 1.0\n";
    const std::string ascii = "ply\nformat ascii 1.0\n";
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    const std::string list = "property list uchar int vertex_indices\n";
    // Cases 0, 6 and 10 are used again by index below, so new ones belong at the end. The sizes
    // sit at the limit: a vertex of three floats takes 12 bytes, so two need 24, and a vertex plus
    // one uchar list count needs 13. In text, six values need 6 characters and 5 separators, 11
    // bytes in total.
    const struct {
        const char* what;
        std::string text;
        bool shortBodies;
        bool ok;
    } cases[] = {
        {"vertices without properties", binary + "element vertex 2147483647\nend_header\n" + "x", false,
         false},
        {"faces without properties", ascii + "element face 2147483647\nend_header\n", false, false},
        {"only a 64-bit property",
         binary + "element v 1\nproperty int64 id\nend_header\n" + std::string(8, 0), false, false},
        {"a list of unknown count type",
         binary + "element f 1\nproperty list int64 int i\nend_header\n" + "1234", false, false},
        {"no items need no bytes", binary + "element vertex 0\nelement face 0\n" + list + "end_header\n",
         false, true},
        {"two vertices in 24 bytes",
         binary + "element vertex 2\n" + xyz + "end_header\n" + std::string(24, 0), false, true},
        {"two vertices in 23 bytes",
         binary + "element vertex 2\n" + xyz + "end_header\n" + std::string(23, 0), false, false},
        {"a vertex and an empty list in 13 bytes",
         binary + "element vertex 1\n" + xyz + "element face 1\n" + list + "end_header\n" +
             std::string(13, 0),
         false, true},
        {"a vertex and a list count in 12 bytes",
         binary + "element vertex 1\n" + xyz + "element face 1\n" + list + "end_header\n" +
             std::string(12, 0),
         false, false},
        {"double values in a big-endian body",
         "ply\nformat binary_big_endian 1.0\nelement v 2\nproperty double d\nend_header\n" +
             std::string(15, 0),
         false, false},
        {"six values in 11 text bytes", ascii + "element vertex 2\n" + xyz + "end_header\n1 2 3\n4 5 6",
         false, true},
        {"six values in 10 text bytes", ascii + "element vertex 2\n" + xyz + "end_header\n1 2 3\n4 56", false,
         false},
        {"a text list count per face", ascii + "element face 3\n" + list + "end_header\n0 0 0", false, true},
        {"a short body its reader takes as it is",
         binary + "element vertex 2\n" + xyz + "end_header\n" + std::string(23, 0), true, true},
        {"items of no bytes are never taken", binary + "element face 5\nend_header\n", true, false},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        PlyHeader ply(in);
        ASSERT_TRUE(ply.read()) << c.what;
        EXPECT_EQ(ply.checkBody(c.shortBodies), c.ok) << c.what;
        // Ties the reason to the verdict: a refusal must leave a text, and a pass must leave none.
        EXPECT_EQ(ply.error().empty(), c.ok) << c.what;
    }

    // The reasons, and a body that reads from where the header ended after a check that passed.
    std::istringstream none(cases[0].text);
    PlyHeader empty(none);
    ASSERT_TRUE(empty.read());
    EXPECT_FALSE(empty.checkBody());
    EXPECT_EQ(empty.error(), "element vertex: 2147483647 items read no bytes");
    std::istringstream cut(cases[6].text);
    PlyHeader shortBody(cut);
    ASSERT_TRUE(shortBody.read());
    EXPECT_FALSE(shortBody.checkBody());
    // The 23 counts the bytes after end_header, not the whole file; the two vertices would need
    // 24.
    EXPECT_EQ(shortBody.error(), "element vertex: 2 items do not fit the 23 bytes of the body");
    std::istringstream text(cases[10].text);
    PlyHeader values(text);
    ASSERT_TRUE(values.read());
    ASSERT_TRUE(values.checkBody());
    // The first value is still 1, so measuring the body did not move the read position. The next
    // block repeats this for a binary body, whose 4 bytes exactly fit its single int.
    EXPECT_EQ(values.readInt(PlyFloat32), 1);
    std::string bytes = binary + "element vertex 1\nproperty int i\nend_header\n";
    const int32_t seven = 7;
    bytes.append(reinterpret_cast<const char*>(&seven), 4);
    std::istringstream one(bytes);
    PlyHeader binaryValues(one);
    ASSERT_TRUE(binaryValues.read());
    ASSERT_TRUE(binaryValues.checkBody());
    EXPECT_EQ(binaryValues.readInt(PlyInt32), 7);
    EXPECT_FALSE(binaryValues.truncated());
}

// A stream that cannot tell its length still refuses items of no bytes; the rest its readers meet
// where the body ends.
TEST(PlyHeader, CheckBodyOnAStreamThatCannotSeek) {
    const std::string head = "ply\nformat binary_little_endian 1.0\nelement vertex 2147483647\n";
    const float half = 0.5f;
    // At 4 bytes a vertex the declared count would need over 8 billion bytes, yet 4 are present. A
    // seekable stream would be refused here; this one passes because its length cannot be found.
    UnseekableBuffer withValues(head + "property float x\nend_header\n" +
                                std::string(reinterpret_cast<const char*>(&half), 4));
    std::istream a(&withValues);
    PlyHeader values(a);
    ASSERT_TRUE(values.read());
    EXPECT_TRUE(values.checkBody());
    // 0.5 is exact in binary, so plain equality holds, and the value proves that the stream stays
    // readable after the failed attempt to measure it.
    EXPECT_EQ(values.readFloat(PlyFloat32), 0.5f);
    EXPECT_FALSE(values.truncated());

    // Without properties the items read no bytes, which the header alone shows, so the refusal
    // does not depend on seeking.
    UnseekableBuffer withoutValues(head + "end_header\nx");
    std::istream b(&withoutValues);
    PlyHeader empty(b);
    ASSERT_TRUE(empty.read());
    EXPECT_FALSE(empty.checkBody());
}

}  // namespace
