// A fixed set of tasks spread over std::threads started for the call.
#include "parallel_run.h"
#include "velbrinox_types.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

void check_interrupt_in_toplevel(void*) { R_CheckUserInterrupt(); }

using clock_type = std::chrono::steady_clock;
constexpr std::chrono::milliseconds poll_every(100);

// When R was last asked for an interrupt.  Kept from one run to the next, so
// that a caller making many short runs still asks about every 0.1 s; only
// the main thread reads or writes it.
clock_type::time_point last_poll = clock_type::now();

// Asks R for an interrupt if the last question is 0.1 s old.
bool poll_due_interrupt() {
  const clock_type::time_point now = clock_type::now();
  if (now - last_poll < poll_every) return false;
  last_poll = now;
  return interrupt_pending();
}

}  // namespace

bool interrupt_pending() {
  // R_CheckUserInterrupt() jumps out on an interrupt; inside R_ToplevelExec
  // the jump ends there instead of unwinding this library's frames.
  return R_ToplevelExec(check_interrupt_in_toplevel, nullptr) == FALSE;
}

void check_interrupt() {
  if (interrupt_pending()) throw Rcpp::internal::InterruptedException();
}

void parallel_run(int count, int threads, const std::function<void(int, int)>& task,
                  const std::function<void()>& main_first,
                  std::vector<std::exception_ptr>& errors, bool interruptible) {
  errors.assign(count > 0 ? count : 0, nullptr);
  std::atomic<int> next(0);
  std::atomic<int> finished(0);
  std::atomic<bool> stop(false);
  // The calling thread, once out of tasks, sleeps on `all_done` until the
  // last task finishes (or an interrupt poll is due), so that a short run
  // does not end by a fixed sleep after its last task.  The finisher takes
  // the lock before it notifies: the waiter tests `finished` under the lock,
  // so it cannot miss the notification.
  std::mutex done_mutex;
  std::condition_variable all_done;
  auto run_one = [&](int t, int worker) {
    try {
      task(t, worker);
    } catch (...) {
      errors[t] = std::current_exception();
    }
    if (finished.fetch_add(1) + 1 == count) {
      std::lock_guard<std::mutex> guard(done_mutex);
      all_done.notify_all();
    }
  };
  auto work = [&](int worker) {
    for (int t = next.fetch_add(1); t < count && !stop.load(); t = next.fetch_add(1)) {
      run_one(t, worker);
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
  bool interrupted = false;
  if (!interruptible) {
    work(0);
  } else {
    // the calling thread's share, asking R for an interrupt between tasks
    for (int t = next.fetch_add(1); t < count; t = next.fetch_add(1)) {
      run_one(t, 0);
      if (poll_due_interrupt()) {
        interrupted = true;
        stop.store(true);
        break;
      }
    }
    // then waiting for the other threads, still asking
    while (!interrupted && finished.load() < count) {
      {
        std::unique_lock<std::mutex> lock(done_mutex);
        all_done.wait_for(lock, poll_every, [&] { return finished.load() >= count; });
      }
      if (finished.load() < count && poll_due_interrupt()) {
        interrupted = true;
        stop.store(true);
      }
    }
  }
  for (std::thread& t : pool) t.join();
  if (interrupted) throw Rcpp::internal::InterruptedException();
  if (main_error) std::rethrow_exception(main_error);
}

void check_threads(int threads) {
  if (threads < 1) throw std::invalid_argument("threads must be a number of at least 1");
}

int threads_for(int requested, int tasks) {
  int t = requested < 1 ? 1 : requested;
  if (t > tasks) t = tasks;
  return t < 1 ? 1 : t;
}
