/*
 * Runs md5Hex over one table of texts and their expected upper-case digests, so the hashing and
 * the hexadecimal form are checked together.
 */
#include "foundation/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The test suite of RFC 1321, and lengths around the one- and two-block padding edges.
TEST(Md5, KnownDigests) {
    // MD5 appends one marker byte and an 8-byte length: 55 + 9 fills one 64-byte block exactly, 56
    // forces a second block, and 64 leaves the whole padding to a block of its own.
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
        {std::string(55, 'x'), "04364420E25C512FD958A70738AA8F72"},
        {std::string(56, 'x'), "668A72D5BA17F08E62DABCAFAD6DB14B"},
        {std::string(64, 'x'), "C1BB4F81D892B2D57947682AEB252456"},
        {std::string(65, 'x'), "1BC932052302D074BDEC39795FE00CF6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(md5Hex(c.text), c.digest) << c.text.size();
    }
}

}  // namespace
