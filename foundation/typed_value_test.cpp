/*
 * Checks how TypedValue, a value holding a number, an array or a text, converts, stores and copies
 * its elements. Conversion rules are rows of one table; each row is converted once into a new
 * value and once in place, and both results are compared by kind, count and bytes. The other tests
 * build values through the factory functions and look at getters, counts and data addresses, where
 * an address inside the object means no heap block is used. The tests share no objects, and the
 * one that replaces the global locale puts it back before its checks.
 */
#include "foundation/typed_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <string>
#include <vector>

namespace {

// The table has 12 entries in the order of the kind codes, so kind must lie in 0 to 11. A wrong
// width would make sameValue() miss trailing bytes or read past the elements.
std::uint64_t elementWidth(int kind) {
    static const std::uint64_t widths[] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 1};
    return widths[kind];
}

// Same kind, count and element bytes.
::testing::AssertionResult sameValue(const TypedValue& actual, const TypedValue& expected) {
    if (actual.kind() != expected.kind() || actual.count() != expected.count()) {
        return ::testing::AssertionFailure()
               << "kind " << actual.kind() << " count " << actual.count() << " (" << actual.toString()
               << "), expected kind " << expected.kind() << " count " << expected.count() << " ("
               << expected.toString() << ")";
    }
    const std::uint64_t bytes = actual.count() * elementWidth(actual.kind());
    // An empty array has a null data pointer, which memcmp must not receive, hence the test for
    // zero bytes. Floating values are compared without tolerance, so 0.0 and -0.0 would count as
    // different.
    if (bytes && std::memcmp(actual.data(), expected.data(), bytes) != 0) {
        return ::testing::AssertionFailure()
               << "elements differ: " << actual.toString() << " vs " << expected.toString();
    }
    return ::testing::AssertionSuccess();
}

// True when data() points into the object itself and not to a heap block. A null pointer lies
// outside the object and gives false.
bool isInline(const TypedValue& v) {
    const auto* p = static_cast<const unsigned char*>(v.data());
    const auto* self = reinterpret_cast<const unsigned char*>(&v);
    return p >= self && p < self + sizeof(TypedValue);
}

// One row of the conversion table. The target is a plain int so that rows can also ask for codes
// that name no kind, such as 12 or -1.
struct ConversionCase {
    const char* name;
    TypedValue source;
    int target;
    TypedValue expected;
};

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

