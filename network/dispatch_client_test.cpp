/*
 * Checks how a node reads, runs, stops and reports jobs, from single helpers up to whole
 * connections. The lower tests call the message and progress functions directly, or run one
 * ProcessingThread at a time with a small fake job and keep its messages in a RecordingSender. The
 * upper ones run processRequests on a thread of its own against a raw server socket, so they also
 * fix the order of messages on the wire: "hello", then progress, then "finished". Most of them
 * capture the standard output, because the log lines are part of what is checked. Results that
 * another thread writes are read after that thread has been waited for or joined.
 */
#include "network/dispatch_client.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "document/images/image_files.h"
#include "document/photos/photo.h"
#include "document/temp_folder_test_util.h"
#include "foundation/image.h"
#include "network/raw_peer_test_util.h"

namespace dispatch_client_test {

// Takes the place of the connection: messages are kept in order of arrival instead of being
// written out. It has a mutex of its own because the one in Sender is private, and send is called
// on the job thread.
class RecordingSender : public DispatchClient::Sender {
public:
    // The null connection is never used, since the override below does not call the base's send.
    RecordingSender() : Sender(nullptr) {}
    bool send(const Json::Value& message) override {
        std::lock_guard<std::mutex> guard(mutex);
        sent.push_back(message);
        return true;
    }
    // Picks out the "progress" messages only; their "params" is the bare number, not an object.
    std::vector<double> progressValues() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<double> values;
        for (const Json::Value& message : sent)
            if (message["method"].asString() == "progress")
                values.push_back(message["params"].asDouble());
        return values;
    }
    std::mutex mutex;
    // The tests also read and clear this without the lock, which holds only while no job thread
    // runs: after wait(), or where progress is called on the test's own thread.
    std::vector<Json::Value> sent;
};

