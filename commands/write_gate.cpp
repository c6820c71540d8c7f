#include "commands/write_gate.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include <QCoreApplication>
#include <QRegularExpression>

#include "commands/command.h"
#include "commands/command_types.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "exports/export_names.h"
#include "exports/file_name_templates.h"
#include "tasks/batch_task_records.h"
#include "tasks/network_data_root.h"
#include "tasks/task.h"
#include "tasks/task_factory.h"
#include "tasks/task_params.h"

namespace fs = std::filesystem;

namespace {

// A path made absolute and normal, so that two spellings of one name compare equal.
fs::path normalPath(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::path(path), error);
    return (error ? fs::path(path) : absolute).lexically_normal();
}

// A file the write would replace: a regular file or a link. A folder or a device in its place
// is not replaced; the write fails there and says so.
bool existsAsFile(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(fs::path(path), error);
    return !error && (fs::is_regular_file(status) || fs::is_symlink(status));
}

std::vector<std::string> familyMembers(const WriteSet::Family& family) {
    std::vector<std::string> members;
    std::error_code error;
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QString::fromStdString(family.pattern)));
    for (fs::directory_iterator it(family.folder.empty() ? fs::path(".") : fs::path(family.folder), error),
         end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (pattern.match(QString::fromStdString(name)).hasMatch())
            members.push_back((fs::path(family.folder) / name).string());
    }
    std::sort(members.begin(), members.end());
    return members;
}

// Every name the set stands for now: its files, then the family members on disk.
std::vector<std::string> namesOf(const WriteSet& set) {
    std::vector<std::string> names = set.files;
    for (const WriteSet::Family& family : set.families) {
        const std::vector<std::string> members = familyMembers(family);
        names.insert(names.end(), members.begin(), members.end());
    }
    return names;
}

QString fileNameOf(const std::string& path) {
    return QString::fromStdString(written_names::fileNameOf(path));
}

QString tr(const char* text) {
    return QCoreApplication::translate("WriteGate", text);
}

// The shared refusals' texts, translated as the gate's own.
std::string translated(const char* format) {
    return tr(format).toStdString();
}

}  // namespace

void WriteSet::add(const std::string& path) {
    if (!path.empty())
        files.push_back(path);
}

void WriteSet::addCompanion(const std::string& path) {
    add(path);
    if (!path.empty())
        companions.push_back(path);
}

void WriteSet::addFamily(const std::string& folder, const std::string& pattern, const std::string& shortest) {
    families.push_back({folder, pattern, shortest});
}

void WriteSet::merge(const WriteSet& other) {
    files.insert(files.end(), other.files.begin(), other.files.end());
    families.insert(families.end(), other.families.begin(), other.families.end());
    companions.insert(companions.end(), other.companions.begin(), other.companions.end());
    if (refused.empty())
        refused = other.refused;
}

void WriteSet::mergeLater(const WriteSet& later) {
    std::set<fs::path> earlier;
    for (const std::string& file : files)
        earlier.insert(normalPath(file));
    for (const std::string& file : later.files)
        if (!earlier.count(normalPath(file)))
            files.push_back(file);
    families.insert(families.end(), later.families.begin(), later.families.end());
    companions.insert(companions.end(), later.companions.begin(), later.companions.end());
    if (refused.empty())
        refused = later.refused;
}

bool WriteSet::covers(const std::string& path) const {
    const fs::path wanted = normalPath(path);
    for (const std::string& file : files)
        if (normalPath(file) == wanted)
            return true;
    for (const Family& family : families)
        if (normalPath(family.folder.empty() ? "." : family.folder) == wanted.parent_path() &&
            QRegularExpression(QRegularExpression::anchoredPattern(QString::fromStdString(family.pattern)))
                .match(QString::fromStdString(wanted.filename().string()))
                .hasMatch())
            return true;
    return false;
}

namespace write_gate {

std::string literalPattern(const std::string& text) {
    return QRegularExpression::escape(QString::fromStdString(text)).toStdString();
}

std::vector<std::string> existingFiles(const WriteSet& set) {
    std::vector<std::string> existing;
    std::set<fs::path> seen;
    for (const std::string& name : namesOf(set))
        if (existsAsFile(name) && seen.insert(normalPath(name)).second)
            existing.push_back(name);
    return existing;
}

std::string projectFileAmong(const WriteSet& set, const Workspace* workspace) {
    if (!workspace || workspace->path().empty())
        return std::string();
    return export_names::projectFileAmong(namesOf(set), workspace->path());
}

std::vector<std::string> photosAmong(const std::vector<std::string>& paths, const Workspace* workspace) {
    if (!workspace || paths.empty())
        return {};
    std::vector<std::string> photos;
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunks())
        for (const std::shared_ptr<Frame>& frame :
             chunk ? chunk->frames() : std::vector<std::shared_ptr<Frame>>())
            for (const std::shared_ptr<Camera>& camera : frame->cameras())
                if (const std::shared_ptr<Photo> photo = camera ? camera->photo() : nullptr)
                    if (!photo->path().empty())
                        photos.push_back(photo->path());
    return export_names::photosAmong(paths, photos);
}

