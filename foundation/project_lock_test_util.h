// A process of its own holding the lock of a project file, as another window or program that has
// the file open holds it, until the object goes: the lock is then released and the process ends.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "foundation/project_lock.h"

class OtherProcessHolding {
public:
    explicit OtherProcessHolding(const std::string& path) {
        int ready[2];
        int hold[2];
        if (::pipe(ready) != 0)
            return;
        if (::pipe(hold) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            static int owner;
            holdProjectFile(&owner, path);
            char byte = 1;
            const bool told = ::write(ready[1], &byte, 1) == 1;
            // Until the test lets go: its end of the pipe closes.
            while (told && ::read(hold[0], &byte, 1) > 0) {
            }
            releaseProjectFile(&owner);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char byte = 0;
        held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~OtherProcessHolding() {
        if (hold_ >= 0)
            ::close(hold_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    OtherProcessHolding(const OtherProcessHolding&) = delete;
    OtherProcessHolding& operator=(const OtherProcessHolding&) = delete;

    // Whether the process took the lock and waits.
    bool held() const { return held_; }
    long pid() const { return static_cast<long>(pid_); }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool held_ = false;
};

// Notes, as each line reaches the stream it is installed in, whether the file is held in this
// process: a file must be held before a reader's own lines can reach a log set to it.
class HeldAsWritten : public std::streambuf {
public:
    explicit HeldAsWritten(std::string file) : file_(std::move(file)) {}
    std::vector<std::pair<std::string, bool>> lines;

protected:
    int overflow(int c) override {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        if (c != '\n') {
            line_ += char(c);
        } else {
            lines.emplace_back(line_, !projectFileHolders(file_).empty());
            line_.clear();
        }
        return c;
    }

private:
    std::string file_;
    std::string line_;
};
