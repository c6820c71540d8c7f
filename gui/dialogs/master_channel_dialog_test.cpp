/*
 * Checks the channel scan and the dialog against chunks built from small image files in a
 * temporary directory. PhotoChunk builds such a chunk, and Counting is the progress callback that
 * records the scan's reports and can raise the cancel exception midway. The tests call
 * countChannels directly, without the worker and progress dialog of scanChannels. Where the combo
 * box is checked, show() comes after the scan, because its items depend on the channel count.
 */
#include "gui/dialogs/master_channel_dialog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/workspace.h"
#include "foundation/progress.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/shell_test_application.h"

namespace master_channel_dialog_test {

// Photos of the given kinds in one frame: "rgb", "rgba", "gray" PNG files, "junk" bytes that are no
// image, "missing" a path to nothing.
struct PhotoChunk {
    // The member initializers have already run here, so the directory and the workspace exist
    // before the first file or camera is made. An empty list gives a chunk without cameras.
    explicit PhotoChunk(const std::vector<std::string>& kinds) {
        chunk = workspace->createChunk();
        const std::shared_ptr<Frame> frame = chunk->frame();
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const QString path = dir.filePath(QString("photo%1.png").arg(i));
            if (kinds[i] == "junk") {
                // The stream is a temporary, so the file is flushed and closed at the end of this
                // statement, before a scan can open it.
                std::ofstream(path.toStdString()) << "not an image at all";
            } else if (kinds[i] != "missing") {
                const QImage::Format format = kinds[i] == "rgb"    ? QImage::Format_RGB888
                                              : kinds[i] == "rgba" ? QImage::Format_RGBA8888
                                                                   : QImage::Format_Grayscale8;
                QImage image(8, 6, format);
                image.fill(Qt::darkGreen);
                EXPECT_TRUE(image.save(path));
            }
            // A "missing" photo gets its camera and path too, so the scan meets a path it cannot
            // open, not merely a camera without a photo.
            const auto camera = frame->createCamera(chunk->frameBase()->addCameraWithKey(int(i)));
            auto photo = std::make_shared<Photo>();
            photo->setPath(path.toStdString());
            camera->setPhoto(photo);
        }
    }
    // Declared first and so destroyed last: the files outlast this object's hold on the workspace
    // and the chunk.
    QTemporaryDir dir;
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk;
};

class Counting : public ProgressCallback {
public:
    void progress(double percent) override {
        reports.push_back(percent);
        // The report is stored before this check, so abortAt is the number of reports let through:
        // with 1 the first passes and the second, which makes the size 2, throws. The default -1
        // never throws.
        if (abortAt >= 0 && int(reports.size()) > abortAt)
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char*) override {}
    std::vector<double> reports;
    int abortAt = -1;
};

TEST(MasterChannelDialog, CountsChannelsFromHeaders) {
    shell_test::application();
    const struct {
        std::vector<std::string> kinds;
        // Alpha is not counted, so RGBA gives 3; of mixed photos the larger count stands; with
        // nothing readable the count is 1.
        int channels;
    } cases[] = {
        {{"rgb", "gray"}, 3},     {{"rgba", "rgba"}, 3},           {{"gray"}, 1},
        {{"junk", "missing"}, 1}, {{"junk", "rgb", "missing"}, 3}, {{}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kinds.size());
        PhotoChunk photos(c.kinds);
        MasterChannelDialog dialog;
        EXPECT_FALSE(dialog.countChannels(nullptr));
        dialog.chunk = photos.chunk.get();
        Counting progress;
        EXPECT_TRUE(dialog.countChannels(&progress));
        EXPECT_EQ(dialog.channelCount, c.channels);
        // Two photos in one frame report 0 and 50, with no closing 100. The junk and missing pair
        // passes here too, so skipped photos are also reported.
        if (c.kinds.size() == 2) {
            EXPECT_EQ(progress.reports, (std::vector<double>{0, 50}));
        }
        dialog.show();
        ASSERT_EQ(dialog.comboMasterChannel->count(), c.channels + 1);
        EXPECT_EQ(dialog.comboMasterChannel->itemText(0), "Default");
        // "Default" takes index 0, so channel n, counted from 1 in the text, is item n.
        EXPECT_EQ(dialog.comboMasterChannel->itemText(c.channels), QString("Channel %1").arg(c.channels));
        EXPECT_EQ(dialog.comboMasterChannel->currentIndex(), 0);
    }
}

TEST(MasterChannelDialog, CancelledScanPassesTheCancelOn) {
    shell_test::application();
    PhotoChunk photos({"rgb", "rgb", "rgb"});
    MasterChannelDialog dialog;
    dialog.chunk = photos.chunk.get();
    Counting progress;
    progress.abortAt = 1;
    EXPECT_THROW(dialog.countChannels(&progress), aborted);
}

TEST(MasterChannelDialog, ApplyOkAndCancel) {
    shell_test::application();
    const struct {
        // Stored channels count from 0 and -1 means "Default", so channel s is item s + 1: stored
        // 1 shows item 2, and choosing item 3 stores 2. Stored 3 would need item 4, but an RGB
        // photo gives only items 0 to 3.
        int stored;
        int current;  // the item current when shown; -1 none
        int chosen;   // the item chosen before Apply, OK or Cancel; -1 keeps the current
        const char* press;
        int after;
    } cases[] = {
        {1, 2, -1, "ok", 1},           {-1, 0, 3, "ok", 2},
        {3, -1, -1, "ok", 0},  // no item matches: OK sets 0
        {-1, 0, 2, "apply-cancel", 1}, {-1, 0, 2, "cancel", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.press);
        PhotoChunk photos({"rgb"});
        photos.chunk->setMasterChannel(c.stored);
        MasterChannelDialog dialog;
        dialog.chunk = photos.chunk.get();
        ASSERT_TRUE(dialog.countChannels(nullptr));
        dialog.show();
        EXPECT_EQ(dialog.comboMasterChannel->currentIndex(), c.current);
        if (c.chosen >= 0)
            dialog.comboMasterChannel->setCurrentIndex(c.chosen);
        const std::string press = c.press;
        if (press == "ok") {
            dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
        } else {
            if (press == "apply-cancel")
                dialog.buttonBox->button(QDialogButtonBox::Apply)->click();
            dialog.buttonBox->button(QDialogButtonBox::Cancel)->click();
        }
        EXPECT_EQ(photos.chunk->frameBase()->masterChannel(), c.after);
    }
    // A fresh chunk keeps the picture independent of the values stored in the loop.
    PhotoChunk photos({"rgb"});
    MasterChannelDialog dialog;
    dialog.chunk = photos.chunk.get();
    ASSERT_TRUE(dialog.countChannels(nullptr));
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Set Master Channel");
    processing_dialogs_test::expectScreenshot(dialog, "master_channel_dialog.png");
}

}  // namespace master_channel_dialog_test