TEST(TypedValueTest, ConversionTable) {
    using TV = TypedValue;
    // Integer targets keep the low-order bits: 300 is 0x12C, so eight bits leave 0x2C, which is
    // 44. Signed sources extend their sign first: Int8 -56 as UInt32 is 4294967296 - 56 =
    // 4294967240. Floating sources drop the fraction before the cut, so 300.9 becomes 300 and then
    // 44. Text bound for an integer is limited to the 32-bit range even for a 64-bit target, so
    // 5000000000 ends at 2147483647. Where no conversion exists, the row expects TV(), the Empty
    // value.
    const std::vector<ConversionCase> cases = {
        // integer to integer
        {"Int32 300 -> UInt8", TV::fromInt(300), TV::UInt8, TV::fromUInt8(44)},
        {"Int32 300 -> Int8", TV::fromInt(300), TV::Int8, TV::fromInt8(44)},
        {"UInt16 65535 -> Int8", TV::fromUInt16(65535), TV::Int8, TV::fromInt8(-1)},
        {"Int32 -1 -> UInt32", TV::fromInt(-1), TV::UInt32, TV::fromUInt(kU32Max)},
        {"Int8 -1 -> UInt16", TV::fromInt8(-1), TV::UInt16, TV::fromUInt16(65535)},
        {"Int8 -1 -> UInt64", TV::fromInt8(-1), TV::UInt64, TV::fromUInt64(kU64Max)},
        {"UInt8 200 -> Int8", TV::fromUInt8(200), TV::Int8, TV::fromInt8(-56)},
        {"Int8 -56 -> Int32", TV::fromInt8(-56), TV::Int32, TV::fromInt(-56)},
        {"Int8 -56 -> UInt32", TV::fromInt8(-56), TV::UInt32, TV::fromUInt(kU32Max - 55)},
        {"UInt32 max -> Int64", TV::fromUInt(kU32Max), TV::Int64, TV::fromInt64(4294967295LL)},
        {"UInt64 max -> Int64", TV::fromUInt64(kU64Max), TV::Int64, TV::fromInt64(-1)},
        {"Int64 2^40+7 -> UInt16", TV::fromInt64((1LL << 40) + 7), TV::UInt16, TV::fromUInt16(7)},
        // integer to floating, by signedness
        {"UInt64 max -> Float", TV::fromUInt64(kU64Max), TV::Float, TV::fromFloat(18446744073709551616.0f)},
        {"Int64 -1 -> Double", TV::fromInt64(-1), TV::Double, TV::fromDouble(-1.0)},
        {"UInt32 max -> Double", TV::fromUInt(kU32Max), TV::Double, TV::fromDouble(4294967295.0)},
        // floating to integer: truncate, then low-order bits
        {"Float -1.7 -> Int16", TV::fromFloat(-1.7f), TV::Int16, TV::fromInt16(-1)},
        {"Double 300.9 -> UInt8", TV::fromDouble(300.9), TV::UInt8, TV::fromUInt8(44)},
        {"Double -1.0 -> UInt8", TV::fromDouble(-1.0), TV::UInt8, TV::fromUInt8(255)},
        {"Double -1.0 -> UInt32", TV::fromDouble(-1.0), TV::UInt32, TV::fromUInt(kU32Max)},
        {"Double 0.99 -> Int32", TV::fromDouble(0.99), TV::Int32, TV::fromInt(0)},
        {"Double 2^63+2048 -> UInt64", TV::fromDouble(9223372036854777856.0), TV::UInt64,
         TV::fromUInt64(9223372036854777856ULL)},
        {"Double 1e19 -> UInt64", TV::fromDouble(1e19), TV::UInt64, TV::fromUInt64(10000000000000000000ULL)},
        {"Double -2.5 -> Int64", TV::fromDouble(-2.5), TV::Int64, TV::fromInt64(-2)},
        // floating to floating
        {"Double 0.1 -> Float", TV::fromDouble(0.1), TV::Float, TV::fromFloat(0.1f)},
        {"Float 0.1 -> Double", TV::fromFloat(0.1f), TV::Double, TV::fromDouble(static_cast<double>(0.1f))},
        // text to number: atoi within the 32-bit range, atof
        {"text 5000000000 -> Int64", TV::fromString("5000000000"), TV::Int64, TV::fromInt64(2147483647)},
        {"text -5000000000 -> Int64", TV::fromString("-5000000000"), TV::Int64, TV::fromInt64(-2147483648LL)},
        {"text 99999999999999999999999 -> Int32", TV::fromString("99999999999999999999999"), TV::Int32,
         TV::fromInt(2147483647)},
        {"text -1 -> UInt64", TV::fromString("-1"), TV::UInt64, TV::fromUInt64(kU64Max)},
        {"text 300 -> UInt8", TV::fromString("300"), TV::UInt8, TV::fromUInt8(44)},
        {"text 12abc -> Int32", TV::fromString("12abc"), TV::Int32, TV::fromInt(12)},
        {"text abc -> Int32", TV::fromString("abc"), TV::Int32, TV::fromInt(0)},
        {"text blanks and sign -> Int32", TV::fromString(" \t\n-42 7"), TV::Int32, TV::fromInt(-42)},
        {"text +17 -> Int16", TV::fromString("+17"), TV::Int16, TV::fromInt16(17)},
        {"text 3.9 -> Int32", TV::fromString("3.9"), TV::Int32, TV::fromInt(3)},
        {"text 3.9 -> Double", TV::fromString("3.9"), TV::Double, TV::fromDouble(3.9)},
        {"text 3.9 -> Float", TV::fromString("3.9"), TV::Float, TV::fromFloat(3.9f)},
        {"text -1.5e3x -> Double", TV::fromString("  -1.5e3x"), TV::Double, TV::fromDouble(-1500.0)},
        {"text 2.5e -> Double", TV::fromString("2.5e"), TV::Double, TV::fromDouble(2.5)},
        {"text 0x10 -> Int32", TV::fromString("0x10"), TV::Int32, TV::fromInt(0)},
        {"text empty -> Double", TV::fromString(""), TV::Double, TV::fromDouble(0.0)},
        {"text stops at NUL",
         TV::fromString(std::string("7\0"
                                    "9",
                                    3)),
         TV::Int32, TV::fromInt(7)},
        // number to text: first element, classic formatting
        {"Float 1234567 -> text", TV::fromFloat(1234567.0f), TV::String, TV::fromString("1.23457e+06")},
        {"Double 1/3 -> text", TV::fromDouble(1.0 / 3.0), TV::String, TV::fromString("0.333333333333333")},
        {"Double 0.1 -> text", TV::fromDouble(0.1), TV::String, TV::fromString("0.1")},
        {"Float 0.1 -> text", TV::fromFloat(0.1f), TV::String, TV::fromString("0.1")},
        {"Double 1e-5 -> text", TV::fromDouble(1e-5), TV::String, TV::fromString("1e-05")},
        {"Double 2.5 -> text", TV::fromDouble(2.5), TV::String, TV::fromString("2.5")},
        {"Int8 -5 -> text", TV::fromInt8(-5), TV::String, TV::fromString("-5")},
        {"UInt8 200 -> text", TV::fromUInt8(200), TV::String, TV::fromString("200")},
        {"UInt32 max -> text", TV::fromUInt(kU32Max), TV::String, TV::fromString("4294967295")},
        {"Int64 min -> text", TV::fromInt64(std::numeric_limits<std::int64_t>::min()), TV::String,
         TV::fromString("-9223372036854775808")},
        {"UInt64 max -> text", TV::fromUInt64(kU64Max), TV::String, TV::fromString("18446744073709551615")},
        {"Int32 array -> text", TV::fromInt32Array({3, 4, 5}), TV::String, TV::fromString("3")},
        {"empty Int32 array -> text", TV::fromInt32Array({}), TV::String, TV::fromString("0")},
        // arrays convert element by element and keep their count
        {"Int32 array -> UInt8", TV::fromInt32Array({1, -1, 300}), TV::UInt8,
         TV::fromUInt8Array({1, 255, 44})},
        {"Double array -> Int8", TV::fromDoubleArray({-1.7, 127.9}), TV::Int8, TV::fromInt8Array({-1, 127})},
        {"empty Float array -> Int32", TV::fromFloatArray({}), TV::Int32, TV::fromInt32Array({})},
        {"Int16 one-element array -> Double", TV::fromInt16Array({-3}), TV::Double, TV::fromDouble(-3.0)},
        // nothing to convert to or from
        {"same kind", TV::fromInt16Array({1, 2}), TV::Int16, TV::fromInt16Array({1, 2})},
        {"Empty -> Int32", TV(), TV::Int32, TV()},
        {"Int32 -> Empty", TV::fromInt(1), TV::Empty, TV()},
        {"Int32 -> code 12", TV::fromInt(1), 12, TV()},
        {"text -> code -1", TV::fromString("1"), -1, TV()},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TypedValue result = c.source.converted(c.target);
        EXPECT_TRUE(sameValue(result, c.expected));
        // A single number must sit inside the object, even if its source was text on the heap.
        // Text is exempt because it uses the heap even at one byte.
        if (result.count() == 1 && result.kind() != TypedValue::String) {
            EXPECT_TRUE(isInline(result));
        }

        TypedValue inPlace = c.source;
        // The return value tells whether a usable value came out, so a row that expects Empty must
        // report false. The call overwrites its object, hence the copy of the constant row.
        EXPECT_EQ(inPlace.convertTo(c.target), c.expected.isValid());
        EXPECT_TRUE(sameValue(inPlace, c.expected));
    }
}

