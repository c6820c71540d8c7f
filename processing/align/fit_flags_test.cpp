/*
 * Checks the defaults, single switches and the focal pair against literal numbers, so that a
 * changed bit value fails here even though fitFlags still compiles.
 */
#include "processing/align/fit_flags.h"

#include <gtest/gtest.h>

TEST(FitFlags, SwitchesGiveTheirBits) {
    // Most switches default to on, so each case starts from all off; otherwise the defaults' bits
    // would show up in its result.
    const auto only = [](auto set) {
        FitParameters p;
        p.fitF = p.fitAspect = p.fitCxCy = p.fitSkew = p.fitK1K2K3 = p.fitK4 = p.fitP1P2 = false;
        set(p);
        return fitFlags(p);
    };
    struct Case {
        const char* name;
        std::int32_t flags;
        std::int32_t expected;
    };
    // The defaults add up to 894: bit 2 stands in for bit 1, and 128 is absent because fitK4
    // starts off.
    const Case cases[] = {
        {"defaults", fitFlags(FitParameters()), 2 | 4 | 8 | 16 | 32 | 64 | 256 | 512},
        {"none", only([](FitParameters&) {}), 0},
        {"f", only([](FitParameters& p) { p.fitF = true; }), 1},
        {"f and aspect", only([](FitParameters& p) { p.fitF = p.fitAspect = true; }), 2},
        {"aspect alone", only([](FitParameters& p) { p.fitAspect = true; }), 0},
        {"cx cy", only([](FitParameters& p) { p.fitCxCy = true; }), 4},
        {"skew", only([](FitParameters& p) { p.fitSkew = true; }), 8},
        {"k1 k2 k3", only([](FitParameters& p) { p.fitK1K2K3 = true; }), 112},
        {"k4", only([](FitParameters& p) { p.fitK4 = true; }), 128},
        {"p1 p2", only([](FitParameters& p) { p.fitP1P2 = true; }), 768},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.flags, c.expected) << c.name;
}
