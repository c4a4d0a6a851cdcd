// Paired timing for a shared, busy machine, where the load drifts between repetitions: each
// iteration runs ours and theirs back to back (alternating which goes first), so that both
// see the same moment of the machine, and the figure is the median of the per-pair ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace quillgate::bench {

// Runs `ours` and `theirs` once per iteration of `state` and returns the median over the
// iterations of ratio(ours' seconds, theirs' seconds).
template <typename Ours, typename Theirs, typename Ratio>
double paired_median(benchmark::State& state, Ours&& ours, Theirs&& theirs, Ratio ratio) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::vector<double> ratios;
    ratios.reserve(static_cast<std::size_t>(state.max_iterations));
    bool ours_first = true;
    for (auto _ : state) {
        Clock::duration ours_time{}, theirs_time{};
        for (int k = 0; k < 2; ++k) {
            const auto start = Clock::now();
            if (ours_first == (k == 0)) {
                ours();
                ours_time = Clock::now() - start;
            } else {
                theirs();
                theirs_time = Clock::now() - start;
            }
        }
        ours_first = !ours_first;
        ratios.push_back(ratio(seconds(ours_time), seconds(theirs_time)));
    }
    if (ratios.empty()) return 0;
    const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
    std::nth_element(ratios.begin(), middle, ratios.end());
    return *middle;
}

}  // namespace quillgate::bench
