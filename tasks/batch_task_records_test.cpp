/*
 * Checks that batch records and parameter maps keep their content on the way to JSON and back.
 * Records are built from the live chunks and frames of a workspace and turned into JSON, which is
 * either examined directly or sent through text and a parser, so the number types the parser picks
 * are tested too. The expected keys rely on a new workspace numbering its chunks from 0 in order
 * of creation.
 */
#include "tasks/batch_task_records.h"

#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/writer.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "tasks/task_merge_chunks.h"

namespace {

// The record through its compact JSON text and back.
BatchTaskSpec throughText(const BatchTaskSpec& spec) {
    // Going through text drops the in-memory value types, so the parser must choose them again
    // from the digits.
    Json::FastWriter writer;
    const std::string text = writer.write(batchTaskToJson(spec));
    Json::Value parsed;
    Json::Reader reader;
    // ASSERT_TRUE works only in functions returning void, so a parse failure is recorded here and
    // the conversion still runs.
    EXPECT_TRUE(reader.parse(text, parsed)) << text;
    return batchTaskFromJson(parsed);
}

}  // namespace

TEST(BatchTaskSpec, FrameLevelRecordListsAscendingPairsAndNoChunks) {
    auto workspace = Workspace::create();
    std::shared_ptr<Chunk> three, five;
    for (int key = 0; key <= 5; ++key) {
        auto chunk = workspace->createChunk();
        if (key == 3)
            three = chunk;
        if (key == 5)
            five = chunk;
    }
    // A chunk from createChunk already has frame 0, so two more give chunk 3 the keys 0, 1 and 2.
    three->addFrame();
    three->addFrame();
    // The frames come out of order and frame 2 of chunk 3 comes twice; the four entries must
    // collapse to three sorted pairs. Frame 1 is left out, so keys cannot be mistaken for
    // positions.
    const BatchTaskSpec spec("BuildDenseCloud", {{"downscale", TypedValue::fromInt(2)}},
                             std::vector<std::shared_ptr<Frame>>{three->frameAt(2), five->frameAt(0),
                                                                 three->frameAt(0), three->frameAt(2)});
    EXPECT_TRUE(spec.chunks.empty());
    EXPECT_EQ(spec.frames, (std::map<int32_t, std::set<int32_t>>{{3, {0, 2}}, {5, {0}}}));

    const Json::Value json = batchTaskToJson(spec);
    EXPECT_FALSE(json.isMember("chunks"));
    ASSERT_EQ(json["frames"].size(), 3u);
    EXPECT_EQ(Json::FastWriter().write(json["frames"]), "[[3,0],[3,2],[5,0]]\n");
    EXPECT_EQ(json["params"]["downscale"].asInt(), 2);

    const BatchTaskSpec back = throughText(spec);
    EXPECT_EQ(back.name, "BuildDenseCloud");
    EXPECT_EQ(back.frames, spec.frames);
    EXPECT_EQ(back.params.at("downscale").toInt(), 2);
}

TEST(BatchTaskSpec, DocumentAndChunkRecordsCarryOnlyWhatTheirLevelNeeds) {
    const BatchTaskSpec document("MergeChunks", {});
    const Json::Value json = batchTaskToJson(document);
    // Comparing the whole name list also proves that neither "chunks" nor "frames" is present.
    EXPECT_EQ(json.getMemberNames(), (std::vector<std::string>{"name", "params"}));
    EXPECT_TRUE(json["params"].isNull()) << "an empty map travels as null";

    auto workspace = Workspace::create();
    auto first = workspace->createChunk();
    auto second = workspace->createChunk();
    const BatchTaskSpec chunks("AlignCameras", {},
                               std::vector<std::shared_ptr<Chunk>>{second, first, second});
    EXPECT_EQ(chunks.chunks, (std::set<int32_t>{0, 1}));
    EXPECT_EQ(Json::FastWriter().write(batchTaskToJson(chunks)["chunks"]), "[0,1]\n");
    EXPECT_EQ(throughText(chunks).chunks, chunks.chunks);
    EXPECT_TRUE(throughText(chunks).frames.empty());
}

TEST(BatchTaskSpec, ParameterMapsRoundTripWithKeySetsIntact) {
    TaskMergeChunks task;
    task.merge_dense_clouds = false;
    task.chunks = {4, 9};
    TaskParams params;
    task.encodeParams(params);
    params["ratio"] = TypedValue::fromFloat(0.1f);
    params["label"] = TypedValue::fromString("1");
    params["big"] = TypedValue::fromUInt(4000000000u);
    // An int64 travels as text even when it would fit an int32, so 5 becomes "5" and returns as a
    // string.
    params["wide"] = TypedValue::fromInt64(5);

    const Json::Value json = paramsToJson(params);
    EXPECT_TRUE(json["merge_dense_clouds"].isInt());
    // The float is widened, not rounded to the decimal 0.1, so the expected value is the double
    // nearest to nothing but 0.1f itself.
    EXPECT_EQ(json["ratio"].asDouble(), static_cast<double>(0.1f));
    EXPECT_TRUE(json["label"].isString());
    EXPECT_EQ(json["wide"].asString(), "5");

    TaskMergeChunks decoded;
    decoded.decodeParams(throughText(BatchTaskSpec("MergeChunks", params)).params);
    EXPECT_FALSE(decoded.merge_dense_clouds);
    EXPECT_EQ(decoded.chunks, task.chunks);

    const TaskParams back = paramsFromJson(json);
    EXPECT_EQ(back.at("big").kind(), TypedValue::UInt32);
    // 4000000000 is above 2147483647, the int32 maximum, so it has to come back as uint32.
    EXPECT_EQ(back.at("big").toUInt(), 4000000000u);
    EXPECT_EQ(back.at("ratio").kind(), TypedValue::Double);
    EXPECT_EQ(back.at("label").toString(), "1");
    EXPECT_EQ(back.at("wide").kind(), TypedValue::String);

    Json::Value odd(Json::objectValue);
    odd["nothing"] = Json::Value(Json::nullValue);
    odd["nested"]["x"] = 1;
    odd["texts"].append("a");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(paramsFromJson(odd).empty());
    // Messages follow name order, not insertion order: "nested" precedes "nothing", although
    // "nothing" was added first.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "skipping json param nested\nskipping json param nothing\nskipping json param texts\n");
}
