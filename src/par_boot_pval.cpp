// Multi-threaded bootstrap test.  The main thread draws the row numbers of a
// block of replicates, in replicate order, from R's stream; the block's fits
// run on the worker threads (and the main thread, once it has drawn the next
// block); the main thread then counts the block in replicate order.  Should
// a replicate's fit throw, R's stream is put back to where the
// single-threaded test stands when that replicate throws, and the exception
// is rethrown on the main thread.
#include "par_boot_pval.h"
#include "parallel_run.h"
#include "rng_state.h"

#include <algorithm>
#include <stdexcept>

void check_threads(int threads) {
  if (threads < 1) throw std::invalid_argument("threads must be a number of at least 1");
}

namespace {

// Replicates per block: enough to keep the threads busy, few enough that
// the row numbers of two blocks stay near 16 MB.
int block_size(arma::uword n, int threads, int B) {
  const arma::uword by_memory = (arma::uword(1) << 21) / std::max<arma::uword>(n, 1);
  const int b = std::max<int>(threads, static_cast<int>(std::min<arma::uword>(256, by_memory)));
  return std::min(b, B);
}

void draw_block(arma::uword n, int count, arma::uword* rows) {
  for (int r = 0; r < count; ++r) boot_draw_rows(n, rows + static_cast<arma::uword>(r) * n);
}

}  // namespace

double boot_pval_par(const arma::mat& X, const arma::vec& y, const std::string& family, int B,
                     int threads, boot_par_buffers& buf) {
  int count = 0;
  if (B >= 1) {
    response_terms y_terms;
    boot_prepare(X, y, family, B, y_terms);
    const arma::uword n = X.n_rows;
    const int T = threads_for(threads, B);
    const int block = block_size(n, T, B);
    if (buf.fit.size() < static_cast<size_t>(T)) buf.fit.resize(T);
    buf.rows.resize(static_cast<size_t>(block) * n);
    buf.next.resize(static_cast<size_t>(block) * n);
    buf.counted.assign(block, 0);
    std::vector<std::exception_ptr> errors;

    std::vector<int> state = rng_save();  // before the draws of the current block
    std::vector<int> state_next;
    int b = block;
    draw_block(n, b, buf.rows.data());
    for (int r0 = 0; r0 < B;) {
      const int b_next = std::min(block, B - (r0 + b));
      if (b_next > 0) state_next = rng_save();
      const arma::uword* rows = buf.rows.data();
      parallel_run(
          b, T,
          [&](int t, int worker) {
            buf.counted[t] = boot_replicate_counts(X, y, family, y_terms,
                                                   rows + static_cast<arma::uword>(t) * n,
                                                   buf.fit[worker]);
          },
          [&]() { draw_block(n, b_next, buf.next.data()); }, errors);
      for (int t = 0; t < b; ++t) {
        if (errors[t]) {
          // The single-threaded test stops right after this replicate's draws.
          rng_restore(state);
          draw_block(n, t + 1, buf.rows.data());
          std::rethrow_exception(errors[t]);
        }
        if (buf.counted[t]) ++count;
      }
      buf.rows.swap(buf.next);
      state.swap(state_next);
      r0 += b;
      b = b_next;
    }
  }
  return boot_pval_from_count(count, B);
}

// [[Rcpp::export]]
double boot_pval_par_cpp(const arma::mat& X, const arma::vec& y, const std::string& family, int B,
                         int threads) {
  check_threads(threads);
  boot_par_buffers buf;
  return boot_pval_par(X, y, family, B, threads, buf);
}
