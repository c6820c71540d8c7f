// One keystroke in the delimiter box of "Import CSV" over a 10^5-line comma-separated file: the
// file's first eleven lines read as the import's caller reads them, then the dialog's refresh
// (split, headers, table rows). The split alone over the same lines is measured too, against
// Python's csv module reading and splitting the same first lines of the same file (timed inside
// one python3 process by timeit, its best repeat per call given as manual time). Both sides open
// the file anew per keystroke, warm in the page cache, on one thread; the dialog's refresh adds
// the table the peer does not build.
//   taskset -c 2 ./bench_gui_dialogs_reference_preview
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QByteArray>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>

#include "crs/reference/reference_text.h"
#include "gui/dialogs/reference_import_dialogs.h"

namespace reference_preview_bench {

constexpr int kLines = 100000;
constexpr int kPreviewLines = 10;

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_gui_dialogs_reference_preview";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The file, written once per process and removed at exit.
struct File {
    File() {
        folder = std::filesystem::temp_directory_path() /
                 ("lumak_reference_preview_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        path = (folder / "cameras.txt").string();
        std::ofstream out(path, std::ios::binary);
        out << "# label,longitude,latitude,altitude,yaw,pitch,roll\n";
        for (int i = 1; i < kLines; ++i)
            out << "IMG_" << i << ".JPG," << 13.0 + i * 1e-5 << ',' << 52.0 + i * 1e-5 << ','
                << 100.0 + i * 0.01 << ",10,0,0\n";
    }
    ~File() { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
    std::string path;
};

const File& file() {
    static File made;
    return made;
}

std::vector<std::string> previewLines() {
    std::ifstream stream(file().path, std::ios::binary);
    std::vector<std::string> lines;
    readPreviewLines(stream, lines, kPreviewLines);
    return lines;
}

void BM_PreviewRefreshPerKeystroke(benchmark::State& state) {
    application();
    QTemporaryDir store;
    QSettings settings(store.filePath("settings.ini"), QSettings::IniFormat);
    ReferenceFormat format;
    ImportCSVDialog dialog(format, settings, nullptr);
    dialog.findChild<QRadioButton*>("radioDelimiterOther")->setChecked(true);
    auto* edit = dialog.findChild<QLineEdit*>("editDelimiter");
    dialog.setPreview(previewLines());
    bool comma = false;
    for (auto _ : state) {
        // Alternate between two delimiters so each keystroke changes the table.
        comma = !comma;
        edit->setText(comma ? QStringLiteral(",") : QStringLiteral(";"));
        dialog.setPreview(previewLines());
        benchmark::DoNotOptimize(dialog.previewTable());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreviewRefreshPerKeystroke)->Unit(benchmark::kMicrosecond);

void BM_PreviewSplit(benchmark::State& state) {
    std::size_t cells = 0;
    for (auto _ : state) {
        cells = 0;
        for (const std::string& line : previewLines())
            cells += reference_files::previewCells(line, ",", false).size();
        benchmark::DoNotOptimize(cells);
    }
    state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_PreviewSplit)->Unit(benchmark::kMicrosecond);

// csv.reader over the first lines of the file opened anew, the fastest of five timeit repeats.
void BM_PythonCsvSplit(benchmark::State& state) {
    const std::string script =
        "import csv, itertools, timeit\n"
        "def split():\n"
        "    with open('" +
        file().path +
        "', newline='') as f:\n"
        "        return sum(len(r) for r in csv.reader(itertools.islice(f, " +
        std::to_string(kPreviewLines + 1) +
        ")))\n"
        "n = 2000\n"
        "print(split(), min(timeit.repeat(split, number=n, repeat=5)) / n)\n";
    const std::string command = "python3 -c \"$(cat <<'PYEOF'\n" + script + "PYEOF\n)\"";
    FILE* pipe = ::popen(command.c_str(), "r");
    long cells = 0;
    double seconds = 0.0;
    const bool read = pipe && std::fscanf(pipe, "%ld %lf", &cells, &seconds) == 2;
    if (pipe)
        ::pclose(pipe);
    if (!read || seconds <= 0.0) {
        state.SkipWithError("python3 did not answer");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(seconds);
    state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_PythonCsvSplit)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace reference_preview_bench
