// What a call costs while the disk is full, early in a session and late in it: the
// library's code linked in, so that the platform layer's seam can make every write fail.
// A call must cost no more late than early: changes that wait in memory are not copied
// again at every call, and the journal made again, or the document saved in its place,
// which a lost journal tries at every call, stop at their first small write.
#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "platform/SystemCalls.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

namespace {

// range(0): 0, the journal cannot be written from the first change on; 1, another
// program removed it after the first change, and nothing can be written from then on.
// range(1): the calls made before the ones measured.
void fullDisk(benchmark::State &state)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    QDir().mkpath(dir.path() + QStringLiteral("/id/ab"));
    BackupFilesManager *m = creatBackupFileManager(root.c_str(), "id");
    char path[512];
    int made = 0;
    const auto update = [&] {
        std::snprintf(path, sizeof path, "%s/id/ab/ab%038d", root.c_str(), made++);
        return updateFile(m, path, 1234);
    };
    if (state.range(0) == 1) {
        update();
        QFile::remove(dir.path() + QStringLiteral("/id.xml.journal"));
    }
    backupfiles::planFaults(
        {backupfiles::faultKind(backupfiles::SystemCall::Write), 1, quint64(1) << 40, ENOSPC});
    while (made < state.range(1))
        update();
    for (auto _ : state)
        benchmark::DoNotOptimize(update());
    state.counters["ns_per_call"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    backupfiles::planFaults({});
    delete m;
}

double median(const benchmark::BenchmarkReporter::Run &run)
{
    return run.counters.at("ns_per_call");
}

// Prints each benchmark as the console does, and then how late calls compare with early
// ones.
class Summary : public benchmark::ConsoleReporter
{
public:
    Summary() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration)
                figures[run.benchmark_name()] = median(run);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto at = [this](const char *name) { return figures[name] * 1e6; };
        std::printf("full disk: updateFile %.2f us early, %.2f us after 30,000 calls while the "
                    "journal cannot be written; %.2f us early, %.2f us after 30,000 calls with "
                    "the journal lost as well\n",
                    at("full_disk/0/0/iterations:5000/real_time"),
                    at("full_disk/0/30000/iterations:5000/real_time"),
                    at("full_disk/1/0/iterations:5000/real_time"),
                    at("full_disk/1/30000/iterations:5000/real_time"));
    }

private:
    std::map<std::string, double> figures;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::RegisterBenchmark("full_disk", fullDisk)
        ->Args({0, 0})
        ->Args({0, 30000})
        ->Args({1, 0})
        ->Args({1, 30000})
        ->Iterations(5000)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    // The table to the error stream, as the other benchmarks write theirs; the summary
    // line to the output.
    Summary summary;
    summary.SetOutputStream(&std::cerr);
    summary.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&summary);
    return 0;
}
