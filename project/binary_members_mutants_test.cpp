// The binary members of a project our writers wrote, in both layouts, changed one byte at a time:
// every byte of each member's first bytes and a seeded sample of the rest, and in an archive the
// zip headers and CRCs around the member too. Each mutant is refused, leaves the product out with
// a line naming the member, or reads to the original's values; where the byte stands in samples
// the writer writes raw, the values may differ in the one sample it encodes. Anything else opened
// values the project does not hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"
#include "document/workspace.h"
#include "project/archive_reader.h"
#include "project/archive_test_util.h"
#include "project/archive_writer.h"
#include "project/full_project_test_util.h"
#include "project/unpacked_frame_test_util.h"
#include "project/unpacked_project.h"

namespace binary_mutants {

namespace fs = std::filesystem;

// What was read of one product: absent (not there, not loaded, or without bytes) or its values as
// bytes, each record as it lies in memory.
struct Product {
    bool absent = true;
    std::string bytes;
    bool operator==(const Product& other) const { return absent == other.absent && bytes == other.bytes; }
};
using Values = std::map<std::string, Product>;

template <class T>
void append(std::string& to, const T& value) {
    to.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T>
void appendRecords(std::string& to, const std::vector<T>& records) {
    append(to, uint64_t(records.size()));
    if (!records.empty())
        to.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(T));
}

template <class T>
Product decoded(const image<T>* img) {
    Product product;
    product.absent = false;
    if (!img) {
        product.bytes = "does not decode";
        return product;
    }
    append(product.bytes, img->width);
    append(product.bytes, img->height);
    append(product.bytes, img->channels);
    for (uint64_t y = 0; y < img->height; ++y)
        product.bytes.append(reinterpret_cast<const char*>(img->row(y)),
                             img->width * img->channels * sizeof(T));
    delete img;
    return product;
}

// Every product of every frame of chunk 0, each read as a user of the document reads it.
inline Values readEveryProduct(const Chunk& chunk) {
    Values values;
    for (size_t f = 0; f < chunk.frames().size(); ++f) {
        const std::shared_ptr<Frame> frame = chunk.frames()[f];
        const std::string at = "frame " + std::to_string(f) + " ";
        for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
            const std::string of = std::to_string(camera->key());
            const std::shared_ptr<Mask> mask = camera->getMask() ? camera->mask() : nullptr;
            if (mask && mask->loaded && !mask->data.empty())
                values[at + "mask " + of] = decoded(mask->decodeImage());
            const std::shared_ptr<Thumbnail> thumbnail =
                camera->getThumbnail() ? camera->thumbnail() : nullptr;
            if (thumbnail && thumbnail->loaded && !thumbnail->data.empty())
                values[at + "thumbnail " + of] = decoded(thumbnail->decodeImage(ChannelLayout()));
        }
        if (const std::shared_ptr<DepthMaps> maps = frame->depthMaps())
            for (const int32_t key : maps->cameraKeys()) {
                const std::shared_ptr<DepthMap> map = maps->depthMap(key);
                if (map && map->loaded && !map->data.empty())
                    values[at + "depth map " + std::to_string(key)] = decoded(map->decodeImage());
            }
        if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud()) {
            Product tracks, points, projections;
            if (const auto part = cloud->tracks(); part && part->isLoaded())
                tracks.absent = false, appendRecords(tracks.bytes, part->records());
            if (const auto part = cloud->points(); part && part->isLoaded())
                points.absent = false, appendRecords(points.bytes, part->records());
            for (const int32_t key : cloud->cameraKeys())
                if (const auto part = cloud->projections(key); part && part->isLoaded()) {
                    projections.absent = false;
                    append(projections.bytes, key);
                    appendRecords(projections.bytes, part->records());
                }
            values[at + "tracks"] = tracks;
            values[at + "points"] = points;
            values[at + "projections"] = projections;
        }
        if (const std::shared_ptr<DenseCloud> cloud = frame->denseCloud()) {
            Product product;
            product.absent = !cloud->isLoaded();
            append(product.bytes, cloud->origin());
            append(product.bytes, cloud->cellSize());
            append(product.bytes, cloud->hasColors());
            append(product.bytes, cloud->transform());
            appendRecords(product.bytes, cloud->points());
            appendRecords(product.bytes, cloud->nodes());
            values[at + "dense cloud"] = product;
        }
        if (const std::shared_ptr<MeshModel> model = frame->model()) {
            Product product;
            product.absent = !model->isLoaded();
            append(product.bytes, model->hasColours());
            appendRecords(product.bytes, model->mesh().vertices);
            appendRecords(product.bytes, model->mesh().faces);
            appendRecords(product.bytes, model->texMesh().texVertices);
            appendRecords(product.bytes, model->texMesh().texFaces);
            values[at + "model"] = product;
            for (const uint64_t page : model->textureIndices()) {
                const std::shared_ptr<Texture> texture = model->texture(page);
                if (texture && texture->loaded && !texture->bytes.empty())
                    values[at + "texture " + std::to_string(page)] =
                        decoded(texture->decodeImage(ChannelLayout()));
            }
        }
    }
    return values;
}

