// Standard output a line at a time, and taps that record those lines.
//
// std::cout is shared by every thread, and a message is several insertions ("can't load image: ",
// the path, the line end), so lines of threads writing at once ran into one another. The line
// buffer keeps each thread's text apart until the thread ends a line, then passes the whole line
// on in one write under one lock: a line is the unit of output from any thread. A thread that
// flushes part of a line ("building... " before its " done in") passes that part on at once and
// holds the open line until it ends it; what other threads flush of a line not ended (the marks
// of a stage's workers, "*" per photo) goes into the open line, while a whole line of another
// thread first ends the open line, so that it stands alone. Nothing waits for another thread.
//
// A tap records the lines written while it lives, passing every byte on as before, so that a
// failure can be shown with what the work printed on the way (its reasons). Writers on any thread
// are recorded; taps may overlap and each sees the lines of its own lifetime.
//
// A line buffer goes in front of std::cout's buffer when a program starts (installLineOutput) or
// at the first tap, and stays there for the process's life: a writer on another thread may be
// inside it at any moment, so it is never taken out or freed. Whatever replaces std::cout's buffer
// later (an output catcher) simply comes after it, or in front of it and then bypasses it; a tap
// made while std::cout writes first to a buffer that is no line buffer puts another line buffer in
// front, and records in the one std::cout writes to first.
#pragma once

#include <streambuf>
#include <string>
#include <vector>

// Puts the line buffer in front of std::cout's buffer, once per process; called by every entry
// point before it prints or starts threads. Nothing when a line buffer is already in place.
void installLineOutput();

class OutputTap {
public:
    OutputTap();
    ~OutputTap();
    OutputTap(const OutputTap&) = delete;
    OutputTap& operator=(const OutputTap&) = delete;

    // The lines written so far, without their line ends; the calling thread's line not yet ended
    // comes last.
    std::vector<std::string> lines() const;

    // The line that says why something failed: the first that starts with "can't", "error" or
    // "failed" (any case), else the last non-empty one; empty when nothing was printed.
    static std::string reason(const std::vector<std::string>& lines);

private:
    // The buffer the tap records in, std::cout's first when the tap was made.
    std::streambuf* buffer_;
    int id_;
};
