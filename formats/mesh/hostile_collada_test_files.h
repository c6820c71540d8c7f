// Damaged copies of a COLLADA document of our own writer that make Assimp run away or crash: a
// letter in a <p> index list (Assimp reads on with ever more memory), a UV array that states no
// values (read past its end) and nodes nested deeper than a thread's stack holds (Assimp reads
// nodes by recursion; some 7,000 levels fill 8 MiB, so ten times 6,600 overflow any thread).
#pragma once

#include <string>

namespace hostile_collada {

inline std::string letterInList(std::string dae) {
    const size_t at = dae.find("<p>");
    return at == std::string::npos ? std::string() : dae.insert(at + 3, "x");
}

inline std::string emptyUvArray(std::string dae) {
    const std::string key = "-uv-array\" count=\"";
    const size_t at = dae.find(key);
    if (at == std::string::npos)
        return {};
    const size_t count = at + key.size();
    return dae.replace(count, dae.find('"', count) - count, "0");
}

inline std::string nestedNodes(const std::string& dae, int depth = 66000) {
    const size_t open = dae.find("<visual_scene");
    const size_t end = dae.find("</visual_scene>");
    if (open == std::string::npos || end == std::string::npos)
        return {};
    const size_t start = dae.find('>', open) + 1;
    std::string opening, closing;
    for (int i = 0; i < depth; ++i) {
        opening += "<node>";
        closing += "</node>";
    }
    return dae.substr(0, start) + opening + dae.substr(start, end - start) + closing + dae.substr(end);
}

}  // namespace hostile_collada
