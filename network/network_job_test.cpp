/*
 * Checks how a batch's JSON, project paths and task parameters turn into jobs that a node can run,
 * and how bad input is refused when the batch is made or when the job runs. The conversion and
 * stage rule tests call free functions directly, while the fixture's tests save real projects in a
 * temporary root folder. There a test fills the root, runJob makes and runs one job with its
 * output captured, and the checks compare that log with the batch fault left in lastParams_. In
 * the parameter tables an empty refusal text means that the value is taken. The document store and
 * the network data root outlive a single test, so whoever sets them has to put them back.
 */
#include "network/network_job.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/photos/file_utils.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "network/stage_rules.h"
#include "processing/dense/testing/rendered_scene.h"
#include "project/archive_reader.h"
#include "project/unpacked_project.h"
#include "tasks/batch_task_records.h"
#include "tasks/network_data_root.h"
#include "tasks/task_build_model.h"
#include "tasks/task_factory.h"
#include "tasks/task_match_photos.h"
#include "tasks/task_params.h"
#include "tasks/task_project.h"

namespace network_job_test {

// With the indentation set to nothing the writer puts the whole value on one line, so a test can
// compare it with a literal. Object members come out in the order of their names, not in the order
// they were added.
std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// A code is the index of its name in the array, so the order of the names is part of what is
// checked: "inprogress" has to be 1 and "ready" 5.
TEST(NetworkJobConversions, StatusNamesAndTheirCodes) {
    const char* names[] = {"pending", "inprogress", "completed", "paused", "aborted", "ready"};
    for (int code = 0; code < 6; ++code) {
        EXPECT_EQ(statusToJson(code), Json::Value(names[code]));
        EXPECT_EQ(statusFromJson(statusToJson(code)), code);
    }
    // Codes on both sides of the known range, 7 and -1, give a null value instead of some name.
    EXPECT_TRUE(statusToJson(7).isNull());
    EXPECT_TRUE(statusToJson(-1).isNull());
    // The way back has no failure value: an unknown name, a null and even the number 2 all read as
    // 0, the code of "pending". A reader of the result can't tell these from a real "pending".
    EXPECT_EQ(statusFromJson(Json::Value("done")), 0);
    EXPECT_EQ(statusFromJson(Json::Value()), 0);
    EXPECT_EQ(statusFromJson(Json::Value(2)), 0);
}

TEST(NetworkJobConversions, ParameterMapsKeepTheirValuesThroughJson) {
    // One value of each kind that JSON treats differently. The string "1" sits beside the integers
    // to show that text made of digits stays text and isn't turned into a number.
    TaskParams params = {{"a", TypedValue::fromInt(40000)},
                         {"b", TypedValue::fromString("1")},
                         {"c", TypedValue::fromInt64(5)},
                         {"d", TypedValue::fromFloat(0.1f)}};
    // The 64-bit value leaves as the text "5", while the 32-bit 40000 leaves as a number. The
    // expected text for "d" is built with the same writer, since 0.1f widened to double is about
    // 0.100000001 and not 0.1, and its digits are better not typed by hand.
    const Json::Value json = paramsToJson(params);
    EXPECT_EQ(compact(json),
              "{\"a\":40000,\"b\":\"1\",\"c\":\"5\",\"d\":" + compact(Json::Value(double(0.1f))) + "}");
    const TaskParams back = paramsFromJson(json);
    // Kinds are not all restored. Int32 and string come back as they were, but the 64-bit 5 stays
    // a string and the float comes back as a double holding the same widened value. Code that
    // reads such a map has to accept those kinds.
    EXPECT_EQ(back.at("a").kind(), TypedValue::Int32);
    EXPECT_EQ(back.at("a").toInt(), 40000);
    EXPECT_EQ(back.at("b").toString(), "1");
    EXPECT_EQ(back.at("c").kind(), TypedValue::String);
    EXPECT_EQ(back.at("c").toString(), "5");
    EXPECT_EQ(back.at("d").kind(), TypedValue::Double);
    EXPECT_EQ(back.at("d").toDouble(), static_cast<double>(0.1f));
    // An empty map is written as null, not as an empty object.
    EXPECT_TRUE(paramsToJson({}).isNull());

    // Neither a null nor a list of texts has a place in the parameter map. Both are dropped with a
    // printed line each, and the call still returns a map, here an empty one.
    Json::Value skipped(Json::objectValue);
    skipped["n"] = Json::Value();
    skipped["list"].append("x");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(paramsFromJson(skipped).empty());
    // "list" is reported ahead of "n" although "n" was added first, because the members are
    // visited in the order of their names.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "skipping json param list\nskipping json param n\n");
}

TEST(NetworkJobConversions, KeySetsAscendAndSkipWhatIsNoKey) {
    Json::Value keys(Json::arrayValue);
    // The 3 is given twice and out of order; the set keeps it once and sorts it behind the 1.
    for (int k : {3, 1, 3})
        keys.append(k);
    EXPECT_EQ(keysFromJson(keys), (std::set<std::int32_t>{1, 3}));
    EXPECT_EQ(compact(keysToJson({3, 1})), "[1,3]");
    // Four elements that are no key, in turn a text, a negative number, a fraction and an object,
    // stand before a good one. Each is passed over by itself, so the 4 at the end still arrives
    // and the bad ones don't void the list.
    Json::Value wrong(Json::arrayValue);
    wrong.append("a");
    wrong.append(-1);
    wrong.append(2.5);
    wrong.append(Json::Value(Json::objectValue));
    wrong.append(4);
    EXPECT_EQ(keysFromJson(wrong), (std::set<std::int32_t>{4}));
    // Text that looks like a list isn't parsed: anything but a JSON array gives the empty set.
    EXPECT_TRUE(keysFromJson(Json::Value("1,2")).empty());

    // The map from chunk to frames is flattened into [chunk, frame] pairs, ordered by chunk and
    // then by frame. Chunk 0 with frames 5 and 2 becomes [0,2] and [0,5], followed by [1,0] for
    // chunk 1.
    const std::map<std::int32_t, std::set<std::int32_t>> frames = {{0, {5, 2}}, {1, {0}}};
    const Json::Value pairs = frameKeysToJson(frames);
    EXPECT_EQ(compact(pairs), "[[0,2],[0,5],[1,0]]");
    EXPECT_EQ(frameKeysFromJson(pairs), frames);
    // The good pairs are followed by a bare number, an empty array, an array of three and a pair
    // whose first element is text. Only arrays of exactly two keys count, so reading the list back
    // has to give the same map as before.
    Json::Value bad = pairs;
    bad.append(7);
    bad.append(Json::Value(Json::arrayValue));
    Json::Value triple(Json::arrayValue);
    for (int k : {1, 2, 3})
        triple.append(k);
    bad.append(triple);
    Json::Value text(Json::arrayValue);
    text.append("1");
    text.append(2);
    bad.append(text);
    EXPECT_EQ(frameKeysFromJson(bad), frames);
    EXPECT_TRUE(frameKeysFromJson(Json::Value(3)).empty());
}

// Gives each test a root folder of its own with the unpacked project store in place. The root is a
// folder below the temporary one, not that folder itself, so tests can put files beside it and
// check that jobs don't reach them.
class NetworkJobTest : public TempFolderTest {
protected:
    // The base class goes first because dir_ is used right after it. Registering the store hands
    // back the one it replaces, which has to be kept for TearDown.
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
        root_ = (dir_ / "root").string();
        std::filesystem::create_directories(root_);
    }
    // Undoes SetUp in reverse: the former store returns before the base class ends the temporary
    // folder's use.
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }
    // A saved project of one empty chunk.
    void saveProject(const std::string& name) {
        // A failed ASSERT_TRUE in here leaves only this helper, not the calling test, which then
        // goes on without a project.
        const auto workspace = Workspace::create();
        workspace->createChunk();
        TaskSaveProject save;
        save.path = root_ + "/" + name;
        testing::internal::CaptureStdout();
        // The captured output can be fetched once per capture. The message after the check is
        // evaluated only on failure, when the function returns, so either this line or the next
        // one ends the capture, not both.
        ASSERT_TRUE(save.applyToDocument(workspace, nullptr)) << testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStdout();
    }
    // Runs the named task as a job; returns its result and what it printed.
    std::pair<bool, std::string> runJob(const std::string& task, const std::string& path, std::int32_t chunk,
                                        std::int32_t frame, const TaskParams& taskParams = {}) {
        // The path is handed over as given, relative or not, and is judged by the job against
        // root_. Keys of -1 are passed on too, which tests use both for a missing scope and for
        // tasks that need none.
        auto params = std::make_shared<NetworkJobParams>();
        params->setTask(task, taskParams);
        params->setPath(path);
        params->setChunk(chunk);
        params->setFrame(frame);
        // Kept before the job is made and run, so that a test can read the batch fault from the
        // same object the job worked with.
        lastParams_ = params;
        // A null job means that the task name is unknown. It returns before the capture starts, as
        // nothing would end the capture otherwise, and the text "no job" tells this case from a
        // job that ran and failed.
        const auto job = createNetworkJob(params, root_);
        if (!job)
            return {false, "no job"};
        testing::internal::CaptureStdout();
        const bool ok = job->run(nullptr);
        return {ok, testing::internal::GetCapturedStdout()};
    }

    // Reads without newline translation. A file that can't be opened gives an empty string, so a
    // comparison with bytes saved earlier also fails when a file that had content has gone.
    static std::string bytesOf(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The bytes of each file below folder (links not followed), by path relative to it.
    static std::map<std::string, std::string> filesUnder(const std::string& folder) {
        // Links are looked at first, since is_regular_file would follow them. A link is recorded
        // as an arrow and its target's path, so a link that was replaced by a file, or points
        // elsewhere, shows as a change. Folders and pipes have no entry of their own, and the
        // iterator doesn't descend through folder links, so a link back to the root can't make it
        // run for ever.
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_symlink() || entry.is_regular_file())
                files[entry.path().lexically_relative(folder).string()] =
                    entry.is_symlink() ? "-> " + std::filesystem::read_symlink(entry.path()).string()
                                       : bytesOf(entry.path().string());
        return files;
    }

    // The store that was active before SetUp, held here so that it lives until TearDown gives it
    // back.
    std::shared_ptr<DocumentStore> previous_;
    // The folder that projects are looked up in, kept as text because the tests append relative
    // names to it.
    std::string root_;
    // The parameters of the last runJob.
    std::shared_ptr<NetworkJobParams> lastParams_;
};