// How one mutant read: whether the project opened, the lines it printed (and, of an archive, the
// products it left out), and the values of every product.
struct Reading {
    bool opened = false;
    std::string said;
    Values values;
};

enum class Verdict { Refused, LeftOut, Same, OneSample, DepthAsItStands, Wrong };

// One changed byte of raw samples changes the one sample it encodes: the bytes that differ lie in
// one aligned word of one product (a coordinate, an index, a depth, or a colour or class byte).
inline bool oneSample(const Values& original, const Values& read) {
    if (original.size() != read.size())
        return false;
    int changed = 0;
    for (const auto& [name, product] : original) {
        const auto other = read.find(name);
        if (other == read.end() || other->second.absent != product.absent ||
            other->second.bytes.size() != product.bytes.size())
            return false;
        if (other->second.bytes == product.bytes)
            continue;
        ++changed;
        size_t first = 0, last = 0;
        for (size_t i = 0; i < product.bytes.size(); ++i)
            if (product.bytes[i] != other->second.bytes[i])
                last = i, first = first ? first : i + 1;
        if ((first - 1) / 4 != last / 4)
            return false;
    }
    return changed == 1;
}

// The verdict on a reading of a mutant of `member` (its file or member name).
inline Verdict judge(const Values& original, const Reading& reading, const std::string& member, bool raw,
                     std::string* why) {
    if (!reading.opened)
        return Verdict::Refused;
    if (reading.values == original)
        return Verdict::Same;
    // What differs is absent, and a line names the member.
    bool onlyAbsent = true;
    for (const auto& [name, product] : original) {
        const auto other = reading.values.find(name);
        if (other != reading.values.end() && other->second == product)
            continue;
        if (other != reading.values.end() && !other->second.absent) {
            onlyAbsent = false;
            *why = name + (other->second.bytes == "does not decode" ? " is kept but does not decode"
                                                                    : " read to other values");
        } else if (other == reading.values.end()) {
            *why = name + " is gone";
        }
    }
    for (const auto& [name, product] : reading.values)
        if (!original.count(name)) {
            onlyAbsent = false;
            *why = name + " is new";
        }
    if (onlyAbsent && reading.said.find(member) != std::string::npos)
        return Verdict::LeftOut;
    if (onlyAbsent)
        *why += " with no line naming " + member + " (said: " + reading.said + ")";
    if (raw && oneSample(original, reading.values))
        return Verdict::OneSample;
    return Verdict::Wrong;
}

struct Tally {
    size_t tried = 0, refused = 0, leftOut = 0, same = 0, oneSample = 0, depthAsItStands = 0;
    std::vector<std::string> wrong;
};

// A member of an archive: its name, where its local header starts, where its data starts and ends,
// and where its central directory record starts.
struct ZipMember {
    std::string name;
    size_t header = 0, data = 0, end = 0, record = 0;
};

inline uint32_t le(const std::string& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | uint8_t(bytes[at + i]);
    return value;
}

