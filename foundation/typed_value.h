#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A tagged value: a scalar or an array of one numeric element kind, or a text.
// Task parameters and image properties travel in it, and its conversions are the
// one set of rules for number <-> text and number <-> number throughout the system.
//
// One numeric element lives inline (no allocation); arrays of other lengths and
// every text live in an owned heap block. A text keeps its terminating NUL, so
// count() is length + 1 for String.
//
// No locking: several threads may read one value, none may write it meanwhile.
class TypedValue {
public:
    // Codes are stored and exchanged as numbers; keep them stable.
    enum Kind : std::int32_t {
        Empty = 0,
        Int8 = 1,
        UInt8 = 2,
        Int16 = 3,
        UInt16 = 4,
        Int32 = 5,
        UInt32 = 6,
        Int64 = 7,
        UInt64 = 8,
        Float = 9,
        Double = 10,
        String = 11,
    };

    TypedValue() noexcept = default;
    TypedValue(const TypedValue& other);
    TypedValue(TypedValue&& other) noexcept;
    TypedValue& operator=(const TypedValue& other);
    TypedValue& operator=(TypedValue&& other) noexcept;
    ~TypedValue();

    // Texts. A null pointer gives the empty text.
    static TypedValue fromString(const std::string& text);
    static TypedValue fromCString(const char* text);

    // One element (count 1, inline), a vector, or a pointer with an element count.
    static TypedValue fromInt8(std::int8_t v);
    static TypedValue fromInt8Array(const std::vector<std::int8_t>& v);
    static TypedValue fromInt8Buffer(const std::int8_t* p, std::uint64_t count);
    static TypedValue fromUInt8(std::uint8_t v);
    static TypedValue fromUInt8Array(const std::vector<std::uint8_t>& v);
    static TypedValue fromUInt8Buffer(const std::uint8_t* p, std::uint64_t count);
    static TypedValue fromInt16(std::int16_t v);
    static TypedValue fromInt16Array(const std::vector<std::int16_t>& v);
    static TypedValue fromInt16Buffer(const std::int16_t* p, std::uint64_t count);
    static TypedValue fromUInt16(std::uint16_t v);
    static TypedValue fromUInt16Array(const std::vector<std::uint16_t>& v);
    static TypedValue fromUInt16Buffer(const std::uint16_t* p, std::uint64_t count);
    static TypedValue fromInt(std::int32_t v);
    static TypedValue fromInt32Array(const std::vector<std::int32_t>& v);
    static TypedValue fromInt32Buffer(const std::int32_t* p, std::uint64_t count);
    static TypedValue fromUInt(std::uint32_t v);
    static TypedValue fromUInt32Array(const std::vector<std::uint32_t>& v);
    static TypedValue fromUInt32Buffer(const std::uint32_t* p, std::uint64_t count);
    static TypedValue fromInt64(std::int64_t v);
    static TypedValue fromInt64Array(const std::vector<std::int64_t>& v);
    static TypedValue fromInt64Buffer(const std::int64_t* p, std::uint64_t count);
    static TypedValue fromUInt64(std::uint64_t v);
    static TypedValue fromUInt64Array(const std::vector<std::uint64_t>& v);
    static TypedValue fromUInt64Buffer(const std::uint64_t* p, std::uint64_t count);
    static TypedValue fromFloat(float v);
    static TypedValue fromFloatArray(const std::vector<float>& v);
    static TypedValue fromFloatBuffer(const float* p, std::uint64_t count);
    static TypedValue fromDouble(double v);
    static TypedValue fromDoubleArray(const std::vector<double>& v);
    static TypedValue fromDoubleBuffer(const double* p, std::uint64_t count);

    Kind kind() const { return kind_; }
    // Elements; for String the text length + 1.
    std::uint64_t count() const { return count_; }
    bool isValid() const { return kind_ != Empty; }
    // First element: null when count is 0, the inline slot for one numeric element,
    // the heap block otherwise (always for text).
    const void* data() const;

    // Frees the heap block and leaves Empty.
    void clear();

    // First element converted to the kind; 0 for Empty or an empty array. Never
    // changes the value.
    std::int8_t toInt8() const;
    std::uint8_t toUInt8() const;
    std::int16_t toInt16() const;
    std::uint16_t toUInt16() const;
    std::int32_t toInt() const;
    std::uint32_t toUInt() const;
    std::int64_t toInt64() const;
    std::uint64_t toUInt64() const;
    float toFloat() const;
    double toDouble() const;
    bool toBool() const { return toInt() != 0; }
    // Text up to the first NUL for String; the first element written as text otherwise.
    std::string toString() const;

    // All elements converted to the kind; a text gives one element.
    std::vector<std::int8_t> toInt8Vector() const;
    std::vector<std::uint8_t> toUInt8Vector() const;
    std::vector<std::int16_t> toInt16Vector() const;
    std::vector<std::uint16_t> toUInt16Vector() const;
    std::vector<std::int32_t> toIntVector() const;
    std::vector<std::uint32_t> toUIntVector() const;
    std::vector<std::int64_t> toInt64Vector() const;
    std::vector<std::uint64_t> toUInt64Vector() const;
    std::vector<float> toFloatVector() const;
    std::vector<double> toDoubleVector() const;

    // A new value of the target kind code; Empty for target 0, an unknown code or
    // an Empty source.
    TypedValue converted(int target) const;
    // Converts in place; true unless the result is Empty.
    bool convertTo(int target);

private:
    template <typename T>
    static TypedValue fromElements(Kind kind, const T* p, std::uint64_t count);
    template <typename T>
    T first(Kind kind) const;
    template <typename T>
    std::vector<T> elements(Kind kind) const;

    void allocate(std::uint64_t bytes);

    Kind kind_ = Empty;
    std::uint64_t count_ = 0;
    unsigned char* heap_ = nullptr;
    std::uint64_t heapSize_ = 0;
    alignas(8) unsigned char inline_[8] = {};
};
