// Records the lines written to std::cout while a tap lives, passing every byte on as before, so
// that a failure can be shown with what the work printed on the way (its reasons). Writers on
// any thread are recorded; taps may overlap and each sees the lines of its own lifetime.
//
// The recording buffer goes in front of std::cout's buffer at the first tap and stays there for
// the process's life: a writer on another thread may be inside it at any moment, so it is never
// taken out or freed. Whatever replaces std::cout's buffer later (an output catcher) simply
// comes after it, or in front of it and then bypasses it, in which case taps record nothing.
#pragma once

#include <string>
#include <vector>

class OutputTap {
public:
    OutputTap();
    ~OutputTap();
    OutputTap(const OutputTap&) = delete;
    OutputTap& operator=(const OutputTap&) = delete;

    // The lines written so far, without their line ends; a line not yet ended comes last.
    std::vector<std::string> lines() const;

    // The line that says why something failed: the first that starts with "can't", "error" or
    // "failed" (any case), else the last non-empty one; empty when nothing was printed.
    static std::string reason(const std::vector<std::string>& lines);

private:
    int id_;
};
