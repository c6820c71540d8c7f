/*
 * Asks the user what to upload and with which key, remembers the answers, then hands them to a
 * NetworkUploader. configureChunk must accept first, because it fills the members service, token,
 * title and description that runChunkWithProgress passes on. Settings carry the plain choices
 * between runs, while keys go through the secret store.
 */
#include "commands/command_upload_model.h"

#include <QCoreApplication>
#include <QSettings>
#include <QVariantMap>

#include "commands/model_upload.h"
#include "commands/network_uploader.h"
#include "commands/secret_store.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"

namespace upload_command {

QString tr(const char* source) {
    return QCoreApplication::translate("UploadModelDialog", source);
}

// Names the dialog entry that holds a service's key; a number other than 0 falls to the second
// name, so the default service 1 needs no case of its own.
QString tokenKeyOf(int service) {
    return service == 0 ? QStringLiteral("token_verold") : QStringLiteral("token_sketchfab");
}

// The last choices and both remembered tokens, as the dialog opens with them.
QVariantMap dialogValues(QSettings& settings, SecretStore& store) {
    QVariantMap values;
    values["service"] = settings.value("upload/service", 1).toInt();
    values["title"] = settings.value("upload/title", QString()).toString();
    values["description"] = settings.value("upload/description", QString()).toString();
    values["token_sketchfab"] = model_upload::rememberedToken(settings, store, 1);
    values["token_verold"] = model_upload::rememberedToken(settings, store, 0);
    const QString selected = tokenKeyOf(values["service"].toInt());
    // The key of the service shown goes in too, so that a dialog that edits nothing sends it.
    values["token"] = values[selected];
    // The box starts checked exactly when the service shown has a key, so accepting the dialog
    // untouched neither forgets a key nor stores an empty one.
    values["remember"] = !values[selected].toString().isEmpty();
    return values;
}

}  // namespace upload_command

bool CommandUploadModel::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    using upload_command::tr;
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame || !frame->model())
        return false;
    UiServices& ui = services();
    QSettings& settings = ui.settings();
    SecretStore& store = ui.secretStore();
    QVariantMap values = upload_command::dialogValues(settings, store);
    for (;;) {
        if (!ui.execDialog("UploadModelDialog", values))
            return false;
        const int chosen = values.value("service").toInt();
        const model_upload::Service* info = model_upload::service(chosen);
        const QString typed = values.value("token").toString();
        QString text = values.value("description").toString();
        // Stored before the question below and uncut, so the whole description survives a cut for
        // this upload, or a No followed by Cancel.
        settings.setValue("upload/title", values.value("title").toString());
        settings.setValue("upload/description", text);
        settings.setValue("upload/service", chosen);
        // An empty key never replaces a remembered one; "Remember API key" unchecked forgets it.
        const bool remember = values.value("remember").toBool();
        if (info && remember && !typed.isEmpty())
            store.write(info->tokenKey, typed);
        if (info && !remember)
            store.remove(info->tokenKey);
        // Exactly 1024 passes without a question and 1025 asks; size() counts UTF-16 units, not
        // bytes.
        if (chosen == 1 && text.size() > kDescriptionLimit) {
            // No keeps the dialog open with what the user typed.
            if (!ui.askQuestion(tr("Description exceeds Sketchfab limit of 1024 characters. Truncate?"))) {
                // The key came back under "token"; copying it to the service's own entry lets the
                // reopened dialog find it under both names.
                values[upload_command::tokenKeyOf(chosen)] = typed;
                continue;
            }
            text.truncate(kDescriptionLimit);
        }
        service = chosen;
        token = typed.toStdString();
        title = values.value("title").toString().toStdString();
        description = text.toStdString();
        return true;
    }
}

bool CommandUploadModel::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    NetworkUploader uploader(services(), service, token, title, description, chunk);
    return uploader.run();
}