TEST_F(NetworkJobTest, ProjectPathsResolveOnlyInsideTheRoot) {
    // No p.lkx is created anywhere in this test: a path resolves by the folders it goes through,
    // and its last part need not exist.
    std::filesystem::create_directories(root_ + "/sub");
    // This sibling's path begins with the root's own path, so a check that merely compared the
    // leading characters would take rootx for a part of root.
    std::filesystem::create_directories(dir_ / "rootx");
    // One link leads out of the root to its parent folder, the other from one place in the root to
    // another. Together they show that the place a path ends at decides, not the links on its way.
    std::filesystem::create_directory_symlink(dir_, root_ + "/out");
    std::filesystem::create_directory_symlink(root_ + "/sub", root_ + "/in");
    // The resolved paths have their links followed, and the temporary folder may itself be reached
    // through one, so the expected paths start from the canonical root.
    const std::string canonicalRoot = std::filesystem::canonical(root_).string();
    // An empty second value stands for a refusal. Backslashes count as separators, so
    // "sub\\..\\..\\p.lkx" climbs out just as its twin with slashes does: sub, back to root, then
    // up to the parent. In the same way "in/p.lkx" ends at sub/p.lkx, and "out/rootx/p.lkx" ends
    // beside the root and is refused.
    const std::vector<std::tuple<std::string, std::string>> cases = {
        {"p.lkx", canonicalRoot + "/p.lkx"},
        {"sub/p.lkx", canonicalRoot + "/sub/p.lkx"},
        {"sub\\p.lkx", canonicalRoot + "/sub/p.lkx"},
        {"./sub/./p.lkx", canonicalRoot + "/sub/p.lkx"},
        {"in/p.lkx", canonicalRoot + "/sub/p.lkx"},
        {"", ""},
        {"/etc/p.lkx", ""},
        {"\\etc\\p.lkx", ""},
        {"C:/p.lkx", ""},
        {"../p.lkx", ""},
        {"sub/../../p.lkx", ""},
        {"sub\\..\\..\\p.lkx", ""},
        {"out/root/p.lkx", canonicalRoot + "/p.lkx"},  // out through a link and back in
        {"out/rootx/p.lkx", ""},
    };
    for (const auto& [path, expected] : cases) {
        // The output starts with a value that no case expects, so a refusal that left it untouched
        // would fail the check below instead of passing by luck.
        std::string resolved = "stale";
        EXPECT_EQ(network::resolveUnderRoot(root_, path, resolved), !expected.empty()) << path;
        EXPECT_EQ(resolved, expected) << path;
    }
}

// Each of these failures lies with the batch (every node would fail it alike), and says so.
TEST_F(NetworkJobTest, AGenericJobFailsOnAMissingScopeAForeignProjectOrAPathOutsideTheRoot) {
    // The one good project, with a single chunk of key 0. The rows that use it fail because of the
    // scope or the path alone.
    saveProject("p.lkx");
    // Three names with the right extension that hold no project: a pipe, a folder and a file of
    // plain text.
    ASSERT_EQ(::mkfifo((root_ + "/fifo.lkx").c_str(), 0600), 0);
    std::filesystem::create_directories(root_ + "/folder.lkx");
    std::ofstream(root_ + "/broken.lkx") << "no document";
    // Keys are printed as unsigned 32-bit numbers, so -1 appears as 4294967295, that is 2^32 - 1.
    // The loop runs each row with frame -1, hence the first row finds chunk 0 and fails on the
    // frame, while the next two fail earlier, on the chunk. Texts without a newline at the end are
    // only the start of the line, used where the rest varies.
    const std::vector<std::tuple<std::string, std::string, std::int32_t, std::string>> cases = {
        {"BuildModel", "p.lkx", 0, "frame 4294967295 not found\n"},
        {"BuildModel", "p.lkx", 9, "chunk 9 not found\n"},
        {"BuildModel", "p.lkx", -1, "chunk 4294967295 not found\n"},
        {"BuildModel", "p.lkz", 0, "can't open project: "},
        {"BuildModel", "../root/p.lkx", 0, "project path outside the root folder: ../root/p.lkx\n"},
        {"BuildModel", root_ + "/p.lkx", 0, "project path outside the root folder: /"},
        {"BuildModel", "missing/p.lkx", 0, "project not found: missing/p.lkx\n"},
        // A pipe would block the reader for ever: refused before it is opened.
        {"BuildModel", "fifo.lkx", 0, "project is not a file: fifo.lkx\n"},
        {"BuildModel", "folder.lkx", 0, "project is not a file: folder.lkx\n"},
        {"BuildModel", "broken.lkx", 0, ""},
    };
    for (const auto& [task, path, chunk, text] : cases) {
        const auto [ok, log] = runJob(task, path, chunk, -1);
        EXPECT_FALSE(ok) << path;
        // An empty text is found in any log, so the row for the broken file asks for a failure
        // laid to the batch and leaves the wording open.
        EXPECT_NE(log.find(text), std::string::npos) << path << "\n" << log;
        EXPECT_TRUE(lastParams_->batchFault()) << path;
        // The reason the node reports is the line printed (where the job gives one).
        if (!text.empty() && text.back() == '\n') {
            // The stored reason has no newline, the printed line has one, so it is added before
            // the two are compared.
            EXPECT_EQ(lastParams_->batchFaultReason() + "\n", text) << path;
        }
    }
    // The name is looked up when the job is made, so a task nobody knows doesn't get as far as the
    // project.
    EXPECT_EQ(runJob("NoSuchTask", "p.lkx", 0, -1).second, "no job");
    // A value the task refuses ends the job before it looks for its scope, with the parameter named.
    const auto [refused, log] =
        runJob("BuildTexture", "p.lkx", 0, -1, {{"texture_size", TypedValue::fromInt(0)}});
    EXPECT_FALSE(refused);
    // Frame -1 would have failed this job as well. That the log holds the parameter's refusal
    // shows that the parameters are decoded ahead of the scope.
    EXPECT_NE(log.find("BuildTexture: Parameter \"texture_size\" refused: 0 is below 1\n"), std::string::npos)
        << log;
    EXPECT_TRUE(lastParams_->batchFault());
    // Null parameters give no job, and the call itself returns normally.
    EXPECT_FALSE(createNetworkJob(nullptr, root_));
}

