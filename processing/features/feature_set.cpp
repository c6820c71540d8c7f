/*
 * Keeps one image's keypoint records and descriptor rows in two parallel buffers, and grows,
 * joins, groups and filters them. The growing operations go through grow, which enlarges the
 * buffers but leaves the count and the descriptor length alone; callers change those once it has
 * succeeded. The descriptor capacity counts floats, not rows, so one block can serve another
 * descriptor length. Grouping and filtering build their result in separate storage first, so
 * running out of memory there leaves the set as it was.
 */
#include "processing/features/feature_set.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// a * b * unit bytes, false when it does not fit a size_t.
bool bytesFor(std::uint64_t a, std::uint64_t b, std::size_t unit, std::size_t& out) {
    // Dividing avoids forming a product that wraps: for a = b = 2^40 the limit is 2^24 - 1, so the
    // pair is refused. b = 0 is let through, as its product is 0.
    if (b != 0 && a > kMaxU64 / b)
        return false;
    const std::uint64_t n = a * b;
    if (n > std::numeric_limits<std::size_t>::max() / unit)
        return false;
    out = static_cast<std::size_t>(n) * unit;
    return true;
}

float* allocateAligned(std::size_t bytes) {
    void* p = nullptr;
    if (posix_memalign(&p, 64, bytes == 0 ? 64 : bytes) != 0)
        return nullptr;
    return static_cast<float*>(p);
}

}  // namespace

FeatureSet::~FeatureSet() {
    std::free(keypoints_);
    std::free(descriptors_);
}

void FeatureSet::clear() {
    count_ = 0;
    descriptorLength_ = 0;
}

std::uint64_t FeatureSet::usableCapacity() const {
    if (descriptorLength_ == 0)
        return keypointCapacity_;
    // Counts whole rows only: 2048 floats hold 512 rows of length 4 but 256 of length 8.
    return std::min(keypointCapacity_, descriptorCapacity_ / descriptorLength_);
}

bool FeatureSet::grow(std::uint64_t n, std::uint64_t descriptorLength) {
    std::size_t descriptorBytes = 0, keypointBytes = 0;
    // Checked first so that an impossible size changes nothing.
    if (!bytesFor(n, descriptorLength, sizeof(float), descriptorBytes) ||
        !bytesFor(n, 1, sizeof(Keypoint), keypointBytes))
        return false;
    if (keypointCapacity_ < n) {
        // The result goes through p because a failed realloc returns null and leaves the old block
        // allocated; assigning it directly would lose the records.
        void* p = std::realloc(keypoints_, keypointBytes);
        if (!p)
            return false;
        keypoints_ = static_cast<Keypoint*>(p);
        keypointCapacity_ = n;
    }
    const std::uint64_t floats = n * descriptorLength;
    if (descriptorCapacity_ < floats) {
        // A fresh block and a copy, since realloc does not promise the 64-byte alignment. The copy
        // uses the old row length and fits, because count_ * descriptorLength_ <=
        // descriptorCapacity_ < floats.
        float* block = allocateAligned(descriptorBytes);
        if (!block)
            return false;
        // Only the rows in use need to survive.
        if (descriptors_)
            std::memcpy(block, descriptors_, count_ * descriptorLength_ * sizeof(float));
        std::free(descriptors_);
        descriptors_ = block;
        descriptorCapacity_ = floats;
    }
    return true;
}

bool FeatureSet::resize(std::uint64_t n, std::uint64_t descriptorLength) {
    if (!grow(n, descriptorLength))
        return false;
    count_ = n;
    descriptorLength_ = descriptorLength;
    return true;
}

bool FeatureSet::reserve(std::uint64_t n) {
    return grow(n, descriptorLength_);
}

bool FeatureSet::append(const Keypoint& keypoint, const float* descriptor) {
    // The capacity runs 512, 1024, 1536, 2304: the half takes over from the fixed step once count_
    // exceeds 1024. Growth may release the old buffers before the arguments are read, so neither
    // may point into this set.
    if (usableCapacity() < count_ + 1 && !reserve(count_ + std::max<std::uint64_t>(512, count_ / 2)))
        return false;
    keypoints_[count_] = keypoint;
    if (descriptorLength_ != 0)
        std::memcpy(descriptors_ + count_ * descriptorLength_, descriptor, descriptorLength_ * sizeof(float));
    ++count_;
    return true;
}

bool FeatureSet::appendSet(const FeatureSet& other) {
    if (count_ == 0)
        descriptorLength_ = other.descriptorLength_;
    if (descriptorLength_ != other.descriptorLength_)
        return false;
    // Without this the sum could wrap to a small total that passes the capacity test.
    if (other.count_ > kMaxU64 - count_)
        return false;
    const std::uint64_t total = count_ + other.count_;
    if (usableCapacity() < total && !reserve(total))
        return false;
    if (other.count_ != 0) {
        std::memcpy(keypoints_ + count_, other.keypoints_, other.count_ * sizeof(Keypoint));
        if (descriptorLength_ != 0)
            std::memcpy(descriptors_ + count_ * descriptorLength_, other.descriptors_,
                        other.count_ * descriptorLength_ * sizeof(float));
    }
    count_ = total;
    return true;
}

