/*
 * Works out, for each target channel, where its value comes from, then applies that plan to runs
 * of pixels while changing the sample type. build() writes the plan from two layouts; convert()
 * hands it to convertPixels, which neutralises unusable entries and leaves the arithmetic to
 * Conv<S, D>. convertSamples picks the types at run time, source first and then target, while
 * convertImageChannels has them fixed at compile time and walks an image row by row. A plan
 * changed after build() is obeyed, since convertPixels reads it afresh on each call.
 */
#include "foundation/imageio/channel_mapping.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

namespace {

// Turns an unusable index into -1, so later code can test the sign alone; with a count of 0 or
// less, every index is unusable.
int32_t inRange(int32_t index, int32_t count) {
    return index >= 0 && index < count ? index : -1;
}

float clamp01(float v);
double clamp01(double v);

// Scales a fraction of full scale (-1..1) to a target sample; unsigned targets clamp at 0.
template <class D>
D fromFraction(double f);
template <>
unsigned char fromFraction<unsigned char>(double f) {
    // Adding 0.5 rounds to nearest, whereas the floating sources below truncate: an Int8 sample of
    // 64 is 64 / 127 * 255 = 128.504 and becomes 129.
    return static_cast<unsigned char>(clamp01(f) * 255.0 + 0.5);
}
template <>
unsigned short fromFraction<unsigned short>(double f) {
    return static_cast<unsigned short>(clamp01(f) * 65535.0 + 0.5);
}
template <>
float fromFraction<float>(double f) {
    return static_cast<float>(f);
}

// Sample conversion of one source/target pair: a plain sample, full scale and luminance.
// Integer results keep the target's low bits; floating sources read 0..1 when going to integers.
// This general form serves the signed and 32-bit integer sources (TIFF Int8 and Int16, OpenEXR
// UINT): samples are fractions of the type's largest value, negative ones clamped to 0 for
// unsigned targets; double targets get the raw value, as from every source.
template <class S, class D>
struct Conv {
    static double fraction(double v) {
        // Signed types reach one step further down than up: Int8 -128 gives -128 / 127, about
        // -1.008, which is held at -1.
        return std::max(v / static_cast<double>(std::numeric_limits<S>::max()), -1.0);
    }
    static D sample(S s) { return lum(static_cast<double>(s)); }
    static D full() { return Conv<unsigned char, D>::full(); }
    static D lum(double l) {
        if constexpr (std::is_same<D, double>::value) {
            return l;
        } else {
            return fromFraction<D>(fraction(l));
        }
    }
};

template <class D>
D truncLow(double v) {
    // The int64_t step matters: casting a double straight to a type that cannot hold it is
    // undefined, while integer narrowing keeps the low bits. For an 8-bit target 54.9 becomes 54
    // and 256.0 becomes 0.
    return static_cast<D>(static_cast<int64_t>(v));
}

float clamp01(float v) {
    return v >= 0.0f ? (v > 1.0f ? 1.0f : v) : 0.0f;
}  // NaN becomes 0
double clamp01(double v) {
    return v >= 0.0 ? (v > 1.0 ? 1.0 : v) : 0.0;
}

template <>
struct Conv<unsigned char, unsigned char> {
    static unsigned char sample(unsigned char s) { return s; }
    static unsigned char full() { return 255; }
    static unsigned char lum(double l) { return truncLow<unsigned char>(l); }
};
template <>
struct Conv<unsigned char, unsigned short> {
    // Shifts the byte up instead of stretching the range, so 255 becomes 65280, below the 65535
    // that full() gives. Taking the high byte, as the UInt16 to UInt8 form does, restores the
    // original byte.
    static unsigned short sample(unsigned char s) { return static_cast<unsigned short>(s * 256); }
    static unsigned short full() { return 65535; }
    static unsigned short lum(double l) {
        return static_cast<unsigned short>((static_cast<int64_t>(l) & 0xFF) * 256);
    }
};
template <>
struct Conv<unsigned char, float> {
    static float sample(unsigned char s) { return static_cast<float>(s / 255.0); }
    static float full() { return 1.0f; }
    static float lum(double l) { return static_cast<float>((static_cast<int64_t>(l) & 0xFF) / 255.0); }
};
template <>
struct Conv<unsigned char, double> {
    static double sample(unsigned char s) { return s; }
    // A Full entry, such as a missing alpha, comes out as 0 in double targets, whatever the source
    // type.
    static double full() { return 0.0; }
    static double lum(double l) { return static_cast<double>(static_cast<int64_t>(l) & 0xFF); }
};
template <>
struct Conv<unsigned short, unsigned char> {
    static unsigned char sample(unsigned short s) { return static_cast<unsigned char>(s >> 8); }
    static unsigned char full() { return 255; }
    static unsigned char lum(double l) { return static_cast<unsigned char>(static_cast<int64_t>(l) / 256); }
};
template <>
struct Conv<unsigned short, unsigned short> {
    static unsigned short sample(unsigned short s) { return s; }
    static unsigned short full() { return 65535; }
    static unsigned short lum(double l) { return truncLow<unsigned short>(l); }
};
template <>
struct Conv<unsigned short, float> {
    static float sample(unsigned short s) { return static_cast<float>(s / 65535.0); }
    static float full() { return 1.0f; }
    static float lum(double l) { return static_cast<float>((static_cast<int64_t>(l) & 0xFFFF) / 65535.0); }
};
template <>
struct Conv<unsigned short, double> {
    static double sample(unsigned short s) { return s; }
    static double full() { return 0.0; }
    static double lum(double l) { return static_cast<double>(static_cast<int64_t>(l) & 0xFFFF); }
};
template <>
struct Conv<float, unsigned char> {
    // Truncates, so 0.5 gives 127.5 and then 127. The clamp must come first, because casting an
    // out-of-range float is undefined.
    static unsigned char sample(float s) { return static_cast<unsigned char>(clamp01(s) * 255.0f); }
    static unsigned char full() { return 255; }
    static unsigned char lum(double l) { return sample(static_cast<float>(l)); }
};
template <>
struct Conv<float, unsigned short> {
    static unsigned short sample(float s) { return static_cast<unsigned short>(clamp01(s) * 65535.0f); }
    static unsigned short full() { return 65535; }
    static unsigned short lum(double l) { return sample(static_cast<float>(l)); }
};
template <>
struct Conv<float, float> {
    static float sample(float s) { return s; }
    static float full() { return 1.0f; }
    static float lum(double l) { return static_cast<float>(l); }
};
template <>
struct Conv<float, double> {
    static double sample(float s) { return s; }
    static double full() { return 0.0; }
    static double lum(double l) { return static_cast<float>(l); }
};
template <>
struct Conv<double, unsigned char> {
    static unsigned char sample(double s) { return static_cast<unsigned char>(clamp01(s) * 255.0); }
    static unsigned char full() { return 255; }
    static unsigned char lum(double l) { return sample(l); }
};
template <>
struct Conv<double, unsigned short> {
    static unsigned short sample(double s) { return static_cast<unsigned short>(clamp01(s) * 65535.0); }
    static unsigned short full() { return 65535; }
    static unsigned short lum(double l) { return sample(l); }
};
template <>
struct Conv<double, float> {
    static float sample(double s) { return static_cast<float>(s); }
    static float full() { return 1.0f; }
    static float lum(double l) { return static_cast<float>(l); }
};

// The weights add up to 1, so a pixel with equal red, green and blue keeps about that value as its
// luminance.
constexpr double kWeightR = 0.212671;
constexpr double kWeightG = 0.71516;
constexpr double kWeightB = 0.072169;

// Expects pixels * sc packed samples in src and room for pixels * tc in dst. The target width
// comes from the plan's size, not from target.count, so a plan set by hand decides how much is
// written.
template <class S, class D>
void convertPixels(const ChannelMapping& m, const S* src, D* dst, size_t pixels) {
    using C = Conv<S, D>;
    const int32_t sc = std::max(m.source.count, 0);
    const int32_t tc = static_cast<int32_t>(m.plan.size());
    // Entries that would read outside the source pixel degrade to Zero, so no plan can overread.
    std::vector<int32_t> plan(m.plan);
    const int32_t r = inRange(m.source.red, sc);
    const int32_t g = inRange(m.source.green, sc);
    const int32_t b = inRange(m.source.blue, sc);
    for (int32_t& e : plan) {
        // Luminance needs all three colour channels. With a single grey source channel, the plan
        // {5, Luminance, -9} becomes {-1, -1, -9}, and -9 then falls into the zero branch of the
        // main loop.
        if (e >= sc || (e == ChannelMapping::Luminance && (r < 0 || g < 0 || b < 0))) {
            e = ChannelMapping::Zero;
        }
    }
    if constexpr (std::is_same<S, unsigned char>::value && std::is_same<D, float>::value) {
        // Photos read as floats: each of the 256 values once, then table look-ups (same floats).
        if (std::all_of(plan.begin(), plan.end(), [](int32_t e) { return e >= 0; })) {
            // Built on first use and kept for later calls; C++ runs this initialisation once even
            // with several threads.
            static const std::vector<float> table = [] {
                std::vector<float> t(256);
                for (int v = 0; v < 256; ++v)
                    t[static_cast<size_t>(v)] = C::sample(static_cast<unsigned char>(v));
                return t;
            }();
            const float* lut = table.data();
            // Same order and same channel count let the pixels be treated as one flat run. Without
            // the count check, the plan {0, 1, 2} on a four-channel source would take the first
            // pixel's fourth sample as the second pixel's red.
            bool same = sc == tc;
            for (int32_t k = 0; k < tc && same; ++k)
                same = plan[static_cast<size_t>(k)] == k;
            if (same) {
                for (size_t i = 0; i < pixels * static_cast<size_t>(tc); ++i)
                    dst[i] = lut[src[i]];
                return;
            }
            for (size_t p = 0; p < pixels; ++p, src += sc, dst += tc)
                for (int32_t k = 0; k < tc; ++k)
                    dst[k] = lut[src[plan[k]]];
            return;
        }
    }
    for (size_t p = 0; p < pixels; ++p, src += sc, dst += tc) {
        for (int32_t k = 0; k < tc; ++k) {
            const int32_t e = plan[k];
            if (e >= 0) {
                dst[k] = C::sample(src[e]);
            } else if (e == ChannelMapping::Full) {
                dst[k] = C::full();
            } else if (e == ChannelMapping::Luminance) {
                // Summed on the source's own scale; C::lum does the scaling afterwards. Bytes 255,
                // 100, 0 give 54.23 + 71.52 = 125.75.
                const double l = kWeightR * static_cast<double>(src[r]) +
                                 kWeightG * static_cast<double>(src[g]) +
                                 kWeightB * static_cast<double>(src[b]);
                dst[k] = C::lum(l);
            } else {
                dst[k] = D(0);
            }
        }
    }
}

// Second half of the run-time dispatch: S is known and targetType selects D. The cast cannot check
// that dst really has room for samples of that type. When the result is false, nothing has been
// written.
template <class S>
bool convertFrom(const ChannelMapping& m, const S* src, int32_t targetType, void* dst, size_t pixels) {
    switch (targetType) {
        case SampleType::UInt8:
            m.convert(src, static_cast<unsigned char*>(dst), pixels);
            return true;
        case SampleType::UInt16:
            m.convert(src, static_cast<unsigned short*>(dst), pixels);
            return true;
        case SampleType::Float32:
            m.convert(src, static_cast<float*>(dst), pixels);
            return true;
        case SampleType::Float64:
            if constexpr (std::is_same<S, double>::value) {
                return false;
            } else {
                m.convert(src, static_cast<double*>(dst), pixels);
                return true;
            }
        default:
            return false;
    }
}

}  // namespace