HeldFile heldFileAmong(const WriteSet& set, const void* self) {
    return written_names::heldNameAmong(namesOf(set), self);
}

QString heldRefusal(const HeldFile& held) {
    return QString::fromStdString(written_names::heldRefusal(held, translated));
}

std::string repeatedFileAmong(const WriteSet& set) {
    std::set<fs::path> seen;
    for (const std::string& name : set.files)
        if (!seen.insert(normalPath(name)).second)
            return name;
    return std::string();
}

QString repeatedRefusal(const std::string& file) {
    return tr("%1 would be written more than once, each output over the one before. Give each output a name "
              "of its own.")
        .arg(fileNameOf(file));
}

QString replaceQuestion(const std::vector<std::string>& existing, const std::vector<std::string>& photos) {
    QString text;
    if (existing.size() == 1) {
        text = tr("%1 already exists.").arg(fileNameOf(existing.front()));
    } else {
        text = tr("These files already exist:");
        for (std::size_t i = 0; i < existing.size() && i < std::size_t(kListed); ++i)
            text += "\n" + fileNameOf(existing[i]);
        if (existing.size() > std::size_t(kListed))
            text += "\n" + tr("and %1 more").arg(existing.size() - kListed);
    }
    if (!photos.empty()) {
        QStringList names;
        for (const std::string& photo : photos)
            names << fileNameOf(photo);
        text += "\n" + (photos.size() == 1 ? tr("%1 is a photo of the open project.")
                                           : tr("%1 are photos of the open project."))
                           .arg(names.join(", "));
    }
    return text + "\n" +
           (existing.size() == 1 ? tr("Do you want to replace it?") : tr("Do you want to replace them?"));
}

QString projectRefusal(const std::string& projectFile) {
    return QString::fromStdString(export_names::projectRefusal(projectFile, translated));
}

QString photoRefusal(const std::string& photo) {
    return QString::fromStdString(export_names::photoRefusal(photo, translated));
}

QString companionRefusal(const std::string& companion) {
    return QString::fromStdString(export_names::unaskedRefusal(companion, translated));
}

std::string tooLongFileAmong(const WriteSet& set, std::size_t* length, std::size_t* longest) {
    // The names the writers will write: the listed ones, and the blocks of each family, whose
    // names are longer than the name given.
    std::vector<std::string> measured = set.files;
    for (const WriteSet::Family& family : set.families)
        if (!family.shortest.empty())
            measured.push_back((fs::path(family.folder) / family.shortest).string());
    const written_names::LongName found = written_names::tooLongNameAmong(measured);
    *length = found.length;
    *longest = found.longest;
    return found.name;
}

QString tooLongRefusal(const std::string& file, std::size_t length, std::size_t longest) {
    return QString::fromStdString(written_names::tooLongRefusal({file, length, longest}, translated));
}

namespace {

// Why the set may not be written whatever the answer: the open project's own file, a project's
// lock file, a file held open elsewhere, a name twice, a name too long. Empty when none; the set's own
// refusal of its names comes after.
QString refusalBeforeQuestion(const WriteSet& set, const Workspace* workspace) {
    const std::string project = projectFileAmong(set, workspace);
    if (!project.empty())
        return projectRefusal(project);
    if (const std::string lock = written_names::lockNameAmong(namesOf(set)); !lock.empty())
        return QString::fromStdString(written_names::lockNameRefusal(lock, translated));
    const HeldFile held = heldFileAmong(set, workspace);
    if (!held.name.empty())
        return write_gate::heldRefusal(held);
    const std::string repeated = repeatedFileAmong(set);
    if (!repeated.empty())
        return repeatedRefusal(repeated);
    std::size_t length = 0, longest = 0;
    const std::string tooLong = tooLongFileAmong(set, &length, &longest);
    if (!tooLong.empty())
        return tooLongRefusal(tooLong, length, longest);
    return QString();
}

}  // namespace

QString refusal(const WriteSet& set, const Workspace* workspace) {
    if (const QString refused = refusalBeforeQuestion(set, workspace); !refused.isEmpty())
        return refused;
    const std::vector<std::string> photos = photosAmong(existingFiles(set), workspace);
    if (!photos.empty())
        return photoRefusal(photos.front());
    if (!set.refused.empty())
        return QString::fromStdString(set.refused);
    for (const std::string& companion : set.companions)
        if (existsAsFile(companion))
            return companionRefusal(companion);
    return QString();
}

