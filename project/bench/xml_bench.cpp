// Parsing XML documents through XMLDocument: a project document of many small elements, an element
// with the most attributes taken (1024), and one with 40,000, which must be refused at once rather
// than parsed in time that grows with the square of their number.
#include <benchmark/benchmark.h>

#include <string>

#include "project/xml_document.h"

namespace {

std::string manyAttributes(int count) {
    std::string text = "<document";
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return text + "/>";
}

std::string manyElements(int count) {
    std::string text = "<document version=\"1.1.0\"><chunks next_id=\"1\"><chunk id=\"0\"><cameras>";
    for (int i = 0; i < count; ++i)
        text += "<camera id=\"" + std::to_string(i) + "\" label=\"IMG_" + std::to_string(i) +
                "\" sensor_id=\"0\" enabled=\"true\"><orientation>1</orientation></camera>";
    return text + "</cameras></chunk></chunks></document>";
}

void parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        XMLDocument document;
        benchmark::DoNotOptimize(document.parse(text));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_ParseManyAttributes(benchmark::State& state) {
    parse(state, manyAttributes(int(state.range(0))));
}
BENCHMARK(BM_ParseManyAttributes)->Arg(1024)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_ParseManyElements(benchmark::State& state) {
    parse(state, manyElements(int(state.range(0))));
}
BENCHMARK(BM_ParseManyElements)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