bool ChannelMapping::build(const ChannelLayout& src, const ChannelLayout& dst) {
    source = src;
    target = dst;
    const int32_t sc = src.count;
    const int32_t tc = dst.count;
    int32_t sR = inRange(src.red, sc), sG = inRange(src.green, sc), sB = inRange(src.blue, sc);
    int32_t sA = inRange(src.alpha, sc), sI = inRange(src.intensity, sc);
    int32_t dR = inRange(dst.red, tc), dG = inRange(dst.green, tc), dB = inRange(dst.blue, tc);
    int32_t dA = inRange(dst.alpha, tc), dI = inRange(dst.intensity, tc);
    // Both fields belong to the target layout but name source channels, so they are checked
    // against the source count.
    const int32_t cs = inRange(dst.colorSource, sc);
    const int32_t as = inRange(dst.alphaSource, sc);

    // A channel without a role stands in for intensity when the colour roles are incomplete.
    if (sI < 0 && (sR < 0 || sG < 0 || sB < 0)) {
        // The first match wins: a two-channel source without roles uses channel 0 as intensity and
        // leaves channel 1 over.
        for (int32_t i = 0; i < sc; ++i) {
            if (i != sR && i != sG && i != sB && i != sA) {
                sI = i;
                break;
            }
        }
    }
    if (dI < 0 && (dR < 0 || dG < 0 || dB < 0)) {
        for (int32_t k = 0; k < tc; ++k) {
            if (k != dR && k != dG && k != dB && k != dA) {
                dI = k;
                break;
            }
        }
    }

    // A negative count gives an empty plan instead of a huge size.
    plan.assign(static_cast<size_t>(std::max(tc, 0)), Zero);

    const bool fullColour = sR >= 0 && sG >= 0 && sB >= 0;
    const bool targetNeedsIntensityAsColour =
        (dR >= 0 && sR < 0) || (dG >= 0 && sG < 0) || (dB >= 0 && sB < 0);
    std::vector<int32_t> spare;
    for (int32_t i = 0; i < sc; ++i) {
        const bool claimed = (i == sR && dR >= 0) || (i == sG && dG >= 0) || (i == sB && dB >= 0) ||
                             (i == sA && dA >= 0) || (i == sI && dI >= 0) ||
                             ((i == sR || i == sG || i == sB) && fullColour && dI >= 0) ||
                             (i == sI && targetNeedsIntensityAsColour);
        if (!claimed) {
            spare.push_back(i);
        }
    }

    // Order of preference: the target's colorSource, the same role in the source, the source's
    // intensity, then zero.
    auto colour = [&](int32_t s) { return cs >= 0 ? cs : s >= 0 ? s : sI >= 0 ? sI : Zero; };
    size_t nextSpare = 0;
    for (int32_t k = 0; k < tc; ++k) {
        int32_t& e = plan[static_cast<size_t>(k)];
        // The order of these tests settles channels with two roles: one marked both red and alpha
        // is filled as red.
        if (k == dR) {
            e = colour(sR);
        } else if (k == dG) {
            e = colour(sG);
        } else if (k == dB) {
            e = colour(sB);
        } else if (k == dA) {
            e = as >= 0 ? as : sA >= 0 ? sA : Full;
        } else if (k == dI) {
            // With full colour in the source, the luminance is preferred even over a source
            // intensity channel.
            e = cs >= 0 ? cs : fullColour ? Luminance : sI >= 0 ? sI : Zero;
        } else {
            // Spares are handed out once each, in source order. Two roleless source channels and
            // three target channels with intensity at 2 give {1, -1, 0}: channel 0 is the
            // intensity, channel 1 the one spare.
            e = nextSpare < spare.size() ? spare[nextSpare++] : Zero;
        }
    }
    return true;
}

