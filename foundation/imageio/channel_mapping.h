// Plans that turn pixels of one channel layout and sample type into another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/image.h"

class ChannelMapping {
public:
    // Plan entries below zero; any other negative entry acts as Zero.
    enum Entry : int32_t { Zero = -1, Full = -2, Luminance = -3 };

    ChannelLayout source;
    ChannelLayout target;
    // One entry per target channel: a source channel index or one of the Entry codes.
    std::vector<int32_t> plan;

    ChannelMapping() = default;

    // Always succeeds; every layout pair has a plan.
    bool build(const ChannelLayout& source, const ChannelLayout& target);
    // Same channel count and every entry k equal to k; sample types are the caller's business.
    bool isIdentity() const;

    // Converts `pixels` pixels. S and D are unsigned char, unsigned short, float or double
    // (not double to double); S may also be int8_t, int16_t, int32_t or uint32_t, whose samples
    // read as fractions of the type's largest value (negative ones as 0 in unsigned targets).
    template <class S, class D>
    void convert(const S* src, D* dst, size_t pixels) const;
};

// Converts `pixels` pixels from sample-type codes 1 to 7 and 10 to codes 2, 4, 7 and 10; false
// for any other pair (and for 10 to 10).
bool convertSamples(const ChannelMapping& mapping, int32_t sourceType, const void* src, int32_t targetType,
                    void* dst, size_t pixels);

// A new image with the target layout's channels, or null for a null source. Instantiated for
// unsigned char, unsigned short and float sources and targets.
template <class D, class S>
image<D>* convertImageChannels(const image<S>* source, const ChannelLayout& target);