// The members as the central directory lists them.
inline std::vector<ZipMember> zipMembers(const std::string& bytes) {
    std::vector<ZipMember> members;
    const size_t end = bytes.rfind(std::string("PK\5\6", 4));
    if (end == std::string::npos || end + 22 > bytes.size())
        return members;
    size_t record = le(bytes, end + 16, 4);
    for (uint32_t i = 0; i < le(bytes, end + 10, 2) && record + 46 <= bytes.size(); ++i) {
        if (le(bytes, record, 4) != 0x02014b50)
            break;
        const size_t nameLength = le(bytes, record + 28, 2), extra = le(bytes, record + 30, 2),
                     comment = le(bytes, record + 32, 2);
        ZipMember member;
        member.name = bytes.substr(record + 46, nameLength);
        member.header = le(bytes, record + 42, 4);
        member.data =
            member.header + 30 + le(bytes, member.header + 26, 2) + le(bytes, member.header + 28, 2);
        member.end = member.data + le(bytes, record + 20, 4);
        member.record = record;
        members.push_back(member);
        record += 46 + nameLength + extra + comment;
    }
    return members;
}

inline size_t mutantsPerKind() {
    const char* const count = std::getenv("LUMAK_MUTANTS");
    return count && std::atoi(count) > 0 ? size_t(std::atoi(count)) : 6;
}

// A member kind: the name of one of its members (as the archive names it, or its path in the
// unpacked frame folder), and whether its writer stores samples raw.
struct Kind {
    const char* what;
    std::string archived;
    std::string unpacked;
    bool raw;
};

class BinaryMembersMutantsTest : public unpacked_frame_test::UnpackedFrameTest {
protected:
    // The workspace every mutant starts from: every product kind, its mask and thumbnail as our
    // writers encode them (a grey PNG, and PNG for the colours of a thumbnail).
    std::shared_ptr<Workspace> source() {
        const std::shared_ptr<Workspace> workspace = everyKindWorkspace(path("photos"));
        for (const std::shared_ptr<Frame>& frame : workspace->chunk(0)->frames()) {
            image<unsigned char> grey(3, 2, 1);
            image<unsigned char> rgb(2, 2, 3);
            rgb.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
            for (int i = 0; i < 6; ++i)
                grey.data[i] = uint8_t(40 * i);
            for (int i = 0; i < 12; ++i)
                rgb.data[i] = uint8_t(20 * i + 3);
            frame->camera(0)->mask()->setImage(&grey);
            frame->camera(2)->thumbnail()->setImage(&rgb);
        }
        return workspace;
    }

    Reading readArchive(const std::string& file) {
        Reading reading;
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        ProjectArchiveReader reader(workspace);
        testing::internal::CaptureStdout();
        reading.opened = reader.load(file, nullptr);
        if (reading.opened)
            reading.values = readEveryProduct(*workspace->chunk(0));
        reading.said = testing::internal::GetCapturedStdout();
        for (const auto& line : reader.leftOut())
            reading.said += line + "\n";
        return reading;
    }

    Reading readUnpacked(const std::string& file) {
        Reading reading;
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        testing::internal::CaptureStdout();
        reading.opened = workspace->open(file) && workspace->chunk(0)->load();
        for (const std::shared_ptr<Frame>& frame :
             reading.opened ? workspace->chunk(0)->frames() : std::vector<std::shared_ptr<Frame>>())
            reading.opened = reading.opened && frame->load();
        if (reading.opened)
            reading.values = readEveryProduct(*workspace->chunk(0));
        reading.said = testing::internal::GetCapturedStdout();
        return reading;
    }
};

inline void report(const std::string& what, const Tally& tally) {
    std::cout << what << ": " << tally.tried << " mutants, " << tally.refused << " refused, " << tally.leftOut
              << " left out with a line, " << tally.same << " read as the original, " << tally.oneSample
              << " differ in the one sample changed, " << tally.depthAsItStands << " read the depth as it stands, "
              << tally.wrong.size() << " wrong" << std::endl;
    std::string wrong;
    for (size_t i = 0; i < tally.wrong.size() && i < 40; ++i)
        wrong += "  " + tally.wrong[i] + "\n";
    EXPECT_TRUE(tally.wrong.empty()) << what << ": " << tally.wrong.size()
                                     << " mutants opened to values the project does not hold:\n"
                                     << wrong;
}

