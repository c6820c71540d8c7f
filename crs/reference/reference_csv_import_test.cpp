// Reading character-separated reference text into a chunk: how lines are
// taken, how entries find cameras and markers, what stays unmatched.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "crs/reference/reference_csv.h"
#include "crs/reference/reference_test_chunk.h"

namespace {

// The format is passed by reference because the reader reports through it: unmatchedEntries holds
// the outcome once the call returns. The stream lives only for the call, and the chunk may be
// null, which one test relies on.
bool load(ReferenceFormat& format, const std::string& text, const std::shared_ptr<Chunk>& chunk) {
    std::istringstream stream(text);
    return loadReferenceCsv(format, stream, chunk);
}

// Each case loads into a chunk without cameras or markers, so a row that is taken can only end up
// in unmatchedEntries, where its parsed values can be read directly. A row that is passed over
// leaves no entry, yet the load still succeeds.
TEST(ReferenceCsvImport, LinesAndFields) {
    struct Case {
        const char* name;
        std::string text;
        ReferenceFormat format;
        bool taken;      // IMG_1 gets an entry
        vector3d where;  // its location when taken
    };
    ReferenceFormat semicolons;
    semicolons.delimiter = ";";
    ReferenceFormat blanks;
    blanks.delimiter = " ";
    // Copied from blanks, so the two formats differ only in grouping. With it, the two leading
    // blanks of "  IMG_1 10 20 30" make no empty fields and the label stays in column 0.
    ReferenceFormat grouped = blanks;
    grouped.groupDelimiters = true;
    ReferenceFormat skipTwo = semicolons;
    skipTwo.skipRows = 2;
    ReferenceFormat skipOne = semicolons;
    skipOne.skipRows = 1;
    ReferenceFormat longDelimiter = semicolons;
    longDelimiter.delimiter = ";,";  // only the first character separates
    // Without an x column the row has no location to give. The case expects no entry at all, not
    // one with x = 0, and no refusal either.
    ReferenceFormat noX = semicolons;
    noX.xColumn = -1;
    // In the sexagesimal case 12 degrees 30 minutes is 30 / 60 + 12 = 12.5, made negative by W,
    // and 45 degrees 30 minutes N is 45.5. Those literals are split after \xB0 because a hex
    // escape takes in every hex digit that follows, so an unsplit "\xB030" would not be the degree
    // sign and then 30.
    const Case cases[] = {
        {"plain", "IMG_1;10;20;30", semicolons, true, {10, 20, 30}},
        {"byte-order mark", "\xEF\xBB\xBFIMG_1;10;20;30", semicolons, true, {10, 20, 30}},
        {"tabs by default", "IMG_1\t10\t20\t30", ReferenceFormat(), true, {10, 20, 30}},
        {"grouped blanks", "IMG_1  10   20 30", grouped, true, {10, 20, 30}},
        {"leading blanks grouped", "  IMG_1 10 20 30", grouped, true, {10, 20, 30}},
        {"skipping counts comment lines", "# header\nIMG_1;10;20;30", skipTwo, false, {}},
        {"one skipped row", "# header\nIMG_1;10;20;30", skipOne, true, {10, 20, 30}},
        {"comment line", "#IMG_1;10;20;30", semicolons, false, {}},
        {"negative column", "IMG_1;10;20;30", noX, false, {}},
        {"no location", "IMG_1;;;", semicolons, false, {}},
        {"no location, a short line", "IMG_1", semicolons, false, {}},
        {"first delimiter character", "IMG_1;10;20;30", longDelimiter, true, {10, 20, 30}},
        {"last line without end, CR ends", "x;1;1;1\rIMG_1;1;2;3", semicolons, true, {1, 2, 3}},
        {"sexagesimal x and y",
         "IMG_1;12\xC2\xB0"
         "30'W;45\xC2\xB0"
         "30'N;7",
         semicolons,
         true,
         {-12.5, 45.5, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceTestChunk t;  // nothing to match: every entry comes back
        // The table is const and the load writes into its format, so each case works on its own
        // copy.
        ReferenceFormat format = c.format;
        ASSERT_TRUE(load(format, c.text, t.chunk));
        const auto it = format.unmatchedEntries.find("IMG_1");
        // This has to be an ASSERT: if a taken row were missing, the lines below would dereference
        // the end iterator.
        ASSERT_EQ(it != format.unmatchedEntries.end(), c.taken);
        if (c.taken) {
            EXPECT_EQ(it->second.location, c.where);
            EXPECT_TRUE(it->second.locationSet);
        }
    }
}

// The rows are label, x, y, z, yaw, pitch, roll, enabled, in columns 0 to 7. An item counts as
// enabled unless its field reads as 0: an empty field, a missing column and -2 all leave it
// enabled. Rotation needs both the option and the angles, and its absence does not stop the
// location from being taken.
TEST(ReferenceCsvImport, RotationAndEnabledColumns) {
    struct Case {
        const char* line;
        bool importRotation;
        bool rotationSet;
        bool enabled;
    };
    const Case cases[] = {
        {"a;1;2;3;10;20;30;1", true, true, true},  {"a;1;2;3;10;20;30;1", false, false, true},
        {"a;1;2;3;;;;1", true, false, true},                                                 // no angles
        {"a;1;2;3;10;20;30;0", true, true, false}, {"a;1;2;3;10;20;30;", true, true, true},  // empty field
        {"a;1;2;3;10;20;30", true, true, true},                                              // no such column
        {"a;1;2;3;10;20;30;-2", true, true, true},  // any integer but 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ReferenceFormat format;
        format.delimiter = ";";
        format.importRotation = c.importRotation;
        // The default is -1, no such column, so the flag is read only because it is set here; 7 is
        // the column right after roll.
        format.enabledColumn = 7;
        // The temporary fixture lasts until the end of this full expression, long enough for the
        // load. The entries checked afterwards are held in format, not in the chunk.
        ASSERT_TRUE(load(format, c.line, ReferenceTestChunk().chunk));
        const ReferenceEntry& e = format.unmatchedEntries.at("a");
        EXPECT_EQ(e.rotationSet, c.rotationSet);
        // An entry without rotation is expected to hold the default vector, so angles that were
        // present but not imported must not leak into it.
        EXPECT_EQ(e.rotation, c.rotationSet ? vector3d(10, 20, 30) : vector3d());
        EXPECT_EQ(e.enabled, c.enabled);
    }
}

// A field that does not read whole is never taken as 0 or as disabled: the file is refused with
// the line and the value, and the chunk keeps its references.
TEST(ReferenceCsvImport, FieldsThatDoNotReadRefuseTheFile) {
    const struct {
        const char* line;
        std::string why;
    } cases[] = {
        {"IMG_0.jpg;abc;20;30", "line 2: the x value \"abc\" is not a coordinate"},
        {"IMG_0.jpg;10;nan;30", "line 2: the y value \"nan\" is not a coordinate"},
        {"IMG_0.jpg;10;20;1e999", "line 2: the z value \"1e999\" is not a number"},
        {"IMG_0.jpg;10;20;30x", "line 2: the z value \"30x\" is not a number"},
        {"IMG_0.jpg;10;20;3 0", "line 2: the z value \"3 0\" is not a number"},
        {"IMG_0.jpg;12\xC2\xB0"
         "30'Q;45;7",
         "line 2: the x value \"12\xC2\xB0"
         "30'Q\" is not a coordinate"},
        {"IMG_0.jpg;\xC2\xB0'W;45;7", "line 2: the x value \"\xC2\xB0'W\" is not a coordinate"},
        {"IMG_0.jpg;10;2\"0.5;7", "line 2: the y value \"2\"0.5\" is not a coordinate"},
        {"IMG_0.jpg;10;2'1\xC2\xB0;7", "line 2: the y value \"2'1\xC2\xB0\" is not a coordinate"},
        {"IMG_0.jpg;10;20;30;abc;2;3", "line 2: the yaw value \"abc\" is not a number"},
        {"IMG_0.jpg;10;20;30;1;2;inf", "line 2: the roll value \"inf\" is not a number"},
        {"IMG_0.jpg;10;20;30;1;2;3;yes", "line 2: the enabled value \"yes\" is not an integer"},
        {"IMG_0.jpg;10;20;30;1;2;3;-2x", "line 2: the enabled value \"-2x\" is not an integer"},
        // A row that lost a value, or was cut, is no row without a location to pass over.
        {"IMG_0.jpg;10;20;", "line 2: the z value is empty beside the others"},
        {"IMG_0.jpg;10;20", "line 2: the z value is empty beside the others"},
        {"IMG_0.jpg;;20;30", "line 2: the x value is empty beside the others"},
        {"IMG_0.jpg;10;20;30;1;;3", "line 2: the pitch value is empty beside the others"},
        {"IMG_0.jpg;10;20;30;1;2", "line 2: the roll value is empty beside the others"},
        {"IMG_0.jpg;;;;1;;>IMG_1;1", "line 2: the pitch value is empty beside the others"},
        // A label given twice holds no one value of it.
        {"IMG_1;4;5;6", "line 2: the label \"IMG_1\" is given again"},
        // The text ends in a row short of the one before: z = 100 may be 100.125 cut, and its
        // rotation would go unread (the loop adds no line end after a case of two lines).
        {"IMG_2;1;2;3;4;5;6\nIMG_0.jpg;10;20;100",
         "line 2: the text ends in a row of 4 columns after one of 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ReferenceTestChunk t;
        // The rows for IMG_0.jpg would match this camera by its photo path, so a reader that
        // applied values before the whole text had been checked would change its reference and be
        // caught below.
        const std::shared_ptr<CameraBase> camera = t.addCamera("/photos/IMG_0.jpg");
        const vector3d before = camera->reference.location;
        const bool set = camera->reference.locationSet;
        ReferenceFormat format;
        format.delimiter = ";";
        format.enabledColumn = 7;
        testing::internal::CaptureStdout();
        // A case that brings its own line break is the complete text and is passed as it stands,
        // without a final line end, since that is the condition it tests. The others get the good
        // first row and a line end.
        const bool two = std::string(c.line).find('\n') != std::string::npos;
        // EXPECT rather than ASSERT, because leaving the test here would skip GetCapturedStdout
        // and leave the capture running.
        EXPECT_FALSE(
            load(format, two ? std::string(c.line) : "IMG_1;1;2;3\n" + std::string(c.line) + "\n", t.chunk));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't import reference: " + c.why + "\n");
        EXPECT_EQ(camera->reference.location, before);
        EXPECT_EQ(camera->reference.locationSet, set);
        // The good first row matches nothing in this chunk, so it would be listed here if a
        // refused load handed over the rows read before the failure.
        EXPECT_TRUE(format.unmatchedEntries.empty());
    }
    // The same with values that read, white space around them and a sign included.
    ReferenceTestChunk t;
    ReferenceFormat format;
    format.delimiter = ";";
    // The fields read as 10, 20 and -3 * 100 = -300. The enabled column is left at -1 here, so the
    // row ends with roll.
    ASSERT_TRUE(load(format, "a; 10 ;+20;-3e2;1;2;3\n", t.chunk));
    EXPECT_EQ(format.unmatchedEntries.at("a").location, vector3d(10, 20, -300));
}

TEST(ReferenceCsvImport, LabelsMatchPhotoPathsThenMarkerLabels) {
    struct Case {
        const char* name;
        const char* label;
        const char* photo;
        bool ignoreExtension;
        bool matches;
    };
    // A label matches a path when it equals the path or its tail from a separator on, with case
    // and the kind of slash ignored; "MG_0001.JPG" fails because it starts inside a name. With the
    // extension ignored, "D:/x.y/a.b.jpg" is compared as "a": the cut is at the first point of the
    // file name, and the one in the folder does not count. Only the photo path is cut, so a label
    // that keeps ".JPG" no longer matches.
    const Case cases[] = {
        {"file name, case ignored", "IMG_0001.JPG", "D:/Flight/Data/img_0001.jpg", false, true},
        {"folder and backslash", "Data\\IMG_0001.JPG", "D:/Flight/Data/img_0001.jpg", false, true},
        {"whole path", "d:/flight/data/img_0001.jpg", "D:/Flight/Data/img_0001.jpg", false, true},
        {"backslashes in the photo path", "data/img.jpg", "C:\\x\\Data\\IMG.JPG", false, true},
        {"a part that is no path suffix", "flight/img_0001.jpg", "D:/Flight/Data/img_0001.jpg", false, false},
        {"a partial name", "MG_0001.JPG", "D:/Flight/Data/img_0001.jpg", false, false},
        {"no extension", "IMG_0001", "D:/Flight/Data/img_0001.jpg", false, false},
        {"no extension, ignored", "IMG_0001", "D:/Flight/Data/img_0001.jpg", true, true},
        {"first point of the name", "a", "D:/x.y/a.b.jpg", true, true},
        {"extension kept in the label", "IMG_0001.JPG", "D:/Flight/Data/img_0001.jpg", true, false},
        {"path without slash", "img", "img.tif", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceTestChunk t;
        // The camera gets an unrelated label, so a match can come only from the photo path.
        const auto camera = t.addCamera(c.photo, "label-that-never-matches");
        // A location that no row contains shows whether the load wrote to the camera, apart from
        // what the locationSet flag says.
        camera->reference.location = vector3d(9, 9, 9);
        camera->reference.enabled = true;
        ReferenceFormat format;
        format.delimiter = ";";
        format.ignoreExtension = c.ignoreExtension;
        ASSERT_TRUE(load(format, std::string(c.label) + ";1;2;3", t.chunk));
        EXPECT_EQ(camera->reference.locationSet, c.matches);
        EXPECT_EQ(camera->reference.location, c.matches ? vector3d(1, 2, 3) : vector3d(9, 9, 9));
        EXPECT_EQ(format.unmatchedEntries.count(c.label), c.matches ? 0u : 1u);
    }
}

TEST(ReferenceCsvImport, EachEntryServesOneItemCamerasFirst) {
    // Two frames are needed so that the photo of one camera can be missing in the first and
    // present in the second.
    ReferenceTestChunk t(2);
    const auto first = t.addCamera("/a/IMG_1.JPG");
    const auto second = t.addCamera("/b/IMG_1.JPG");  // same file name, other folder
    second->reference.location = vector3d(7, 7, 7);
    second->reference.locationSet = true;
    second->reference.rotation = vector3d(1, 1, 1);
    second->reference.rotationSet = true;
    const auto photoless = t.addCamera("", "gcp1");
    const auto gcp1 = t.addMarker("GCP1");
    const auto gcp2 = t.addMarker("gcp2");
    const auto gcp2Twin = t.addMarker("GCP2");
    // Case ignored, this label equals that of the first row, so the marker would take the entry if
    // cameras were not served first.
    const auto both = t.addMarker("img_1.jpg");
    const auto hidden = t.addCamera("/c/hidden.jpg");
    // Only the first frame's photos count, not the active frame's.
    t.chunk->frameAt(0)->camera(hidden->key())->clearPhoto();
    t.chunk->setActiveFrame(1);

    ReferenceFormat format;
    format.delimiter = ",";
    format.enabledColumn = 7;
    // Rows of different lengths may be mixed: "gcp1" has no enabled column and stays enabled,
    // while "GCP2" keeps its three angle fields empty to reach column 7, where 0 disables it.
    const std::string text =
        "IMG_1.JPG,1,2,3,10,20,30,0\n"
        "gcp1,4,5,6\n"
        "GCP2,7,8,9,,,,0\n"
        "hidden.jpg,1,1,1\n"
        "nobody,0,0,1\n";
    ASSERT_TRUE(load(format, text, t.chunk));

    EXPECT_EQ(first->reference.location, vector3d(1, 2, 3));
    EXPECT_EQ(first->reference.rotation, vector3d(10, 20, 30));
    EXPECT_TRUE(first->reference.rotationSet);
    EXPECT_FALSE(first->reference.enabled);
    // The second camera keeps its old reference; the marker labelled like the
    // photo finds the entry gone.
    EXPECT_EQ(second->reference.location, vector3d(7, 7, 7));
    EXPECT_TRUE(second->reference.rotationSet);
    EXPECT_FALSE(both->reference.locationSet);
    // A camera label plays no part; the marker takes the entry.
    EXPECT_FALSE(photoless->reference.locationSet);
    EXPECT_TRUE(gcp1->reference.locationSet);
    EXPECT_EQ(gcp1->reference.location, vector3d(4, 5, 6));
    EXPECT_TRUE(gcp1->reference.enabled);
    EXPECT_EQ(gcp2->reference.location, vector3d(7, 8, 9));
    EXPECT_FALSE(gcp2->reference.enabled);
    EXPECT_FALSE(gcp2Twin->reference.locationSet);
    EXPECT_FALSE(hidden->reference.locationSet);

    // Only entries no item took remain. The map is ordered by label, so "hidden.jpg" comes before
    // "nobody".
    ASSERT_EQ(format.unmatchedEntries.size(), 2u);
    EXPECT_EQ(format.unmatchedEntries.begin()->first, "hidden.jpg");
    EXPECT_EQ(format.unmatchedEntries.at("nobody").location, vector3d(0, 0, 1));
}

TEST(ReferenceCsvImport, OptionsChooseTheItems) {
    ReferenceTestChunk t;
    const auto camera = t.addCamera("/p/x.jpg");
    const auto marker = t.addMarker("m");
    ReferenceFormat format;
    format.delimiter = ",";
    format.cameras = false;
    // Planted to show that a successful load discards the result of an earlier one.
    format.unmatchedEntries["stale"] = ReferenceEntry();
    ASSERT_TRUE(load(format, "x.jpg,1,2,3\nm,4,5,6\n", t.chunk));
    EXPECT_FALSE(camera->reference.locationSet);
    EXPECT_TRUE(marker->reference.locationSet);
    ASSERT_EQ(format.unmatchedEntries.size(), 1u);  // replaced, not added to
    // With cameras switched off, a row that names an existing photo is reported as unmatched.
    EXPECT_EQ(format.unmatchedEntries.count("x.jpg"), 1u);

    format.cameras = true;
    format.markers = false;
    // The first load set this marker, so it is reset; otherwise the check after the second load
    // could not tell an old value from a new one.
    marker->reference = MarkerReference();
    ASSERT_TRUE(load(format, "x.jpg,1,2,3\nm,4,5,6\n", t.chunk));
    EXPECT_TRUE(camera->reference.locationSet);
    EXPECT_FALSE(marker->reference.locationSet);
}

TEST(ReferenceCsvImport, RefusesWhatItCannotRead) {
    ReferenceTestChunk t;
    ReferenceFormat format;
    // This entry has to outlive all three refusals below, since a refused load leaves the earlier
    // result alone, and has to vanish with the first load that succeeds.
    format.unmatchedEntries["kept"] = ReferenceEntry();
    std::istringstream bad("a\t1\t2\t3");
    bad.setstate(std::ios::badbit);
    EXPECT_FALSE(loadReferenceCsv(format, bad, t.chunk));
    format.delimiter = "";
    EXPECT_FALSE(load(format, "a\t1\t2\t3", t.chunk));
    // The delimiter is restored so that the null chunk is the only reason left for refusing.
    format.delimiter = "\t";
    EXPECT_FALSE(load(format, "a\t1\t2\t3", nullptr));
    EXPECT_EQ(format.unmatchedEntries.count("kept"), 1u);
    EXPECT_TRUE(load(format, "", t.chunk));  // an empty file reads, matching nothing
    EXPECT_TRUE(format.unmatchedEntries.empty());
}

}  // namespace
