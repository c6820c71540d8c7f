/*
 * Splits a chunk into one-frame copies in two phases. splitChunk runs configureAndRun under the
 * guard; that asks for a range, has makeCopies fill copies_ under the progress runner, then lets
 * addCopies hand them to the workspace. copies_ carries the result between the phases, so
 * addCopies must wait until makeCopies has returned or thrown.
 */
#include "commands/split_chunk.h"

#include <algorithm>
#include <set>

#include <QVariantMap>

#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "foundation/progress.h"

// Both arguments are kept as references, so the caller's chunk pointer must outlive the operation.
UISplitChunk::UISplitChunk(UiServices& ui, std::shared_ptr<Chunk>& chunk) : chunk_(chunk), services_(ui) {}

bool UISplitChunk::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return chunk && chunk->frameCount() > 1;
}

bool UISplitChunk::splitChunk(UiServices& ui, std::shared_ptr<Chunk>& chunk) {
    UISplitChunk operation(ui, chunk);
    return ui.runGuarded([&operation] { return operation.configureAndRun(); });
}

bool UISplitChunk::configureAndRun() {
    if (!isApplicable(chunk_))
        return false;
    first = 0;
    last = chunk_->frameCount() - 1;
    UiServices& ui = services_;
    // Stand-in for the dialog: the positions it shows plus 1 and gives back minus 1.
    QVariantMap values{{"first", qulonglong(first)}, {"last", qulonglong(last)}};
    if (!ui.execDialog("SplitChunkDialog", values))
        return false;
    first = values.value("first").toULongLong();
    last = values.value("last").toULongLong();

    bool made = false;
    try {
        made = ui.runWithProgress([this](ProgressCallback* progress) { return makeCopies(progress); });
    } catch (...) {
        // A cancel keeps the chunks split off before it.
        addCopies();
        throw;
    }
    addCopies();
    if (made)
        return true;
    ui.showWarning(ui_services::errorsText("Can't split chunk"));
    return false;
}

bool UISplitChunk::makeCopies(ProgressCallback* progress) {
    copies_.clear();
    if (first > last)
        std::swap(first, last);
    // A null chunk counts as 0 frames, so any start is refused below before chunk_ is
    // dereferenced.
    const std::uint64_t count = chunk_ ? chunk_->frameCount() : 0;
    if (first >= count)
        return false;
    // count is at least 1 here, so count - 1 cannot wrap. With 4 frames, 2 to 9 becomes 2 to 3 and
    // n is 2.
    last = std::min(last, count - 1);
    const std::uint64_t n = last - first + 1;
    const std::string label = chunk_->label();
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t h = first + i;
        if (progress)
            progress->progress(double(i) * 100 / double(n));
        const std::shared_ptr<Frame> frame = chunk_->frameAt(h);
        if (!frame)
            return false;
        std::shared_ptr<Chunk> copy = chunk_->copyWithFrames({frame->key()});
        if (!copy)
            return false;
        // The number is the frame's 1-based position in the source, not in the range: h = 2 gives
        // "Scan 3".
        copies_.emplace_back(std::move(copy), label + " " + std::to_string(h + 1));
    }
    return true;
}

void UISplitChunk::addCopies() {
    const std::shared_ptr<Workspace> workspace = services_.workspace();
    std::vector<std::pair<std::shared_ptr<Chunk>, std::string>> copies;
    // Emptied before the workspace is checked, so a second call adds nothing.
    copies.swap(copies_);
    if (!workspace)
        return;
    for (const auto& [copy, label] : copies) {
        copy->setLabel(label);
        workspace->addChunk(copy);
    }
}