inline void count(Tally& tally, Verdict verdict, const std::string& how) {
    ++tally.tried;
    switch (verdict) {
        case Verdict::Refused:
            ++tally.refused;
            break;
        case Verdict::LeftOut:
            ++tally.leftOut;
            break;
        case Verdict::Same:
            ++tally.same;
            break;
        case Verdict::OneSample:
            ++tally.oneSample;
            break;
        case Verdict::DepthAsItStands:
            ++tally.depthAsItStands;
            break;
        case Verdict::Wrong:
            tally.wrong.push_back(how);
            break;
    }
}

inline std::string hex(uint8_t byte) {
    static const char digits[] = "0123456789abcdef";
    return std::string("0x") + digits[byte >> 4] + digits[byte & 15];
}

// One member of each kind, of frame 0. The tie-point parts, the model and the dense cloud are
// written raw in the unpacked layout, and so are the depths of a map this small (OpenEXR keeps a
// block raw where its compression would not make it smaller). An archive deflates the rest and
// checks each member's CRC, so none of its bytes stands raw there.
const std::vector<Kind>& kinds() {
    static const std::vector<Kind> list = {
        {"depth map", "depth0.exr", "depth_maps/depth2.exr", true},
        {"mask", "mask0.png", "masks/mask0.png", false},
        {"thumbnail", "thumb0.png", "thumbnails/thumb2.png", false},
        {"texture page", "model0_1.png", "model/texture_1.png", false},
        {"dense cloud", "dense_points0.oct", "dense_cloud/points.oc3", true},
        {"tracks", "tracks0.ply", "point_cloud/tracks.ply", true},
        {"points", "points0.ply", "point_cloud/points.ply", true},
        {"projections", "projections0.ply", "point_cloud/projections2.ply", true},
        {"model", "model0.ply", "model/mesh.ply", true},
    };
    return list;
}

constexpr uint32_t kSeed = 20270101;

// The places one kind's mutants change: every byte of `head` first when there are mutants enough
// (else a seeded sample of it and the rest alike), then seeded places in `rest`.
inline std::vector<size_t> places(const std::vector<size_t>& head, const std::vector<size_t>& rest,
                                  size_t count, std::mt19937& random) {
    std::vector<size_t> chosen;
    if (count >= head.size())
        chosen = head;
    while (chosen.size() < count) {
        const bool inHead = rest.empty() || (count < head.size() && random() % 2 == 0);
        chosen.push_back(inHead ? head[random() % head.size()] : rest[random() % rest.size()]);
    }
    return chosen;
}

// The dense cloud file's stored depth changed, read as it stands: the depth sets the cell size of
// the grid and nothing else, and a reader cannot tell a depth raised above the tree from a cloud
// whose deepest nodes held no live point, which is written with its depth above its nodes. So
// the mutant reads to the original's values with frame 0's cell size scaled to the depth it holds.
inline bool depthAsItStands(const Values& original, const Values& read, const std::string& file,
                            const std::string& mutant) {
    if (mutant.size() != file.size() || file.size() < 32)
        return false;
    const size_t index = le(file, file.size() - 16, 4);
    if (index + 28 > file.size() || le(mutant, mutant.size() - 16, 4) != index)
        return false;
    const int was = int(le(file, index + 24, 4));
    const int now = int(le(mutant, index + 24, 4));
    Values expected = original;
    const auto cloud = expected.find("frame 0 dense cloud");
    if (was == now || cloud == expected.end() || cloud->second.bytes.size() < 48)
        return false;
    // The product's bytes: the origin, then the cell size, three doubles each.
    for (size_t axis = 0; axis < 3; ++axis) {
        double size;
        std::memcpy(&size, cloud->second.bytes.data() + 24 + 8 * axis, 8);
        size = std::ldexp(size, was - now);
        std::memcpy(&cloud->second.bytes[24 + 8 * axis], &size, 8);
    }
    return expected == read;
}

inline std::vector<size_t> span(size_t from, size_t to) {
    std::vector<size_t> list;
    for (size_t at = from; at < to; ++at)
        list.push_back(at);
    return list;
}

