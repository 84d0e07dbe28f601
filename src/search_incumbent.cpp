// The search's stepwise pass (see search_incumbent.h).
#include "search_incumbent.h"

#include <limits>

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
}

stepwise_pass::stepwise_pass(int m, fit_ptr L0, fit_ptr U0)
    : m_(m), L0_(std::move(L0)), U0_(std::move(U0)) {}

void stepwise_pass::begin(search_worker& w) {
  // One word per 64 terms: m_ = 64 takes one, 65 takes two. At least one is kept, so the set is
  // not empty when m_ = 0.
  const int words = std::max(1, (m_ + 63) / 64);
  cur_.assign(words, 0);
  n_cur_ = 0;
  cur_fit_ = L0_;
  if (phase_ == phase::from_full) {
    for (int t = 0; t < m_; ++t) set_bit(cur_, t);
    n_cur_ = m_;
    cur_fit_ = U0_;
  }
  // inf when the start cannot be scored: every move that can is then better
  cur_crit_ = w.offer(cur_, n_cur_, *cur_fit_, inf);
  next_ = 0;
  move_term_ = -1;
  move_crit_ = cur_crit_;
  begun_ = true;
}

void stepwise_pass::try_term(search_worker& w, int t) {
  const search_input& in = *w.in;
  const bool drop = has_bit(cur_, t);
  if (drop) {
    // A term stays while another term in the model lists it among its needs, so a drop cannot
    // break the hierarchy.
    for (int u = 0; u < m_; ++u) {
      if (u == t || !has_bit(cur_, u)) continue;
      for (int need : in.needs[u]) {
        if (need == t) return;  // u needs t
      }
    }
  } else {
    if (n_cur_ + 1 > in.max_size) return;
    for (int need : in.needs[t]) {
      if (!has_bit(cur_, need)) return;
    }
  }
  auto f = std::make_shared<search_fit>();
  if (drop) {
    w.fitter.fit_without(*cur_fit_, t, *f);
  } else {
    w.fitter.fit_with(*cur_fit_, t, *f);
  }
  term_bits M = cur_;
  if (drop) {
    clear_bit(M, t);
  } else {
    set_bit(M, t);
  }
  // offer() may return a criterion above move_crit_ when the model still ranks among the best
  // ones, so the comparison below is needed.
  const double c = w.offer(M, drop ? n_cur_ - 1 : n_cur_ + 1, *f, move_crit_);
  // Strict, so a tie keeps the earlier term and each move taken lowers the criterion: the pass
  // cannot cycle.
  if (c < move_crit_) {
    move_crit_ = c;
    move_term_ = t;
    move_fit_ = f;
  }
}

void stepwise_pass::end_move(search_worker& w) {
  if (move_term_ >= 0) {
    if (has_bit(cur_, move_term_)) {
      clear_bit(cur_, move_term_);
      --n_cur_;
    } else {
      set_bit(cur_, move_term_);
      ++n_cur_;
    }
    cur_fit_ = move_fit_;
    cur_crit_ = move_crit_;
    // The changed model alters which terms may be added or dropped, so all are tried again.
    next_ = 0;
    move_term_ = -1;
    move_fit_.reset();
    return;
  }
  // no better move: the next start, or the end
  begun_ = false;
  // With m_ = 0 the full model is the lower one, and a second pass would repeat the first.
  const bool full_is_model = m_ > 0 && w.in->max_size >= m_;
  phase_ = phase_ == phase::from_lower && full_is_model ? phase::from_full : phase::done;
}

bool stepwise_pass::advance(search_worker& w, const std::function<bool()>& stop) {
  while (phase_ != phase::done) {
    // Asked before each step, so at most one fit runs between two checks.
    if (stop()) return false;
    if (!begun_) {
      begin(w);
      continue;
    }
    if (next_ < m_) {
      try_term(w, next_++);
    } else {
      end_move(w);
    }
  }
  L0_.reset();
  U0_.reset();
  cur_fit_.reset();
  return true;
}
