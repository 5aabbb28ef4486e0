#pragma once
// Runs work over many notes on a few threads; listings and search read the whole vault on each
// call, and the reading dominates.
#include <cstddef>
#include <functional>

namespace harlum::notes {

// Calls `work(i)` once for every i below `count`, from up to four threads (the caller's
// included), and returns when all are done. `make_worker` is called once per thread and returns
// that thread's `work`, so each thread can keep its own buffers.
void parallel_for(std::size_t count, const std::function<std::function<void(std::size_t)>()>& make_worker);

}  // namespace harlum::notes
