// Running independent tasks on several threads.  The tasks must not touch R
// (no R API call, no R allocation, no random draw): only the calling thread,
// R's main thread, may.
#ifndef VELBRINOX_PARALLEL_RUN_H
#define VELBRINOX_PARALLEL_RUN_H

#include <exception>
#include <functional>
#include <vector>

// Runs task(t, worker) once for every t in [0, count), spread over up to
// `threads` threads: threads - 1 helpers (threads kept parked between runs,
// or started for the run when those are in use) and the calling thread, which
// first runs main_first() (work of its own, e.g. the next random draws)
// and then takes tasks like the others; with one thread everything runs on
// the calling thread.  `worker` (0 for the calling thread) tells a task
// whose buffers it may use.  An exception thrown by task t is caught and
// stored in errors[t] (resized to count); one thrown by main_first is
// rethrown after all threads have finished.  If a thread cannot be started,
// the tasks run on the threads that could.
//
// With `interruptible`, the calling thread asks R for a pending user
// interrupt about every 0.1 s (between its tasks, and while it waits for the
// other threads); on an interrupt no further task starts, and once the
// running ones have finished Rcpp::internal::InterruptedException is thrown,
// which the entry routine hands to R's interrupt handler.
void parallel_run(int count, int threads, const std::function<void(int, int)>& task,
                  const std::function<void()>& main_first,
                  std::vector<std::exception_ptr>& errors, bool interruptible = false);

// Throws for a thread count below 1 (NA included).
void check_threads(int threads);

// The thread count to use for `tasks` tasks when `requested` were asked for:
// at least 1 and no more than there are tasks.
int threads_for(int requested, int tasks);

// True when the user has asked R to interrupt (Ctrl-C, Esc, SIGINT); the
// interrupt is then taken from R and must be raised again by throwing
// Rcpp::internal::InterruptedException.  Main thread only.
bool interrupt_pending();

// Throws Rcpp::internal::InterruptedException when interrupt_pending().
// Main thread only.
void check_interrupt();

#endif
