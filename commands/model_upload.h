// What the model upload sends to the two model-hosting services and how it reads their replies:
// the per-service constants and address settings, the packaging of a chunk's mesh into an
// in-memory zip archive, the form fields, the reader of the JSON reply and the page address built
// from it, and the remembered tokens.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <QByteArray>
#include <QString>

class Chunk;
class ProgressCallback;
class QSettings;
class SecretStore;

namespace model_upload {

// Service numbers: 0 the "upload/token_verold" service, 1 the "upload/token_sketchfab" service.
struct Service {
    const char* requestPath;
    const char* tokenField;
    const char* modelPart;
    const char* idMember;  // the reply member holding the model's identifier
    const char* pagePath;  // appended to the page address, then the identifier
    const char* tokenKey;  // settings key (and secret store key) of the remembered token
    const char* apiAddressKey;
    const char* apiAddressDefault;
    const char* pageAddressKey;
    const char* pageAddressDefault;
};
// Null for a number other than 0 and 1.
const Service* service(int number);

// The service's request address from the settings with its path appended; empty when the stored
// address is not an https address with a host, so that the token never travels in the clear.
QString requestAddress(QSettings& settings, int number);
// The page prefix from the settings, without a trailing "/".
QString pagePrefix(QSettings& settings, int number);

// The form fields of the service, ascending by name (the order of the parts sent).
std::map<std::string, std::string> formFields(int number, const std::string& token, const std::string& title,
                                              const std::string& description);

// The mesh of the chunk's active frame as a zip archive in memory: "model.obj" (format 1),
// "model.ply" (4), "model.dae" (5) or "model.fbx" (9) with its material and JPEG texture pages,
// deflated at level 6. Coordinates are the chunk matrix's; for a chunk with a complete transform
// in a system that is not local, in metres in the east-north-up frame at the chunk origin; OBJ
// turns z-up into y-up (x, z, -y). Empty without a chunk, frame or model, for another format or
// when writing fails. A cancel (`aborted`) from the progress passes through.
std::string packageModel(const std::shared_ptr<Chunk>& chunk, int format, ProgressCallback* progress);

// The reply body up to its first zero byte.
std::string replyBody(const QByteArray& content);
// The reply flattened to member paths joined by "/" with their values as text; empty for a body
// that does not begin with an object. The reader accepts only what the services send: escape
// sequences stay as they are, whitespace outside strings is dropped.
std::map<std::string, std::string> flattenJson(const std::string& body);
// The text of the path; empty when absent.
std::string lookup(const std::map<std::string, std::string>& reply, const std::string& path);
// Identifiers are letters, digits, "_" and "-", at least one.
bool isModelId(const std::string& id);
// The page of the uploaded model: for a status from 200 to 299 and a valid identifier in the
// service's member, the page prefix, the page path and the identifier percent-encoded; empty
// otherwise.
QString pageAddress(const QString& prefix, int number, int status, const std::string& body);
// The anchor element of an address, escaped for HTML in its target and its text.
QString pageLink(const QString& address);

// The remembered token of the service from the secret store. A plain value still found under
// the settings key is moved into the store and the key removed (kept only when the store refuses
// it, so that the token is not lost).
QString rememberedToken(QSettings& settings, SecretStore& store, int number);

}  // namespace model_upload
