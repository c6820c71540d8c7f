/*
 * Checks the template expansion against small in-memory projects, comparing whole expanded
 * strings. A shared fixture builds the project with deliberately awkward data: a Windows path,
 * labels with a separator or only dots, and frames without photos. The first tests cover which
 * placeholders each form fills in and which it leaves, the later ones that labels stay a single
 * path component, also through the panorama export's file naming. The photo paths are only text
 * here; the tests create no such files.
 */
#include "exports/file_name_templates.h"

#include <gtest/gtest.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "exports/export_tasks.h"

namespace {

// A project with one chunk of three frames and two cameras; the first frame's photos are set.
struct TemplateProject {
    // Declared before the chunk because members are initialized in this order and the chunk is
    // created from the workspace.
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk = workspace->createChunk();

    TemplateProject(const std::string& projectPath, const std::string& label) {
        workspace->setPath(projectPath);
        chunk->setLabel(label);
        // Both labels are unfit as file names on purpose; the path component tests expect
        // "cam_one" and "__" from them.
        chunk->addCamera()->setLabel("cam/one");
        chunk->addCamera()->setLabel("..");
        // A new chunk already has one frame, so two more make the three that the tests index.
        chunk->addFrame();
        chunk->addFrame();
        // Backslashes and a drive letter check that Windows paths are split like the others; the
        // second camera's folder differs so that a test can tell whose folder is used.
        setPhoto(0, "C:\\photos\\IMG_0001.JPG");
        setPhoto(1, "/data/other/IMG_0002.tif");
    }
    void setPhoto(size_t camera, const std::string& path) {
        auto photo = std::make_shared<Photo>();
        photo->setPath(path);
        chunk->frames()[0]->cameraAt(camera)->setPhoto(photo);
    }
};

TEST(FileNameTemplates, FrameAndChunkForms) {
    // The label contains its own placeholder, which must come out once and unexpanded. The dot in
    // "site.2" must not be taken for the start of an extension.
    const TemplateProject project("/work/site.2/survey.lkz", "North {chunklabel}");
    const auto frames = project.chunk->frames();
    // Fatal on failure, since the cases below index frames up to 2.
    ASSERT_EQ(frames.size(), 3u);
    struct Case {
        const char* text;
        size_t frame;
        uint64_t number;
        const char* expected;
    };
    // In the first case frame index 2 gives "3" and the number 7 is inserted as it is; the third
    // shows that a repeated placeholder is replaced each time.
    const Case cases[] = {
        {"{projectname}_{frame}_{filenum}.tif", 2, 7, "survey_3_7.tif"},
        {"{projectfolder}/{chunklabel}/{frame}.ply", 0, 0, "/work/site.2/North {chunklabel}/1.ply"},
        {"{imagefolder}/ortho{filenum}{filenum}.tif", 0, 12, "C:/photos/ortho1212.tif"},
        {"{imagefolder}/{group}.jpg", 1, 0, "{imagefolder}/{group}.jpg"},  // no photo in frame 2
    };
    for (const Case& c : cases)
        EXPECT_EQ(expandFileNameTemplate(c.text, frames[c.frame], c.number), c.expected) << c.text;
    // The empty pointer needs its type: a bare nullptr would fit the frame and the chunk overload
    // equally well and not compile.
    EXPECT_EQ(expandFileNameTemplate("{projectname}_{frame}_{filenum}.tif", std::shared_ptr<Frame>(), 7),
              "{projectname}_{frame}_7.tif");
    // The chunk form takes the active frame.
    EXPECT_EQ(expandFileNameTemplate("{chunklabel}-{frame}-{filenum}", project.chunk, 4),
              "North {chunklabel}-1-4");
    // With no chunk the label's placeholder stays, while the number is still filled in.
    EXPECT_EQ(expandFileNameTemplate("{chunklabel}-{filenum}", std::shared_ptr<Chunk>(), 4),
              "{chunklabel}-4");

    // A project path without a folder is its own folder.
    const TemplateProject bare("survey.lkz", "c");
    EXPECT_EQ(expandFileNameTemplate("{projectfolder}", bare.chunk, 0), "survey.lkz");
}

TEST(FileNameTemplates, CameraFormUsesThePhotoAndTheFrameOfTheCamera) {
    const TemplateProject project("/work/survey.lkz", "c");
    const auto frame = project.chunk->frames()[0];
    const auto first = frame->cameraAt(0);
    EXPECT_EQ(expandCameraFileNameTemplate("{filename}_mask.png", first, 0), "IMG_0001_mask.png");
    // The extension keeps its case and comes without the dot, which the template supplies itself.
    EXPECT_EQ(expandCameraFileNameTemplate("{filename}.{fileext}", first, 0), "IMG_0001.JPG");
    // {imagefolder} names the first camera's folder for every camera of the frame.
    EXPECT_EQ(expandCameraFileNameTemplate("{imagefolder}/{filename}.png", frame->cameraAt(1), 0),
              "C:/photos/IMG_0002.png");
    // A missing camera leaves both camera placeholders, but the number is still filled in by the
    // frame form that runs last.
    EXPECT_EQ(expandCameraFileNameTemplate("{camera}{filename}{filenum}", nullptr, 3), "{camera}{filename}3");
}

TEST(FileNameTemplates, ValuesCannotLeaveTheFolder) {
    struct Case {
        const char* label;
        const char* file;
    };
    // In "../x" only the separator changes, giving ".._x": dots are replaced only when they make
    // up the whole label.
    const Case cases[] = {
        {"../x", "out/.._x.tif"},   {"a/b", "out/a_b.tif"},
        {"a\\b", "out/a_b.tif"},    {"..", "out/__.tif"},
        {".", "out/_.tif"},         {"tab\there", "out/tab_here.tif"},
        {"ok.v2", "out/ok.v2.tif"}, {"line\nbreak", "out/line_break.tif"},
    };
    for (const Case& c : cases) {
        const TemplateProject project("/work/survey.lkz", c.label);
        EXPECT_EQ(expandFileNameTemplate("out/{chunklabel}.tif", project.chunk, 0), c.file) << c.label;
    }
    const TemplateProject project("/work/survey.lkz", "c");
    const auto frame = project.chunk->frames()[0];
    EXPECT_EQ(expandCameraFileNameTemplate("masks/{camera}.png", frame->cameraAt(0), 0), "masks/cam_one.png");
    EXPECT_EQ(expandCameraFileNameTemplate("masks/{camera}.png", frame->cameraAt(1), 0), "masks/__.png");
    // The explicit length keeps the NUL and the "b" in the string; built from the literal alone it
    // would end after "a".
    EXPECT_EQ(file_name_templates::pathComponent(std::string("a\0b", 3)), "a_b");
}

// A station's label names one panorama file in the chosen folder, whatever it holds.
TEST(FileNameTemplates, PanoramaGroupLabelsCannotLeaveTheFolder) {
    const TemplateProject project("/work/survey.lkz", "c");
    const std::shared_ptr<CameraGroup> group = project.chunk->addCameraGroup();
    TaskExportPanorama task;
    task.path = "out/{group}-{frame}.jpg";
    for (const auto& [label, file] : {std::pair<const char*, const char*>{"../x", "out/.._x-2.jpg"},
                                      {"a/b", "out/a_b-2.jpg"},
                                      {"..", "out/__-2.jpg"},
                                      {"North", "out/North-2.jpg"}}) {
        // One group is relabelled for each case, so the name has to follow the label's current
        // value. The second frame gives the "2" in every expected name.
        group->setLabel(label);
        EXPECT_EQ(panoramaFileName(task, *group, *project.chunk->frames()[1]), file) << label;
    }
}

}  // namespace