bool approve(UiServices& ui, const WriteSet& set, const std::shared_ptr<Workspace>& workspace) {
    return approve(
        set, workspace.get(), [&ui](const QString& text) { ui.showWarning(text); },
        [&ui](const QString& text) { return ui.askQuestion(text); });
}

bool approve(const WriteSet& set, const Workspace* workspace, const std::function<void(const QString&)>& warn,
             const std::function<bool(const QString&)>& ask) {
    // The files a Yes answers for are the ones the tasks of this run may replace beside the names
    // given; any earlier answer is spent.
    export_names::allowReplacing({});
    if (QString refused = refusalBeforeQuestion(set, workspace);
        !refused.isEmpty() || !(refused = QString::fromStdString(set.refused)).isEmpty()) {
        warn(refused);
        return false;
    }
    const std::vector<std::string> existing = existingFiles(set);
    if (existing.empty())
        return true;
    if (!ask(replaceQuestion(existing, photosAmong(existing, workspace))))
        return false;
    export_names::allowReplacing(existing);
    return true;
}

RunAgreement::~RunAgreement() {
    export_names::allowReplacing({});
}

void carryAgreement(std::vector<BatchTaskSpec>& records, const Workspace* workspace) {
    // Each file in the stored form of the records' paths, so that it is compared with the folder
    // of the record's own output.
    std::vector<std::filesystem::path> agreed;
    for (const std::string& file : export_names::replacingAllowed())
        agreed.push_back(std::filesystem::path(network_paths::encodeJobPath(file)).lexically_normal());
    if (agreed.empty())
        return;
    for (BatchTaskSpec& record : records) {
        const auto path = record.params.find("path");
        const std::shared_ptr<AbstractTask> task = createTask(record.name);
        if (path == record.params.end() || !task || !findParamRow(task->paramRows(), "replace_files") ||
            record.params.count("replace_files"))
            continue;
        // The folders the output goes to, a template's expanded for each frame and chunk of the
        // record as the window named them ("{chunklabel}/m.obj").
        const std::string stored = path->second.toString();
        std::set<std::filesystem::path> folders;
        const auto add = [&folders](const std::string& expanded) {
            folders.insert(std::filesystem::path(expanded).lexically_normal().parent_path());
        };
        if (workspace) {
            for (const auto& [chunkKey, frameKeys] : record.frames)
                if (const std::shared_ptr<Chunk> chunk = workspace->chunkByKey(chunkKey))
                    for (const std::int32_t key : frameKeys)
                        if (const std::shared_ptr<Frame> frame = chunk->frameByKey(key))
                            add(expandFileNameTemplate(stored, frame, 0));
            for (const std::int32_t key : record.chunks)
                if (const std::shared_ptr<Chunk> chunk = workspace->chunkByKey(key))
                    add(expandFileNameTemplate(stored, chunk, 0));
        }
        if (folders.empty())
            add(stored);
        std::set<std::string> names;
        for (const std::filesystem::path& file : agreed)
            if (folders.count(file.parent_path()) && !file.filename().empty() &&
                file.filename().string().find(kFileNamesSeparator) == std::string::npos)
                names.insert(file.filename().string());
        std::string text;
        for (const std::string& name : names)
            text += (text.empty() ? "" : kFileNamesSeparator) + name;
        if (!text.empty())
            record.params["replace_files"] = TypedValue::fromString(text);
    }
}

WriteSet filesOfTask(const AbstractTask& task, const std::shared_ptr<Chunk>& chunk) {
    // The first command of each task type, found once (the plain raster export before its KMZ
    // form, which names the same files for one frame); the command is handed the
    // task's parameters through their encoding, so its own naming of the files is the one used.
    static const std::map<int, int> commandOfTask = [] {
        std::map<int, int> found;
        for (int type = 0; type < kCommandTypeCount; ++type) {
            const std::shared_ptr<AbstractCommand> command = createCommand(type);
            if (AbstractTask* own = command ? command->task() : nullptr)
                found.emplace(own->type(), type);
        }
        return found;
    }();
    const auto kind = commandOfTask.find(task.type());
    if (kind == commandOfTask.end())
        return WriteSet();
    const std::shared_ptr<AbstractCommand> command = createCommand(kind->second);
    TaskParams params;
    task.encodeParams(params);
    command->task()->decodeParams(params);
    return command->filesToWrite(chunk);
}

}  // namespace write_gate
