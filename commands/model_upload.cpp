/*
 * Turns a chunk's mesh and a few settings into the pieces of an upload request, and the service's
 * answer into a page address. The functions that take a service number ask service() first, so a
 * number without a table row ends in an empty result. On the way out packageModel() writes a zip
 * into a memory file and returns its bytes. On the way back pageAddress() runs flattenJson(),
 * lookup() and isModelId() in that order. Nothing is kept here between calls: what lasts lies in
 * the settings and the secret store that the caller passes in.
 */
#include "commands/model_upload.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <QSettings>
#include <QUrl>

#include "commands/secret_store.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/frame_base.h"
#include "document/tie_points/world_transform.h"
#include "formats/format_factories.h"
#include "formats/zip_entries.h"
#include "project/zip_writer.h"

namespace model_upload {

namespace {

// The service number is the index, so the row order must stay. The values follow the field order
// of Service. The fourth must be spelled as flattenJson() joins paths: "result/id" is an id inside
// a result object, "id" one at the top level.
const Service kServices[] = {
    {"/projects.json", "api_key", "model", "id", "/projects/", "upload/token_verold",
     "upload/verold_api_address", "https://api.verold.com", "upload/verold_studio_address",
     "https://studio.verold.com"},
    {"/v1/models", "token", "fileModel", "result/id", "/show/", "upload/token_sketchfab",
     "upload/sketchfab_api_address", "https://api.sketchfab.com", "upload/sketchfab_web_address",
     "https://sketchfab.com"},
};

// The request and page paths begin with "/", so a slash left here would be doubled. Repeated ones
// go too: "host/base//" becomes "host/base".
QString withoutTrailingSlash(QString address) {
    while (address.endsWith('/'))
        address.chop(1);
    return address;
}

// An anonymous in-memory file: the zip writer works on descriptors, and nothing reaches a disk.
class MemoryFile {
public:
    // On failure the descriptor is -1. The constructor does not report it; packageModel() and
    // readAll() test for it.
    MemoryFile() : fd_(memfd_create("model-upload", MFD_CLOEXEC)) {}
    ~MemoryFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int fd() const { return fd_; }
    // Every byte written through any descriptor of the file; false when it cannot be read.
    bool readAll(std::string& bytes) const {
        struct stat info {};
        if (fd_ < 0 || fstat(fd_, &info) != 0 || info.st_size < 0)
            return false;
        bytes.resize(std::size_t(info.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            // pread() takes its own position. A duplicated descriptor shares its file offset with
            // the original, so after the zip writer a plain read would start wherever the writer
            // stopped.
            const ssize_t got = pread(fd_, &bytes[done], bytes.size() - done, off_t(done));
            // Zero bytes before the expected size also count as failure; otherwise the loop would
            // not end.
            if (got <= 0)
                return false;
            done += std::size_t(got);
        }
        return true;
    }

private:
    int fd_;
};

// Doubles as the list of accepted formats: for a null name packageModel() gives up before it
// creates anything.
const char* entryName(int format) {
    switch (format) {
        case 1:
            return "model.obj";
        case 4:
            return "model.ply";
        case 5:
            return "model.dae";
        case 9:
            return "model.fbx";
        default:
            return nullptr;
    }
}

// The chunk matrix, in the east-north-up frame at the chunk origin for a placed chunk, then
// turned y-up for OBJ.
matrix4d outputMatrix(const Chunk& chunk, int format) {
    matrix4d M = chunk.frameBase()->transform().matrix();
    const CoordinateSystem crs = chunk.crs();
    if (chunk.hasFullReference() && !crs.isLocal()) {
        // The chunk origin is the image of (0, 0, 0), which is the fourth column. Dividing by the
        // homogeneous weight keeps the position right when that weight is not 1.
        const vector3d origin{M(0, 3) / M(3, 3), M(1, 3) / M(3, 3), M(2, 3) / M(3, 3)};
        // The right factor acts first: chunk coordinates go through the chunk matrix, and the
        // result then enters the local frame.
        M = multiplyMatrix4x4(crs.localFrame(origin), M);
    }
    if (format == 1) {
        // The entries not set here are relied on to be zero. The point (1, 2, 3) comes out as (1,
        // 3, -2).
        matrix4d R;
        R(0, 0) = 1;
        R(1, 2) = 1;
        R(2, 1) = -1;
        R(3, 3) = 1;
        M = multiplyMatrix4x4(R, M);
    }
    return M;
}

bool isBlank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool isStructural(char c) {
    return c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}';
}

// Splits the body into structural characters and the text between them. String tokens keep their
// quotes, so a string holding a brace is not mistaken for the brace itself. Blanks outside strings
// are dropped without ending a token: 1 2 becomes 12.
std::vector<std::string> jsonTokens(const std::string& body) {
    std::vector<std::string> tokens;
    std::string current;
    bool inString = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string.
            if (c == '\\' && i + 1 < body.size()) {
                current += c;
                current += body[++i];
                continue;
            }
            current += c;
            if (c == '"')
                inString = false;
        } else if (isBlank(c)) {
            continue;
        } else if (isStructural(c)) {
            // Adjacent structural characters, as in "}}", have nothing between them and must not
            // yield an empty token.
            if (!current.empty())
                tokens.push_back(current);
            current.clear();
            tokens.emplace_back(1, c);
        } else {
            current += c;
            if (c == '"')
                inString = true;
        }
    }
    // Text that no structural character follows is still pending here, such as the number in a
    // body cut short after it.
    if (!current.empty())
        tokens.push_back(current);
    return tokens;
}

