#include "exports/cameras/camera_export.h"

#include <iostream>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/tie_points/world_transform.h"
#include "exports/cameras/camera_exchange_matrices.h"
#include "foundation/utf8.h"
#include "processing/ortho/cameras/bundle_formats.h"
#include "processing/ortho/cameras/frame_formats.h"
#include "processing/ortho/cameras/inpho_project.h"
#include "project/exchange_xml_writer.h"

namespace camera_exchange {

bool cameraExportTransform(const Chunk& chunk, const CoordinateSystem* projection, WorldTransform& out) {
    const CoordinateSystem crs = chunk.crs();
    const bool georeferenced = chunk.hasFullReference() && crs.isValid() && !crs.isLocal();
    const matrix4d C = chunk.frameBase()->transform().matrix();
    if (georeferenced && projection) {
        if (!crs.datum().canTransformTo(projection->datum()))
            return false;
        matrix4d identity;
        for (int i = 0; i < 4; ++i)
            identity(i, i) = 1;
        out.setProjected(multiplyMatrix4x4(datumTransform(crs.datum(), projection->datum()), C), *projection,
                         identity);
    } else if (georeferenced) {
        const vector3d origin{C(0, 3) / C(3, 3), C(1, 3) / C(3, 3), C(2, 3) / C(3, 3)};
        out.setMatrix(multiplyMatrix4x4(crs.localFrame(origin), C));
    } else {
        out.setMatrix(C);
    }
    return true;
}

CrLfBuffer::int_type CrLfBuffer::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    if (traits_type::to_char_type(ch) == '\n' &&
        traits_type::eq_int_type(target_->sputc('\r'), traits_type::eof()))
        return traits_type::eof();
    return target_->sputc(traits_type::to_char_type(ch));
}

std::streamsize CrLfBuffer::xsputn(const char* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        std::streamsize run = 0;
        while (done + run < n && s[done + run] != '\n')
            ++run;
        if (run > 0 && target_->sputn(s + done, run) != run)
            return done;
        done += run;
        if (done < n) {
            if (target_->sputn("\r\n", 2) != 2)
                return done;
            ++done;
        }
    }
    return done;
}

int CrLfBuffer::sync() {
    return target_->pubsync();
}

namespace {

bool writeWithFormat(const std::shared_ptr<Chunk>& chunk, const WorldTransform& world, std::ostream& out,
                     const CameraExportSettings& settings) {
    switch (settings.format) {
        case ExportChan:
            return writeCamerasChan(chunk, &world, out, settings.rotationOrder);
        case ExportBundler:
            return writeCamerasBundler(chunk, &world, out);
        case ExportBoujou:
            return writeCamerasBoujou(chunk, &world, out, settings.precision);
        case ExportOpk:
            return writeCamerasOpk(chunk, &world, out);
        case ExportPatb:
            return writeCamerasPatb(chunk, &world, out);
        case ExportBingo:
            return writeCamerasBingo(chunk, &world, out);
        case ExportAeroSys:
            return writeCamerasAeroSys(chunk, &world, out);
        case ExportInpho:
            return writeCamerasInpho(chunk, &world, out);
        default:
            return false;
    }
}

void encodeMatrix(TaskParams& params, const char* key, const matrix4d& M) {
    params[key] = TypedValue::fromDoubleBuffer(M.data(), 16);
}

void decodeMatrix(const TaskParams& params, const char* key, matrix4d& M) {
    const auto found = params.find(key);
    if (found == params.end())
        return;
    const std::vector<double> values = found->second.toDoubleVector();
    if (values.size() == 16)
        std::copy(values.begin(), values.end(), M.data());
}

}  // namespace

bool exportCameras(const std::shared_ptr<Chunk>& chunk, const std::string& path,
                   const WorldTransform& transform, const CameraExportSettings& settings) {
    if (!chunk)
        return false;
    // Checked before the file is opened: an unknown format must not truncate it.
    if (settings.format < ExportXml || settings.format > ExportInpho) {
        std::cout << "Unsupported camera format: " << settings.format << std::endl;
        return false;
    }
    utf8::ofstream file(path.c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file.is_open())
        return false;
    bool written = false;
    if (settings.format == ExportXml) {
        ChunkXmlWriter writer;
        written = writer.writeCameras(file, chunk);
    } else {
        CrLfBuffer crlf(file.rdbuf());
        std::ostream out(&crlf);
        written = writeWithFormat(chunk, transform, out, settings) && out.flush().good();
    }
    file.close();
    return written && !file.fail();
}

void encodeWorldTransform(TaskParams& params, const WorldTransform& transform) {
    encodeMatrix(params, "transform_prev", transform.matrix());
    encodeMatrix(params, "transform_post", transform.isProjected() ? transform.postMatrix() : identity4());
    if (transform.isProjected())
        params["projection"] = TypedValue::fromString(transform.crs().toWkt());
}

void decodeWorldTransform(const TaskParams& params, WorldTransform& transform) {
    matrix4d prev = identity4();
    matrix4d post = identity4();
    decodeMatrix(params, "transform_prev", prev);
    decodeMatrix(params, "transform_post", post);
    const auto projection = params.find("projection");
    if (projection == params.end()) {
        transform.setMatrix(multiplyMatrix4x4(post, prev));
        return;
    }
    CoordinateSystem crs;
    crs.init(projection->second.toString());
    transform.setProjected(prev, crs, post);
}

}  // namespace camera_exchange
