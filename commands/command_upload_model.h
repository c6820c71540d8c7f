// Publishing the mesh of a chunk's active frame on a model-hosting service: the upload dialog
// with its remembered settings and tokens, then a NetworkUploader run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "commands/command.h"

class CommandUploadModel : public AbstractCommand {
public:
    // The longest description the "upload/token_sketchfab" service takes.
    static constexpr int kDescriptionLimit = 1024;

    int type() const override { return 45; }
    int scope() const override { return ChunkScope; }
    // Nothing without a chunk, an active frame or its model. The "UploadModelDialog" values:
    // "service", "title", "description", "token_sketchfab", "token_verold", "token" (the selected
    // service's) and "remember" (on when the selected service has a token) in, all filled from
    // what is stored; "service", "title", "description", "token" and "remember" out. Once
    // accepted, the settings are stored (the token in the secret store only, only when remembered
    // and not empty); an over-long description for service 1 asks whether to cut it, and No opens
    // the dialog again.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The upload of the members (NetworkUploader::run).
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;

    std::int32_t service = 0;  // 0 or 1, see model_upload::service
    std::string token;         // UTF-8, as the user typed them
    std::string title;
    std::string description;  // cut to the service's limit when the user agreed
};
