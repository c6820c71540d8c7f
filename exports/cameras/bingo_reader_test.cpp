/*
 * Feeds BINGO text to the reader and checks the values it gives, the errors it reports and the
 * cameras and sensors it changes. oriaLine builds records in the export's columns and parse runs
 * them through parseBingoResults; the scene tests hand the outcome to applyBingoResults, which
 * looks names up by label first and by identifier key second. A record has two ways to be read,
 * from its words or from its columns, and the inputs are chosen to drive it down one or the other.
 * The last test damages a whole text in many ways and compares what is read with the words that
 * stand in it.
 */
#include "exports/cameras/bingo_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "foundation/text_mutants_test_util.h"

namespace {

using camera_exchange::BingoResults;

// An ORIA line in the columns the exports write: name 16, X and Y 14, Z 11, angles 10, then
// the camera name in 16 (105 characters in all).
std::string oriaLine(const std::string& name, const std::string& x, const std::string& angles = "") {
    char line[256];
    // A width in the format is a minimum: a longer value is written whole and pushes the later
    // columns to the right. The widths add up to 4 + 16 + 14 + 14 + 11 + 3 * 10 + 16 = 105. The
    // angles argument fills phi alone; omega and kappa stay 0.
    std::snprintf(line, sizeof(line), "ORIA%16s%14s%14s%11s%10s%10s%10s%16s", name.c_str(), x.c_str(),
                  "20.000", "30.000", angles.empty() ? "0.0000" : angles.c_str(), "0.0000", "0.0000",
                  "S000000");
    return line;
}

// The success flag is dropped: a refused text comes back as empty results, so callers check the
// number of records, or use at(), before they read one.
BingoResults parse(const std::string& text) {
    BingoResults results;
    std::istringstream in(text);
    camera_exchange::parseBingoResults(in, results);
    return results;
}

TEST(BingoReader, LinesEndAtEveryLineEndForm) {
    // CR LF after c and LF CR after d each count as one line end, which leaves five lines and no
    // empty one between them.
    EXPECT_EQ(camera_exchange::splitBingoLines("a\nb\rc\r\nd\n\re"),
              (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    // The doubled LF and the doubled CR are two line ends each, so each gives an empty line;
    // nothing follows the last CR, so no further line is added.
    EXPECT_EQ(camera_exchange::splitBingoLines("a\n\nb\r\r"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_TRUE(camera_exchange::splitBingoLines("").empty());
}

TEST(BingoReader, FixedColumnsWithSpacesRemoved) {
    const std::string line = oriaLine("C000007", "1 234.5");
    // The blanks split this number into three words, so the record has ten words after its keyword
    // instead of eight and is read from its columns. There the groups 234 and 567 have three
    // digits and a point follows them, so the blanks are dropped.
    EXPECT_EQ(parse(oriaLine("C000007", "-1 234 567.25")).orientations.at(0).position.x, -1234567.25);
    ASSERT_EQ(line.size(), 105u);
    // A byte-order mark is no part of the first record.
    const BingoResults results = parse("\xEF\xBB\xBF" + line + "\r\n");
    ASSERT_EQ(results.orientations.size(), 1u);
    EXPECT_EQ(results.orientations[0].name, "C000007");
    EXPECT_EQ(results.orientations[0].position.x, 1234.5);
    EXPECT_EQ(results.orientations[0].position.y, 20.0);
    EXPECT_EQ(results.orientations[0].position.z, 30.0);

    // Comments, short lines and other records are skipped; CAPA needs 50 characters.
    const std::string capa = "CAPA         S000004    35.000     0.012    -0.003";
    ASSERT_EQ(capa.size(), 50u);
    // One character short, with the cut inside the last number: -0.00 would still read as a
    // number, so the length alone gives the cut away.
    const std::string shortCapa = "CAPA             XYZ    35.000     0.012    -0.00";
    ASSERT_EQ(shortCapa.size(), 49u);
    // ORI is skipped here because another line follows it; as the last line of a text it would be
    // refused as a keyword cut short.
    const BingoResults constants = parse("*ORIA\rORI\r" + capa + "\r");
    EXPECT_TRUE(constants.orientations.empty());
    ASSERT_EQ(constants.calibrations.count("S000004"), 1u);
    const DistortionGrid& grid = constants.calibrations.at("S000004");
    EXPECT_EQ(grid.focalLength, 35.0);
    EXPECT_EQ(grid.principalPointX, 0.012);
    EXPECT_EQ(grid.principalPointY, -0.003);
    EXPECT_EQ(constants.calibrations.size(), 1u);

    // A record that does not read whole refuses the file with its line, leaving the results as
    // they were: a line cut (inside its last number too), a field that is no number.
    const struct {
        std::string text;
        // The whole message is compared, so its wording is fixed by this table. Columns in it
        // count from 1, and the quoted field has lost its blanks: "30 000" is reported as "30000".
        // An ORIA record needs just the 89 columns up to its last angle, which is why a cut to 88
        // is the longest one refused for its length.
        std::string why;
    } refused[] = {
        {line + "\r\n" + line.substr(0, 88) + "\r\n",
         "line 2: ORIA record: the line ends before its 89 columns"},
        {capa + "\n" + shortCapa + "\n", "line 2: CAPA record: the line ends before its 50 columns"},
        {"CAPA short\n", "line 1: CAPA record: the line ends before its 50 columns"},
        {oriaLine("C000007", "abc"), "line 1: ORIA record: \"abc\" in columns 21 to 34 is not a number"},
        {oriaLine("C000007", "nan"), "line 1: ORIA record: \"nan\" in columns 21 to 34 is not a number"},
        {oriaLine("C000007", "12.5x"), "line 1: ORIA record: \"12.5x\" in columns 21 to 34 is not a number"},
        {oriaLine("C000007", ""), "line 1: ORIA record: \"\" in columns 21 to 34 is not a number"},
        {oriaLine("IMG 0002.JPG", "1.0"), "line 1: ORIA record: the name in columns 5 to 20 holds a blank"},
        // A point become a blank reads as digits grouped by three: 30.000 as 30000.
        {oriaLine("C000007", "30 000"), "line 1: ORIA record: \"30000\" in columns 21 to 34 is not a number"},
        {oriaLine("C000007", "1230 250"), "line 1: ORIA record: \"1230250\" in columns 21 to 34 is not a number"},
        {oriaLine("C000007", "-1 234 500"),
         "line 1: ORIA record: \"-1234500\" in columns 21 to 34 is not a number"},
        {capa + "  7", "line 1: CAPA record: the line goes on past its 50 columns"},
        // A value lost: the columns after it cut "12.5000" into 12.5 and a name.
        {"ORIA           IMG_0      1225.139        20.500     30.250    0.5000      12.5000         "
         "S000004\n",
         "line 1: ORIA record: a word runs across columns 79 and 80"},
        // One photo or camera given twice holds two values.
        {line + "\n" + oriaLine("C000007", "1.0") + "\n",
         "line 2: ORIA record: \"C000007\" is given a second time"},
        {capa + "\n" + capa + "\n", "line 2: CAPA record: \"S000004\" is given a second time"},
        // The text ends inside the keyword of its last record.
        {line + "\r\nORI", "line 2: the text ends inside a record keyword"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        BingoResults kept;
        // One placeholder record stands for results gathered earlier. Several texts hold a good
        // record before the bad one, so a size still at 1 shows that the good one was not added
        // either.
        kept.orientations.resize(1);
        std::istringstream in(c.text);
        std::string why;
        EXPECT_FALSE(camera_exchange::parseBingoResults(in, kept, &why));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(kept.orientations.size(), 1u);
    }
}

// A number written wider than its column moves the columns after it: the record then reads from
// its words, to the same values.
TEST(BingoReader, NumbersRespelledWiderReadToTheirValues) {
    const std::string line = oriaLine("C000007", "1225.139", "12.5");
    std::string wider = line;
    // Two more characters push the end of X past its column, whose edge would then cut the number.
    // The record still has eight words after its keyword, the name, six numbers and the camera
    // name, so it is read from those.
    wider.replace(wider.find("1225.139"), 8, "1225.13900");
    // This spelling adds a sign and an exponent as well as three characters; it must still read as
    // exactly 12.5.
    wider.replace(wider.find("12.5"), 4, "+1.25e1");
    const BingoResults a = parse(line + "\n");
    const BingoResults b = parse(wider + "\n");
    ASSERT_EQ(a.orientations.size(), 1u);
    ASSERT_EQ(b.orientations.size(), 1u);
    EXPECT_EQ(b.orientations[0].name, "C000007");
    EXPECT_EQ(b.orientations[0].position.x, 1225.139);
    EXPECT_EQ(b.orientations[0].position.y, a.orientations[0].position.y);
    EXPECT_EQ(b.orientations[0].position.z, a.orientations[0].position.z);
    EXPECT_EQ(b.orientations[0].angles.x, 12.5);
    EXPECT_EQ(b.orientations[0].angles.y, a.orientations[0].angles.y);
}

// The first character may be anything, as C and S show; what follows has to be digits, at least
// one. The key is compared just for names that succeed, since a failed call promises no value.
TEST(BingoReader, IdentifierKeysNeedDigitsAfterThePrefix) {
    struct Case {
        const char* name;
        bool ok;
        int32_t key;
    } const cases[] = {{"C000007", true, 7}, {"S12", true, 12}, {"ABC", false, 0},
                       {"C12a", false, 0},   {"C", false, 0},   {"", false, 0}};
    for (const Case& c : cases) {
        int32_t key = -1;
        EXPECT_EQ(camera_exchange::keyFromIdentifier(c.name, key), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(key, c.key) << c.name;
        }
    }
}

struct ReaderScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<CameraBase> zero, seven, labelled;

    ReaderScene() {
        chunk->addFrame();
        // Key 0 is what the lookup's key variable starts at, so this camera would be moved if a
        // name that is no identifier were looked up all the same. The labels of this camera and
        // the next match no record, which leaves the key as the way to reach them.
        zero = chunk->addCameraWithKey(0);
        zero->setLabel("first");
        seven = chunk->addCameraWithKey(7);
        seven->setLabel("other");
        labelled = chunk->addCameraWithKey(8);
        labelled->setLabel("IMG_8.JPG");
    }
};

TEST(BingoReader, OrientationsFindCamerasByLabelThenByIdentifierKey) {
    ReaderScene scene;
    camera_exchange::applyBingoResults(
        *scene.chunk, parse(oriaLine("C000007", "5.000") + "\n" + oriaLine("IMG_8.JPG", "6.000") + "\n" +
                            oriaLine("ABC", "7.000") + "\n"));
    EXPECT_FALSE(scene.zero->aligned()) << "ABC names no camera, not the one of key 0";
    ASSERT_TRUE(scene.seven->aligned());
    ASSERT_TRUE(scene.labelled->aligned());
    // The fourth column of the transform holds the projection centre, so the X of each record
    // tells which one reached which camera.
    EXPECT_EQ(scene.seven->transform()(0, 3), 5.0);
    EXPECT_EQ(scene.labelled->transform()(0, 3), 6.0);
    // Angles 0, 0, 0 gon: looking down with the image y axis south.
    const matrix4d& T = scene.seven->transform();
    const double expected[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    // The transform negates two columns, which turns their zeros into -0.0. Adding 0.0 makes them
    // plain zeros, so a failure message shows no stray minus sign.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(T(r, c) + 0.0, expected[r][c]) << r << c;
}

TEST(BingoReader, CameraConstantsSetTheSensorCalibration) {
    ReaderScene scene;
    const auto sensor = scene.chunk->addSensorWithKey(4);
    sensor->setLabel("Main");
    // Resolution and pixel size have to be set before the results are applied, because
    // applyBingoResults copies them into the grid that the calibration is fitted to.
    sensor->setResolution(4000, 3000);
    sensor->pixelWidth = sensor->pixelHeight = 0.005;
    const auto unrelated = scene.chunk->addSensorWithKey(0);
    unrelated->setResolution(4000, 3000);
    unrelated->pixelWidth = unrelated->pixelHeight = 0.005;
    // Taken before the results are applied, as the value to compare with afterwards. Had the XYZ
    // record reached this sensor, its fx would be near 20 / 0.005 = 4000.
    const Calibration before = unrelated->calibration();
    camera_exchange::applyBingoResults(*scene.chunk,
                                       parse("CAPA         S000004    35.000     0.000     0.000\n"
                                             "CAPA             XYZ    20.000     0.000     0.000\n"));
    const Calibration cal = sensor->calibration();
    // The camera constant turns into pixels as 35 / 0.005 = 7000. A principal point of 0, 0 is the
    // image centre, 4000 / 2 = 2000 and 3000 / 2 = 1500.
    EXPECT_NEAR(cal.fx, 7000.0, 1e-9);
    EXPECT_NEAR(cal.fy, 7000.0, 1e-9);
    EXPECT_NEAR(cal.cx, 2000.0, 1e-6);
    EXPECT_NEAR(cal.cy, 1500.0, 1e-6);
    EXPECT_EQ(unrelated->calibration().fx, before.fx) << "XYZ names no sensor, not the one of key 0";
}

// The words of each record line the reader reads: the record, the name and its numbers; the
// camera name after an orientation and "*" comments are read by no one.
std::string recordWords(const std::string& text) {
    std::string kept;
    for (const std::string& line : camera_exchange::splitBingoLines(text)) {
        std::istringstream words(line);
        std::string word, out;
        // ORIA counts eight words, the keyword, the name and six numbers; CAPA counts five, with
        // three numbers. Other lines count none and leave no trace in the result.
        const size_t wanted = line.compare(0, 4, "ORIA") == 0 ? 8 : line.compare(0, 4, "CAPA") == 0 ? 5 : 0;
        for (size_t k = 0; k < wanted && words >> word; ++k)
            out += (k ? " " : "") + word;
        // Words are kept as spelled, not turned into numbers, so this side does not rest on the
        // reader's own number parsing. A record with too few words gives those it has.
        if (!out.empty())
            kept += out + "\n";
    }
    return kept;
}

// A written BINGO file changed a byte, a token or a line at a time, cut, or with a number
// respelled, is refused or read to the values its words hold.
TEST(BingoReader, MutantsAreRefusedOrReadAsTheyStand) {
    const std::string capa = "CAPA         S000004    35.000     0.012    -0.003";
    // The calibration stands between orientations and one photo has a file name instead of an
    // identifier, so the changes fall on both record kinds and both kinds of name.
    const std::string text = "* BINGO results\n" + oriaLine("C000007", "1225.139", "12.5000") + "\n" +
                             oriaLine("C000008", "1230.250", "-3.2500") + "\n" + capa + "\n" +
                             oriaLine("IMG_9.JPG", "1235.500") + "\n";
    const auto read = [](const std::string& mutant) {
        text_mutants::Reading reading;
        BingoResults results;
        std::istringstream in(mutant);
        reading.opened = camera_exchange::parseBingoResults(in, results);
        // A refused text returns with no values, since the results hold nothing from it.
        if (!reading.opened)
            return reading;
        char line[256];
        for (const auto& o : results.orientations) {
            // 17 significant digits tell any two different doubles apart, so even a change in the
            // last bit shows in the text. A number takes at most 24 characters this way, so six of
            // them leave about 100 of the 256 for the name, and snprintf cuts what does not fit.
            std::snprintf(line, sizeof line, "ORIA %s %.17g %.17g %.17g %.17g %.17g %.17g\n", o.name.c_str(),
                          o.position.x, o.position.y, o.position.z, o.angles.x, o.angles.y, o.angles.z);
            reading.values += line;
        }
        for (const auto& [name, grid] : results.calibrations) {
            std::snprintf(line, sizeof line, "CAPA %s %.17g %.17g %.17g\n", name.c_str(), grid.focalLength,
                          grid.principalPointX, grid.principalPointY);
            reading.values += line;
        }
        return reading;
    };
    const text_mutants::Reading original = read(text);
    // The other readings are judged against this one, so the test stops here if the undamaged text
    // is refused.
    ASSERT_TRUE(original.opened);
    const char* const count = std::getenv("LUMAK_MUTANTS");
    // The environment can set another number of mutants for a longer or shorter run. When it is
    // unset, zero, negative or not a number, atoi gives nothing above 0 and 160 is used.
    const size_t perOperator = count && std::atoi(count) > 0 ? size_t(std::atoi(count)) : 160;
    std::vector<text_mutants::Mutant> mutants =
        text_mutants::mutantsOf(text, perOperator, text_mutants::mutantSeed());
    for (text_mutants::Mutant& mutant :
         text_mutants::structuralMutantsOf(text, perOperator, text_mutants::mutantSeed()))
        mutants.push_back(std::move(mutant));
    // Both kinds of mutants are judged in one pass, with read giving the reader's values and
    // recordWords the words of the same text.
    const text_mutants::Tally tally = text_mutants::tally(mutants, original, read, recordWords);
    std::cout << "BINGO: " << tally.tried << " mutants, " << tally.refused << " refused, " << tally.same
              << " read as the original, " << tally.another << " read as they stand, " << tally.wrong.size()
              << " wrong" << std::endl;
    // A reader that accepted all of the damaged texts would end with no refusals, so at least one
    // is required.
    EXPECT_GT(tally.refused, 0u);
    // The descriptions are gathered into one message, so a single failure lists all the wrong
    // readings together.
    std::string wrong;
    for (const std::string& how : tally.wrong)
        wrong += "  " + how + "\n";
    EXPECT_TRUE(tally.wrong.empty()) << tally.wrong.size()
                                     << " mutants opened to values the file does not hold:\n"
                                     << wrong;
}

}  // namespace
