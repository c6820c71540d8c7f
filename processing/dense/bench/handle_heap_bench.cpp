// The handle heap against Boost 1.74's mutable d-ary heap (d_ary_heap_indirect with an index map),
// one thread, on the same workload: push n elements with random keys, raise the keys of 2n random
// elements, remove n / 4 elements from the middle through their handles, then pop the rest. Boost's
// heap only moves a re-keyed element towards the root, so keys are only raised, and it has no
// removal: it raises those elements above all others and pops them. Keys and operations are drawn
// before timing; both sides keep the keys in an array. Boost runs with arity 2 (the same shape) and
// 4 (its usual setting in the graph library).

#include <benchmark/benchmark.h>
#include <boost/graph/detail/d_ary_heap.hpp>
#include <boost/property_map/property_map.hpp>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "processing/dense/handle_heap.h"

namespace {

struct Workload {
    std::vector<double> keys;
    std::vector<std::pair<std::size_t, double>> raises;  // element, amount
    std::vector<std::size_t> removals;
};

Workload workload(std::size_t n) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> key(0.0, 1.0);
    Workload w;
    for (std::size_t i = 0; i < n; ++i)
        w.keys.push_back(key(rng));
    for (std::size_t i = 0; i < 2 * n; ++i)
        w.raises.emplace_back(rng() % n, 0.5 * key(rng));
    std::vector<char> taken(n, 0);
    while (w.removals.size() < n / 4) {
        const std::size_t e = rng() % n;
        if (!taken[e]) {
            taken[e] = 1;
            w.removals.push_back(e);
        }
    }
    return w;
}

void BM_HandleHeap(benchmark::State& state) {
    const Workload w = workload(std::size_t(state.range(0)));
    std::vector<std::int32_t> handles(w.keys.size());
    std::vector<double> keys;
    for (auto _ : state) {
        keys = w.keys;
        std::fill(handles.begin(), handles.end(), HandleHeap::kNotQueued);
        HandleHeap heap(128);
        for (std::size_t i = 0; i < keys.size(); ++i)
            heap.push(&handles[i], keys[i]);
        for (const auto& r : w.raises) {
            keys[r.first] += r.second;
            heap.update(&handles[r.first], keys[r.first]);
        }
        for (std::size_t e : w.removals)
            heap.remove(handles[e]);
        double sum = 0;
        while (const HandleHeap::Entry* top = heap.pop())
            sum += top->key;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(w.keys.size()));
}

template <std::size_t Arity>
void BM_BoostDAryHeap(benchmark::State& state) {
    const Workload w = workload(std::size_t(state.range(0)));
    const std::size_t n = w.keys.size();
    std::vector<double> keys(n);
    std::vector<std::size_t> index(n);
    using KeyMap = boost::iterator_property_map<double*, boost::identity_property_map>;
    using IndexMap = boost::iterator_property_map<std::size_t*, boost::identity_property_map>;
    using Heap = boost::d_ary_heap_indirect<std::size_t, Arity, IndexMap, KeyMap, std::greater<double>>;
    for (auto _ : state) {
        keys = w.keys;
        KeyMap keyMap(keys.data(), boost::identity_property_map());
        IndexMap indexMap(index.data(), boost::identity_property_map());
        Heap heap(keyMap, indexMap);
        for (std::size_t i = 0; i < n; ++i)
            heap.push(i);
        for (const auto& r : w.raises) {
            keys[r.first] += r.second;
            heap.update(r.first);
        }
        for (std::size_t e : w.removals) {
            keys[e] = 1e300;
            heap.update(e);
            heap.pop();
        }
        double sum = 0;
        while (!heap.empty()) {
            sum += keys[heap.top()];
            heap.pop();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}

}  // namespace

BENCHMARK(BM_HandleHeap)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BoostDAryHeap, 2)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BoostDAryHeap, 4)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
