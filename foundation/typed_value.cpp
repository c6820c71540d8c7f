/*
 * Holds one tagged value and converts it between number kinds and text. Numeric factories end in
 * fromElements and texts in fromString, which together settle whether the bytes lie inline or in
 * an owned heap block. Readers take the first element or go through converted for the whole array.
 * In both cases withElementType turns the stored kind code into a C++ type, and the small helpers
 * below it do the arithmetic. The code relies on a String having a NUL-terminated heap block and
 * on a numeric value having one only from two elements up.
 */
#include "foundation/typed_value.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <new>
#include <sstream>
#include <type_traits>
#include <utility>

namespace {

// Carries a type as an empty object, so that a generic lambda can receive it as an argument and
// name the type from it.
template <typename T>
struct Tag {
    using type = T;
};

// Calls f with a Tag of the element type of a numeric kind; other kinds call nothing.
template <typename F>
void withElementType(int kind, F&& f) {
    // The lambda is compiled for all ten element types but runs at most once. For Empty, String or
    // an unknown code it does not run, and the caller's result keeps its initial value.
    switch (kind) {
        case TypedValue::Int8:
            f(Tag<std::int8_t>{});
            break;
        case TypedValue::UInt8:
            f(Tag<std::uint8_t>{});
            break;
        case TypedValue::Int16:
            f(Tag<std::int16_t>{});
            break;
        case TypedValue::UInt16:
            f(Tag<std::uint16_t>{});
            break;
        case TypedValue::Int32:
            f(Tag<std::int32_t>{});
            break;
        case TypedValue::UInt32:
            f(Tag<std::uint32_t>{});
            break;
        case TypedValue::Int64:
            f(Tag<std::int64_t>{});
            break;
        case TypedValue::UInt64:
            f(Tag<std::uint64_t>{});
            break;
        case TypedValue::Float:
            f(Tag<float>{});
            break;
        case TypedValue::Double:
            f(Tag<double>{});
            break;
        default:
            break;
    }
}

bool isNumeric(int kind) {
    // Depends on the numeric codes being contiguous, 1 to 10, with Empty (0) and String (11)
    // outside them.
    return kind >= TypedValue::Int8 && kind <= TypedValue::Double;
}

// Truncation toward zero, then the target's low-order bits. Results outside the
// 64-bit range (and NaN) are not relied on; they are clamped here so that the cast
// itself is always defined.
template <typename To>
To truncateToInteger(double x) {
    // NaN compares false with everything, so without this test it would reach the plain cast
    // below, which is undefined for it.
    if (std::isnan(x))
        return 0;
    const double t = std::trunc(x);
    // 2^63 is exact as a double while the largest int64 is not, hence the strict test at the
    // bottom, where -2^63 still fits, and >= at the top.
    constexpr double two63 = 9223372036854775808.0;
    // The upper half of the unsigned range does not fit the signed path: 1e19 is cast directly,
    // and from 2^64 on the result is the maximum.
    if constexpr (std::is_same<To, std::uint64_t>::value) {
        if (t >= two63) {
            return t < 2.0 * two63 ? static_cast<std::uint64_t>(t)
                                   : std::numeric_limits<std::uint64_t>::max();
        }
    }
    std::int64_t i;
    if (t < -two63) {
        i = std::numeric_limits<std::int64_t>::min();
    } else if (t >= two63) {
        i = std::numeric_limits<std::int64_t>::max();
    } else {
        i = static_cast<std::int64_t>(t);
    }
    // Narrowing keeps the low bits and does not clamp to the target: 300.7 to UInt8 is 300, then
    // 44, and -1.5 becomes -1, then 255.
    return static_cast<To>(static_cast<std::uint64_t>(i));
}

template <typename To, typename From>
To convertElement(From v) {
    // A float widens to double exactly, so one truncation routine serves both floating kinds.
    if constexpr (std::is_floating_point<From>::value && std::is_integral<To>::value) {
        return truncateToInteger<To>(static_cast<double>(v));
    } else {
        // Integer to integer keeps the bit pattern / low bits / extends; to floating
        // gives the nearest value; double to float rounds to nearest.
        return static_cast<To>(v);
    }
}

template <typename T>
T readElement(const void* data, std::uint64_t index) {
    // Copied bytewise because the storage is a plain byte array, which must not be read through a
    // T pointer. The index counts elements and is not checked here.
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(data) + index * sizeof(T), sizeof(T));
    return v;
}

