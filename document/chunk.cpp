#include "document/chunk.h"

#include "document/frame_base.h"

namespace {

struct MakeSharedChunk : Chunk {};

}  // namespace

std::shared_ptr<Chunk> Chunk::create() {
    auto chunk = std::make_shared<MakeSharedChunk>();
    chunk->frameBase_ = FrameBase::create(chunk);
    return chunk;
}
