#include "foundation/output_tap.h"

#include <gtest/gtest.h>

#include <iostream>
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

}  // namespace
