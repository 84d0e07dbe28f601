// Cross products of a block of rows of the weighted system, the kernel of
// the general fitter's normal equations.
#ifndef VELBRINOX_WEIGHTED_GRAM_H
#define VELBRINOX_WEIGHTED_GRAM_H

#include <cstddef>

// Adds A'A to the upper triangle (and some elements just below it) of the
// qq x qq column-major matrix G, for the block A of `rows` rows by qq
// columns stored column-major with leading dimension lda.  rows must be even
// and qq a multiple of 4.  Each element of G receives one addition per call:
// the sum of the products of its two columns over the even rows plus the
// same sum over the odd rows, each formed in row order.  The result does not
// depend on the instruction set.
void accumulate_gram(const double* A, std::size_t lda, std::size_t rows, std::size_t qq, double* G);

#endif