bool FeatureSet::sortByClass() {
    if (count_ < 2)
        return true;
    const auto [lowest, highest] =
        std::minmax_element(keypoints_, keypoints_ + count_,
                            [](const Keypoint& a, const Keypoint& b) { return a.classId < b.classId; });
    // With a single class the order is already final, so no temporary buffers are needed.
    if (lowest->classId == highest->classId)
        return true;
    std::size_t recordBytes = 0, rowBytes = 0;
    if (!bytesFor(count_, 1, sizeof(Keypoint), recordBytes) ||
        !bytesFor(count_, descriptorLength_, sizeof(float), rowBytes))
        return false;
    auto* records = static_cast<Keypoint*>(std::malloc(recordBytes));
    // malloc(0) may return null, which would look like a failure for a set without descriptors.
    auto* rows = static_cast<float*>(std::malloc(rowBytes == 0 ? 1 : rowBytes));
    auto* order = static_cast<std::uint64_t*>(std::malloc(count_ * sizeof(std::uint64_t)));
    if (!records || !rows || !order) {
        std::free(records);
        std::free(rows);
        std::free(order);
        return false;
    }
    // A stable sort by class gives the order of walking every class value from the lowest to
    // the highest, without visiting the values that no keypoint has.
    for (std::uint64_t i = 0; i < count_; ++i)
        order[i] = i;
    // Sorts indices, so each record and row moves only once afterwards. Classes {1, 0, 1, 0} give
    // the order {1, 3, 0, 2}.
    std::stable_sort(order, order + count_, [this](std::uint64_t a, std::uint64_t b) {
        return keypoints_[a].classId < keypoints_[b].classId;
    });
    const std::uint64_t L = descriptorLength_;
    for (std::uint64_t i = 0; i < count_; ++i) {
        records[i] = keypoints_[order[i]];
        if (L != 0)
            std::memcpy(rows + i * L, descriptors_ + order[i] * L, L * sizeof(float));
    }
    // Copied back rather than swapped in: rows comes from malloc, which does not promise the
    // 64-byte alignment, and the capacities stay true.
    std::memcpy(keypoints_, records, recordBytes);
    if (L != 0)
        std::memcpy(descriptors_, rows, rowBytes);
    std::free(records);
    std::free(rows);
    std::free(order);
    return true;
}

void FeatureSet::swap(FeatureSet& other) {
    std::swap(width, other.width);
    std::swap(height, other.height);
    std::swap(keypoints_, other.keypoints_);
    std::swap(descriptors_, other.descriptors_);
    std::swap(keypointCapacity_, other.keypointCapacity_);
    std::swap(descriptorCapacity_, other.descriptorCapacity_);
    std::swap(count_, other.count_);
    std::swap(descriptorLength_, other.descriptorLength_);
}

// For n = 10 and T = 4 the bounds are 0, 2, 5, 7, 10. Each range ends where the next begins
// because both come from the same formula.
std::pair<std::int64_t, std::int64_t> threadShare(std::int64_t n, int t, int T) {
    if (n <= 0 || T <= 0)
        return {0, 0};
    // floor(n k / T) without forming n k.
    const auto share = [&](int k) { return n / T * k + n % T * k / T; };
    return {share(t), share(t + 1)};
}

bool appendSetsInOrder(std::vector<FeatureSet>& parts, FeatureSet& out) {
    for (FeatureSet& part : parts) {
        if (out.size() == 0) {
            // Into an empty set a part is handed over whole instead of copied.
            const std::uint64_t width = out.width, height = out.height;
            out.swap(part);
            out.width = width;
            out.height = height;
        } else if (!out.appendSet(part)) {
            // The parts joined before the failure stay in out. A part without keypoints also ends
            // here if its descriptor length differs from that of a non-empty out.
            return false;
        }
    }
    return true;
}

void FeatureSet::filterByMask(const unsigned char* maskSamples, std::uint64_t maskWidth,
                              std::uint64_t maskHeight) {
    if (count_ == 0)
        return;
    std::uint64_t kept = 0;
    std::vector<unsigned char> keep(count_, 0);
    for (std::uint64_t i = 0; i < count_; ++i) {
        // Negative positions truncate towards zero, as the pixel of x in (-1, 0) is column 0.
        const float x = std::trunc(keypoints_[i].x), y = std::trunc(keypoints_[i].y);
        // Negated so that NaN is rejected too. It must precede the casts, since converting an
        // out-of-range float to an integer is undefined.
        if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(maskWidth) &&
              y < static_cast<float>(maskHeight)))
            continue;
        const auto c = static_cast<std::uint64_t>(x), r = static_cast<std::uint64_t>(y);
        if (c < maskWidth && r < maskHeight && maskSamples[r * maskWidth + c] != 0) {
            keep[i] = 1;
            ++kept;
        }
    }
    FeatureSet filtered;
    filtered.width = width;
    filtered.height = height;
    // Sized to exactly the kept keypoints; when none are kept, no buffer is allocated and the set
    // ends up with null pointers. A throw here leaves the set untouched.
    if (!filtered.resize(kept, descriptorLength_))
        throw std::bad_alloc();
    std::uint64_t j = 0;
    for (std::uint64_t i = 0; i < count_; ++i) {
        if (!keep[i])
            continue;
        filtered.keypoints_[j] = keypoints_[i];
        if (descriptorLength_ != 0)
            std::memcpy(filtered.descriptors_ + j * descriptorLength_, descriptors_ + i * descriptorLength_,
                        descriptorLength_ * sizeof(float));
        ++j;
    }
    // The old buffers move into filtered and are freed when it goes out of scope, so pointers
    // taken earlier from keypoints() or descriptors() become invalid.
    swap(filtered);
}
