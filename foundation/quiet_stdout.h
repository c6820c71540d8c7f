// Standard output swallowed for a scope: benchmarks and tools that run stages whose log lines
// would bury their own output.
#pragma once

#include <iostream>
#include <sstream>

class QuietStdout {
public:
    QuietStdout() : previous_(std::cout.rdbuf(sink_.rdbuf())) {}
    ~QuietStdout() { std::cout.rdbuf(previous_); }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    std::ostringstream sink_;
    std::streambuf* previous_;
};
