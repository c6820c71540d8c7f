#include "processing/sfm/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace SFM {
namespace {

class RecordingProgress : public Progress {
public:
    void progress(double percent) override { values.push_back(percent); }
    void status(const char* text) override { texts.push_back(text); }
    std::vector<double> values;
    std::vector<std::string> texts;
};

TEST(SfmProgress, AdaptorMapsLinearlyIntoItsRange) {
    RecordingProgress parent;
    ProgressAdaptor late(&parent, 95, 100);
    for (double p : {0.0, 50.0, 100.0})
        late.progress(p);
    late.status("adjusting");
    // No clamping, and a reversed range maps decreasingly.
    ProgressAdaptor reversed(&parent, 80, 40);
    reversed.progress(25);
    late.progress(120);
    EXPECT_EQ(parent.values, (std::vector<double>{95, 97.5, 100, 70, 101}));
    EXPECT_EQ(parent.texts, std::vector<std::string>{"adjusting"});

    // Nested adaptors compose.
    ProgressAdaptor outer(&parent, 0, 50);
    ProgressAdaptor inner(&outer, 50, 100);
    parent.values.clear();
    inner.progress(50);
    EXPECT_EQ(parent.values, std::vector<double>{37.5});
}

TEST(SfmProgress, AdaptorWithoutParentIgnoresBoth) {
    // Both calls would go through a null parent if they were not ignored.
    ProgressAdaptor orphan(nullptr, 95, 100);
    orphan.progress(50);
    orphan.status("nothing");
}

}  // namespace
}  // namespace SFM
