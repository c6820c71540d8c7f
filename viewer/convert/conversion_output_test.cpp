/*
 * Checks refusedOutput against real files, links and loaded datasets in a temporary folder. A
 * table of output paths is run while two datasets are registered. The same paths are then asked
 * for again after the datasets leave the registry, first by removal and then by destruction. The
 * registry is shared by the process, so the order of adding and removing matters.
 */
#include "viewer/convert/conversion_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "viewer/datasets/dataset_oc3.h"
#include "viewer/datasets/dataset_registry.h"
#include "viewer/datasets/oc3_test_files.h"
#include "viewer/datasets/tls_test_files.h"

namespace conversion_output_test {

TEST(RefusedOutput, InputsUnderAnySpellingAndOpenDatasetsAreRefused) {
    tls_test::TempDir dir;
    const std::string input = dir / "in.oc3", open = dir / "open.oc3";
    ASSERT_TRUE(oc3_test::writeFile(input, {{-1, 0, {}}}, {0, 0, 0}, {1, 1, 1}));
    ASSERT_TRUE(oc3_test::writeFile(open, {{-1, 0, {}}}, {0, 0, 0}, {1, 1, 1}));
    std::filesystem::create_symlink(input, dir / "link.oc3");
    std::filesystem::create_directory(dir / "real");
    // Written under its real folder but loaded below through the alias, so plain text comparison
    // of the two paths would not match.
    const std::string behindLink = dir / "real/linked.oc3";
    ASSERT_TRUE(oc3_test::writeFile(behindLink, {{-1, 0, {}}}, {0, 0, 0}, {1, 1, 1}));
    std::filesystem::create_directory_symlink(dir / "real", dir / "alias");
    auto dataset = std::make_shared<DatasetOC3>();
    ASSERT_TRUE(dataset->load(open));
    DatasetRegistry::instance().add(dataset);
    // Opened through a folder link: the registry knows it by the link's spelling only.
    auto linked = std::make_shared<DatasetOC3>();
    ASSERT_TRUE(linked->load(dir / "alias/linked.oc3"));
    DatasetRegistry::instance().add(linked);
    // The folder "sub" is never created, so that row also covers a path whose middle part does not
    // exist. The last row is a new name and must give the empty text.
    const struct {
        std::string output, expected;
    } cases[] = {
        {input, "output file is one of the inputs"},
        {dir.path + "/./in.oc3", "output file is one of the inputs"},
        {dir.path + "/sub/../in.oc3", "output file is one of the inputs"},
        {dir / "link.oc3", "output file is one of the inputs"},
        {open, "output file is an open dataset"},
        {behindLink, "output file is an open dataset"},
        {dir / "alias/../real/linked.oc3", "output file is an open dataset"},
        {dir / "new.oc3", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(viewer::refusedOutput(c.output, {dir / "other.oc3", input}), c.expected) << c.output;
    DatasetRegistry::instance().remove(dataset.get());
    DatasetRegistry::instance().remove(linked.get());
    // With both datasets removed, the files still exist but nothing holds them, so they become
    // valid outputs.
    EXPECT_EQ(viewer::refusedOutput(open, {input}), "");
    EXPECT_EQ(viewer::refusedOutput(behindLink, {input}), "");
    // A dataset that ended without leaving the registry no longer holds its file.
    auto ended = std::make_shared<DatasetOC3>();
    ASSERT_TRUE(ended->load(open));
    DatasetRegistry::instance().add(ended);
    EXPECT_EQ(viewer::refusedOutput(open, {input}), "output file is an open dataset");
    // Drops the test's own pointer without calling remove, so the next expectation fails if the
    // registry keeps the dataset alive.
    ended.reset();
    EXPECT_EQ(viewer::refusedOutput(open, {input}), "");
}

}  // namespace conversion_output_test
