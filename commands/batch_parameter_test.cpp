#include "commands/batch_parameter.h"

#include <gtest/gtest.h>

namespace batch_parameter_test {

TEST(BatchParameterTest, ValueTextTable) {
    BatchParameter quality("Quality", 3);
    quality.addChoice("Ultra high", 1);
    quality.addChoice("High", 2);
    BatchParameter matched = quality;
    matched.setValue(2);
    CoordinateSystem local = CoordinateSystem::fromEpsg(0);
    ASSERT_FALSE(local.name().empty());

    struct Case {
        const char* label;
        BatchParameter parameter;
        QString text;
    };
    const std::vector<Case> cases = {
        {"true", BatchParameter("Reuse", true), "Yes"},
        {"false", BatchParameter("Reuse", false), "No"},
        {"unmatched choice", quality, ""},
        {"matched choice", matched, "High"},
        {"empty class list", BatchParameter("Classes", QVariantList()), "All"},
        {"class list", BatchParameter("Classes", QVariantList{7, 2, 12}),
         "Ground, Low Point (noise), Overlap Points"},
        {"coordinate system", BatchParameter("CRS", QVariant::fromValue(local)),
         QString::fromStdString(local.name())},
        {"number", BatchParameter("Faces", 200000), "200000"},
        {"text", BatchParameter("Path", QString("/out/model.obj")), "/out/model.obj"},
        {"group", BatchParameter("General"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.parameter.valueText(), c.text);
    }
    quality.clearChoices();
    EXPECT_TRUE(quality.choiceValues.isEmpty());
    EXPECT_EQ(quality.valueText(), "3");
}

}  // namespace batch_parameter_test
