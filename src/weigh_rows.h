// The fitter's weighted least-squares system, built a block of rows at a time.
#ifndef VELBRINOX_WEIGH_ROWS_H
#define VELBRINOX_WEIGH_ROWS_H

#include "glm.h"

// Rows [r0, r1) of the system, from the means and linear predictor of those
// rows in ws.mu and ws.eta: the means are bounded (and stored bounded), then
// come the square roots of the bounded weights (ws.s), the weighted working
// response (ws.zs) and the rows of the weighted design (ws.Xs).  ws.xs_max
// and ws.zs_max are raised to the largest magnitudes written, NaNs ignored;
// the block that starts at row 0 starts them afresh, so after a pass over
// all blocks in order they are those of the whole system.
void weigh_rows(const arma::mat& X, const arma::vec& y, legacy_family_id family, arma::uword r0,
                arma::uword r1, irls_workspace& ws);

#endif
