#pragma once
#include <algorithm>
#include <chrono>
#include <vector>

// Median of a list of durations in milliseconds.
inline double median_ms(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

template <class F>
double time_ms(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Median of runs timings of f, after one untimed call that allocates buffers and warms caches.
template <class F>
double median_of(int runs, F&& f) {
    f();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(time_ms(f));
    return median_ms(times);
}