// A task that refuses what the project or its parameters give it fails alike on every node: the
// batch's fault, with the task's own line, and for an output path outside the root with that
// refusal rather than the lines the task printed after it.
TEST_F(NetworkJobTest, ATaskThatRefusesTheProjectOrItsParametersFailsByTheBatch) {
    registerNodeTasks();
    // The project has a chunk but no tie points, dense cloud or model, so the building tasks below
    // are refused for want of their input and not for a bad scope.
    saveProject("p.lkx");
    // Export paths are checked against this root, which is separate from the root_ that runJob
    // passes for finding the project. Both name the same folder here.
    setNetworkDataRoot(root_);
    // Lies in the temporary folder beside the root, so it is a path that could be written and is
    // refused for its place alone.
    const std::string outside = (dir_ / "outside.obj").string();
    struct Case {
        const char* task;
        TaskParams params;
        // Text that has to occur in the log. It is empty for the export with format 999, where any
        // wording passes and only the failure and its fault are checked.
        const char* line;
        // The reason the job gives itself; empty where the node takes the task's last line.
        std::string reason;
    };
    // BuildDenseCloud appears twice with the same missing input. Run plainly, the task prints its
    // line and the job adds no reason; with network_distribute set to 1 the job itself states "no
    // tie points". The export outside the root also carries a reason, with the full path at its
    // end.
    const Case cases[] = {
        {"BuildModel", {{"source_data", TypedValue::fromInt(1)}}, "no dense cloud\n", ""},
        {"BuildModel", {{"source_data", TypedValue::fromInt(0)}}, "no tie points\n", ""},
        {"BuildTexture", {}, "no model\n", ""},
        {"BuildDenseCloud", {}, "no tie points\n", ""},
        {"BuildDenseCloud",
         {{"network_distribute", TypedValue::fromInt(1)}},
         "no tie points\n",
         "no tie points"},
        {"ExportModel", {{"path", TypedValue::fromString(root_ + "/m.obj")}}, "no model\n", ""},
        {"ExportModel",
         {{"path", TypedValue::fromString(outside)}},
         "path outside the network data root: ",
         "path outside the network data root: " + outside},
        {"ExportPoints",
         {{"path", TypedValue::fromString(root_ + "/p.obj")}, {"format", TypedValue::fromInt(999)}},
         "",
         ""},
    };
    for (const Case& c : cases) {
        const auto [ok, log] = runJob(c.task, "p.lkx", 0, 0, c.params);
        // Shows the task and its whole log with any check that fails in this round, since the
        // checks below print neither.
        SCOPED_TRACE(std::string(c.task) + "\n" + log);
        EXPECT_FALSE(ok);
        EXPECT_NE(log.find(c.line), std::string::npos);
        EXPECT_TRUE(lastParams_->batchFault());
        EXPECT_EQ(lastParams_->batchFaultReason(), c.reason);
    }
    // Back to no data root for the tests that follow. The checks in the loop don't return from the
    // test, so this line is reached after failures too.
    setNetworkDataRoot(std::string());
}

// A Save Project job saves a copy of the batch's project under the name its record carries, under
// the root, that opens with the project's values; the project the batch runs on stays as it was.
TEST_F(NetworkJobTest, ASaveProjectJobSavesACopyUnderTheNameItWasGiven) {
    registerNodeTasks();
    {
        // Saved here and not through saveProject because the labels are needed later to tell the
        // two chunks apart. The block lets go of the workspace before the jobs start, so they work
        // from the files on disk.
        const auto workspace = Workspace::create();
        workspace->createChunk()->setLabel("first");
        workspace->createChunk()->setLabel("second");
        TaskSaveProject save;
        save.path = root_ + "/p.lkx";
        testing::internal::CaptureStdout();
        ASSERT_TRUE(save.applyToDocument(workspace, nullptr)) << testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStdout();
    }
    setNetworkDataRoot(root_);
    // The root goes back to none however the test ends.
    const struct RootReset {
        // Runs on each way out of the test, also when one of the ASSERT checks returns from the
        // middle of the loop.
        ~RootReset() { setNetworkDataRoot(std::string()); }
    } reset;
    // Taken before the copies folder and the copies exist, so it lists only the files of the
    // batch's project. The loop compares these and doesn't mind the new files beside them.
    const std::map<std::string, std::string> before = filesUnder(root_);
    // The folder has to be there first: a Save Project job doesn't create the folders in its name
    // and refuses a name below a missing one.
    std::filesystem::create_directories(root_ + "/copies");
    // A packed copy may lie beside the project or in another folder. An unpacked one is tried in a
    // folder of its own only, because beside the project it would share the project's chunk
    // folders.
    for (const char* name : {"copies/q.lkz", "copies/q.lkx", "q.lkz"}) {
        SCOPED_TRACE(name);
        TaskSaveProject save;
        save.path = root_ + "/" + name;
        TaskParams params;
        // Encoding turns the path into one relative to the data root: with the root set above,
        // root_ + "/copies/q.lkz" is recorded as "copies/q.lkz". The record therefore holds no
        // folder of the machine that made it.
        save.encodeParams(params);
        ASSERT_EQ(params.count("path"), 1u);
        EXPECT_EQ(params.at("path").toString(), name);
        // Chunk and frame are both -1 and the job still succeeds, as saving concerns the whole
        // project and looks up no scope.
        const auto [ok, log] = runJob("SaveProject", "p.lkx", -1, -1, params);
        EXPECT_TRUE(ok) << log;
        EXPECT_FALSE(lastParams_->batchFault()) << lastParams_->batchFaultReason();
        for (const auto& [file, bytes] : before)
            EXPECT_EQ(bytesOf(root_ + "/" + file), bytes) << file;
        // The copy is opened in a fresh workspace, so what is checked below can come only from the
        // file.
        const auto copy = Workspace::create();
        testing::internal::CaptureStdout();
        const std::string copyPath = root_ + "/" + name;
        // A packed project goes through the archive reader. An unpacked one is first opened and
        // then loaded, and the && skips the load when opening failed.
        const bool opened = fileExtensionLower(copyPath) == ".lkz"
                                ? ProjectArchiveReader(copy).load(copyPath, nullptr)
                                : copy->open(copyPath) && copy->load();
        ASSERT_TRUE(opened) << testing::internal::GetCapturedStdout();
        // Collected while the output is still captured and compared after the capture has ended,
        // so a failed comparison is printed where it can be seen.
        std::vector<std::pair<std::int32_t, std::string>> chunks;
        for (const auto& chunk : copy->chunks())
            chunks.emplace_back(chunk->key(), chunk->label());
        testing::internal::GetCapturedStdout();
        // Keys and order have to survive as well as the labels: the chunk made first keeps key 0,
        // the second key 1.
        EXPECT_EQ(chunks, (std::vector<std::pair<std::int32_t, std::string>>{{0, "first"}, {1, "second"}}));
    }
}

// A Save Project job writes only a project of its name's type in a file of its own: the batch's
// project, its chunk folders, a photo, a link and anything outside the root are refused by the
// batch, naming the reason, with nothing written.
TEST_F(NetworkJobTest, ASaveProjectJobRefusesANameThatIsNotACopyOfItsOwn) {
    registerNodeTasks();
    saveProject("p.lkx");
    setNetworkDataRoot(root_);
    const struct RootReset {
        // Clears the data root whichever way the test ends, so that no later test finds its paths
        // judged against this folder.
        ~RootReset() { setNetworkDataRoot(std::string()); }
    } reset;
    namespace fs = std::filesystem;
    // Stays empty during the whole test. The links and paths below aim at it, so any file found in
    // it means that a job wrote beyond the root.
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    fs::create_directories(root_ + "/photos");
    // Stands for a user's file that must not be overwritten; its bytes are part of the comparison
    // below.
    std::ofstream(root_ + "/photos/IMG_1027.JPG") << "JPEGDATA";
    // Has the extension of a packed project but not its content. The extension alone doesn't allow
    // a file to be replaced.
    std::ofstream(root_ + "/photos/old.lkz") << "not a project";
    // The target doesn't exist. Writing through such a link would create a file outside the root,
    // though the link itself lies within it.
    fs::create_symlink(outside / "dangling.lkz", root_ + "/dang.lkz");
    // The target is inside the root this time, so the link is refused for being one and not for
    // where it leads. Writing through it would destroy the photo.
    fs::create_symlink(root_ + "/photos/IMG_1027.JPG", root_ + "/photo.lkz");
    // Here the folder part of a name is the broken link, which is reported as a fault of that
    // folder.
    fs::create_directory_symlink(outside / "none", root_ + "/dangdir");
    // Leads back to the root, so self/p.lkx is the batch's own project under a second name.
    // Comparing the names as text would miss that.
    fs::create_directory_symlink(root_, root_ + "/self");
    // Taken once everything above is in place, so a refused job has to leave this exact picture,
    // links included.
    const std::map<std::string, std::string> before = filesUnder(root_);
    // Where several reasons apply, the table fixes which one is given. chunk0/chunk.xml lies in a
    // chunk folder but is refused for its extension, so that is judged first, and p.lkx is called
    // the batch's project and not an unpacked copy beside it. The name "./p.lkx" is reported in
    // its short form "p.lkx", while self/p.lkx keeps the link in the message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"photos/IMG_1027.JPG", "photos/IMG_1027.JPG: the name does not end in .lkz or .lkx"},
        {"chunk0/chunk.xml", "chunk0/chunk.xml: the name does not end in .lkz or .lkx"},
        {"chunk0/c.lkz", "chunk0/c.lkz: it lies in folder chunk0 of the batch's project"},
        {"p.lkx", "p.lkx: it is the batch's project"},
        {"./p.lkx", "p.lkx: it is the batch's project"},
        {"self/p.lkx", "self/p.lkx: it is the batch's project"},
        {"q.lkx", "q.lkx: an unpacked copy beside the batch's project would share its chunk folders"},
        {"dang.lkz", "dang.lkz: the name is a link"},
        {"photo.lkz", "photo.lkz: the name is a link"},
        {"dangdir/c.lkz", "dangdir/c.lkz: " + root_ + "/dangdir is a link to nothing"},
        {"photos/old.lkz", "photos/old.lkz: the file there is not a project"},
        {"missing/q.lkz", "missing/q.lkz: No such file or directory"},
    };
    for (const auto& [name, said] : cases) {
        SCOPED_TRACE(name);
        const auto [ok, log] =
            runJob("SaveProject", "p.lkx", -1, -1, {{"path", TypedValue::fromString(name)}});
        EXPECT_FALSE(ok);
        const std::string fault = lastParams_->batchFaultReason();
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the reason begins with that text.
        EXPECT_EQ(fault.rfind("can't save project: ", 0), 0u) << fault;
        EXPECT_NE(fault.find(said), std::string::npos) << fault << "\n" << log;
        // Both directions are covered: a file that was added, changed or removed makes the two
        // maps differ. The folder outside needs its own check, since the snapshot records links
        // without following them.
        EXPECT_EQ(filesUnder(root_), before);
        EXPECT_TRUE(fs::is_empty(outside));
    }
    // Names that leave the root are kept apart from the table above because another check stops
    // them, with another message that quotes the name as it was given.
    const std::string away = (outside / "abs.lkz").string();
    // One name for each way out: an absolute path, a climb from the start, and a climb hidden
    // behind a folder. The last goes into sub, back to the root, up to the parent and into
    // outside.
    for (const std::string& name :
         {away, std::string("../outside/a.lkz"), std::string("sub/../../outside/d.lkz")}) {
        SCOPED_TRACE(name);
        const auto [ok, log] =
            runJob("SaveProject", "p.lkx", -1, -1, {{"path", TypedValue::fromString(name)}});
        EXPECT_FALSE(ok);
        EXPECT_EQ(lastParams_->batchFaultReason(), "path outside the network data root: " + name) << log;
        EXPECT_TRUE(fs::is_empty(outside));
    }
}

