#include "processing/poisson/cored_mesh_data.h"

namespace poisson6 {

std::mutex& meshVertexLock() {
    static std::mutex lock;
    return lock;
}

std::mutex& meshPolygonLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace poisson6
