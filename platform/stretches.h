#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// Work spread over a few threads, and threads for work that can do without them.
namespace platform {

// The most threads a stretch of work is spread over, and as many as this machine runs at once up to
// that: past four, the threads' start costs about what they save.
constexpr unsigned kMostStretchThreads = 4;
inline unsigned stretchThreads()
{
    return std::min(kMostStretchThreads, std::max(1u, std::thread::hardware_concurrency()));
}

// Splits [0, count) into `workers` stretches and runs `work(from, to)` on all of them at once:
// the first on the calling thread, the others on threads of their own, or on the calling thread
// too when no thread can be had (a process limit). Returns once every stretch is done.
template <typename Work>
void runInStretches(std::size_t count, std::size_t workers, const Work &work)
{
    workers = std::max<std::size_t>(1, workers);
    const std::size_t chunk = (count + workers - 1) / workers;
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) {
        const std::size_t from = std::min(count, w * chunk);
        const std::size_t to = std::min(count, (w + 1) * chunk);
        try {
            threads.emplace_back(work, from, to);
        } catch (const std::system_error &) {
            work(from, to);
        }
    }
    work(0, std::min(count, chunk));
    for (std::thread &thread : threads)
        thread.join();
}

// A thread that runs `work`, or none when no thread can be had (a process limit): for work that
// only saves time later and is done anyway when needed.
template <typename Work>
std::jthread startThreadIfAny(Work &&work)
{
    try {
        return std::jthread(std::forward<Work>(work));
    } catch (const std::system_error &) {
        return std::jthread();
    }
}

} // namespace platform
