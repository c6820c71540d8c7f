#include "foundation/crash_annotations.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(CrashAnnotations, SortedByKeyReplacedEscapedAndBounded) {
    clearCrashAnnotations();
    setCrashAnnotation("Vendor", "Velmoro");
    setCrashAnnotation("ProductName", "Lumakorde");
    setCrashAnnotation("Version", "1.1.6.2038");
    setCrashAnnotation("Vendor", "Other");
    EXPECT_EQ(crashAnnotationsText(), "ProductName=Lumakorde\nVendor=Other\nVersion=1.1.6.2038\n");

    // A line feed in a value stays inside its line.
    setCrashAnnotation("Note", "two\nlines\\");
    EXPECT_EQ(crashAnnotationsText(),
              "Note=two\\nlines\\\\\nProductName=Lumakorde\nVendor=Other\nVersion=1.1.6.2038\n");
    // The escaped value survives the next set unchanged.
    setCrashAnnotation("A", "x");
    EXPECT_NE(crashAnnotationsText().find("Note=two\\nlines\\\\\n"), std::string::npos);

    // The whole text must stay below 10000 characters: the one that just fits and the one that
    // does not.
    const std::size_t used = crashAnnotationsText().size() + std::string("Big=\n").size();
    setCrashAnnotation("Big", std::string(9999 - used, 'b'));
    EXPECT_EQ(crashAnnotationsText().size(), 9999u);
    const std::string kept = crashAnnotationsText();
    setCrashAnnotation("Big", std::string(10000 - used, 'c'));
    EXPECT_EQ(crashAnnotationsText(), kept);
    setCrashAnnotation("Huge", std::string(10000, 'h'));
    EXPECT_EQ(crashAnnotationsText(), kept);

    EXPECT_EQ(crashAnnotations().at("Note"), "two\\nlines\\\\");
    EXPECT_EQ(std::string(crash_annotations::textData(), crash_annotations::textSize()), kept);
    clearCrashAnnotations();
    EXPECT_EQ(crashAnnotationsText(), "");
}

}  // namespace