// A lone quote is both first and last character; the length check leaves it as it is.
std::string unquoted(const std::string& token) {
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"')
        return token.substr(1, token.size() - 2);
    return token;
}

std::string joined(const std::vector<std::string>& names) {
    std::string path;
    for (const std::string& name : names) {
        if (!path.empty())
            path += '/';
        path += name;
    }
    return path;
}

}  // namespace

const Service* service(int number) {
    return number == 0 || number == 1 ? &kServices[number] : nullptr;
}

QString requestAddress(QSettings& settings, int number) {
    const Service* info = service(number);
    if (!info)
        return QString();
    // The default applies when the key is absent. A key stored with an empty value stays empty and
    // is refused below.
    const QString address = withoutTrailingSlash(
        settings.value(info->apiAddressKey, info->apiAddressDefault).toString().trimmed());
    const QUrl url(address, QUrl::StrictMode);
    // QUrl lowers the case of the scheme, so "HTTPS" passes too, while the returned text keeps the
    // spelling of the setting.
    if (!url.isValid() || url.scheme() != "https" || url.host().isEmpty())
        return QString();
    return address + info->requestPath;
}

QString pagePrefix(QSettings& settings, int number) {
    const Service* info = service(number);
    if (!info)
        return QString();
    return withoutTrailingSlash(
        settings.value(info->pageAddressKey, info->pageAddressDefault).toString().trimmed());
}

// The token's place follows from its field name: "api_key" sorts before "description", "token"
// after "title".
std::map<std::string, std::string> formFields(int number, const std::string& token, const std::string& title,
                                              const std::string& description) {
    const Service* info = service(number);
    if (!info)
        return {};
    return {{info->tokenField, token},
            {"title", title},
            {"description", description},
            {"tags", "Velmoro Lumakorde"}};
}