bool ChannelMapping::isIdentity() const {
    // The count matters as well as the entries: the plan {0, 1, 2} on a four-channel source drops
    // a channel and is no plain copy. Equal counts with an empty plan pass as identity.
    if (target.count != source.count) {
        return false;
    }
    for (size_t k = 0; k < plan.size(); ++k) {
        if (plan[k] != static_cast<int32_t>(k)) {
            return false;
        }
    }
    return true;
}

template <class S, class D>
void ChannelMapping::convert(const S* src, D* dst, size_t pixels) const {
    convertPixels<S, D>(*this, src, dst, pixels);
}

// The template's body lives in this source file, so other translation units can link only to the
// pairs instantiated here; double to double is absent.
#define LUMAK_CONVERT(S, D) template void ChannelMapping::convert<S, D>(const S*, D*, size_t) const;
LUMAK_CONVERT(unsigned char, unsigned char)
LUMAK_CONVERT(unsigned char, unsigned short)
LUMAK_CONVERT(unsigned char, float)
LUMAK_CONVERT(unsigned char, double)
LUMAK_CONVERT(unsigned short, unsigned char)
LUMAK_CONVERT(unsigned short, unsigned short)
LUMAK_CONVERT(unsigned short, float)
LUMAK_CONVERT(unsigned short, double)
LUMAK_CONVERT(float, unsigned char)
LUMAK_CONVERT(float, unsigned short)
LUMAK_CONVERT(float, float)
LUMAK_CONVERT(float, double)
LUMAK_CONVERT(double, unsigned char)
LUMAK_CONVERT(double, unsigned short)
LUMAK_CONVERT(double, float)
#define LUMAK_CONVERT_FROM_INTEGER(S) \
    LUMAK_CONVERT(S, unsigned char)   \
    LUMAK_CONVERT(S, unsigned short)  \
    LUMAK_CONVERT(S, float)           \
    LUMAK_CONVERT(S, double)
