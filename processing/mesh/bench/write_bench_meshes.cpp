// Writes the benchmark meshes as binary PLY for MeshLab: torus_<m>M.ply, defective_<m>M.ply and
// holed_<m>M.ply for m = 1 and 10 (millions of faces) into the folder given as the argument.

#include <iostream>
#include <string>

#include "document/products/mesh_ply.h"
#include "processing/mesh/bench/bench_meshes.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <folder>" << std::endl;
        return 2;
    }
    const std::string folder = argv[1];
    for (const int millions : {1, 10}) {
        const int64_t faces = millions * int64_t{1000000};
        const struct {
            const char* name;
            bench_meshes::SoupMesh mesh;
        } meshes[] = {
            {"torus", bench_meshes::torus(faces)},
            {"defective", bench_meshes::defectiveTorus(faces)},
            {"holed", bench_meshes::holedTorus(faces)},
        };
        for (const auto& m : meshes) {
            const std::string path = folder + "/" + m.name + "_" + std::to_string(millions) + "M.ply";
            MeshWriterPLY writer;
            if (!writer.writeFile(*mesh_fixtures::model(m.mesh.positions, m.mesh.faces), path, nullptr)) {
                std::cerr << "cannot write " << path << std::endl;
                return 1;
            }
            std::cout << path << std::endl;
        }
    }
    return 0;
}
