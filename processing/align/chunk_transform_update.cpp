/*
 * Fits a chunk's transform to its reference data through a temporary block and stores only the
 * parts that the fit set.
 */
#include "processing/align/chunk_transform_update.h"

#include "document/chunk.h"
#include "document/records/frame_base.h"
#include "processing/align/camera_block_loading.h"
#include "processing/sfm/camera_block.h"

void updateTransform(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return;
    CameraBlock block;
    loadCameras(block, chunk, chunk->frameBase()->cameraKeys());
    block.fitTransform();
    chunk->setTransform(setParts(block.transform));
}
