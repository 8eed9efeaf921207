#pragma once
// A console reporter that keeps each benchmark's median real time, for the
// ratios the benches print beside their floors.

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace qv::bench {

class MedianReporter : public benchmark::ConsoleReporter {
public:
    // By function name, "/" and the arguments when there are any.
    std::map<std::string, double> medians;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
                    run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace qv::bench
