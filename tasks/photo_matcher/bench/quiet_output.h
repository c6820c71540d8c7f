// The photo matcher benchmarks' silencing of the stages' log lines.
#pragma once

#include <iostream>
#include <sstream>

namespace photo_matcher_bench {

// Standard output swallowed while alive.
class QuietOutput {
public:
    QuietOutput() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
    ~QuietOutput() { std::cout.rdbuf(saved_); }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    std::ostringstream sink_;
    std::streambuf* saved_;
};

}  // namespace photo_matcher_bench
