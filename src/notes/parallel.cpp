/*
 * Threads draw indexes from one shared atomic counter, so slow and quick items balance out.
 */
#include "notes/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace harlum::notes {

void parallel_for(std::size_t count, const std::function<std::function<void(std::size_t)>()>& make_worker) {
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        auto work = make_worker();
        for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
    };
    std::vector<std::thread> threads;
    // Below 64 items, or with an unknown core count (0), the caller works alone; 130 items add at
    // most two threads.
    unsigned extra = std::min<std::size_t>({3u, std::thread::hardware_concurrency(), count / 64});
    try {
        for (unsigned i = 0; i < extra; ++i) threads.emplace_back(run);
    } catch (const std::system_error&) {
        // Fewer threads only make it slower.
    }
    run();
    // The threads refer to `next` in this frame, so none may outlive it.
    for (auto& t : threads) t.join();
}

}  // namespace harlum::notes
