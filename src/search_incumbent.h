// The stepwise pass that gives the best-subset search its first incumbents
// (see subset_search.h): what step() does with the search's criterion, in
// both directions, first from the lower model (no candidate term) and then
// from the full model.  Each model it scores is offered to the best models,
// so that the search, stopped at any moment, has a model at least as good
// as the pass has reached, and prunes with its criterion from the start.
#ifndef VELBRINOX_SEARCH_INCUMBENT_H
#define VELBRINOX_SEARCH_INCUMBENT_H

#include "search_tree.h"

#include <functional>

class stepwise_pass {
 public:
  // A pass over m candidate terms from the fits of the lower model (L0)
  // and of the full model (U0).
  stepwise_pass(int m, fit_ptr L0, fit_ptr U0);

  // Advances the pass on worker w until it has ended (true) or stop() is
  // true (false: the next call goes on from there).  A move scores every
  // term that can be added (its needs in the model, within max_size) or
  // dropped (no term of the model needs it) and takes the best model if it
  // is better than the current one, as step() does; the pass from a model
  // ends when no move is better.
  bool advance(search_worker& w, const std::function<bool()>& stop);
  bool done() const { return phase_ == phase::done; }
  bool from_lower() const { return phase_ == phase::from_lower; }

 private:
  enum class phase { from_lower, from_full, done };
  int m_;
  fit_ptr L0_, U0_;
  phase phase_ = phase::from_lower;
  bool begun_ = false;    // the current phase's start model has been scored
  term_bits cur_;         // the current model
  int n_cur_ = 0;
  fit_ptr cur_fit_;
  double cur_crit_ = 0.0;
  int next_ = 0;          // the next term to try in the current move
  int move_term_ = -1;    // the best move so far in this one, its fit and criterion
  fit_ptr move_fit_;
  double move_crit_ = 0.0;

  void begin(search_worker& w);
  void try_term(search_worker& w, int t);
  void end_move(search_worker& w);
};

#endif