inline void writeBytes(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Each member kind of each layout, changed one byte at a time.
TEST_F(BinaryMembersMutantsTest, EveryMutantIsRefusedLeftOutOrReadAsItStands) {
    const size_t mutants = mutantsPerKind();
    const std::string archive = path("good.lkz");
    ASSERT_TRUE(ProjectArchiveWriter().save(source(), archive, nullptr));
    const std::string archived = readFile(archive);
    const std::vector<ZipMember> members = zipMembers(archived);
    const Reading archiveOriginal = readArchive(archive);
    ASSERT_TRUE(archiveOriginal.opened);
    ASSERT_EQ(archiveOriginal.values.size(), 20u) << "every product of both frames reads";

    const std::shared_ptr<Workspace> unpacked = source();
    unpacked->setPath(path("lkx/project.lkx"));
    fs::create_directories(path("lkx"));
    ASSERT_TRUE(unpacked->save(nullptr));
    const Reading unpackedOriginal = readUnpacked(path("lkx/project.lkx"));
    ASSERT_TRUE(unpackedOriginal.opened);
    ASSERT_EQ(unpackedOriginal.values.size(), 20u);

    const std::string mutantArchive = path("mutant.lkz");
    // Mutants of the archive at every place of `head` and seeded places of `rest`; a product left
    // out must be named by `member` (any line names the whole archive's damage).
    const auto mutateArchive = [&](const std::string& what, const std::vector<size_t>& head,
                                   const std::vector<size_t>& rest, const std::string& member) {
        std::mt19937 random(kSeed);
        Tally tally;
        for (const size_t at : places(head, rest, mutants, random)) {
            std::string bytes = archived;
            const uint8_t by = uint8_t(bytes[at] ^ (1 + random() % 255));
            bytes[at] = char(by);
            writeBytes(mutantArchive, bytes);
            std::string why;
            const Verdict verdict =
                judge(archiveOriginal.values, readArchive(mutantArchive), member, false, &why);
            count(tally, verdict,
                  "byte " + std::to_string(at) + " " + hex(uint8_t(archived[at])) + " -> " + hex(by) + ": " +
                      why);
        }
        report(what + " in an archive", tally);
    };
    // The end of the central directory: where the directory is and how many members it lists.
    const size_t directoryEnd = archived.rfind(std::string("PK\5\6", 4));
    ASSERT_NE(directoryEnd, std::string::npos);
    mutateArchive("the directory's end", span(directoryEnd, archived.size()), {}, "");
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.what);
        std::mt19937 random(kSeed);
        const ZipMember* member = nullptr;
        for (const ZipMember& m : members)
            if (m.name == kind.archived)
                member = &m;
        ASSERT_TRUE(member) << kind.archived;
        // The local header with its CRC and sizes, the member's first bytes and its central
        // directory record.
        std::vector<size_t> head = span(member->header, std::min(member->end, member->data + 64));
        for (const size_t at : span(member->record, member->record + 46 + member->name.size()))
            head.push_back(at);
        mutateArchive(kind.what, head, span(member->data + 64, member->end), member->name);

        const std::string file = path("lkx/chunk0/frame0/" + kind.unpacked);
        const std::string original = readFile(file);
        ASSERT_FALSE(original.empty()) << file;
        Tally unpackedTally;
        for (const size_t at : places(span(0, std::min<size_t>(original.size(), 512)),
                                      span(512, original.size()), mutants, random)) {
            std::string bytes = original;
            const uint8_t by = uint8_t(bytes[at] ^ (1 + random() % 255));
            bytes[at] = char(by);
            writeBytes(file, bytes);
            std::string why;
            const Reading reading = readUnpacked(path("lkx/project.lkx"));
            Verdict verdict =
                judge(unpackedOriginal.values, reading, "chunk0/frame0/" + kind.unpacked, kind.raw, &why);
            if (verdict == Verdict::Wrong && std::string(kind.what) == "dense cloud" &&
                depthAsItStands(unpackedOriginal.values, reading.values, original, bytes))
                verdict = Verdict::DepthAsItStands;
            count(unpackedTally, verdict,
                  "byte " + std::to_string(at) + " of " + kind.unpacked + " " + hex(uint8_t(original[at])) +
                      " -> " + hex(by) + ": " + why);
        }
        writeBytes(file, original);
        report(std::string(kind.what) + " unpacked", unpackedTally);
    }
}

}  // namespace binary_mutants