// The server counts a scope's cameras only in a project file under its root, as a node would
// open it, and never waits on a pipe.
TEST_F(NetworkJobTest, TheServerCountsTheCamerasOfAProjectUnderTheRootOnly) {
    const auto workspace = Workspace::create();
    const auto chunk = workspace->createChunk();
    for (int i = 0; i < 3; ++i)
        chunk->addCamera();
    // Of the three cameras one is disabled, yet the count expected below is 3: the count covers
    // cameras whether or not they are enabled.
    chunk->cameras().back()->setEnabled(false);
    // The region turned about z: the server frames its corners as the tiled export would.
    Region region;
    // Starts from the identity and replaces the upper left 2 by 2 part, which gives a turn by 0.3
    // radians about z. Without a turn the box around the corners would equal the region itself,
    // and a count that ignored the rotation would pass unseen.
    identityMatrix3x3(region.rotation);
    region.rotation(0, 0) = region.rotation(1, 1) = std::cos(0.3);
    region.rotation(1, 0) = std::sin(0.3);
    region.rotation(0, 1) = -std::sin(0.3);
    region.center = {1, 2, 3};
    region.size = {4, 2, 1};
    chunk->setRegion(region);
    // The reference for the loop below, worked out from the chunk in memory. The server's result
    // comes from the saved file, so comparing the two also checks that the region survives saving.
    stage_rules::ScopeCounts framed;
    network::placeScopeRegion(*chunk->frameBase(), framed);
    // Fatal, because the boxes compared further down mean nothing unless the region was placed.
    ASSERT_TRUE(framed.placed);
    std::filesystem::create_directories(root_ + "/sub");
    TaskSaveProject save;
    save.path = root_ + "/sub/p.lkx";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save.applyToDocument(workspace, nullptr)) << testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStdout();
    // Opening a pipe for reading waits until somebody writes to it, so a count that tried this one
    // would hang the test and not merely fail it.
    ASSERT_EQ(::mkfifo((root_ + "/fifo.lkx").c_str(), 0600), 0);
    // A complete and readable project beside the root. The rows that name it are thus refused for
    // where it lies and not because there is nothing to open.
    std::filesystem::copy(root_ + "/sub", dir_ / "outside", std::filesystem::copy_options::recursive);
    // The last value is the number of cameras, with -1 for a path or chunk that can't be counted.
    // "sub/p.lkx" with key 1 is such a case, as the project has only chunk 0, and "./sub//p.lkx"
    // shows that a roundabout spelling of a good path still works.
    const std::vector<std::tuple<std::string, std::int32_t, int>> cases = {
        {"sub/p.lkx", 0, 3},    {"./sub//p.lkx", 0, 3},      {"sub/p.lkx", 1, -1},
        {"sub/p.lkz", 0, -1},   {"../outside/p.lkx", 0, -1}, {(dir_ / "outside/p.lkx").string(), 0, -1},
        {"missing.lkx", 0, -1}, {"fifo.lkx", 0, -1},
    };
    for (const auto& [path, key, cameras] : cases) {
        // Made anew for each row, so a refused row can't show the numbers of the one before.
        stage_rules::ScopeCounts counts;
        EXPECT_EQ(network::countScopeCameras(root_, path, key, counts), cameras >= 0) << path;
        EXPECT_EQ(counts.known, cameras >= 0) << path;
        // A refusal leaves the count at 0. The max turns the table's -1 into that 0 before the
        // cast, which would otherwise make a huge unsigned number of it.
        EXPECT_EQ(counts.cameras, static_cast<std::uint64_t>(std::max(cameras, 0))) << path;
        EXPECT_EQ(counts.placed, cameras >= 0) << path;
        if (counts.placed)
            for (int a = 0; a < 3; ++a) {
                // Allows only a few units in the last place, so the file has to keep the region's
                // numbers at nearly full double precision.
                EXPECT_DOUBLE_EQ(counts.regionBox.min[a], framed.regionBox.min[a]) << path;
                EXPECT_DOUBLE_EQ(counts.regionBox.max[a], framed.regionBox.max[a]) << path;
            }
    }
    // x spans 4 cos 0.3 + 2 sin 0.3 about x = 1.
    EXPECT_NEAR(framed.regionBox.max.x - framed.regionBox.min.x, 4 * std::cos(0.3) + 2 * std::sin(0.3),
                1e-12);
    // The two ends add up to twice the centre. With half sizes 2 and 1 the box reaches 2 cos 0.3 +
    // sin 0.3, about 2.206, to each side of x = 1, so from about -1.206 to 3.206.
    EXPECT_NEAR(framed.regionBox.min.x + framed.regionBox.max.x, 2, 1e-12);
    // A region that limits nothing places nothing.
    stage_rules::ScopeCounts open;
    chunk->setRegion(Region{});
    network::placeScopeRegion(*chunk->frameBase(), open);
    EXPECT_FALSE(open.placed);
}

// Every task a command can send is made by name on a node, and an export runs there through the
// node's own path from "run" to "finished".
TEST_F(NetworkJobTest, ANodeMakesEveryTaskByNameAndRunsAnExport) {
    registerNodeTasks();
    // Goes through the task codes instead of a written list, so a newly added task is covered by
    // itself. The code yields an object, the object its name, and the name has to lead back to a
    // job; the jobs are made here but not run.
    for (int type = 0; type < kTaskTypeCount; ++type) {
        ASSERT_NE(taskCreator(type), nullptr) << type;
        const std::string name = taskCreator(type)()->name();
        auto params = std::make_shared<NetworkJobParams>();
        params->setTask(name, {});
        EXPECT_TRUE(createNetworkJob(params, root_)) << name;
    }

    // A small scene is enough: two cameras with pictures of 32 by 24 pixels give the export
    // something to write while the test stays quick.
    dense_testing::SceneSettings settings;
    settings.width = 32;
    settings.height = 24;
    settings.frameCameras = 2;
    // The pictures lie beside the root and not in it; only the project and the exported file have
    // to be inside.
    std::filesystem::create_directories(dir_ / "photos");
    const dense_testing::RenderedScene scene =
        dense_testing::renderScene(settings, (dir_ / "photos").string());
    const auto workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(scene.chunk));
    TaskSaveProject save;
    save.path = root_ + "/p.lkx";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save.applyToDocument(workspace, nullptr)) << testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStdout();

    // An absolute path inside the root. The file is written by the job and read back only for its
    // size.
    const std::string output = root_ + "/cameras.xml";
    // The key is taken from the chunk after it joined the workspace, which is the key the saved
    // project knows it by. Frame -1 does no harm here, since this export works on a chunk, whereas
    // BuildModel fails with "frame 4294967295 not found".
    const auto [ok, log] =
        runJob("ExportCameras", "p.lkx", scene.chunk->key(), -1, {{"path", TypedValue::fromString(output)}});
    EXPECT_TRUE(ok) << log;
    EXPECT_FALSE(lastParams_->batchFault());
    EXPECT_GT(std::filesystem::file_size(output), 0u) << log;
}