// atoi's reading, with numbers beyond the 32-bit range held at the nearest limit.
std::int32_t readInteger(const char* s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    // Digits stop being added once v exceeds 2^31, so v never passes 21474836489 and cannot
    // overflow however long the text is. Reaching exactly 2^31 is allowed, because "-2147483648"
    // needs it before the sign is applied.
    constexpr std::int64_t cap = std::int64_t{1} << 31;
    std::int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        if (v <= cap)
            v = v * 10 + (*s - '0');
    }
    if (negative)
        v = -v;
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// atof's reading in the C locale, so '.' is the decimal point whatever the process
// locale is.
double readFloating(const char* s) {
    // Created once, on first use, and kept for the life of the process, as later calls share it.
    // If it cannot be made, reading falls back to the process locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!cLocale)
        return std::strtod(s, nullptr);
    return strtod_l(s, nullptr, cLocale);
}

template <typename T>
T textToElement(const char* text) {
    if constexpr (std::is_floating_point<T>::value) {
        return static_cast<T>(readFloating(text));
    } else {
        // Integer text passes through 32 bits whatever the target: "3000000000" read as Int64
        // gives 2147483647, "300" as UInt8 gives 44, and "2.9" gives 2 because reading stops at
        // the point.
        return convertElement<T>(readInteger(text));
    }
}

std::uint64_t byteSize(std::uint64_t count, std::size_t width) {
    // Dividing first avoids the overflow it looks for: with width 8, a count of 2^61 would
    // multiply to 2^64 and wrap to 0, and is refused.
    if (count > std::numeric_limits<std::uint64_t>::max() / width)
        throw std::bad_array_new_length();
    return count * width;
}

}  // namespace

TypedValue::TypedValue(const TypedValue& other)
    : kind_(other.kind_), count_(other.count_), heapSize_(other.heapSize_) {
    std::memcpy(inline_, other.inline_, sizeof(inline_));
    if (other.heap_) {
        // The pointer is null until the allocation succeeds, and the copy covers heapSize_ bytes,
        // whatever the element width.
        heap_ = new unsigned char[other.heapSize_];
        std::memcpy(heap_, other.heap_, other.heapSize_);
    }
}

TypedValue::TypedValue(TypedValue&& other) noexcept
    : kind_(other.kind_), count_(other.count_), heap_(other.heap_), heapSize_(other.heapSize_) {
    std::memcpy(inline_, other.inline_, sizeof(inline_));
    // Ownership has passed to this object, so the source must forget the block before clear, which
    // would otherwise free it.
    other.heap_ = nullptr;
    other.clear();
}

