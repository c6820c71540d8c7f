// Sorting 100,000 camera labels in natural order (digit runs by value), as the photos list does
// by its label column: compareNatural on the labels' UTF-8 bytes against QCollator in numeric
// mode on the same labels as QStrings, comparing directly and through its sort keys (the peer's
// documented faster way for many strings, key making included in the time). Same input on both
// sides (generated from a fixed seed, converted before timing), one thread pinned to one
// processor, std::sort over a fresh copy each iteration.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "document/photos/file_utils.h"

namespace natural_sort_bench {

constexpr int kLabels = 100000;

// Labels of the kinds cameras write: a prefix, a number of 1 to 5 digits, sometimes a layer
// suffix, an extension.
struct Labels {
    std::vector<std::string> utf8;
    std::vector<QString> text;
    Labels() {
        std::mt19937 random(20261220);
        const char* const prefixes[] = {"IMG_", "DSC", "DJI_", "P", "img-", "frame "};
        const char* const extensions[] = {".JPG", ".jpg", ".tif", ".DNG"};
        for (int i = 0; i < kLabels; ++i) {
            std::string label = prefixes[random() % 6];
            const int digits = 1 + static_cast<int>(random() % 5);
            std::string number = std::to_string(random() % 100000);
            number.resize(std::min<std::size_t>(number.size(), static_cast<std::size_t>(digits)));
            label += number;
            if (random() % 8 == 0)
                label += " [" + std::to_string(2 + random() % 3) + "]";
            label += extensions[random() % 4];
            utf8.push_back(label);
            text.push_back(QString::fromStdString(label));
        }
    }
};

const Labels& labels() {
    static const Labels made;
    return made;
}

void pinToOneProcessor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof(one), &one);
            return;
        }
}

QCollator numericCollator() {
    // Not the C locale: its collator compares code units and ignores the numeric mode.
    QCollator collator{QLocale(QLocale::English, QLocale::UnitedStates)};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseSensitive);
    return collator;
}

void BM_CompareNatural(benchmark::State& state) {
    pinToOneProcessor();
    const std::vector<std::string>& input = labels().utf8;
    for (auto _ : state) {
        std::vector<const std::string*> order;
        order.reserve(input.size());
        for (const std::string& s : input)
            order.push_back(&s);
        std::sort(order.begin(), order.end(), [](const std::string* a, const std::string* b) {
            return compareNatural(a->c_str(), b->c_str()) < 0;
        });
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(state.iterations() * kLabels);
}

void BM_QCollatorCompare(benchmark::State& state) {
    pinToOneProcessor();
    const std::vector<QString>& input = labels().text;
    const QCollator collator = numericCollator();
    for (auto _ : state) {
        std::vector<const QString*> order;
        order.reserve(input.size());
        for (const QString& s : input)
            order.push_back(&s);
        std::sort(order.begin(), order.end(),
                  [&collator](const QString* a, const QString* b) { return collator.compare(*a, *b) < 0; });
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(state.iterations() * kLabels);
}

void BM_QCollatorSortKeys(benchmark::State& state) {
    pinToOneProcessor();
    const std::vector<QString>& input = labels().text;
    const QCollator collator = numericCollator();
    for (auto _ : state) {
        std::vector<QCollatorSortKey> keys;
        keys.reserve(input.size());
        for (const QString& s : input)
            keys.push_back(collator.sortKey(s));
        std::vector<int> order(input.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = static_cast<int>(i);
        std::sort(order.begin(), order.end(), [&keys](int a, int b) {
            return keys[static_cast<std::size_t>(a)].compare(keys[static_cast<std::size_t>(b)]) < 0;
        });
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(state.iterations() * kLabels);
}

BENCHMARK(BM_CompareNatural)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QCollatorCompare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QCollatorSortKeys)->Unit(benchmark::kMillisecond);

}  // namespace natural_sort_bench