// Every task the factory makes has its stage rule: the staged jobs take their own stages only,
// every other task declares none, whatever the size (before, a one-item task took a million
// items from one short report); and every name is taken when a batch is made, a name no task
// has refused.
TEST(NetworkJobStageRules, EveryTaskNameHasItsRuleAndIsTakenByTheBatchCheck) {
    registerNodeTasks();
    // The stages each distributed task may report, in order, with their item counts as the third
    // value. The names have to match the factory's, which the tally at the end of the loop makes
    // sure of.
    const std::map<std::string, std::vector<SubtaskSpec>> own = {
        {"MatchPhotos", {{"detect", {}, 2, 40}, {"match", {}, 3, 50}, {"finalize", {}, 1, 10}}},
        {"AlignCameras", {{"align", {}, 2, 30}, {"update", {}, 1, 70}}},
        {"BuildDenseCloud", {{"buildDepthMaps", {}, 2, 70}, {"finalizeDepthMaps", {}, 1, 30}}},
        {"ExportModelTiles", {{"finalize", {}, 1, 100}}},
    };
    // One stage that no task declares, with 1 << 20 = 1048576 items. It has to be refused for the
    // staged tasks as well as for the others.
    const std::vector<SubtaskSpec> foreign = {{"x", {}, 1 << 20, 0}};
    // Counts how many entries of the table above were met among the factory's tasks.
    std::size_t staged = 0;
    for (int type = 0; type < kTaskTypeCount; ++type) {
        ASSERT_NE(taskCreator(type), nullptr) << type;
        const std::string name = taskCreator(type)()->name();
        EXPECT_EQ(network::checkBatchTask(BatchTaskSpec(name, {})), "") << name;
        // A report without any stages is fine for every task, also for the four that have stages
        // of their own.
        EXPECT_EQ(stage_rules::check(name, "", {}), "") << name;
        EXPECT_EQ(stage_rules::check(name, "", foreign), name + " declares no stages x after initialize")
            << name;
        const auto declared = own.find(name);
        staged += declared != own.end();
        if (declared != own.end())
            EXPECT_EQ(stage_rules::check(name, "", declared->second), "") << name;
        else
            EXPECT_EQ(stage_rules::check(name, "", {{"build", {}, 2, 90}}),
                      name + " declares no stages build after initialize")
                << name;
    }
    // Without this, an entry whose name no task carries, after a renaming say, would simply not be
    // looked at and the test would still pass.
    EXPECT_EQ(staged, own.size());
    // An unknown name and an empty one fail the same way, with the name as given at the end of the
    // message.
    EXPECT_EQ(network::checkBatchTask(BatchTaskSpec("NoSuchTask", {})), "No such task: NoSuchTask");
    EXPECT_EQ(network::checkBatchTask(BatchTaskSpec("", {})), "No such task: ");
    // Each task on the scopes of its level: a chunk task given pairs would run on their chunks
    // whatever frames they name, a frame task given chunks on no frame.
    BatchTaskSpec chunkTask("AlignCameras", {});
    // Frame 5 of chunk 0. No project is given to the check, so it judges only the kind of scope
    // and not whether the chunk or frame exists.
    chunkTask.frames = {{0, {5}}};
    EXPECT_EQ(network::checkBatchTask(chunkTask),
              "AlignCameras runs on chunks: give them in \"chunks\", not [chunk, frame] pairs in \"frames\"");
    // The pairs have to go before the chunks are set, so that the record names its scope in one
    // way only and the passing result speaks for the chunks alone.
    chunkTask.frames.clear();
    chunkTask.chunks = {0};
    EXPECT_EQ(network::checkBatchTask(chunkTask), "");
    BatchTaskSpec frameTask("BuildModel", {});
    // The opposite mistake: BuildModel works on frames, so a bare list of chunks doesn't say which
    // frames are meant.
    frameTask.chunks = {0};
    EXPECT_EQ(network::checkBatchTask(frameTask),
              "BuildModel runs on frames: give [chunk, frame] pairs in \"frames\", not \"chunks\"");
}

// A parameter of another type than its field would be read as the default by every node: it
// is refused when the batch is made.
TEST(NetworkJobStageRules, ParametersOfTheWrongTypeAreRefusedWhenTheBatchIsMade) {
    // Type and range are told apart by the message. 1 << 31 is 2147483648, one more than the
    // largest 32-bit value, and the negative of 1 << 32 would wrap to 0 if it were cut to 32 bits,
    // so the texts have to show the full numbers. The text limit is tried on both sides: 65536
    // bytes pass, 65537 don't, and the message gives the length instead of the text.
    const struct {
        const char* task;
        const char* name;
        TypedValue value;
        const char* refusal;
    } cases[] = {
        {"MatchPhotos", "downscale", TypedValue::fromString("x"),
         "Parameter \"downscale\" refused: not an integer"},
        {"MatchPhotos", "downscale", TypedValue::fromDouble(1.5),
         "Parameter \"downscale\" refused: not an integer"},
        {"MatchPhotos", "downscale", TypedValue::fromInt32Array({1, 2}),
         "Parameter \"downscale\" refused: not an integer"},
        {"MatchPhotos", "downscale", TypedValue::fromInt(2), ""},
        // Past the field's 32 bits, read wrapped before.
        {"MatchPhotos", "downscale", TypedValue::fromInt64(std::int64_t(1) << 31),
         "Parameter \"downscale\" refused: 2147483648 is out of range (-2147483648 to 2147483647)"},
        {"MatchPhotos", "downscale", TypedValue::fromInt64(-(std::int64_t(1) << 32)),
         "Parameter \"downscale\" refused: -4294967296 is out of range (-2147483648 to 2147483647)"},
        // A name the task does not have: a typo, or text the batch would only carry.
        {"MatchPhotos", "no_such_parameter", TypedValue::fromString("x"),
         "Parameter \"no_such_parameter\" refused: MatchPhotos has no such parameter"},
        {"ExportCameras", "path", TypedValue::fromString(std::string(network::kMaxParamTextBytes, 'p')), ""},
        {"ExportCameras", "path", TypedValue::fromString(std::string(network::kMaxParamTextBytes + 1, 'p')),
         "Parameter \"path\" refused: a text of 65537 bytes (at most 65536)"},
        {"ExportCameras", "path", TypedValue::fromInt(3), "Parameter \"path\" refused: not a text"},
        {"ExportCameras", "path", TypedValue::fromString("out.xml"), ""},
    };
    for (const auto& c : cases) {
        // Name and value go in as they would in a batch record. The refusal is compared in full,
        // since it is what the sender gets to read.
        EXPECT_EQ(network::checkBatchTask(BatchTaskSpec(c.task, {{c.name, c.value}})), c.refusal)
            << c.task << " " << c.name;
    }
}

// A value the task would refuse where it runs (on every node alike, setting one aside) is
// refused when the batch is made, at each bound; what is taken there the task runs with.
TEST(NetworkJobStageRules, ParametersOutOfTheirRangeAreRefusedWhenTheBatchIsMade) {
    // Each limit is tried with the last value taken or the first one refused, such as 1000000 and
    // 1000001 for neighbour_checks. NaN needs a rule of its own: each comparison with it is false,
    // so a test for "below 0" would let it through. The closed list of downscale refuses 0 and -3
    // with the list itself, not with a lower limit.
    const struct {
        const char* name;
        TypedValue value;
        const char* refusal;
    } cases[] = {
        {"downscale", TypedValue::fromInt(-3), "Parameter \"downscale\" refused: -3 is not one of 1, 2, 4"},
        {"downscale", TypedValue::fromInt(0), "Parameter \"downscale\" refused: 0 is not one of 1, 2, 4"},
        {"downscale", TypedValue::fromInt(4), ""},
        {"ntrees", TypedValue::fromInt(-1), "Parameter \"ntrees\" refused: -1 is below 0"},
        {"ntrees", TypedValue::fromInt(65), "Parameter \"ntrees\" refused: 65 is above 64"},
        {"neighbour_checks", TypedValue::fromInt(0), "Parameter \"neighbour_checks\" refused: 0 is below 1"},
        {"neighbour_checks", TypedValue::fromInt(1000000), ""},
        {"neighbour_checks", TypedValue::fromInt(1000001),
         "Parameter \"neighbour_checks\" refused: 1000001 is above 1000000"},
        {"keypoint_limit", TypedValue::fromInt(-1), "Parameter \"keypoint_limit\" refused: -1 is below 0"},
        {"tiepoint_limit", TypedValue::fromInt(-1), "Parameter \"tiepoint_limit\" refused: -1 is below 0"},
        {"select_pairs", TypedValue::fromInt(3), ""},
        {"select_pairs", TypedValue::fromInt(4), "Parameter \"select_pairs\" refused: 4 is above 3"},
        {"select_pairs", TypedValue::fromInt(-1), "Parameter \"select_pairs\" refused: -1 is below 0"},
        {"select_neighbors", TypedValue::fromInt(-1),
         "Parameter \"select_neighbors\" refused: -1 is below 0"},
        {"blob_threshold", TypedValue::fromDouble(-0.5),
         "Parameter \"blob_threshold\" refused: -0.5 is below 0"},
        {"blob_threshold", TypedValue::fromDouble(NAN),
         "Parameter \"blob_threshold\" refused: nan is not finite"},
        {"blob_threshold", TypedValue::fromDouble(0.0), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(network::checkBatchTask(BatchTaskSpec("MatchPhotos", {{c.name, c.value}})), c.refusal)
            << c.name;
        // The second half checks that the two places agree. A value that the batch check takes is
        // decoded into a real task, and that task's own test, invalidParameter, must not object to
        // it either.
        TaskMatchPhotos task;
        decodeCheckedParams(task, {{c.name, c.value}});
        if (std::string(c.refusal).empty()) {
            EXPECT_EQ(task.invalidParameter(), "") << c.name;
        }
    }
}

}  // namespace network_job_test