TypedValue& TypedValue::operator=(const TypedValue& other) {
    if (this != &other) {
        // The copy is completed first; if its allocation throws, the old contents are untouched.
        // The move that follows cannot throw.
        TypedValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TypedValue& TypedValue::operator=(TypedValue&& other) noexcept {
    // Without this test, moving a value onto itself would free its block and then keep the
    // dangling pointer.
    if (this != &other) {
        delete[] heap_;
        kind_ = other.kind_;
        count_ = other.count_;
        heap_ = other.heap_;
        heapSize_ = other.heapSize_;
        std::memcpy(inline_, other.inline_, sizeof(inline_));
        other.heap_ = nullptr;
        other.clear();
    }
    return *this;
}

TypedValue::~TypedValue() {
    delete[] heap_;
}

void TypedValue::clear() {
    delete[] heap_;
    heap_ = nullptr;
    heapSize_ = 0;
    count_ = 0;
    kind_ = Empty;
    std::memset(inline_, 0, sizeof(inline_));
}

// Does not free an earlier block, so it is meant for a fresh value, as in both callers. The bytes
// start uninitialised, and the size check matters where size_t is narrower than 64 bits.
void TypedValue::allocate(std::uint64_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max())
        throw std::bad_array_new_length();
    heap_ = new unsigned char[static_cast<std::size_t>(bytes)];
    heapSize_ = bytes;
}

const void* TypedValue::data() const {
    if (count_ == 0)
        return nullptr;
    if (heap_)
        return heap_;
    return inline_;
}

TypedValue TypedValue::fromString(const std::string& text) {
    TypedValue v;
    // One byte more for the NUL, which count_ includes: "abc" takes 4 bytes and has count 4. NULs
    // inside the text are stored too, though toString stops at the first.
    v.allocate(byteSize(text.size(), 1) + 1);
    std::memcpy(v.heap_, text.data(), text.size());
    v.heap_[text.size()] = '\0';
    v.kind_ = String;
    v.count_ = text.size() + 1;
    return v;
}

TypedValue TypedValue::fromCString(const char* text) {
    return fromString(text ? std::string(text) : std::string());
}

template <typename T>
TypedValue TypedValue::fromElements(Kind kind, const T* p, std::uint64_t count) {
    TypedValue v;
    const std::uint64_t bytes = byteSize(count, sizeof(T));
    // Two or more elements go to the heap; a single one fits the 8 inline bytes, the width of the
    // largest kind. With count 0, p is not read and may be null, and the result still carries its
    // numeric kind.
    if (count >= 2) {
        v.allocate(bytes);
        std::memcpy(v.heap_, p, bytes);
    } else if (count == 1) {
        std::memcpy(v.inline_, p, sizeof(T));
    }
    v.kind_ = kind;
    v.count_ = count;
    return v;
}

// Writes the seven public members of one numeric kind. KIND and T must pair up exactly as in
// withElementType, because bytes stored under KIND are later read back as the type chosen there.
#define LUMAK_TYPED_VALUE_KIND(KIND, T, FROM1, FROMARRAY, FROMBUFFER, TO1, TOVECTOR) \
    TypedValue TypedValue::FROM1(T v) {                                              \
        return fromElements<T>(KIND, &v, 1);                                         \
    }                                                                                \
    TypedValue TypedValue::FROMARRAY(const std::vector<T>& v) {                      \
        return fromElements<T>(KIND, v.data(), v.size());                            \
    }                                                                                \
    TypedValue TypedValue::FROMBUFFER(const T* p, std::uint64_t count) {             \
        return fromElements<T>(KIND, p, count);                                      \
    }                                                                                \
    T TypedValue::TO1() const {                                                      \
        return first<T>(KIND);                                                       \
    }                                                                                \
    std::vector<T> TypedValue::TOVECTOR() const {                                    \
        return elements<T>(KIND);                                                    \
    }

LUMAK_TYPED_VALUE_KIND(Int8, std::int8_t, fromInt8, fromInt8Array, fromInt8Buffer, toInt8, toInt8Vector)
LUMAK_TYPED_VALUE_KIND(UInt8, std::uint8_t, fromUInt8, fromUInt8Array, fromUInt8Buffer, toUInt8,
                       toUInt8Vector)
LUMAK_TYPED_VALUE_KIND(Int16, std::int16_t, fromInt16, fromInt16Array, fromInt16Buffer, toInt16,
                       toInt16Vector)
LUMAK_TYPED_VALUE_KIND(UInt16, std::uint16_t, fromUInt16, fromUInt16Array, fromUInt16Buffer, toUInt16,
                       toUInt16Vector)
LUMAK_TYPED_VALUE_KIND(Int32, std::int32_t, fromInt, fromInt32Array, fromInt32Buffer, toInt, toIntVector)
LUMAK_TYPED_VALUE_KIND(UInt32, std::uint32_t, fromUInt, fromUInt32Array, fromUInt32Buffer, toUInt,
                       toUIntVector)
LUMAK_TYPED_VALUE_KIND(Int64, std::int64_t, fromInt64, fromInt64Array, fromInt64Buffer, toInt64,
                       toInt64Vector)
LUMAK_TYPED_VALUE_KIND(UInt64, std::uint64_t, fromUInt64, fromUInt64Array, fromUInt64Buffer, toUInt64,
                       toUInt64Vector)
LUMAK_TYPED_VALUE_KIND(Float, float, fromFloat, fromFloatArray, fromFloatBuffer, toFloat, toFloatVector)
LUMAK_TYPED_VALUE_KIND(Double, double, fromDouble, fromDoubleArray, fromDoubleBuffer, toDouble,
                       toDoubleVector)

#undef LUMAK_TYPED_VALUE_KIND

template <typename T>
T TypedValue::first(Kind kind) const {
    // Text is handled before the count test and parsed straight from its block, without building a
    // converted value.
    if (kind_ == String)
        return textToElement<T>(reinterpret_cast<const char*>(heap_));
    if (count_ == 0)
        return T(0);
    // Converting only the first element gives what converting the whole array would.
    T result = T(0);
    withElementType(kind_, [&](auto source) {
        using S = typename decltype(source)::type;
        result = kind_ == kind ? readElement<T>(data(), 0) : convertElement<T>(readElement<S>(data(), 0));
    });
    return result;
}

template <typename T>
std::vector<T> TypedValue::elements(Kind kind) const {
    if (kind_ == Empty)
        return {};
    // The conditional yields a temporary, and binding it to a const reference keeps it alive until
    // the function returns.
    const TypedValue& source = kind_ == kind ? *this : converted(kind);
    std::vector<T> out(source.count_);
    // For an empty array data() is null, which memcpy must not be given even for zero bytes.
    if (!out.empty())
        std::memcpy(out.data(), source.data(), out.size() * sizeof(T));
    return out;
}

std::string TypedValue::toString() const {
    if (kind_ == Empty)
        return {};
    if (kind_ == String)
        return std::string(reinterpret_cast<const char*>(heap_));
    const TypedValue text = converted(String);
    return text.kind_ == String ? std::string(reinterpret_cast<const char*>(text.heap_)) : std::string();
}

TypedValue TypedValue::converted(int target) const {
    if (kind_ == Empty || target == Empty)
        return {};
    if (target == kind_)
        return *this;

    if (target == String) {
        std::ostringstream os;
        // The classic locale writes '.' and no digit grouping, so the text can be read back by
        // readFloating under any process locale.
        os.imbue(std::locale::classic());
        // Narrow integers are printed through the 32-bit readers, as a stream would write an 8-bit
        // value as a character: Int8 65 gives "65", not "A". Only the first element is written,
        // and a numeric array of length 0 gives "0".
        switch (kind_) {
            case Int8:
            case Int16:
            case Int32:
                os << toInt();
                break;
            case UInt8:
            case UInt16:
            case UInt32:
                os << toUInt();
                break;
            case Int64:
                os << toInt64();
                break;
            case UInt64:
                os << toUInt64();
                break;
            case Float:
                // Six significant digits, so 0.1f gives "0.1" but 1234567.0f gives "1.23457e+06";
                // the text need not read back to the same number.
                os.precision(6);
                os << toFloat();
                break;
            case Double:
                // Fifteen digits hide binary rounding: 0.1 + 0.2 gives "0.3".
                os.precision(15);
                os << toDouble();
                break;
            default:
                return {};
        }
        return fromString(os.str());
    }

    // Turns away unknown codes before they are cast to Kind below.
    if (!isNumeric(target))
        return {};

    TypedValue result;
    if (kind_ == String) {
        const char* text = reinterpret_cast<const char*>(heap_);
        withElementType(target, [&](auto to) {
            using T = typename decltype(to)::type;
            // A text becomes exactly one element, stored inline, however many numbers it contains.
            const T v = textToElement<T>(text);
            result = fromElements<T>(static_cast<Kind>(target), &v, 1);
        });
        return result;
    }

    // Two nested dispatches fix the source type S and then the target type T, so the loop itself
    // has no switch. The length is kept; with count 0 the loop does not touch the null data
    // pointer, and the result is an empty array of the target kind.
    withElementType(kind_, [&](auto from) {
        using S = typename decltype(from)::type;
        withElementType(target, [&](auto to) {
            using T = typename decltype(to)::type;
            std::vector<T> out(count_);
            for (std::uint64_t i = 0; i < count_; ++i)
                out[i] = convertElement<T>(readElement<S>(data(), i));
            result = fromElements<T>(static_cast<Kind>(target), out.data(), count_);
        });
    });
    return result;
}

bool TypedValue::convertTo(int target) {
    // A matching kind returns early and saves copying the whole array. Otherwise the new value is
    // complete before it replaces the old one, so an exception changes nothing, while an unknown
    // code such as 12 discards the contents and returns false.
    if (target == kind_)
        return true;
    *this = converted(target);
    return kind_ != Empty;
}
