// Cross products of a block of rows of the weighted system, the kernel of
// the general fitter's normal equations.
#ifndef VELBRINOX_WEIGHTED_GRAM_H
#define VELBRINOX_WEIGHTED_GRAM_H

#include "cpu_dispatch.h"

#include <cstddef>

// Adds A'A to the upper triangle (and some elements just below it) of the
// qq x qq column-major matrix G, for the block A of `rows` rows by qq
// columns stored column-major with leading dimension lda.  qq must be a
// multiple of 4.  The elements computed are G(j, k) with
// j < 4 * (floor(k / 4) + 1), i.e. each 4-column group of G down to the end
// of its diagonal 4 x 4 block.  Each of them is updated row by row, in row
// order, by a fused multiply-add with one rounding,
//     G(j, k) <- fma(A(i, j), A(i, k), G(j, k)),   i = 0, 1, ..., rows - 1,
// so that blocks of rows passed one after another give one sum over all
// rows in order: the result depends neither on how the rows are split into
// blocks nor on the instruction set the kernel runs with (current_cpu_path()).
void accumulate_gram(const double* A, std::size_t lda, std::size_t rows, std::size_t qq, double* G);

// The same with the instruction set given (it must be available).
void accumulate_gram_on(cpu_path path, const double* A, std::size_t lda, std::size_t rows,
                        std::size_t qq, double* G);

#endif
