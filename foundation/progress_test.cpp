/*
 * Checks the adaptor by what reaches its parent: a Recorder at the root writes each call down as
 * text, and the tests compare whole lists, so that a missing, extra or misplaced call fails as
 * well as a wrong number. The Recorder can also throw aborted from progress or subrange, as a
 * cancelled run does, to show how the exception travels through stacked adaptors. processItems is
 * the sample operation run with a listener, with a cancelling one and with none.
 */
#include "foundation/progress.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records every call as text; throws aborted from progress once cancelled.
class Recorder : public ProgressCallback {
public:
    void progress(double percent) override {
        // Noted before the throw, so the call that cancels is in the list too.
        calls.push_back("progress " + format(percent));
        if (cancelled)
            throw aborted();
    }
    void subrange(double lo, double hi) override {
        calls.push_back("subrange " + format(lo) + " " + format(hi));
        if (cancelInSubrange)
            throw aborted();
    }
    void status(const char* text) override { calls.push_back(std::string("status ") + text); }

    // to_string prints six decimals: 37.500000 becomes 37.5, and 40.000000 loses its zeros and
    // then its point. The point stops the trimming, so the zeros of 100 stay.
    static std::string format(double v) {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
        return s;
    }

    std::vector<std::string> calls;
    bool cancelled = false;
    bool cancelInSubrange = false;
};

using Calls = std::vector<std::string>;

TEST(ProgressTest, MappingMode) {
    Recorder parent;
    {
        ProgressCallbackAdaptor adaptor(&parent, 20, 60, false);
        adaptor.progress(50);
        adaptor.progress(100);
        adaptor.progress(0);
        adaptor.progress(150);  // not clamped
        adaptor.subrange(0, 50);
        adaptor.status("Blending textures...");
    }
    EXPECT_EQ(parent.calls, (Calls{"progress 40", "progress 60", "progress 20", "progress 80",
                                   "status Blending textures..."}));
}

TEST(ProgressTest, SubrangeMode) {
    Recorder parent;
    {
        ProgressCallbackAdaptor adaptor(&parent, 20, 60, true);
        adaptor.progress(50);
        adaptor.subrange(0, 50);
        adaptor.subrange(50, 100);
        adaptor.status("Saving point cloud...");
    }
    EXPECT_EQ(parent.calls, (Calls{"subrange 20 60", "progress 50", "subrange 20 40", "subrange 40 60",
                                   "status Saving point cloud..."}));
}

TEST(ProgressTest, NestedAdaptorsCompose) {
    Recorder root;
    ProgressCallbackAdaptor outer(&root, 0, 50, false);
    ProgressCallbackAdaptor inner(&outer, 50, 100, false);
    // 100 in inner is 100 in outer and 50 at the root; 0 in inner is 50 in outer, so 25 at the
    // root.
    inner.progress(100);
    inner.progress(0);
    EXPECT_EQ(root.calls, (Calls{"progress 50", "progress 25"}));

    // A subrange-mode adaptor inside another one declares its share in the root's scale.
    Recorder root2;
    ProgressCallbackAdaptor matching(&root2, 0, 75, true);
    ProgressCallbackAdaptor firstHalf(&matching, 0, 50, true);
    EXPECT_EQ(root2.calls, (Calls{"subrange 0 75", "subrange 0 37.5"}));
}

// An operation split the usual way: items in mapping mode inside a subrange-mode step.
void processItems(ProgressCallback* progress, int items, bool& released) {
    // Stands for what an operation owns: its destructor runs on a normal return and on an
    // exception alike, and the flag tells the test so.
    struct Resource {
        bool& released;
        ~Resource() { released = true; }
    } resource{released};
    ProgressCallbackAdaptor step(progress, 75, 100, true);
    for (int i = 0; i < items; ++i) {
        // With 2 items the parts are 0..50 and 50..100, and progress(100) reports the upper end of
        // each. 100.0 keeps the division from being one of integers.
        ProgressCallbackAdaptor item(&step, 100.0 * i / items, 100.0 * (i + 1) / items, false);
        item.progress(100);
    }
}

TEST(ProgressTest, CancelUnwindsNestedRun) {
    Recorder parent;
    bool released = false;
    processItems(&parent, 2, released);
    EXPECT_EQ(parent.calls, (Calls{"subrange 75 100", "progress 50", "progress 100"}));
    EXPECT_TRUE(released);

    parent.calls.clear();
    // With 4 items the first call reports 25 and throws, so the other three never start.
    parent.cancelled = true;
    released = false;
    try {
        processItems(&parent, 4, released);
        FAIL() << "aborted expected";
    } catch (const aborted& e) {
        EXPECT_STREQ(e.what(), "aborted by user");
    }
    EXPECT_TRUE(released);
    // The run stopped at the first progress call.
    EXPECT_EQ(parent.calls, (Calls{"subrange 75 100", "progress 25"}));
}

// Nobody listening is a null callback; the adaptors a run stacks on it stay silent.
TEST(ProgressTest, AdaptorWithoutParentIgnoresEverything) {
    for (bool subrangeMode : {false, true}) {
        SCOPED_TRACE(subrangeMode ? "subrange mode" : "mapping mode");
        ProgressCallbackAdaptor adaptor(nullptr, 20, 60, subrangeMode);
        EXPECT_NO_THROW(adaptor.progress(50));
        EXPECT_NO_THROW(adaptor.subrange(0, 50));
        EXPECT_NO_THROW(adaptor.status("Working..."));
    }
    bool released = false;
    EXPECT_NO_THROW(processItems(nullptr, 3, released));
    EXPECT_TRUE(released);
}

TEST(ProgressTest, AbortedLeavesAdaptorConstruction) {
    Recorder parent;
    parent.cancelInSubrange = true;
    EXPECT_THROW(ProgressCallbackAdaptor(&parent, 0, 50, true), aborted);
    // Mapping mode calls nothing on the parent at construction, so there is nothing to throw.
    EXPECT_NO_THROW(ProgressCallbackAdaptor(&parent, 0, 50, false));
}

TEST(ProgressTest, ExceptionTexts) {
    struct Case {
        // Holds errors of different classes in one table; rethrowing keeps the class, and catching
        // the base checks that both derive from it.
        std::exception_ptr error;
        const char* message;
    };
    const Case cases[] = {
        {std::make_exception_ptr(aborted()), "aborted by user"},
        {std::make_exception_ptr(opencl_not_found()), "opencl not found"},
    };
    for (const Case& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The boundary tells them apart by class.
    EXPECT_THROW(throw opencl_not_found(), opencl_not_found);
    // The handler for opencl_not_found stands first, so it would catch aborted if that class
    // derived from it.
    try {
        throw aborted();
    } catch (const opencl_not_found&) {
        FAIL() << "aborted caught as opencl_not_found";
    } catch (const aborted&) {
    }
}

}  // namespace
