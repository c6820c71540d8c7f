#include "processing/align/chunk_transform_update.h"

#include "document/chunk.h"
#include "document/chunk_transform.h"
#include "document/frame_base.h"
#include "processing/align/camera_block_loading.h"
#include "processing/sfm/camera_block.h"

void updateTransform(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return;
    CameraBlock block;
    loadCameras(block, chunk, chunk->frameBase()->cameraKeys());
    block.fitTransform();
    ChunkTransform transform;
    if (block.transform.translationSet) {
        transform.storedTranslation = block.transform.storedTranslation;
        transform.translationSet = true;
    }
    if (block.transform.rotationSet) {
        transform.storedRotation = block.transform.storedRotation;
        transform.rotationSet = true;
    }
    if (block.transform.scaleSet) {
        transform.storedScale = block.transform.storedScale;
        transform.scaleSet = true;
    }
    chunk->setTransform(transform);
}