// The parser's success flag is dropped, so a caller has to notice bad text from the value itself,
// as the loops that read up to "finished" do with isNull.
Json::Value parse(const std::string& text) {
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// 0.4 and 0.9 fall in the same whole percent as 0.0, and 1.5 in that of 1.0, so three of the six
// calls send. The value goes out as it came, not rounded: 2.2 stays 2.2.
TEST(DispatchClientProgress, SendsAtMostOneReportPerWholePercentOfTheSubRange) {
    RecordingSender sender;
    DispatchClient::Progress progress(&sender);
    for (double p : {0.0, 0.4, 0.9, 1.0, 1.5, 2.2})
        progress.progress(p);
    EXPECT_EQ(sender.progressValues(), (std::vector<double>{0.0, 1.0, 2.2}));

    sender.sent.clear();
    progress.reset();
    // The job goes on counting in 0 to 100 of its own, and the sink maps that into 50 to 60: 50
    // becomes 50 + 50 * 10 / 100 = 55. The limit of one report per percent applies to the mapped
    // value, so 55 (mapped to 55.5) is held back.
    progress.subrange(50, 60);
    progress.progress(50);
    progress.progress(55);  // 55.5: same whole percent
    progress.progress(60);  // 56
    EXPECT_EQ(sender.progressValues(), (std::vector<double>{55.0, 56.0}));

    // Past the repeat time the same percent goes again, so that the server hears from a node
    // whose item moves slowly.
    sender.sent.clear();
    // The reset also drops the 50 to 60 range; with it still set, 3.0 would be sent as 50.3.
    progress.reset();
    // With no wait required, the repeat rule lets 3.1 and 3.2 through although their whole percent
    // is that of 3.0.
    progress.repeatMs = 0;
    for (double p : {3.0, 3.1, 3.2})
        progress.progress(p);
    EXPECT_EQ(sender.progressValues(), (std::vector<double>{3.0, 3.1, 3.2}));

    // This only sets a flag; the exception comes out of the next progress call, on the thread that
    // makes that call. A job that reports no progress is therefore not stopped by it.
    progress.setAbort();
    try {
        progress.progress(70);
        FAIL() << "no abort";
    } catch (const aborted& e) {
        EXPECT_STREQ(e.what(), "aborted by user");
    }
    // The next job starts clean.
    progress.reset();
    // The abort flag outlives the exception, so without the reset this call would throw too and
    // the next job would end at its first report.
    EXPECT_NO_THROW(progress.progress(1));
}

// The good message comes first, then messages that each break one thing in it. Only the members a
// server may leave out have a default.
TEST(DispatchClientRun, RunMessagesAreReadWithTheirTypesChecked) {
    testing::internal::CaptureStdout();
    NetworkJobParams job;
    ASSERT_TRUE(DispatchClient::parseRun(
        parse(
            R"({"method":"run","params":{"path":"p.lkx","chunk":3,"task":{"name":"MatchPhotos","params":{"a":1}},)"
            R"("subtask":{"name":"match","params":{"b":2.5},"index":4,"size":9}}})"),
        job));
    EXPECT_EQ(job.path(), "p.lkx");
    EXPECT_EQ(job.chunk(), 3);
    // The message has no "frame", and -1 stands for that. A "frame" of -2 is refused below.
    EXPECT_EQ(job.frame(), -1);
    EXPECT_EQ(job.taskName(), "MatchPhotos");
    EXPECT_EQ(job.taskParams().at("a").toInt(), 1);
    EXPECT_EQ(job.subtaskName(), "match");
    EXPECT_EQ(job.subtaskIndex(), 4u);
    EXPECT_EQ(job.subtaskSize(), 9u);
    EXPECT_DOUBLE_EQ(job.subtaskParams().at("b").toDouble(), 2.5);

    // In order: no path, no task, a null task, a path that is a number, a chunk given as text, a
    // frame below -1, a subtask with an index but no size, task parameters in an array, and
    // "params" itself an array. The last matters because looking up a member by name in a JSON
    // array is an error in jsoncpp.
    for (
        const char* bad : {
            R"({"method":"run","params":{"task":{"name":"X"}}})",
            R"({"method":"run","params":{"path":"p.lkx"}})",
            R"({"method":"run","params":{"path":"p.lkx","task":null}})",
            R"({"method":"run","params":{"path":7,"task":{"name":"X"}}})",
            R"({"method":"run","params":{"path":"p.lkx","chunk":"3","task":{"name":"X"}}})",
            R"({"method":"run","params":{"path":"p.lkx","frame":-2,"task":{"name":"X"}}})",
            R"({"method":"run","params":{"path":"p.lkx","task":{"name":"X"},"subtask":{"name":"s","index":0}}})",
            R"({"method":"run","params":{"path":"p.lkx","task":{"name":"X","params":[1]}}})",
            R"({"method":"run","params":[1]})",
        }) {
        // Fresh parameters for each line, so that nothing read from one message can make the next
        // look complete.
        NetworkJobParams refused;
        EXPECT_FALSE(DispatchClient::parseRun(parse(bad), refused)) << bad;
    }
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Parse error"), std::string::npos);
}

TEST(DispatchClientRun, FinishedCarriesTheDeclaredSubtasksOnSuccessOnly) {
    NetworkJobParams job;
    EXPECT_EQ(DispatchClient::finishedMessage(true, &job),
              parse(R"({"method":"finished","params":{"success":true}})"));
    // The last two arguments come out as "size" and "duration", and empty parameters as a JSON
    // null, not as an empty object.
    job.addSubtask("detect", TaskParams(), 4, 30.5);
    EXPECT_EQ(DispatchClient::finishedMessage(true, &job),
              parse(R"({"method":"finished","params":{"success":true,"subtasks":[)"
                    R"({"name":"detect","params":null,"size":4,"duration":30.5}]}})"));
    // The job still holds "detect", so its absence here shows that a failure leaves declared
    // subtasks out. With no reason given there is no "reason" member either.
    EXPECT_EQ(
        DispatchClient::finishedMessage(false, &job),
        parse(
            R"({"method":"finished","params":{"success":false,"error":{"code":-1,"message":"Unexpected error"}}})"));
}

// A job that declares one stage and counts its runs.
class DeclaringJob : public NetworkJob {
public:
    explicit DeclaringJob(const std::shared_ptr<NetworkJobParams>& parameters)
        : NetworkJob(nullptr, parameters, "") {}
    // The progress call comes before the subtask is declared, so one run gives exactly two
    // messages, "progress" and then "finished". The subtask reaches "finished" because the job and
    // the thread share one parameters object.
    bool run(ProgressCallback* progress) override {
        progress->progress(10);
        parameters_->addSubtask("next", TaskParams(), 2, 50);
        return true;
    }
};

// Three paths are tried in turn with one factory that would accept them all, so a refusal can only
// come from the thread itself.
TEST(DispatchClientRun, AJobOutsideTheRootIsRefusedWhateverTheFactoryMakes) {
    testing::internal::CaptureStdout();
    RecordingSender sender;
    DispatchClient::Progress progress(&sender);
    int made = 0;
    DispatchClient::JobFactory factory = [&made](const std::shared_ptr<NetworkJobParams>& parameters,
                                                 const std::string&) {
        ++made;
        return std::make_shared<DeclaringJob>(parameters);
    };
    // One path climbs out with "..", one is absolute and elsewhere, and one lies under the root.
    // The test creates none of them on disk.
    const char* paths[] = {"../elsewhere/p.lkx", "/etc/p.lkx", "inside/p.lkx"};
    for (const char* path : paths) {
        // The sender and the progress sink are shared by the three threads; since each is waited
        // for before the next starts, their messages stay in the order of the paths.
        DispatchClient::ProcessingThread thread(&sender, &progress, "/tmp/lumak-root", factory);
        auto parameters = std::make_shared<NetworkJobParams>();
        parameters->setPath(path);
        parameters->setTask("X", TaskParams());
        thread.setParameters(parameters);
        thread.start();
        // After this the job thread is over, so made and sender.sent can be read without a lock.
        thread.wait();
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    // Only the third path got as far as the factory; the check of the path comes before it.
    EXPECT_EQ(made, 1);
    // One "finished" for each refused path, then "progress" and "finished" for the one that ran: 1
    // + 1 + 2.
    ASSERT_EQ(sender.sent.size(), 4u);
    EXPECT_FALSE(sender.sent[0]["params"]["success"].asBool());
    EXPECT_FALSE(sender.sent[1]["params"]["success"].asBool());
    // The path is the batch's fault, not the node's.
    EXPECT_EQ(sender.sent[0]["params"]["error"]["cause"], "batch");
    EXPECT_EQ(sender.sent[1]["params"]["error"]["cause"], "batch");
    EXPECT_EQ(sender.sent[2]["method"].asString(), "progress");
    EXPECT_TRUE(sender.sent[3]["params"]["success"].asBool());
    EXPECT_EQ(sender.sent[3]["params"]["subtasks"][0]["name"].asString(), "next");
    EXPECT_NE(printed.find("project path outside the root folder: ../elsewhere/p.lkx"), std::string::npos);
    EXPECT_NE(printed.find("processing job: X"), std::string::npos);
}

// A project whose folder holds a chunk folder linking out of the root: nothing of it is read.
TEST(DispatchClientRun, AProjectWithAChunkFolderLinkingOutOfTheRootIsRefused) {
    namespace fs = std::filesystem;
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const fs::path base = fs::temp_directory_path() / ("lumak_link_run_" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "root" / "p");
    fs::create_directories(base / "outside");
    // The link sits beside where the project file would be, and its target is a sibling of the
    // root. The path "p/a.lkx" has nothing wrong in it, so a check of the path text alone would
    // let this job through.
    fs::create_directory_symlink(base / "outside", base / "root" / "p" / "chunk0");
    testing::internal::CaptureStdout();
    RecordingSender sender;
    DispatchClient::Progress progress(&sender);
    int made = 0;
    DispatchClient::JobFactory factory = [&made](const std::shared_ptr<NetworkJobParams>& parameters,
                                                 const std::string&) {
        ++made;
        return std::make_shared<DeclaringJob>(parameters);
    };
    DispatchClient::ProcessingThread thread(&sender, &progress, (base / "root").string(), factory);
    auto parameters = std::make_shared<NetworkJobParams>();
    parameters->setPath("p/a.lkx");
    parameters->setTask("X", TaskParams());
    thread.setParameters(parameters);
    thread.start();
    thread.wait();
    const std::string printed = testing::internal::GetCapturedStdout();
    // Done before the checks, because a failing ASSERT leaves the test at once and would leave the
    // folder behind. remove_all deletes a link, not what it points to.
    fs::remove_all(base);
    // The factory was not even asked, so no job could have read through the link.
    EXPECT_EQ(made, 0);
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_FALSE(sender.sent[0]["params"]["success"].asBool());
    // The line names the link inside the project folder, not the folder it leads to.
    EXPECT_NE(
        printed.find("path outside the network data root: " + (base / "root" / "p" / "chunk0").string()),
        std::string::npos);
}

// A job that prints its refusal and fails, or throws.
class RefusingJob : public NetworkJob {
public:
    // With throws set, the job prints the same lines and then throws, which shows which of the two
    // reasons wins.
    RefusingJob(const std::shared_ptr<NetworkJobParams>& parameters, bool throws)
        : NetworkJob(nullptr, parameters, ""), throws_(throws) {}
    bool run(ProgressCallback*) override {
        // Two lines, so that the test can tell the last one from the first. The closing std::endl
        // matters: only a complete line counts as the last line.
        std::cout << "opening project\n"
                  << "can't create file: out/m.tls: No such file or directory" << std::endl;
        if (throws_)
            throw std::runtime_error("can't load keypoint partition");
        return false;
    }

private:
    bool throws_;
};

// A failed job's "finished" carries its reason: the exception's text, else its last line.
TEST(DispatchClientRun, AFailureCarriesTheJobsReason) {
    // Without this buffer over std::cout the "Refuse" case would have no reason to send, since its
    // job returns false and throws nothing.
    DispatchClient::recordOutputLines();
    testing::internal::CaptureStdout();
    RecordingSender sender;
    DispatchClient::Progress progress(&sender);
    // Only a task no node knows is the batch's fault; a job's own failure may be the node's.
    const struct {
        // An empty name makes the factory below return null, as for a task it does not know; the
        // reason then ends right after "no such task: ".
        std::string task;
        bool throws;
        std::string reason;
        bool batchFault;
    } cases[] = {
        {"Refuse", false, "can't create file: out/m.tls: No such file or directory", false},
        {"Throw", true, "can't load keypoint partition", false},
        {"", false, "no such task: ", true},
    };
    for (const auto& c : cases) {
        DispatchClient::ProcessingThread thread(&sender, &progress, "/tmp/lumak-root",
                                                [&c](const std::shared_ptr<NetworkJobParams>& parameters,
                                                     const std::string&) -> std::shared_ptr<NetworkJob> {
                                                    if (c.task.empty())
                                                        return nullptr;
                                                    return std::make_shared<RefusingJob>(parameters,
                                                                                         c.throws);
                                                });
        auto parameters = std::make_shared<NetworkJobParams>();
        parameters->setPath("inside/p.lkx");
        parameters->setTask(c.task, TaskParams());
        thread.setParameters(parameters);
        thread.start();
        thread.wait();
    }
    testing::internal::GetCapturedStdout();
    // None of these jobs reports progress, so each case leaves one message and sent[i] belongs to
    // cases[i].
    ASSERT_EQ(sender.sent.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Json::Value& error = sender.sent[i]["params"]["error"];
        EXPECT_EQ(error["message"], "Unexpected error") << i;
        // For "Throw" the job had also printed the "can't create file" line, yet the text of the
        // exception is what is sent.
        EXPECT_EQ(error["reason"], cases[i].reason) << i;
        EXPECT_EQ(error.isMember("cause"), cases[i].batchFault) << i;
    }
    // A failure may be built without parameters, and an empty reason gives no member rather than
    // an empty text.
    EXPECT_FALSE(DispatchClient::finishedMessage(false, nullptr)["params"]["error"].isMember("reason"));
}

// A job that loads a photo of the project and fails, as a real one does on a photo it cannot
// read. With restore the file is back before the job ends: the load failed on this node only.
class PhotoJob : public NetworkJob {
public:
    // What the job does after its load: return false, put the file back and return false, throw
    // std::bad_alloc, or throw aborted.
    enum Ending { Fails, Restores, Throws, Stops };
    PhotoJob(const std::shared_ptr<NetworkJobParams>& parameters, std::shared_ptr<Photo> photo, Ending ending)
        : NetworkJob(nullptr, parameters, ""), photo_(std::move(photo)), ending_(ending) {}
    bool run(ProgressCallback*) override {
        // A null photo is the case of a job that loads none. Restores uses the photo without this
        // check, so it needs one.
        if (photo_) {
            // image() hands over a raw pointer that the caller owns, hence the unique_ptr. It is
            // null here because the file does not exist yet.
            std::unique_ptr<image<unsigned char>> pixels(photo_->image(ChannelLayout()));
            EXPECT_FALSE(pixels);
        }
        if (ending_ == Restores) {
            // A small valid picture, 4 * 3 pixels of one channel and so 12 bytes. It only has to
            // be readable when the thread looks at the photo again after the failed run.
            image<unsigned char> grey(4, 3, 1);
            std::fill(grey.data, grey.data + 12, static_cast<unsigned char>(9));
            EXPECT_TRUE(saveImage(photo_->path(), grey));
        }
        if (ending_ == Throws)
            throw std::bad_alloc();
        if (ending_ == Stops)
            throw aborted();
        // This is the reason the server gets, unless a photo that still cannot be read takes its
        // place.
        std::cout << "can't build depth maps" << std::endl;
        return false;
    }

private:
    std::shared_ptr<Photo> photo_;
    Ending ending_;
};

// Reasons name paths under the node's root as the project does, relative to it, whichever form
// of the root the node was given; a path that only begins like the root is left whole.
TEST(DispatchClientRun, ReasonsNamePathsRelativeToTheRoot) {
    // Needed for the case whose root is the relative "rel" while the reason holds the absolute
    // path: the root must be matched in its absolute form as well.
    const std::string cwd = std::filesystem::current_path().string();
    // The cases set the bounds of a match. Every occurrence is cut, also one right after "(", but
    // not one that follows a letter, as in "x/data/farm/p". After the root there must be a
    // separator: "/data/farm2" is another folder, and "/data/farm itself" names the root and would
    // otherwise become empty.
    const struct {
        std::string reason;
        std::string root;
        std::string shown;
    } cases[] = {
        {"can't load photo: /data/farm/p/photos/a.jpg (no such file)", "/data/farm",
         "can't load photo: p/photos/a.jpg (no such file)"},
        {"can't load photo: /data/farm/p/photos/a.jpg (no such file)", "/data/farm/",
         "can't load photo: p/photos/a.jpg (no such file)"},
        {"project not found: /data/farm2/p.lkx", "/data/farm", "project not found: /data/farm2/p.lkx"},
        {"can't open /data/farm/a and (/data/farm/b)", "/data/farm", "can't open a and (b)"},
        {"no such folder: " + cwd + "/rel/p.lkx", "rel", "no such folder: p.lkx"},
        {"the root /data/farm itself", "/data/farm", "the root /data/farm itself"},
        {"x/data/farm/p", "/data/farm", "x/data/farm/p"},
        {"unchanged", "/", "unchanged"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DispatchClient::relativeToRoot(c.reason, c.root), c.shown)
            << c.reason << " under " << c.root;
}

// Only a photo that still cannot be read when the job has failed makes the failure the batch's,
// named by the photo; a load that failed on this node, a job that loaded no photo, a lack of
// memory and a stop stay the node's.
TEST(DispatchClientRun, AFailureOnAPhotoNoNodeCanReadIsTheBatchs) {
    const std::filesystem::path folder = uniqueTestPath("dispatch_photo_job");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    DispatchClient::recordOutputLines();
    testing::internal::CaptureStdout();
    RecordingSender sender;
    DispatchClient::Progress progress(&sender);
    // All but "not loaded" fail to load their photo, so the failed load alone does not decide:
    // what counts is whether the file can be read after the run, and how the run ended.
    const struct {
        const char* what;
        bool loads;
        PhotoJob::Ending ending;
        bool batchFault;
        std::string reason;
    } cases[] = {
        // The path as the project names it, under the root.
        {"gone", true, PhotoJob::Fails, true, "can't load photo: p0.png (no such file)"},
        {"back", true, PhotoJob::Restores, false, "can't build depth maps"},
        {"not loaded", false, PhotoJob::Fails, false, "can't build depth maps"},
        {"no memory", true, PhotoJob::Throws, false, "std::bad_alloc"},
        {"stopped", true, PhotoJob::Stops, false, "aborted by user"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        auto photo = std::make_shared<Photo>();
        // A file name for each case, so that the picture "back" writes as p1.png cannot make
        // another case's photo readable. The folder is also the node's root, which is why the
        // reason shows "p0.png" and not the full path.
        photo->setPath((folder / ("p" + std::to_string(i) + ".png")).string());
        DispatchClient::ProcessingThread thread(
            &sender, &progress, folder.string(),
            [&c, photo](const std::shared_ptr<NetworkJobParams>& parameters,
                        const std::string&) -> std::shared_ptr<NetworkJob> {
                return std::make_shared<PhotoJob>(parameters, c.loads ? photo : nullptr, c.ending);
            });
        auto parameters = std::make_shared<NetworkJobParams>();
        parameters->setPath("p.lkx");
        parameters->setTask("BuildDenseCloud", TaskParams());
        thread.setParameters(parameters);
        thread.start();
        thread.wait();
    }
    testing::internal::GetCapturedStdout();
    std::filesystem::remove_all(folder);
    // PhotoJob never calls progress, so there is one "finished" for each case, in order.
    ASSERT_EQ(sender.sent.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Json::Value& error = sender.sent[i]["params"]["error"];
        // For "no memory" and "stopped" the photo is still missing, but the exception's text stays
        // the reason and is not replaced by the photo line.
        EXPECT_EQ(error["reason"], cases[i].reason) << cases[i].what;
        EXPECT_EQ(error.isMember("cause"), cases[i].batchFault) << cases[i].what;
    }
}

// Lines a hostile server may send a node, made here: each is logged in short and skipped, and
// the node serves the next, well-formed "run" and reports it.
// A node run on some of the machine's cores (taskset, a container) tells the server those.
TEST(DispatchClientRun, TheHelloCountsTheCoresTheProcessMayRunOn) {
    cpu_set_t saved;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(saved), &saved), 0);
    // Looks for a core the process may really use; core 0 need not be among them in a container,
    // and setting the affinity to it would then fail.
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // The 0 means the calling thread, the same one that builds the hello below.
    ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
    const Json::Value hello = DispatchClient::helloMessage("v");
    // Restored before the check, so the tests that follow, and the threads they start, are not
    // left on one core.
    ASSERT_EQ(::sched_setaffinity(0, sizeof(saved), &saved), 0);
    EXPECT_EQ(hello["params"]["cores"].asUInt(), 1u);
}

// Sends four bad lines and one good one over a real socket. The bad ones get no answer, so the
// replies read below belong to the good run alone.
TEST(DispatchClientRequests, HostileLinesFromTheServerAreSkippedAndTheNextRunIsServed) {
    testing::internal::CaptureStdout();
    raw_peer::RawServer server;
    JsonConnection connection;
    ASSERT_TRUE(connection.connect("127.0.0.1", server.port()));
    ASSERT_TRUE(server.accept());
    int made = 0;
    // processRequests returns only when the connection has ended, so it needs its own thread while
    // the test plays the server.
    std::thread node([&] {
        DispatchClient::processRequests(
            connection, "/tmp/lumak-root",
            [&made](const std::shared_ptr<NetworkJobParams>& parameters, const std::string&) {
                ++made;
                return std::make_shared<DeclaringJob>(parameters);
            });
    });
    // A complete "run" whose depth is the only fault: 4 objects plus 40 arrays make 44 levels,
    // over the limit of 32. It shows that such a line is dropped before its path and task are
    // used.
    const std::string deepRun =
        R"({"method":"run","params":{"path":"inside/p.lkx","task":{"name":"X","params":{"a":)" +
        std::string(40, '[') + "1" + std::string(40, ']') + "}}}}";
    // In order: brackets nested 1001 deep and never closed, too many values, the deep run, and a
    // run without a task. The last is valid JSON, so it gets as far as parseRun and gives "Parse
    // error".
    for (const std::string& line : {std::string(1001, '['), raw_peer::tooManyValues(), deepRun,
                                    std::string(R"({"method":"run","params":{"path":"inside/p.lkx"}})")})
        server.writeLine(line);
    server.writeLine(R"({"method":"run","params":{"path":"inside/p.lkx","task":{"name":"X"}}})");
    // The node says who it is before anything else.
    const Json::Value hello = parse(server.readLine());
    EXPECT_EQ(hello["method"], "hello");
    EXPECT_TRUE(hello["params"]["hostname"].isString());
    EXPECT_GT(hello["params"]["cores"].asUInt(), 0u);
    const Json::Value progress = parse(server.readLine());
    EXPECT_EQ(progress["method"], "progress");
    const Json::Value finished = parse(server.readLine());
    EXPECT_EQ(finished["method"], "finished");
    EXPECT_TRUE(finished["params"]["success"].asBool());
    EXPECT_EQ(finished["params"]["subtasks"][0]["name"], "next");
    // Ending the connection is what lets processRequests return; the join would otherwise wait
    // forever.
    server.hangUp();
    node.join();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(made, 1);
    // The log shows the first 256 characters of the line and then its full length, 1001 bytes.
    EXPECT_NE(printed.find("nesting deeper than 32 levels: " + std::string(256, '[') + "... (1001 bytes)\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("more than 262144 values: [0,0,"), std::string::npos);
    EXPECT_NE(printed.find("nesting deeper than 32 levels: {\"method\":\"run\""), std::string::npos);
    EXPECT_NE(printed.find("Parse error\n"), std::string::npos);
    // The line with more than 262144 values is hundreds of thousands of characters long by itself,
    // so this bound holds only if each refused line is cut in the log.
    EXPECT_LT(printed.size(), 4000u) << printed.substr(0, 4000);
}

// Reports progress until stopped.
class EndlessJob : public NetworkJob {
public:
    explicit EndlessJob(const std::shared_ptr<NetworkJobParams>& parameters)
        : NetworkJob(nullptr, parameters, "") {}
    // There is no return: the only way out is the exception progress throws after an abort. The
    // percent changes with each call and goes from 99 back to 0, so messages keep coming and the
    // reader has to skip them.
    bool run(ProgressCallback* progress) override {
        for (int percent = 0;; percent = (percent + 1) % 100) {
            progress->progress(percent);
            std::this_thread::yield();
        }
    }
};

// A job stopped because the server went away says so, where an "abort" from the server says
// "aborted by user".
TEST(DispatchClientRequests, AJobStoppedByALostServerSaysSo) {
    // The same job is stopped in both ways, and each log must hold its own line and not the
    // other's.
    for (const bool abortFirst : {true, false}) {
        testing::internal::CaptureStdout();
        raw_peer::RawServer server;
        JsonConnection connection;
        ASSERT_TRUE(connection.connect("127.0.0.1", server.port()));
        ASSERT_TRUE(server.accept());
        std::thread node([&] {
            DispatchClient::processRequests(
                connection, "/tmp/lumak-root",
                [](const std::shared_ptr<NetworkJobParams>& parameters, const std::string&) {
                    return std::make_shared<EndlessJob>(parameters);
                });
        });
        server.writeLine(R"({"method":"run","params":{"path":"inside/p.lkx","task":{"name":"X"}}})");
        EXPECT_EQ(parse(server.readLine())["method"], "hello");
        // One "progress" proves that the job is running before it is stopped.
        EXPECT_EQ(parse(server.readLine())["method"], "progress");
        if (abortFirst) {
            server.writeLine(R"({"method":"abort"})");
            // Reads past the progress still on its way. Waiting for "finished" before hanging up
            // makes sure that the abort, and not the lost connection, ended the job.
            for (Json::Value m = parse(server.readLine()); m["method"] != "finished";
                 m = parse(server.readLine()))
                ASSERT_FALSE(m.isNull());
        }
        server.hangUp();
        node.join();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("aborted by user") != std::string::npos, abortFirst) << printed;
        EXPECT_EQ(printed.find("connection to the server lost: job stopped\n") != std::string::npos,
                  !abortFirst)
            << printed;
    }
}

TEST(DispatchClientRun, TheBatchKeyIsReadAndOnlyFolderNamesPass) {
    testing::internal::CaptureStdout();
    NetworkJobParams old;
    // An empty "task" object is enough for parseRun; only a missing or null one is refused.
    ASSERT_TRUE(
        DispatchClient::parseRun(parse(R"({"method":"run","params":{"path":"p.lkx","task":{}}})"), old));
    EXPECT_EQ(old.batch(), "");
    // The keys are pieces of JSON with their quotes, so that a number and null can be tried too.
    // 64 characters pass and 65 do not, and a letter outside ASCII is refused like a separator or
    // a dot. A null counts as no key at all.
    const struct {
        std::string key;
        bool taken;
    } cases[] = {
        {R"("1767000000000-3")", true},
        {R"("Ab-9")", true},
        {"\"" + std::string(64, 'k') + "\"", true},
        {"\"" + std::string(65, 'k') + "\"", false},
        {R"("")", false},
        {R"("..")", false},
        {R"("a/b")", false},
        {R"("a\\b")", false},
        {R"("a b")", false},
        {R"("a.b")", false},
        {R"("\u00e9")", false},
        {"7", false},
        {"null", true},
    };
    for (const auto& c : cases) {
        NetworkJobParams job;
        const bool taken = DispatchClient::parseRun(
            parse(R"({"method":"run","params":{"path":"p.lkx","task":{},"batch":)" + c.key + "}}"), job);
        EXPECT_EQ(taken, c.taken) << c.key;
        if (taken && c.key != "null") {
            // The quotes are put back to compare with the JSON form; null is left out because it
            // sets no key.
            EXPECT_EQ("\"" + job.batch() + "\"", c.key);
        }
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("refused: the batch key must be 1 to 64 letters, digits or '-', got \"a/b\"\n"),
              std::string::npos)
        << printed;
    // A refused key has its own line, even when it has the wrong type, as 7 does.
    EXPECT_EQ(printed.find("Parse error"), std::string::npos) << printed;
}

// A run with a refused key is answered at once, so the server hears why; a "cleanup" stops the
// batch's job and removes the batch's folder, leaving other batches' folders and refusing keys
// that would reach elsewhere.
TEST(DispatchClientRequests, ARefusedKeyIsAnsweredAndACleanupRemovesOnlyItsBatchsFolder) {
    namespace fs = std::filesystem;
    const fs::path root =
        fs::temp_directory_path() / ("lumak_dispatch_cleanup_" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Two batches of one project, side by side in its cache: K1 is to go and K2 to stay.
    fs::create_directories(root / "site/.cache/K1/0/1/match");
    fs::create_directories(root / "site/.cache/K2/0/align");
    for (const char* file :
         {"site/p.lkx", "site/.cache/K1/0/1/match/points0.dat", "site/.cache/K2/0/align/m.dat"})
        std::ofstream((root / file).string()) << "x";

    testing::internal::CaptureStdout();
    raw_peer::RawServer server;
    JsonConnection connection;
    ASSERT_TRUE(connection.connect("127.0.0.1", server.port()));
    ASSERT_TRUE(server.accept());
    std::thread node([&] {
        DispatchClient::processRequests(
            connection, root.string(),
            [](const std::shared_ptr<NetworkJobParams>& parameters, const std::string&) {
                return std::make_shared<EndlessJob>(parameters);
            });
    });
    EXPECT_EQ(parse(server.readLine())["method"], "hello");
    server.writeLine(
        R"({"method":"run","params":{"path":"site/p.lkx","batch":"../K2","task":{"name":"X"}}})");
    // The next message after "hello" is already the refusal, so no job was started for this run.
    const Json::Value refused = parse(server.readLine());
    EXPECT_EQ(refused["method"], "finished");
    EXPECT_FALSE(refused["params"]["success"].asBool());
    EXPECT_EQ(refused["params"]["error"]["reason"],
              "refused: the batch key must be 1 to 64 letters, digits or '-', got \"../K2\"");
    EXPECT_EQ(refused["params"]["error"]["cause"], "batch");

    server.writeLine(R"({"method":"run","params":{"path":"site/p.lkx","batch":"K1","task":{"name":"X"}}})");
    // Waits until the K1 job is running, so that the "cleanup" for K1 has a job to stop as well as
    // a folder to remove.
    EXPECT_EQ(parse(server.readLine())["method"], "progress");
    // Keys that would name the project's own folder or the cache itself remove nothing.
    for (const char* key : {"..", "", "K1/../.."})
        server.writeLine(std::string(R"({"method":"cleanup","params":{"path":"site/p.lkx","batch":")") + key +
                         "\"}}");
    // The job must end before the folder goes, or it could still be writing there.
    server.writeLine(R"({"method":"cleanup","params":{"path":"site/p.lkx","batch":"K1"}})");
    for (Json::Value m = parse(server.readLine()); m["method"] != "finished"; m = parse(server.readLine()))
        ASSERT_FALSE(m.isNull());
    // A batch with neither a job nor a folder here; its cleanup has nothing to do and must not
    // disturb the rest.
    server.writeLine(R"({"method":"cleanup","params":{"path":"site/p.lkx","batch":"K3"}})");
    server.hangUp();
    // "finished" is sent by the job before the cleanup removes the folder, so the disk can be
    // checked only after the node's thread has ended.
    node.join();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("aborted by user\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("batch K1 ended: its cache folder removed\n"), std::string::npos) << printed;
    EXPECT_FALSE(fs::exists(root / "site/.cache/K1"));
    EXPECT_TRUE(fs::exists(root / "site/.cache/K2/0/align/m.dat"));
    EXPECT_TRUE(fs::exists(root / "site/p.lkx"));
    fs::remove_all(root);
}

// "abort" (the monitor's Stop) says in the node's log what it stopped, also when nothing ran.
TEST(DispatchClientRequests, AnAbortSaysWhatItStopped) {
    // Never connected: this test looks only at the log, not at what would be sent.
    JsonConnection connection;
    testing::internal::CaptureStdout();
    {
        DispatchClient::RequestHandler handler(
            connection, "/tmp/lumak-root",
            [](const std::shared_ptr<NetworkJobParams>& parameters, const std::string&) {
                return std::make_shared<EndlessJob>(parameters);
            });
        handler.handle(parse(R"({"method":"abort"})"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "abort requested: no job is running\n");
        // Reading the captured text also ends the capture, so each part of the test starts a new
        // one.
        testing::internal::CaptureStdout();
        handler.handle(parse(R"({"method":"run","params":{"path":"p.lkx","task":{"name":"BuildModel"}}})"));
        // The thread counts as busy from setParameters on, so the abort finds the job even if its
        // thread has not got going yet. It also waits for the job's end, which is why the log is
        // complete on the next line.
        handler.handle(parse(R"({"method":"abort"})"));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("abort requested: stopping BuildModel\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find("aborted by user\n"), std::string::npos) << printed;
        testing::internal::CaptureStdout();
        // The job has ended: a second abort finds none.
        handler.handle(parse(R"({"method":"abort"})"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "abort requested: no job is running\n");
    }
}

}  // namespace dispatch_client_test

namespace dispatch_client_test {

// Connections the server ends at once are retried after a doubling wait up to its cap; one that
// lasted is retried at once and starts the doubling again.
TEST(DispatchClientReconnect, QuickEndsBackOffAndAServedConnectionResetsTheWait) {
    using R = DispatchClient::Reconnect;
    // The steps run in order on one object: the wait doubles from 1000 to 16000, and 32000 is cut
    // to the cap of 30000. The limit itself counts as served: 9999 ms is a quick end, 10000 ms
    // gives 0 and puts the next wait back to 1000.
    const struct {
        std::int64_t lastedMs;
        int waitMs;
    } steps[] = {
        {0, 1000},  {R::kQuickEndMs - 1, 2000}, {5, 4000},           {5, 8000},
        {5, 16000}, {5, R::kRetryMaxMs},        {5, R::kRetryMaxMs}, {R::kQuickEndMs, 0},
        {5, 1000},  {3600 * 1000, 0},           {0, 1000},
    };
    R reconnect;
    for (const auto& step : steps)
        EXPECT_EQ(reconnect.afterConnection(step.lastedMs), step.waitMs) << step.lastedMs;

    // A server that is away: failed connects back off as quick ends do, in one doubling; a
    // served connection starts it afresh.
    R away;
    std::vector<int> waits;
    // The third call is a quick end among failed connects and gets 4000, the next step of the same
    // doubling; a counter for each kind would give 1000 there.
    for (int i = 0; i < 7; ++i)
        waits.push_back(i == 2 ? away.afterConnection(0) : away.afterFailedConnect());
    EXPECT_EQ(waits, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_EQ(away.afterConnection(R::kQuickEndMs), 0);
    // The served connection just before had put the wait back from its cap to the first step.
    EXPECT_EQ(away.afterFailedConnect(), 1000);

    // The lines name the server and give the connection's real length.
    EXPECT_EQ(R::endedLine("127.0.0.1:5841", 312400, 0),
              "server 127.0.0.1:5841 ended the connection after 312.4 s: next attempt at once");
    // 300 ms is written with a decimal and 2000 ms without; the address keeps the brackets of its
    // IPv6 form.
    EXPECT_EQ(R::endedLine("[::1]:5841", 300, 2000),
              "server [::1]:5841 ended the connection after 0.3 s: next attempt in 2 s");
    EXPECT_EQ(R::failedLine("localhost:5841", 30000),
              "can't connect to server localhost:5841: next attempt in 30 s");
}

}  // namespace dispatch_client_test
