// Depth-first work on stacks of nodes shared by threads: each thread works
// on a stack of its own, and a busy thread hands the bottom node of its
// stack (the largest open subtree) to a waiting one.  The tasks must not
// touch R (see parallel_run.h).
#ifndef VELBRINOX_PARALLEL_STACKS_H
#define VELBRINOX_PARALLEL_STACKS_H

#include "parallel_run.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// Runs process(worker, node, stack) on the nodes of `stacks` until no node
// is left or stop() is true, on up to `threads` threads; process() takes a
// node off a stack and pushes the nodes it opens onto the same stack.
// `worker` (0 for the calling thread) tells process() whose storage it may
// use.  A node is processed whole: when it returns, the nodes still open are
// back in `stacks`, whichever thread held them.  An exception thrown by
// process() empties `stacks` and is rethrown once every thread has stopped.
template <class Node>
void run_stacks(std::vector<std::vector<Node>>& stacks, int threads,
                const std::function<void(int, Node, std::vector<Node>&)>& process,
                const std::function<bool()>& stop) {
  // the open stacks, shared by the workers; a worker with an empty stack
  // takes one from here, and a busy worker gives the bottom node of its
  // stack to a waiting one
  std::mutex pool_mutex;
  std::condition_variable pool_cv;
  std::vector<std::vector<Node>> pool = std::move(stacks);
  stacks.clear();
  int busy = 0;
  std::atomic<int> waiting(0);

  auto task = [&](int, int worker) {
    std::vector<Node> mine;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(pool_mutex);
        waiting.fetch_add(1);
        while (pool.empty() && busy > 0 && !stop()) {
          pool_cv.wait_for(lock, std::chrono::milliseconds(1));
        }
        waiting.fetch_sub(1);
        if (pool.empty() || stop()) return;
        mine = std::move(pool.back());
        pool.pop_back();
        ++busy;
      }
      while (!mine.empty() && !stop()) {
        Node nd = std::move(mine.back());
        mine.pop_back();
        process(worker, std::move(nd), mine);
        if (waiting.load() > 0 && mine.size() >= 2) {
          std::lock_guard<std::mutex> lock(pool_mutex);
          pool.push_back(std::vector<Node>{std::move(mine.front())});
          mine.erase(mine.begin());
          pool_cv.notify_one();
        }
      }
      std::lock_guard<std::mutex> lock(pool_mutex);
      if (!mine.empty()) pool.push_back(std::move(mine));
      mine.clear();
      --busy;
      pool_cv.notify_all();
    }
  };
  std::vector<std::exception_ptr> errors;
  parallel_run(threads, threads, task, [] {}, errors, false);
  stacks = std::move(pool);
  for (const auto& e : errors) {
    if (e) {
      stacks.clear();
      std::rethrow_exception(e);
    }
  }
}

#endif