// Floating values far outside every integer range are not relied on, but their
// conversion must stay defined behaviour.
TEST(TypedValueTest, OutOfRangeFloatingToIntegerIsDefined) {
    // Besides NaN and the infinities, the inputs sit just past the limits: -9.3e18 is below the
    // Int64 minimum of about -9.22e18, and 1.8446744073709552e19 is 2^64, one above the UInt64
    // maximum.
    const double inf = std::numeric_limits<double>::infinity();
    const TypedValue values[] = {
        TypedValue::fromDoubleArray(
            {1e300, -1e300, std::nan(""), inf, -inf, 3e19, -9.3e18, 1.8446744073709552e19}),
        TypedValue::fromFloatArray({3e38f, -3e38f, std::nanf(""), static_cast<float>(inf), 2e19f}),
    };
    for (const TypedValue& v : values) {
        for (int target = TypedValue::Int8; target <= TypedValue::UInt64; ++target) {
            // Only the count is compared, because the element values are left open. What matters
            // is that the conversion runs: a plain C++ cast of such a value is undefined
            // behaviour, which a sanitizer can report.
            EXPECT_EQ(v.converted(target).count(), v.count());
        }
    }
}

TEST(TypedValueTest, FirstElementGetters) {
    // The scalar getters read element 0 and ignore the rest. For -1.7 the fraction goes first,
    // leaving -1, whose low eight bits are 255.
    const TypedValue d = TypedValue::fromDoubleArray({-1.7, 2.0});
    EXPECT_EQ(d.toInt16(), -1);
    EXPECT_EQ(d.toUInt8(), 255);
    EXPECT_EQ(d.toString(), "-1.7");
    // Getters never change the value.
    EXPECT_EQ(d.kind(), TypedValue::Double);
    EXPECT_EQ(d.count(), 2u);

    EXPECT_EQ(TypedValue::fromString("-1").toUInt64(), kU64Max);
    EXPECT_FLOAT_EQ(TypedValue::fromString("2.25").toFloat(), 2.25f);
    EXPECT_EQ(TypedValue::fromUInt8(200).toInt8(), -56);
    EXPECT_EQ(TypedValue::fromInt64Array({}).toDouble(), 0.0);

    struct BoolCase {
        TypedValue value;
        bool expected;
    };
    // The results match a test of the truncated integer: 0.5 becomes 0 and is false, -1.5 becomes
    // -1 and is true. The text "true" has no leading digits and reads as 0. UInt16 256 would turn
    // false if the value were cut to eight bits on the way.
    const BoolCase bools[] = {
        {TypedValue::fromInt(1), true},          {TypedValue::fromInt(0), false},
        {TypedValue::fromDouble(0.5), false},    {TypedValue::fromDouble(-1.5), true},
        {TypedValue::fromString("true"), false}, {TypedValue::fromString("2"), true},
        {TypedValue::fromUInt16(256), true},     {TypedValue(), false},
    };
    for (const BoolCase& c : bools) {
        EXPECT_EQ(c.value.toBool(), c.expected) << c.value.toString();
    }
}

