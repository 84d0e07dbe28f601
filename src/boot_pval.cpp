// Two-sided bootstrap test of the Pearson dispersion against 1, on any
// number of threads.  Row indices come from R's random-number stream through
// Armadillo's randi().  The main thread draws the row numbers of a block of
// replicates, in replicate order; the block's fits run on the worker threads
// (and the main thread, once it has drawn the next block); the main thread
// then counts the block in replicate order.  Should a replicate's fit throw,
// R's stream is put back to where a replicate-by-replicate test stands when
// that replicate throws, and the exception is rethrown on the main thread.
#include "boot_pval.h"
#include "parallel_run.h"
#include "rng_state.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace {

// What is done before the first draw when B >= 1: the checks, with their
// messages (a response whose length differs from the rows of X, and X
// without rows: the error of randi() for an empty range), then the start
// values of y (y_terms.start_mu and start_eta), which every replicate
// gathers for its rows.
void boot_prepare(const arma::mat& X, const arma::vec& y, legacy_family_id family, int B,
                  response_terms& y_terms) {
  if (B < 1) return;
  const arma::uword n = X.n_rows;
  // A response of another length would be cut short or read past its end
  // depending on which rows are drawn; refuse it before drawing anything.
  if (n >= 1 && y.n_elem != n) {
    std::ostringstream msg;
    msg << "boot_pval_cpp(): incompatible size; expected " << n << "x1"
        << ", got " << y.n_elem << "x1";
    throw std::logic_error(msg.str());
  }
  if (n == 0) {
    // randi() refuses the empty range [0, -1] before drawing.
    const arma::uvec none = arma::randi<arma::uvec>(n, arma::distr_param(0, -1));
    (void) none;
  }
  start_values(y, family, y_terms.start_mu, y_terms.start_eta);
}

// Draws one replicate's n row numbers from R's stream, as
// randi<uvec>(n, distr_param(0, n - 1)) draws them.  Main thread only; n >= 1.
void boot_draw_rows(arma::uword n, arma::uword* idx) {
  arma::arma_rng::randi<arma::uword>::fill(idx, n, 0, static_cast<int>(n) - 1);
}

// Fits the replicate on rows idx of (X, y); true when it is counted (its
// fit succeeded and its Pearson dispersion is at least 1).  Touches no R
// object, so it may run on any thread.
bool boot_replicate_counts(const arma::mat& X, const arma::vec& y, legacy_family_id family,
                           const response_terms& y_terms, const arma::uword* idx,
                           boot_buffers& buf) {
  const arma::uword n = X.n_rows;
  const arma::uword p = X.n_cols;
  buf.Xb.set_size(n, p);
  buf.yb.set_size(n);
  buf.start.start_mu.set_size(n);
  buf.start.start_eta.set_size(n);
  for (arma::uword j = 0; j < p; ++j) {
    const double* from = X.colptr(j);
    double* to = buf.Xb.colptr(j);
    for (arma::uword k = 0; k < n; ++k) to[k] = from[idx[k]];
  }
  for (arma::uword k = 0; k < n; ++k) {
    buf.yb[k] = y[idx[k]];
    buf.start.start_mu[k] = y_terms.start_mu[idx[k]];
    buf.start.start_eta[k] = y_terms.start_eta[idx[k]];
  }
  if (!irls_fit_into(buf.Xb, buf.yb, family, fixed_maxit, fixed_tol, buf.fit, &buf.start)) {
    return false;
  }
  const double x2 = pearson_stat_of(buf.yb, buf.fit.mu, family);
  return x2 / static_cast<double>(n) >= 1.0;
}

// 2 min(q, 1 - q) with q = count / B.
double boot_pval_from_count(int count, int B) {
  const double q = static_cast<double>(count) / static_cast<double>(B);
  return 2.0 * std::min(q, 1.0 - q);
}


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

double boot_pval_par(const arma::mat& X, const arma::vec& y, legacy_family_id family, int B,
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
          // A replicate-by-replicate test stops right after this replicate's draws.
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
  return boot_pval_par(X, y, legacy_family(family), B, threads, buf);
}

// [[Rcpp::export]]
double boot_pval_cpp(const arma::mat& X, const arma::vec& y, const std::string& family, int B) {
  boot_par_buffers buf;
  return boot_pval_par(X, y, legacy_family(family), B, 1, buf);
}
