/*
 * Pins constants that other code depends on: the scripting enumerations' names, values and order,
 * the bit layout of the octree keys, and how the mutex pool spreads addresses. The enum table is
 * read through its accessor and compared by position with a literal list, so adding, renaming or
 * reordering a type means editing that list too. The second test needs no setup and shares nothing
 * with the first.
 */
#include "app/static_setup.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/threads.h"
#include "processing/poisson/octree_node.h"

namespace static_setup_test {

// Each type's doc text names exactly its members, and the members come by value.
TEST(StaticSetup, TheScriptEnumTypesNameTheirMembersInTheirDocs) {
    const auto& types = static_setup::scriptEnumTypes();
    const struct {
        const char* name;
        std::string values;
    } expected[] = {
        {"Lumakorde.Sensor.Type", "Frame=1 Fisheye=2 Spherical=4"},
        {"Lumakorde.CameraGroup.Type", "Folder=0 Station=1"},
        {"Lumakorde.MappingMode",
         "GenericMapping=1 AdaptiveOrthophotoMapping=2 OrthophotoMapping=3 CameraMapping=4 "
         "SphericalMapping=5"},
        {"Lumakorde.BlendingMode",
         "AverageBlending=0 MinBlending=1 MaxBlending=2 MosaicBlending=3 DisabledBlending=4"},
        {"Lumakorde.Accuracy", "HighAccuracy=1 MediumAccuracy=2 LowAccuracy=4"},
        {"Lumakorde.Preselection", "NoPreselection=0 GenericPreselection=1 ReferencePreselection=2"},
        {"Lumakorde.Quality", "UltraQuality=1 HighQuality=2 MediumQuality=4 LowQuality=8 LowestQuality=16"},
        {"Lumakorde.FilterMode", "MildFiltering=0 ModerateFiltering=1 AggressiveFiltering=2 NoFiltering=3"},
        {"Lumakorde.SurfaceType", "Arbitrary=0 HeightField=1"},
        {"Lumakorde.Interpolation", "DisabledInterpolation=0 EnabledInterpolation=1 Extrapolated=2"},
        {"Lumakorde.FaceCount", "LowFaceCount=1 MediumFaceCount=2 HighFaceCount=3"},
        {"Lumakorde.PointsSource", "SparsePoints=0 DensePoints=1"},
        {"Lumakorde.TargetType",
         "CircularTarget12bit=3 CircularTarget16bit=5 CircularTarget20bit=7 CrossTarget=8 CircularTarget=9"},
    };
    // Fatal on purpose: the loop indexes both tables with the same i, so unequal lengths would
    // read past the end of the shorter one.
    ASSERT_EQ(types.size(), std::size(expected));
    for (std::size_t i = 0; i < types.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(types[i].name, expected[i].name);
        std::string values;
        std::set<std::string> inDoc;
        for (const auto& member : types[i].members) {
            // Joined in stored order, e.g. "Folder=0 Station=1", so a member out of value order
            // fails the comparison as surely as a wrong value.
            values +=
                (values.empty() ? "" : " ") + std::string(member.name) + "=" + std::to_string(member.value);
            inDoc.insert(member.name);
        }
        EXPECT_EQ(values, expected[i].values);
        const std::string doc = types[i].doc;
        // Skips the five characters of " in [" and drops the last character, taken to be the
        // closing bracket; the check on doc.back() below confirms that.
        const std::string list = doc.substr(doc.find(" in [") + 5, doc.size() - doc.find(" in [") - 6);
        std::set<std::string> named;
        for (std::size_t at = 0; at <= list.size();) {
            // After the last name find returns npos, which min turns into the list's end; at then
            // becomes size + 2 and the loop stops. For "A, B", at goes 0, 3, 6.
            const std::size_t comma = std::min(list.find(", ", at), list.size());
            named.insert(list.substr(at, comma - at));
            at = comma + 2;
        }
        // Sets ignore order, so the doc text may list the names in another order than by value.
        EXPECT_EQ(named, inDoc) << doc;
        EXPECT_EQ(doc.back(), ']');
    }
}

TEST(StaticSetup, ThePoissonKeyLayoutAndTheMutexPool) {
    // The fields adjoin: 5 depth bits (mask 31), then 19-bit offsets (mask 524287) at 5, 5 + 19 =
    // 24 and 24 + 19 = 43, ending at bit 62.
    EXPECT_EQ(poisson6::keyXShift, 5);
    EXPECT_EQ(poisson6::keyYShift, 24);
    EXPECT_EQ(poisson6::keyZShift, 43);
    EXPECT_EQ(poisson6::keyDepthMask, 31u);
    EXPECT_EQ(poisson6::keyOffsetMask, 524287u);
    // 256 slots: addresses 256 blocks of 16 bytes apart share a mutex, neighbours do not.
    alignas(16) static char block[16 * 257];
    // The 257th block keeps this address, 4096 bytes on, inside the array.
    EXPECT_EQ(mutexPool().mutexFor(block), mutexPool().mutexFor(block + 16 * 256));
    EXPECT_NE(mutexPool().mutexFor(block), mutexPool().mutexFor(block + 16));
}

}  // namespace static_setup_test