TEST(TypedValueTest, VectorGetters) {
    const TypedValue ints = TypedValue::fromInt32Array({3, -4, 300});
    EXPECT_EQ(ints.toIntVector(), (std::vector<std::int32_t>{3, -4, 300}));
    // Elements follow the same rules as scalars: -4 gives 256 - 4 = 252, and 300 gives 44.
    EXPECT_EQ(ints.toUInt8Vector(), (std::vector<std::uint8_t>{3, 252, 44}));
    EXPECT_EQ(ints.toDoubleVector(), (std::vector<double>{3.0, -4.0, 300.0}));
    // Text is read as one number, not as a list of characters, so the vector gets a single
    // element.
    EXPECT_EQ(TypedValue::fromString("12.5").toDoubleVector(), std::vector<double>{12.5});
    EXPECT_EQ(TypedValue::fromString("12.5").toInt64Vector(), std::vector<std::int64_t>{12});
    EXPECT_TRUE(TypedValue::fromUInt16Array({}).toFloatVector().empty());
}

TEST(TypedValueTest, EmptyValue) {
    TypedValue v;
    EXPECT_FALSE(v.isValid());
    EXPECT_EQ(v.kind(), TypedValue::Empty);
    EXPECT_EQ(v.count(), 0u);
    EXPECT_EQ(v.data(), nullptr);
    EXPECT_EQ(v.toInt(), 0);
    EXPECT_EQ(v.toDouble(), 0.0);
    EXPECT_EQ(v.toString(), "");
    EXPECT_TRUE(v.toIntVector().empty());
    EXPECT_TRUE(v.toInt8Vector().empty());
    EXPECT_TRUE(v.toUInt64Vector().empty());
    EXPECT_TRUE(v.toFloatVector().empty());
    for (int target = 0; target <= TypedValue::String; ++target) {
        EXPECT_FALSE(v.converted(target).isValid());
        TypedValue w;
        // Only Empty to Empty reports success, since the value already has that kind. It stays
        // invalid all the same, so here the return value and isValid() differ.
        EXPECT_EQ(w.convertTo(target), target == TypedValue::Empty);
        EXPECT_FALSE(w.isValid());
    }
}