LUMAK_CONVERT_FROM_INTEGER(int8_t)
LUMAK_CONVERT_FROM_INTEGER(int16_t)
LUMAK_CONVERT_FROM_INTEGER(int32_t)
LUMAK_CONVERT_FROM_INTEGER(uint32_t)
#undef LUMAK_CONVERT_FROM_INTEGER
#undef LUMAK_CONVERT

bool convertSamples(const ChannelMapping& m, int32_t sourceType, const void* src, int32_t targetType,
                    void* dst, size_t pixels) {
    switch (sourceType) {
        case SampleType::UInt8:
            return convertFrom(m, static_cast<const unsigned char*>(src), targetType, dst, pixels);
        case SampleType::UInt16:
            return convertFrom(m, static_cast<const unsigned short*>(src), targetType, dst, pixels);
        case SampleType::Float32:
            return convertFrom(m, static_cast<const float*>(src), targetType, dst, pixels);
        case SampleType::Float64:
            return convertFrom(m, static_cast<const double*>(src), targetType, dst, pixels);
        case SampleType::Int8:
            return convertFrom(m, static_cast<const int8_t*>(src), targetType, dst, pixels);
        case SampleType::Int16:
            return convertFrom(m, static_cast<const int16_t*>(src), targetType, dst, pixels);
        case SampleType::Int32:
            return convertFrom(m, static_cast<const int32_t*>(src), targetType, dst, pixels);
        case SampleType::UInt32:
            return convertFrom(m, static_cast<const uint32_t*>(src), targetType, dst, pixels);
        default:
            return false;
    }
}

