#include "foundation/output_tap.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(OutputTap, RecordsTheLinesOfItsLifetimeFromEveryThreadAndPassesThemOn) {
    testing::internal::CaptureStdout();
    std::cout << "before\n";
    std::vector<std::string> outer, inner;
    {
        OutputTap first;
        std::cout << "one\n";
        {
            OutputTap second;
            std::thread([] { std::cout << "from a worker" << std::endl; }).join();
            std::cout << "unended";
            inner = second.lines();
        }
        std::cout << "\nlast\r\n";
        outer = first.lines();
    }
    std::cout << "after\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "before\none\nfrom a worker\nunended\nlast\r\nafter\n");
    EXPECT_EQ(inner, (std::vector<std::string>{"from a worker", "unended"}));
    EXPECT_EQ(outer, (std::vector<std::string>{"one", "from a worker", "unended", "last"}));
}

// Every thread writes its lines in pieces, as messages are written (text, number, text, line end,
// some with a flush at the end): no line of the output is made of two threads' pieces.
TEST(LineOutput, LinesOfSeveralThreadsNeverInterleaveWithinALine) {
    installLineOutput();
    constexpr int kThreads = 8, kLines = 200;
    testing::internal::CaptureStdout();
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    std::cout << "thread " << t << " line " << i << ": "
                              << std::string(static_cast<std::size_t>(i % 7), 'x');
                    if (i % 3 == 0)
                        std::cout << std::endl;
                    else
                        std::cout << "\n";
                }
            });
        for (std::thread& thread : threads)
            thread.join();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            expected.insert("thread " + std::to_string(t) + " line " + std::to_string(i) + ": " +
                            std::string(static_cast<std::size_t>(i % 7), 'x'));
    std::istringstream lines(out);
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(expected.count(line), 1u) << "mixed line: " << line;
        seen.insert(line);
    }
    EXPECT_EQ(seen.size(), expected.size());
}

// A flushed start of a line shows at once; the marks other threads flush go into it, and another
// thread's whole line stands on a line of its own after it. The rest of the open line follows.
TEST(LineOutput, AFlushedPartLineTakesMarksAndOtherLinesStandAlone) {
    installLineOutput();
    testing::internal::CaptureStdout();
    std::cout << "blending textures... " << std::flush;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "blending textures... ");
    testing::internal::CaptureStdout();
    std::thread([] { std::cout << "**" << std::flush; }).join();
    std::thread([] {
        std::cout << "photo a.jpg: "
                  << "no such file" << std::endl;
    }).join();
    std::cout << "? done" << std::endl;
    std::thread([] {
        std::cout << "second\n"
                  << "unended" << std::flush;
    }).join();
    std::cout << " last\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "**\nphoto a.jpg: no such file\n? done\nsecond\nunended last\n");
}

TEST(OutputTap, TheReasonIsTheFirstRefusalLineElseTheLast) {
    using Lines = std::vector<std::string>;
    const struct {
        Lines lines;
        std::string reason;
    } cases[] = {
        {{"loading...", "can't open project: member doc.xml is missing", "can't load project"},
         "can't open project: member doc.xml is missing"},
        {{"Error: can't import model: not a model", "done"}, "Error: can't import model: not a model"},
        {{"FAILED to read tile 3"}, "FAILED to read tile 3"},
        {{"matching...", "0 cameras aligned", ""}, "0 cameras aligned"},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputTap::reason(c.lines), c.reason);
}


// An output catcher put in front of std::cout and taken out again (a window's console) leaves
// the taps recording: a tap made afterwards records what is printed then.
TEST(OutputTap, RecordsAfterACatcherCameAndWent) {
    installLineOutput();
    std::ostringstream caught;
    for (int round = 0; round < 2; ++round) {
        std::streambuf* before = std::cout.rdbuf(caught.rdbuf());
        {
            OutputTap underCatcher;
            std::cout << "caught " << round << std::endl;
            EXPECT_EQ(underCatcher.lines(), (std::vector<std::string>{"caught " + std::to_string(round)}));
        }
        std::cout.rdbuf(before);
        testing::internal::CaptureStdout();
        OutputTap afterCatcher;
        std::cout << "printed " << round << std::endl;
        const std::vector<std::string> lines = afterCatcher.lines();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(lines, (std::vector<std::string>{"printed " + std::to_string(round)}));
    }
}


// A catcher that passes its text on to the line buffer behind it (a window's output pane that
// also writes to standard output), with a tap put in front of it: a worker's first line passes
// through two line buffers of the same thread, the second meeting the thread for the first time.
TEST(OutputTap, RecordsThroughACatcherThatPassesItsTextOnToAnotherLineBuffer) {
    installLineOutput();
    struct PassingOn : std::streambuf {
        explicit PassingOn(std::streambuf* to) : to_(to) {}
        std::streamsize xsputn(const char* text, std::streamsize n) override { return to_->sputn(text, n); }
        int_type overflow(int_type c) override {
            const char ch = traits_type::to_char_type(c);
            return traits_type::eq_int_type(c, traits_type::eof()) || to_->sputn(&ch, 1) == 1 ? c
                                                                                               : traits_type::eof();
        }
        std::streambuf* to_;
    };
    testing::internal::CaptureStdout();
    PassingOn catcher(std::cout.rdbuf());
    std::streambuf* before = std::cout.rdbuf(&catcher);
    std::vector<std::string> lines;
    {
        OutputTap tap;
        std::thread([] { std::cout << "from a worker" << std::endl; }).join();
        lines = tap.lines();
    }
    std::cout.rdbuf(before);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "from a worker\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"from a worker"}));
}

}  // namespace