TEST(TypedValueTest, StorageForms) {
    // An array without elements is not the Empty value: it keeps its kind and is valid, though its
    // data pointer is null. Its text is "0", while an Empty value gives "".
    const TypedValue none = TypedValue::fromInt32Array({});
    EXPECT_TRUE(none.isValid());
    EXPECT_EQ(none.kind(), TypedValue::Int32);
    EXPECT_EQ(none.count(), 0u);
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_EQ(none.toInt(), 0);
    EXPECT_EQ(none.toString(), "0");

    // One element is stored just like a scalar, so the two can't be told apart by kind, count or
    // bytes.
    const TypedValue one = TypedValue::fromDoubleArray({2.5});
    EXPECT_TRUE(sameValue(one, TypedValue::fromDouble(2.5)));
    EXPECT_TRUE(isInline(one));
    const std::uint16_t raw[] = {7};
    EXPECT_TRUE(sameValue(TypedValue::fromUInt16Buffer(raw, 1), TypedValue::fromUInt16(7)));

    const std::int64_t many[] = {1, -2, 3};
    const TypedValue heap = TypedValue::fromInt64Buffer(many, 3);
    EXPECT_EQ(heap.count(), 3u);
    EXPECT_FALSE(isInline(heap));
    EXPECT_EQ(std::memcmp(heap.data(), many, sizeof(many)), 0);
    EXPECT_EQ(TypedValue::fromInt8Buffer(nullptr, 0).count(), 0u);

    // The count of a text includes its terminating NUL. Empty text therefore has one element and a
    // non-null pointer, "abc" has 4, and the five characters with an embedded NUL further down
    // have 6.
    const TypedValue emptyText = TypedValue::fromString("");
    EXPECT_EQ(emptyText.kind(), TypedValue::String);
    EXPECT_EQ(emptyText.count(), 1u);
    ASSERT_NE(emptyText.data(), nullptr);
    EXPECT_EQ(*static_cast<const char*>(emptyText.data()), '\0');
    EXPECT_FALSE(isInline(emptyText));
    EXPECT_EQ(emptyText.toString(), "");
    EXPECT_EQ(emptyText.toInt(), 0);

    const TypedValue text = TypedValue::fromCString("abc");
    EXPECT_EQ(text.count(), 4u);
    EXPECT_STREQ(static_cast<const char*>(text.data()), "abc");
    EXPECT_EQ(TypedValue::fromCString(nullptr).count(), 1u);

    // Embedded NULs are stored but the text reads up to the first one.
    const TypedValue embedded = TypedValue::fromString(std::string("ab\0cd", 5));
    EXPECT_EQ(embedded.count(), 6u);
    EXPECT_EQ(embedded.toString(), "ab");
}

