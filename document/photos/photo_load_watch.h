// The photo files that could not be read while a watch lived.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class Photo;

// Notes the photo files that cannot be read (by Photo::image, Photo::imageFloat, or a header check
// that calls noteFailure), wholly or in part (rows that do not decode), on any thread while it lives, so that
// a job that failed can tell a photo the project names but no machine can read from a fault of its own.
// Watches may nest or overlap; each sees every failure from its start. Photos read from their in-memory copy
// are not noted.
class PhotoLoadWatch {
public:
    // At most this many distinct photos are kept, the first ones.
    static constexpr std::size_t kMaxNoted = 16;

    PhotoLoadWatch();
    ~PhotoLoadWatch();
    PhotoLoadWatch(const PhotoLoadWatch&) = delete;
    PhotoLoadWatch& operator=(const PhotoLoadWatch&) = delete;

    // The photos noted since this watch began, first failure first, each once.
    std::vector<std::shared_ptr<const Photo>> failed() const;

    // Notes the photo for every live watch; nothing when none lives or the photo is not held by
    // a shared pointer.
    static void noteFailure(const Photo& photo);

private:
    std::vector<std::shared_ptr<const Photo>> failed_;
};

// The first file of a project that did not load on this thread since the last take, as the line
// that named it and its fault ("can't read <path>: the file is not XML"): a job that fails after
// it names it, rather than what went wrong for want of it.
void noteFileRefusal(const std::string& line);
// That line, forgotten as it is taken; empty when none was noted.
std::string takeFileRefusal();
