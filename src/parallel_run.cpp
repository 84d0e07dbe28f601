// A fixed set of tasks spread over the calling thread and threads kept
// between runs (a pool), or started for the run when the pool is busy.
#include "parallel_run.h"
#include "velbrinox_types.h"

#include <R_ext/Rdynload.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// Threads kept from one run to the next.  Starting a thread and joining it
// costs 0.1 to 0.5 ms on some virtual machines, as much as a small search's
// share of work; parked threads take a run's work within tens of
// microseconds.  Thread w (1, 2, ...) is always worker w, so a run that
// wants k helpers gets workers 1..k, each at most once.  A helper joins a
// run only while the run is open; the caller closes it once its own share
// is done and then waits only for the helpers that joined, so a helper that
// wakes late costs the run nothing.  Only R's main thread starts runs on
// the pool; a run started while the pool is in use (from a task) starts
// threads of its own.
struct thread_pool {
  std::mutex m;
  std::condition_variable wake;  // helpers: a run has opened, or quit
  std::condition_variable idle;  // the caller: the last helper has left
  std::vector<std::thread> threads;
  const std::function<void(int)>* work = nullptr;  // the open run's work(worker)
  std::uint64_t run = 0;  // the number of the latest run
  int wanted = 0;         // helpers the open run takes
  int inside = 0;         // helpers in the run's work now
  bool open = false;
  bool in_use = false;    // a caller has the pool
  bool quit = false;
};

thread_pool* pool = nullptr;
pid_t pool_pid = 0;  // the process that started the pool's threads

void helper_loop(thread_pool* p, int w) {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(p->m);
  for (;;) {
    p->wake.wait(lock, [&] { return p->quit || (p->open && p->run != seen && w <= p->wanted); });
    if (p->quit) return;
    seen = p->run;
    const std::function<void(int)>* work = p->work;
    ++p->inside;
    lock.unlock();
    (*work)(w);  // exceptions are caught inside work()
    lock.lock();
    if (--p->inside == 0 && !p->open) p->idle.notify_all();
  }
}

// The pool with at least `helpers` threads (fewer when no more can be
// started), or nullptr when it is in use; marks it in use.  In a child
// process made by fork() (parallel::mclapply()) the parent's threads do not
// exist: the child starts a pool of its own, and leaves the parent's
// allocated (destroying its thread objects would end the process).
thread_pool* take_pool(int helpers) {
  if (pool == nullptr || pool_pid != getpid()) {
    pool = new thread_pool();
    pool_pid = getpid();
  }
  std::lock_guard<std::mutex> lock(pool->m);
  if (pool->in_use) return nullptr;
  pool->in_use = true;
  while (static_cast<int>(pool->threads.size()) < helpers) {
    try {
      pool->threads.emplace_back(helper_loop, pool, static_cast<int>(pool->threads.size()) + 1);
    } catch (...) {
      break;  // no more threads to be had: run on those started
    }
  }
  return pool;
}

// Opens a run of `work` for up to `helpers` of the pool's threads.
void open_run(thread_pool* p, const std::function<void(int)>& work, int helpers) {
  std::lock_guard<std::mutex> lock(p->m);
  p->work = &work;
  p->wanted = helpers;
  ++p->run;
  p->open = true;
  p->wake.notify_all();
}

// Closes the run, waits for the helpers inside it and gives the pool back.
void close_run(thread_pool* p) {
  std::unique_lock<std::mutex> lock(p->m);
  p->open = false;
  p->idle.wait(lock, [&] { return p->inside == 0; });
  p->work = nullptr;
  p->in_use = false;
}

}  // namespace

// Stops and joins the pool's threads before R unloads the library, whose
// code they would otherwise be parked in.
extern "C" void R_unload_velbrinox(DllInfo*) {
  if (pool == nullptr || pool_pid != getpid()) return;  // (a forked child's are not its own)
  {
    std::lock_guard<std::mutex> lock(pool->m);
    pool->quit = true;
    pool->wake.notify_all();
  }
  for (std::thread& t : pool->threads) t.join();
  delete pool;
  pool = nullptr;
}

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
  const std::function<void(int)> work = [&](int worker) {
    for (int t = next.fetch_add(1); t < count && !stop.load(); t = next.fetch_add(1)) {
      run_one(t, worker);
    }
  };

  // the helpers: the pool's threads, or threads started for this run when
  // the pool is in use
  const int extra = (threads > count ? count : threads) - 1;
  thread_pool* helpers = extra > 0 ? take_pool(extra) : nullptr;
  std::vector<std::thread> own;
  if (helpers != nullptr) {
    open_run(helpers, work, std::min(extra, static_cast<int>(helpers->threads.size())));
  } else {
    for (int w = 1; w <= extra; ++w) {
      try {
        own.emplace_back(work, w);
      } catch (...) {
        break;  // no more threads to be had: run on those started
      }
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
  if (helpers != nullptr) close_run(helpers);
  for (std::thread& t : own) t.join();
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