TEST(TypedValueTest, CopiesAreIndependent) {
    // Declared outside the block so that it outlives its source; a copy that shared the source's
    // memory would be left reading released storage.
    TypedValue copy;
    {
        const TypedValue source = TypedValue::fromString("keep me");
        copy = source;
        EXPECT_NE(copy.data(), source.data());
    }
    EXPECT_EQ(copy.toString(), "keep me");

    TypedValue array = TypedValue::fromFloatArray({1.5f, 2.5f});
    TypedValue other(array);
    other.convertTo(TypedValue::Int32);
    EXPECT_EQ(array.kind(), TypedValue::Float);
    EXPECT_EQ(array.toFloatVector(), (std::vector<float>{1.5f, 2.5f}));
    EXPECT_EQ(other.toIntVector(), (std::vector<std::int32_t>{1, 2}));

    // Self-assignment through a reference must keep the contents, so the old block can't be
    // released before its elements are copied.
    TypedValue& alias = array;
    array = alias;
    EXPECT_EQ(array.toFloatVector(), (std::vector<float>{1.5f, 2.5f}));

    // Assigning a scalar over an array drops the old heap block.
    array = TypedValue::fromInt8(4);
    EXPECT_TRUE(isInline(array));
    EXPECT_EQ(array.toInt(), 4);

    TypedValue moved(std::move(other));
    EXPECT_EQ(moved.toIntVector(), (std::vector<std::int32_t>{1, 2}));

    array.clear();
    EXPECT_FALSE(array.isValid());
    EXPECT_EQ(array.data(), nullptr);
}

TEST(TypedValueTest, ConvertToOwnKindLeavesValueUntouched) {
    TypedValue v = TypedValue::fromUInt32Array({1, 2, 3});
    // The address is kept for comparison because a conversion to the own kind must not reallocate;
    // a pointer taken from data() stays good across it.
    const void* before = v.data();
    EXPECT_TRUE(v.convertTo(TypedValue::UInt32));
    EXPECT_EQ(v.data(), before);
    // Text takes the first element only, so 2 and 3 are lost here and converting back yields the
    // scalar 1.
    EXPECT_TRUE(v.convertTo(TypedValue::String));
    EXPECT_EQ(v.toString(), "1");
    EXPECT_TRUE(v.convertTo(TypedValue::Int32));
    EXPECT_TRUE(sameValue(v, TypedValue::fromInt(1)));
    // Converting to Empty does drop the contents, but it reports false because no usable value
    // remains.
    EXPECT_FALSE(v.convertTo(TypedValue::Empty));
    EXPECT_FALSE(v.isValid());
}

// Text must use '.' and no digit grouping whatever the global locale says.
TEST(TypedValueTest, TextIgnoresGlobalLocale) {
    // With this facet a stream would write 0.5 as 0,5 and 1234567 as 1.234.567. The grouping
    // string holds the group size as a character code of 3, not as the digit.
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The locale owns the facet and deletes it with the last reference, so no delete appears here.
    // The earlier locale is returned and kept for restoring.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    const std::string half = TypedValue::fromDouble(0.5).toString();
    const std::string big = TypedValue::fromInt(1234567).toString();
    const double parsed = TypedValue::fromString("3.75").toDouble();
    // Restored ahead of the checks, so failure messages and later tests are formatted under the
    // earlier locale.
    std::locale::global(previous);
    EXPECT_EQ(half, "0.5");
    EXPECT_EQ(big, "1234567");
    EXPECT_EQ(parsed, 3.75);
}

}  // namespace
