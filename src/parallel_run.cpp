// A fixed set of tasks spread over std::threads started for the call.
#include "parallel_run.h"

#include <atomic>
#include <thread>

void parallel_run(int count, int threads, const std::function<void(int, int)>& task,
                  const std::function<void()>& main_first,
                  std::vector<std::exception_ptr>& errors) {
  errors.assign(count > 0 ? count : 0, nullptr);
  std::atomic<int> next(0);
  auto work = [&](int worker) {
    for (int t = next.fetch_add(1); t < count; t = next.fetch_add(1)) {
      try {
        task(t, worker);
      } catch (...) {
        errors[t] = std::current_exception();
      }
    }
  };

  std::vector<std::thread> pool;
  const int extra = (threads > count ? count : threads) - 1;
  for (int w = 1; w <= extra; ++w) {
    try {
      pool.emplace_back(work, w);
    } catch (...) {
      break;  // no more threads to be had: run on those started
    }
  }

  std::exception_ptr main_error;
  try {
    main_first();
  } catch (...) {
    main_error = std::current_exception();
  }
  work(0);
  for (std::thread& t : pool) t.join();
  if (main_error) std::rethrow_exception(main_error);
}

int threads_for(int requested, int tasks) {
  int t = requested < 1 ? 1 : requested;
  if (t > tasks) t = tasks;
  return t < 1 ? 1 : t;
}