// The caller owns the returned image. One plan serves all rows. Samples are converted and the
// target layout is set on the result, but the source's properties are not copied.
template <class D, class S>
image<D>* convertImageChannels(const image<S>* source, const ChannelLayout& target) {
    if (!source) {
        return nullptr;
    }
    ChannelMapping mapping;
    mapping.build(source->channelLayout(), target);
    // Held by unique_ptr so that an exception in the row loop, such as a failed plan copy, frees
    // the image.
    std::unique_ptr<image<D>> result(new image<D>(source->width, source->height, target.count));
    for (uint64_t y = 0; y < source->height; ++y) {
        mapping.convert(source->row(y), result->row(y), static_cast<size_t>(source->width));
    }
    result->setChannelLayout(target);
    return result.release();
}

#define LUMAK_CONVERT_IMAGE(D, S) \
    template image<D>* convertImageChannels<D, S>(const image<S>*, const ChannelLayout&);
LUMAK_CONVERT_IMAGE(unsigned char, unsigned char)
LUMAK_CONVERT_IMAGE(unsigned short, unsigned char)
LUMAK_CONVERT_IMAGE(float, unsigned char)
LUMAK_CONVERT_IMAGE(unsigned char, unsigned short)
LUMAK_CONVERT_IMAGE(unsigned short, unsigned short)
LUMAK_CONVERT_IMAGE(float, unsigned short)
LUMAK_CONVERT_IMAGE(unsigned char, float)
LUMAK_CONVERT_IMAGE(unsigned short, float)
LUMAK_CONVERT_IMAGE(float, float)
#undef LUMAK_CONVERT_IMAGE