std::string packageModel(const std::shared_ptr<Chunk>& chunk, int format, ProgressCallback* progress) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
    const char* name = entryName(format);
    if (!model || !name)
        return std::string();
    WorldTransform world;
    world.setMatrix(outputMatrix(*chunk, format));

    MemoryFile file;
    // The zip writer gets a duplicate, so the memory file still has its own descriptor for reading
    // once the archive is closed.
    const int archiveFd = file.fd() < 0 ? -1 : fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
    ZipWriter zip;
    zip.setLevel(6);
    if (!zip.open(archiveFd)) {
        // After a failed open() the duplicate is closed here; after a successful one this function
        // no longer touches it.
        if (archiveFd >= 0)
            ::close(archiveFd);
        return std::string();
    }
    std::unique_ptr<MeshWriter> writer = createMeshWriter(format);
    if (!writer)
        return std::string();
    writer->uv = true;
    writer->colors = model->hasColours();
    writer->textureFormat = 1;
    // The writer keeps a pointer, so world has to outlive it.
    writer->transform = &world;
    ZipEntryWriter entries(zip);
    const bool written = writer->writeArchive(*model, entries, name, progress);
    // The writer goes while the archive is still open and before its bytes are read.
    writer.reset();
    std::string bytes;
    // The order matters: a zip ends with its directory, so the bytes are read after close(). The
    // first failure skips the rest.
    if (!written || !zip.close() || !file.readAll(bytes))
        return std::string();
    return bytes;
}

std::string replyBody(const QByteArray& content) {
    const qsizetype zero = content.indexOf('\0');
    return std::string(content.constData(), std::size_t(zero < 0 ? content.size() : zero));
}

std::map<std::string, std::string> flattenJson(const std::string& body) {
    std::map<std::string, std::string> reply;
    const std::vector<std::string> tokens = jsonTokens(body);
    if (tokens.empty() || tokens.front() != "{")
        return reply;
    // The names of the members that are currently open. For {"result":{"id":"abc"}} the first
    // colon pushes "result", which stays because an object follows. The second pushes "id", stores
    // "result/id" and pops it again; the inner brace then pops "result".
    std::vector<std::string> names;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (token == "}" || token == "]") {
            // The outermost object has no name, so its closing brace finds the list empty.
            if (!names.empty())
                names.pop_back();
        } else if (token == ":" && i >= 1 && i + 1 < tokens.size()) {
            // The bounds above guarantee a token on both sides of the colon; a body that ends
            // right after one stores nothing.
            names.push_back(unquoted(tokens[i - 1]));
            const std::string& value = tokens[i + 1];
            if (value != "{" && value != "[") {
                // When a path occurs twice, the later value replaces the earlier one.
                reply[joined(names)] = unquoted(value);
                names.pop_back();
            }
        }
    }
    return reply;
}

std::string lookup(const std::map<std::string, std::string>& reply, const std::string& path) {
    const auto found = reply.find(path);
    return found == reply.end() ? std::string() : found->second;
}

// Without "/", "?" or "." the identifier stays a single path segment: "a/../b" is refused.
bool isModelId(const std::string& id) {
    if (id.empty())
        return false;
    for (const char c : id) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

QString pageAddress(const QString& prefix, int number, int status, const std::string& body) {
    const Service* info = service(number);
    if (!info || status < 200 || status > 299)
        return QString();
    const std::string id = lookup(flattenJson(body), info->idMember);
    if (!isModelId(id))
        return QString();
    return prefix + info->pagePath + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(id)));
}

QString pageLink(const QString& address) {
    // Escaping comes before insertion, so the markup itself stays intact. One arg() call fills
    // both places and does not scan the inserted text, so percent signs in the address survive.
    const QString escaped = address.toHtmlEscaped();
    return QStringLiteral("<a href=\"%1\">%1</a>").arg(escaped);
}

QString rememberedToken(QSettings& settings, SecretStore& store, int number) {
    const Service* info = service(number);
    if (!info)
        return QString();
    const QString key = QString::fromLatin1(info->tokenKey);
    if (settings.contains(key)) {
        const QString plain = settings.value(key).toString();
        // An empty value is removed without a write, so it cannot replace a token already in the
        // store.
        if (plain.isEmpty() || store.write(key, plain))
            settings.remove(key);
        // The plain value wins over the store, even when the store has refused it.
        if (!plain.isEmpty())
            return plain;
    }
    QString token;
    store.read(key, token);
    return token;
}

}  // namespace model_upload