namespace network_job_test {

// A value outside the parameter's declared domain (its closed list, its range, a flag's 0 and 1)
// would run as some other setting on every node: the batch is refused when it is made, with the
// name and the values the parameter takes; at a bound or in the list the value is taken, and the
// task receives it as given.
TEST(NetworkJobStageRules, ValuesOutsideAParametersDeclaredDomainAreRefusedWithIt) {
    registerNodeTasks();
    // Two kinds of domain give two kinds of message: a range names the limit passed, a closed list
    // names its values in their declared order, which needn't be sorted, as in "3, 0, 1, 2". Where
    // a parameter has both, the range speaks first: downscale of BuildDenseCloud refuses 0 as
    // below 1, but 3 and 32 as not in the list. The same name can differ between tasks; format
    // goes up to 8 in ExportCameras and up to 2 in ExportMatches.
    const struct {
        const char* task;
        const char* name;
        std::int32_t value;
        const char* refusal;
    } cases[] = {
        {"BuildUV", "mapping_mode", -1, "Parameter \"mapping_mode\" refused: -1 is below 0"},
        {"BuildUV", "mapping_mode", 0, ""},
        {"BuildUV", "mapping_mode", 5, ""},
        {"BuildUV", "mapping_mode", 6, "Parameter \"mapping_mode\" refused: 6 is above 5"},
        {"AlignChunks", "align_method", -1, "Parameter \"align_method\" refused: -1 is below 0"},
        {"AlignChunks", "align_method", 0, ""},
        {"AlignChunks", "align_method", 2, ""},
        {"AlignChunks", "align_method", 3, "Parameter \"align_method\" refused: 3 is above 2"},
        {"BuildDenseCloud", "downscale", 0, "Parameter \"downscale\" refused: 0 is below 1"},
        {"BuildDenseCloud", "downscale", 1, ""},
        {"BuildTexture", "texture_size", 0, "Parameter \"texture_size\" refused: 0 is below 1"},
        {"BuildTexture", "texture_size", 1, ""},
        {"BuildTexture", "texture_size", 32768, ""},
        {"BuildTexture", "texture_size", 32769, "Parameter \"texture_size\" refused: 32769 is above 32768"},
        {"ExportCameras", "format", -1, "Parameter \"format\" refused: -1 is below 0"},
        {"ExportCameras", "format", 0, ""},
        {"ExportCameras", "format", 8, ""},
        {"ExportCameras", "format", 9, "Parameter \"format\" refused: 9 is above 8"},
        {"ExportMatches", "format", -1, "Parameter \"format\" refused: -1 is below 0"},
        {"ExportMatches", "format", 0, ""},
        {"ExportMatches", "format", 2, ""},
        {"ExportMatches", "format", 3, "Parameter \"format\" refused: 3 is above 2"},
        {"ImportCameras", "format", -1, "Parameter \"format\" refused: -1 is below 0"},
        {"ImportCameras", "format", 0, ""},
        {"ImportCameras", "format", 3, ""},
        {"ImportCameras", "format", 4, "Parameter \"format\" refused: 4 is above 3"},
        {"ImportMasks", "method", -1, "Parameter \"method\" refused: -1 is below 0"},
        {"ImportMasks", "method", 0, ""},
        {"ImportMasks", "method", 3, ""},
        {"ImportMasks", "method", 4, "Parameter \"method\" refused: 4 is above 3"},
        {"ExportModelTiles", "tile_size", 0, "Parameter \"tile_size\" refused: 0 is below 1"},
        {"ExportModelTiles", "tile_size", 1, ""},
        {"ExportModelTiles", "tile_size", 4096, ""},
        {"ExportModelTiles", "tile_size", 4097, "Parameter \"tile_size\" refused: 4097 is above 4096"},
        {"BuildDenseCloud", "filter_mode", 9,
         "Parameter \"filter_mode\" refused: 9 is not one of 3, 0, 1, 2"},
        {"BuildDenseCloud", "filter_mode", -1,
         "Parameter \"filter_mode\" refused: -1 is not one of 3, 0, 1, 2"},
        {"BuildDenseCloud", "filter_mode", 3, ""},
        {"BuildDenseCloud", "downscale", 3,
         "Parameter \"downscale\" refused: 3 is not one of 1, 2, 4, 8, 16"},
        {"BuildDenseCloud", "downscale", 32,
         "Parameter \"downscale\" refused: 32 is not one of 1, 2, 4, 8, 16"},
        {"BuildDenseCloud", "downscale", 16, ""},
        {"BuildDenseCloud", "store_depth", 2, "Parameter \"store_depth\" refused: 2 is not one of 0, 1"},
        {"BuildModel", "surface_type", 9, "Parameter \"surface_type\" refused: 9 is not one of 0, 1"},
        {"BuildModel", "surface_type", 1, ""},
        {"BuildModel", "source_data", 2, "Parameter \"source_data\" refused: 2 is not one of 0, 1"},
        {"BuildModel", "interpolation", 9, "Parameter \"interpolation\" refused: 9 is not one of 0, 1, 2"},
        {"BuildModel", "interpolation", 2, ""},
        {"BuildModel", "face_count", -1, "Parameter \"face_count\" refused: -1 is not one of 1, 2, 3, 0"},
        {"BuildModel", "face_count", 7, "Parameter \"face_count\" refused: 7 is not one of 1, 2, 3, 0"},
        {"BuildModel", "face_count", 0, ""},
        {"BuildModel", "face_count_custom", -1, "Parameter \"face_count_custom\" refused: -1 is below 0"},
        {"BuildTexture", "blending_mode", 5,
         "Parameter \"blending_mode\" refused: 5 is not one of 3, 0, 2, 1, 4"},
        {"BuildTexture", "blending_mode", 4, ""},
        {"AlignCameras", "min_image", -5, "Parameter \"min_image\" refused: -5 is below 1"},
        {"AlignCameras", "min_image", 0, "Parameter \"min_image\" refused: 0 is below 1"},
        {"AlignCameras", "min_image", 1, ""},
        {"AlignCameras", "match_level", -1, "Parameter \"match_level\" refused: -1 is below 0"},
        {"AlignCameras", "filter_sigma", -1, "Parameter \"filter_sigma\" refused: -1 is not one of 0, 1"},
        {"MatchPhotos", "filter_mask", 2, "Parameter \"filter_mask\" refused: 2 is not one of 0, 1"},
        {"MatchPhotos", "filter_mask", 1, ""},
        {"TriangulatePoints", "min_image", -5, "Parameter \"min_image\" refused: -5 is below 1"},
        {"RefinePoints", "sfm_min_image", 0, "Parameter \"sfm_min_image\" refused: 0 is below 1"},
        // The dialogs offer High, Medium and Low alone.
        {"MatchPhotos", "downscale", 3, "Parameter \"downscale\" refused: 3 is not one of 1, 2, 4"},
        {"MatchPhotos", "downscale", 64, "Parameter \"downscale\" refused: 64 is not one of 1, 2, 4"},
        {"MatchPhotos", "downscale", 1, ""},
        {"AlignChunks", "match_downscale", 3,
         "Parameter \"match_downscale\" refused: 3 is not one of 1, 2, 4"},
        {"AlignChunks", "match_downscale", 4, ""},
        {"SmoothModel", "npasses", -1, "Parameter \"npasses\" refused: -1 is below 1"},
        {"SmoothModel", "npasses", 0, "Parameter \"npasses\" refused: 0 is below 1"},
        {"SmoothModel", "npasses", 1, ""},
        {"SmoothModel", "npasses", 1000, ""},
        {"SmoothModel", "npasses", 1001, "Parameter \"npasses\" refused: 1001 is above 1000"},
        {"SmoothModel", "npasses", 2000000000, "Parameter \"npasses\" refused: 2000000000 is above 1000"},
        {"DecimateModel", "target_face_count", 0, "Parameter \"target_face_count\" refused: 0 is below 1"},
        {"DecimateModel", "target_face_count", 1, ""},
        {"BuildUV", "texture_count", 0, "Parameter \"texture_count\" refused: 0 is below 1"},
        {"BuildUV", "texture_count", 1, ""},
        {"ClassifyGroundPoints", "cls_from", -2, "Parameter \"cls_from\" refused: -2 is below -1"},
        {"ClassifyGroundPoints", "cls_from", -1, ""},
        {"ClassifyGroundPoints", "cls_to_ground", 256,
         "Parameter \"cls_to_ground\" refused: 256 is above 255"},
    };
    for (const auto& c : cases) {
        const TaskParams params = {{c.name, TypedValue::fromInt(c.value)}};
        EXPECT_EQ(network::checkBatchTask(BatchTaskSpec(c.task, params)), c.refusal)
            << c.task << " " << c.name;
        // The same declaration holds where a script or the batch editor sets the value.
        const std::shared_ptr<AbstractTask> task = createTask(c.task);
        ASSERT_NE(task, nullptr) << c.task;
        EXPECT_EQ(setCheckedParam(*task, c.name, TypedValue::fromInt(c.value)), c.refusal)
            << c.task << " " << c.name;
        // Only values that are taken go on. For those an empty answer isn't enough: the task also
        // has to hold the number that was given, without clamping or rounding it to a neighbour.
        if (!*c.refusal) {
            // Read back through the parameter's own row, the way to a field by its name, so one
            // loop serves the fields of all the tasks.
            EXPECT_EQ(findParamRow(task->paramRows(), c.name)->value(*task).toInt(), c.value)
                << c.task << " " << c.name;
            // A second task, untouched by the setter above. Decoding into the first one would
            // prove nothing, as it already holds the value.
            const std::shared_ptr<AbstractTask> decoded = createTask(c.task);
            EXPECT_EQ(decodeCheckedParams(*decoded, params), "") << c.task << " " << c.name;
            EXPECT_EQ(findParamRow(decoded->paramRows(), c.name)->value(*decoded).toInt(), c.value)
                << c.task << " " << c.name;
        }
    }
}

// The files a client agreed to replace are bare names of files beside the output: a path with a
// folder or a root, a NUL byte, an empty name, "." or ".." is refused with its cause by every
// entry, for each export that takes them.
TEST(NetworkJobStageRules, TheFilesAClientAgreedToReplaceAreNamesBesideTheOutput) {
    registerNodeTasks();
    // The refusals in the table share this beginning and the ending below, so the rows state only
    // the cause.
    const std::string refused = "Parameter \"replace_files\" refused: ";
    const std::string give = "; give names of files beside the output, joined by '|'";
    // The text is split at each '|', so "m.mtl||m.jpg" has an empty name in the middle, while a
    // space inside a name is fine. One bad name refuses the whole list, and the message quotes
    // that name. A path from the root is reported as absolute even though it has folders too. The
    // row with the NUL byte gives its length of 6, since a string made from the bare literal would
    // end after the "m".
    const struct {
        std::string text;
        std::string refusal;
    } cases[] = {
        {"m.mtl", ""},
        {"m.mtl|m.jpg|m 1.png", ""},
        {"..", refused + "\"..\" is no file name" + give},
        {"m.mtl|.", refused + "\".\" is no file name" + give},
        {"m.mtl||m.jpg", refused + "\"\" is no file name" + give},
        {"sub/m.mtl", refused + "\"sub/m.mtl\" names a folder" + give},
        {"m.jpg|../m.mtl", refused + "\"../m.mtl\" names a folder" + give},
        {"/m.mtl", refused + "\"/m.mtl\" is an absolute path" + give},
        {"m.jpg|/tmp/x/m.mtl", refused + "\"/tmp/x/m.mtl\" is an absolute path" + give},
        {std::string("m\0.mtl", 6), refused + "a name holds a NUL byte" + give},
    };
    for (const char* name : {"ExportModel", "ExportPoints", "ExportDem", "ExportOrthophoto"})
        for (const auto& c : cases) {
            // c_str() ends the trace text at a NUL byte, which keeps it printable; the value under
            // test is still the full string.
            SCOPED_TRACE(std::string(name) + " " + c.text.c_str());
            const TaskParams params = {{"replace_files", TypedValue::fromString(c.text)}};
            // The batch check and the setter on a task object are compared with the same text, so
            // neither entry can grow a rule the other lacks.
            EXPECT_EQ(network::checkBatchTask(BatchTaskSpec(name, params)), c.refusal);
            const std::shared_ptr<AbstractTask> task = createTask(name);
            ASSERT_NE(task, nullptr);
            EXPECT_EQ(setCheckedParam(*task, "replace_files", TypedValue::fromString(c.text)), c.refusal);
        }
}

// A real parameter's size or angle out of its domain: refused at each bound, in every entry.
TEST(NetworkJobStageRules, RealsOutsideTheirDomainAreRefusedWithIt) {
    // The wording tells whether a limit belongs to the domain. "0 is not above 0" marks a limit
    // that is itself refused, as for density, which takes more than 0 up to 10000. "-1 is below 0"
    // marks one that is taken, as for max_angle, where both 0 and 90 pass. Whole values are
    // printed without a decimal point, and very large ones with an exponent.
    const struct {
        const char* task;
        const char* name;
        double value;
        const char* refusal;
    } cases[] = {
        {"BuildDenseCloud", "density", 0, "Parameter \"density\" refused: 0 is not above 0"},
        {"BuildDenseCloud", "density", -5, "Parameter \"density\" refused: -5 is not above 0"},
        {"BuildDenseCloud", "density", 1e308, "Parameter \"density\" refused: 1e+308 is above 10000"},
        {"BuildDenseCloud", "density", 10000, ""},
        {"BuildDenseCloud", "density", 0.5, ""},
        {"ClassifyGroundPoints", "cell_size", -1, "Parameter \"cell_size\" refused: -1 is not above 0"},
        {"ClassifyGroundPoints", "cell_size", 0, "Parameter \"cell_size\" refused: 0 is not above 0"},
        {"ClassifyGroundPoints", "cell_size", 0.25, ""},
        {"ClassifyGroundPoints", "max_angle", 400, "Parameter \"max_angle\" refused: 400 is above 90"},
        {"ClassifyGroundPoints", "max_angle", -1, "Parameter \"max_angle\" refused: -1 is below 0"},
        {"ClassifyGroundPoints", "max_angle", 90, ""},
        {"ClassifyGroundPoints", "max_angle", 0, ""},
        {"ClassifyGroundPoints", "max_distance", -0.5, "Parameter \"max_distance\" refused: -0.5 is below 0"},
        {"BuildModel", "sharpness", -1, "Parameter \"sharpness\" refused: -1 is below 0"},
        {"BuildModel", "sharpness", 0, ""},
        {"AlignCameras", "angle_threshold", 200, "Parameter \"angle_threshold\" refused: 200 is above 180"},
        {"AlignCameras", "model_threshold", -1, "Parameter \"model_threshold\" refused: -1 is below 0"},
        {"AlignCameras", "model_threshold", 0, ""},
        {"AlignCameras", "hierarchical_threshold", -1,
         "Parameter \"hierarchical_threshold\" refused: -1 is below 0"},
        {"TriangulatePoints", "filter_threshold", -1,
         "Parameter \"filter_threshold\" refused: -1 is below 0"},
        {"RefinePoints", "sfm_thresh_filter", -1, "Parameter \"sfm_thresh_filter\" refused: -1 is below 0"},
        {"BuildUV", "max_overlap", 2, "Parameter \"max_overlap\" refused: 2 is above 1"},
        {"BuildUV", "min_fill_ratio", -0.1, "Parameter \"min_fill_ratio\" refused: -0.1 is below 0"},
        {"BuildUV", "max_scaling", 0, "Parameter \"max_scaling\" refused: 0 is not above 0"},
        {"SelectMaskedPoints", "softness", 11, "Parameter \"softness\" refused: 11 is above 10"},
        {"AlignChunks", "match_neighbour_checks", 0,
         "Parameter \"match_neighbour_checks\" refused: 0 is below 1"},
        {"AlignChunks", "match_ntrees", 65, "Parameter \"match_ntrees\" refused: 65 is above 64"},
        {"TrackMarkers", "frame_start", -1, "Parameter \"frame_start\" refused: -1 is below 0"},
        {"DetectMarkers", "tolerance", 101, "Parameter \"tolerance\" refused: 101 is above 100"},
        {"DetectMarkers", "tolerance", 100, ""},
    };
    for (const auto& c : cases) {
        const TaskParams params = {{c.name, TypedValue::fromDouble(c.value)}};
        EXPECT_EQ(network::checkBatchTask(BatchTaskSpec(c.task, params)), c.refusal)
            << c.task << " " << c.name;
        // The same table is run against a task object, where the value goes straight to the
        // field's setter without a batch record in between.
        const std::shared_ptr<AbstractTask> task = createTask(c.task);
        ASSERT_NE(task, nullptr) << c.task;
        EXPECT_EQ(setCheckedParam(*task, c.name, TypedValue::fromDouble(c.value)), c.refusal)
            << c.task << " " << c.name;
    }
}

// A real takes no value its field would hold changed (past a float's range, below its least
// normal, an infinity) nor NaN, where a default is none of them; a set's elements past 32 bits are
// refused, not wrapped to another key or class.
TEST(NetworkJobStageRules, RealsThatDoNotFitAndSetElementsPast32BitsAreRefused) {
    // A float ends near 3.4e38 and its least normal value is near 1.2e-38, so 1e308 would become
    // infinite and 1e-320 zero. The latter is already stored inexactly as a double, hence the
    // 9.999888672e-321 in its message. The value -1e308 doesn't fit either, but is reported as
    // below 0. For the sets, 2147483648 would wrap to -2147483648 and 4294967295 to -1, while
    // 2147483647 is the largest element that passes.
    const struct {
        const char* task;
        const char* name;
        TypedValue value;
        const char* refusal;
    } cases[] = {
        {"AlignChunks", "match_blob_threshold", TypedValue::fromDouble(1e308),
         "Parameter \"match_blob_threshold\" refused: 1e+308 does not fit a float"},
        {"AlignChunks", "match_blob_threshold", TypedValue::fromDouble(1e-320),
         "Parameter \"match_blob_threshold\" refused: 9.999888672e-321 does not fit a float"},
        {"AlignChunks", "match_blob_threshold", TypedValue::fromDouble(-1e308),
         "Parameter \"match_blob_threshold\" refused: -1e+308 is below 0"},
        {"AlignChunks", "match_blob_threshold", TypedValue::fromDouble(0.25), ""},
        {"BuildUV", "max_overlap", TypedValue::fromDouble(std::nan("")),
         "Parameter \"max_overlap\" refused: nan is not finite"},
        {"BuildUV", "max_scaling", TypedValue::fromDouble(HUGE_VAL),
         "Parameter \"max_scaling\" refused: inf is not finite"},
        {"AlignCameras", "cameras", TypedValue::fromUInt32Array({1, 2147483648u}),
         "Parameter \"cameras\" refused: 2147483648 is out of range (-2147483648 to 2147483647)"},
        {"AlignCameras", "cameras", TypedValue::fromUInt32Array({1, 2147483647u}), ""},
        {"BuildModel", "classes", TypedValue::fromUInt32Array({4294967295u}),
         "Parameter \"classes\" refused: 4294967295 is out of range (-2147483648 to 2147483647)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(network::checkBatchTask(BatchTaskSpec(c.task, {{c.name, c.value}})), c.refusal)
            << c.task << " " << c.name;
    }
    // Only the first six rows, the reals, are also tried on the setter; the set rows after them
    // stay with the batch check. The rows are picked by position, so a new real belongs before the
    // sets, with the limit here raised to match.
    for (int i = 0; i < 6; ++i) {
        const auto& c = cases[i];
        const std::shared_ptr<AbstractTask> task = createTask(c.task);
        ASSERT_NE(task, nullptr) << c.task;
        EXPECT_EQ(setCheckedParam(*task, c.name, c.value), c.refusal) << c.task << " " << c.name;
    }
}

// A class set takes the known point classes alone, where a batch is made and where a value is set.
TEST(NetworkJobStageRules, ClassesOutsideTheKnownClassesAreRefused) {
    // The list has gaps: 10 and 11 are missing between 9 and 12. A plain test for 0 to 12 would
    // therefore let the 10 in the table below pass.
    const std::string known = "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12";
    const struct {
        std::vector<std::int32_t> classes;
        std::string refusal;
    } cases[] = {
        {{2, 999}, "Parameter \"classes\" refused: 999 is not one of " + known},
        {{-1}, "Parameter \"classes\" refused: -1 is not one of " + known},
        {{10}, "Parameter \"classes\" refused: 10 is not one of " + known},
        {{0, 12}, ""},
    };
    // A single unknown class refuses the whole set, and the message names that class: {2, 999}
    // fails on 999 although 2 is known.
    for (const auto& c : cases) {
        const TaskParams params = {{"classes", TypedValue::fromInt32Array(c.classes)}};
        EXPECT_EQ(network::checkBatchTask(BatchTaskSpec("BuildModel", params)), c.refusal) << c.refusal;
        TaskBuildModel task;
        EXPECT_EQ(setCheckedParam(task, "classes", TypedValue::fromInt32Array(c.classes)), c.refusal);
    }
}

// What JSON holds that the parameter map would change is refused before it is converted: a null
// (skipped, the default run in its place) and a boolean for a parameter that is no flag (read as 1).
TEST(NetworkJobStageRules, NullAndBooleansForNonFlagsAreRefusedFromJson) {
    // A flag takes a boolean, as cotangent_weghts does, but true for npasses could otherwise run
    // as one pass. The message depends on the parameter: "not an integer", "not a number", "not a
    // list" or "not a text". In a list each element counts, so [1, true] is refused for its second
    // one, and ["2"] because a digit in quotes is still text.
    const struct {
        const char* task;
        const char* json;
        const char* refusal;
    } cases[] = {
        {"SmoothModel", "{\"npasses\": true}", "Parameter \"npasses\" refused: true is not an integer"},
        {"SmoothModel", "{\"npasses\": null}", "Parameter \"npasses\" refused: null is no value"},
        {"SmoothModel", "{\"cotangent_weghts\": true}", ""},
        {"BuildDenseCloud", "{\"density\": false}", "Parameter \"density\" refused: false is not a number"},
        {"BuildModel", "{\"classes\": true}", "Parameter \"classes\" refused: true is not a list"},
        {"ExportCameras", "{\"path\": true}", "Parameter \"path\" refused: true is not a text"},
        {"SmoothModel", "{\"npasses\": 5}", ""},
        // An object or a list of other than numbers would be skipped as a null is.
        {"SmoothModel", "{\"npasses\": {}}", "Parameter \"npasses\" refused: an object is no value"},
        {"BuildModel", "{\"classes\": [1, true]}",
         "Parameter \"classes\" refused: a list of numbers alone is a value"},
        {"BuildModel", "{\"classes\": [\"2\"]}",
         "Parameter \"classes\" refused: a list of numbers alone is a value"},
    };
    for (const auto& c : cases) {
        // The parsed JSON goes to the check as it is. Passing it through paramsFromJson first
        // would hide the fault, since that drops a null and leaves no trace of it in the map.
        Json::Value json;
        std::istringstream(c.json) >> json;
        EXPECT_EQ(network::checkBatchParamsJson(c.task, json), c.refusal) << c.json;
    }
}

// A whole number past 64 bits, or past an int's 32, reaches the server as a JSON number the
// parser holds as a double: it is an integer out of range, not a value of another type.
TEST(NetworkJobStageRules, WholeNumbersPastTheFieldAreOutOfRangeNotOfAnotherType) {
    // The digits in the message depend on how the number was held. 9007199254740993 is 2^53 + 1,
    // which a double can't represent, so printing it in full shows that it stayed an integer; this
    // works up to 18446744073709551615, or 2^64 - 1. Five above 2^64 the number is held as a
    // double, 18446744073709551616, and the message gives the count of digits instead of wrong
    // ones. A fraction such as 2.5 is still a matter of type, not of range.
    const struct {
        const char* json;
        const char* refusal;
    } cases[] = {
        {"{\"downscale\": -2147483649}",
         "Parameter \"downscale\" refused: -2147483649 is out of range (-2147483648 to 2147483647)"},
        {"{\"downscale\": 9223372036854775808}",
         "Parameter \"downscale\" refused: 9223372036854775808 is out of range (-2147483648 to 2147483647)"},
        {"{\"downscale\": 1e300}",
         "Parameter \"downscale\" refused: 1e+300 is out of range (-2147483648 to 2147483647)"},
        // Past 64 bits the parser keeps a double, whose digits are not the ones sent.
        {"{\"downscale\": 18446744073709551621}",
         "Parameter \"downscale\" refused: a whole number of 20 digits or more is out of range (-2147483648 "
         "to "
         "2147483647)"},
        {"{\"downscale\": -18446744073709551621}",
         "Parameter \"downscale\" refused: a negative whole number of 20 digits or more is out of range "
         "(-2147483648 to 2147483647)"},
        // Within them every digit is the peer's.
        {"{\"downscale\": 9007199254740993}",
         "Parameter \"downscale\" refused: 9007199254740993 is out of range (-2147483648 to 2147483647)"},
        {"{\"downscale\": 18446744073709551615}",
         "Parameter \"downscale\" refused: 18446744073709551615 is out of range (-2147483648 to 2147483647)"},
        {"{\"downscale\": 2.5}", "Parameter \"downscale\" refused: not an integer"},
        {"{\"keypoint_limit\": 2147483648}",
         "Parameter \"keypoint_limit\" refused: 2147483648 is out of range (-2147483648 to 2147483647)"},
        {"{\"downscale\": 4}", ""},
    };
    for (const auto& c : cases) {
        Json::Value json;
        std::istringstream(c.json) >> json;
        // Here the JSON does pass through paramsFromJson, so conversion and check are tested
        // together: the conversion has to hand on a number too large for the field in a form that
        // the check can still recognise as whole.
        EXPECT_EQ(network::checkBatchTask(BatchTaskSpec("MatchPhotos", paramsFromJson(json))), c.refusal)
            << c.json;
    }
}

}  // namespace network_job_test
