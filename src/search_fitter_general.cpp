// The search fitter's general part (search_fitter.h; the bounds are argued
// in subset_search.h): every family and link but the Poisson and binomial
// families under their canonical links.  A model is fitted from the
// coefficients of a neighbouring model by Fisher scoring without cross
// products where an inverse information is at hand: the model's own where
// the working weights do not depend on the means (the gaussian identity,
// Gamma log and Poisson square-root links: X'WX is formed once for every
// column, and a model's is a block of it, whose inverse is the neighbour's
// downdated or bordered, factored afresh only every few updates), else the
// neighbour's, downdated for a model that drops a term and bordered by the
// new columns for one that adds a term.  Under the gaussian identity link the steps and the
// bound need no pass over the rows at all: X'W(y - offset) is formed once
// too, and the deviance comes from the normal equations (normal_fit()).  A
// fit keeps its means and score for the fits that start from it.  Where
// those steps fail or slow down, and with theta
// estimated, the model is fitted by glm_fit_run() (negbin_fit_run()) from
// the neighbour's coefficients, with glm's own start when that start is
// not valid; its inverse information is then that of the fitter's last
// weighted least-squares step.  The passes over the rows take the link's
// mean and slope from search_links.h (the probit link's without R's three
// exponentials a row, the Gamma log link's exp(-eta) from an exponential
// of IEEE operations alone, two rows at a time) and the binomial, gaussian
// and Gamma log deviances summed inline (pass_deviance(); under the
// gaussian identity and Gamma log links in the pass's own loop,
// gaussian_point(), gamma_log_point(), the latter without a logarithm a
// row);
// the criteria of the table come from glm()'s fitter all the same.  A model
// without a neighbour under a fixed working weight starts from glm's first
// step (first_step()) and goes on by Fisher scoring with its information.
#include "search_fitter.h"
#include "irls_parts.h"
#include "search_links.h"
#include "weighted_gram.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

bool theta_estimated(const glm_family& f) { return f.entry->dispersion == dispersion_kind::theta; }

// The log-likelihood (dispersion or theta fixed) is concave in the
// coefficients: every canonical link of the Poisson and binomial families
// and the families and links below.  Elsewhere a converged fit is taken as
// the maximum of its model (subset_search.h), and a candidate's criterion
// comes from a fit from glm's own start (scores_own_fits()).
bool loglik_concave(const glm_family& f) {
  switch (f.dist) {
    case family_id::binomial:
      return f.link == link_id::logit || f.link == link_id::probit ||
             f.link == link_id::cloglog || f.link == link_id::log;
    case family_id::poisson:
      return f.link == link_id::log || f.link == link_id::identity || f.link == link_id::sqrt;
    case family_id::gaussian: return f.link == link_id::identity;
    case family_id::gamma: return f.link == link_id::log;
    case family_id::negative_binomial: return f.link == link_id::log;
    case family_id::inverse_gaussian: return false;
  }
  return false;
}

// Every linear predictor gives a valid mean (the link maps the real line
// into the family's means), so that glm's own iteration cannot stop on an
// invalid step: there a warm-started fit scores a model as glm() does.
// Elsewhere (the binomial log link, the Poisson identity and sqrt links,
// ...) glm() may stop where a warm start succeeds.
bool every_eta_valid(const glm_family& f) {
  switch (f.link) {
    case link_id::logit:
    case link_id::probit:
    case link_id::cloglog:
    case link_id::cauchit: return f.dist == family_id::binomial;
    case link_id::log: return f.dist != family_id::binomial;
    case link_id::identity: return f.dist == family_id::gaussian;
    default: return false;
  }
}

// X'WX over every column of X, W the prior weights times the fixed working
// weight c, as the search's cross products form them (a fixed order of
// summation whatever the instruction set or the blocks of rows:
// accumulate_gram()), 64 rows at a time (a block of 16 KB for 32 columns).
arma::mat fixed_information(const search_input& in, double c) {
  const arma::uword n = in.X.n_rows, P = in.X.n_cols;
  const arma::uword qq = (P + 3) / 4 * 4;
  constexpr arma::uword rows_per_block = 64;
  arma::vec scale(n);  // each row's sqrt(a c), 0 where a = 0
  for (arma::uword i = 0; i < n; ++i) {
    const double a = in.weights[i];
    scale[i] = a > 0.0 ? std::sqrt(a * c) : 0.0;
  }
  arma::mat gram(qq, qq, arma::fill::zeros), block(rows_per_block, qq);
  for (arma::uword j = P; j < qq; ++j) block.col(j).zeros();
  for (arma::uword r0 = 0; r0 < n; r0 += rows_per_block) {
    const arma::uword rows = std::min(n, r0 + rows_per_block) - r0;
    const arma::uword rows_even = rows + (rows & 1u);
    const double* sc = scale.memptr() + r0;
    for (arma::uword j = 0; j < P; ++j) {
      const double* x = in.X.colptr(j) + r0;
      double* to = block.colptr(j);
      for (arma::uword i = 0; i < rows; ++i) to[i] = sc[i] > 0.0 ? x[i] * sc[i] : 0.0;
      if (rows_even != rows) to[rows] = 0.0;
    }
    accumulate_gram(block.memptr(), rows_per_block, rows_even, qq, gram.memptr());
  }
  arma::mat G(P, P);
  for (arma::uword k = 0; k < P; ++k) {
    for (arma::uword j = 0; j <= k; ++j) G(j, k) = G(k, j) = gram(j, k);
  }
  return G;
}

// The factor s of fixed_information(in, c) over X'X (rows of positive
// weight) where every positive prior weight times c is the same power of
// four s >= 1: each scaled row, x sqrt(s), is then exact, and every
// product and sum of the cross products X'X's times s (0 elsewhere; an
// overflow leaves entries that are not finite, which no rank test takes).
double gram_factor(const search_input& in, double c) {
  double s = 0.0;
  for (arma::uword i = 0; i < in.weights.n_elem; ++i) {
    const double a = in.weights[i];
    if (!(a > 0.0)) continue;
    if (s == 0.0) s = a * c;
    if (a * c != s) return 0.0;
  }
  int e = 0;
  const double m = std::frexp(s, &e);  // s = 2^(e - 1) when m = 1/2
  return m == 0.5 && e >= 1 && (e - 1) % 2 == 0 && e <= 61 ? s : 0.0;
}

// The sums x_k' z of K = 1, 4 or 8 columns (x[k]) over n rows, into g[k]:
// each as two sums, over the even and over the odd rows (two rows at a
// time, in SSE2's lanes where there are any), added at the end, then the
// last row of an odd n.  A column's sum is thus the same whatever the other
// columns of the pass (start_at() relies on it), and the lanes give the
// scalar code's bits.
#ifdef VELBRINOX_HAVE_LANES
template <int K>
void pass_sums(const double* const* x, const double* z, arma::uword n, double* g) {
  using lanes::lanes2;
  lanes2 a0, a1, a2, a3, a4, a5, a6, a7;
  arma::uword i = 0;
  for (; i + 2 <= n; i += 2) {
    const lanes2 zi = lanes2::load(z + i);
    a0 = a0 + lanes2::load(x[0] + i) * zi;
    if (K > 1) {
      a1 = a1 + lanes2::load(x[1] + i) * zi;
      a2 = a2 + lanes2::load(x[2] + i) * zi;
      a3 = a3 + lanes2::load(x[3] + i) * zi;
    }
    if (K > 4) {
      a4 = a4 + lanes2::load(x[4] + i) * zi;
      a5 = a5 + lanes2::load(x[5] + i) * zi;
      a6 = a6 + lanes2::load(x[6] + i) * zi;
      a7 = a7 + lanes2::load(x[7] + i) * zi;
    }
  }
  const lanes2 acc[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
  for (int k = 0; k < K; ++k) {
    double h[2];
    acc[k].store(h);
    g[k] = h[0] + h[1];
  }
  for (; i < n; ++i) {
    for (int k = 0; k < K; ++k) g[k] += x[k][i] * z[i];
  }
}
#else
template <int K>
void pass_sums(const double* const* x, const double* z, arma::uword n, double* g) {
  double even[K] = {}, odd[K] = {};
  arma::uword i = 0;
  for (; i + 2 <= n; i += 2) {
    for (int k = 0; k < K; ++k) {
      even[k] += x[k][i] * z[i];
      odd[k] += x[k][i + 1] * z[i + 1];
    }
  }
  for (int k = 0; k < K; ++k) g[k] = even[k] + odd[k];
  for (; i < n; ++i) {
    for (int k = 0; k < K; ++k) g[k] += x[k][i] * z[i];
  }
}
#endif

// The result of a converged fit of full rank (no column aliased): its
// coefficients, inverse information, deviance and log-likelihood; ok where
// the log-likelihood is finite.
void set_full_rank_fit(search_fit& out, const arma::vec& beta, const arma::mat& Hinv, double dev,
                       double ll) {
  out.beta = beta;
  out.rank = out.rank_lo = static_cast<int>(beta.n_elem);
  out.grey = out.any_alias = false;
  out.Hinv = Hinv;
  out.dev = dev;
  out.ll = ll;
  out.ok = std::isfinite(ll);
}

// g = X[, cols]' z, eight columns per pass over the rows (then four, then
// one at a time): pass_sums().
void column_sums(const arma::mat& X, const std::vector<int>& cols, const double* z, arma::vec& g) {
  const arma::uword n = X.n_rows;
  const std::size_t p = cols.size();
  g.set_size(p);
  const double* x[8];
  std::size_t j = 0;
  for (; j + 8 <= p; j += 8) {
    for (int k = 0; k < 8; ++k) x[k] = X.colptr(cols[j + k]);
    pass_sums<8>(x, z, n, g.memptr() + j);
  }
  for (; j + 4 <= p; j += 4) {
    for (int k = 0; k < 4; ++k) x[k] = X.colptr(cols[j + k]);
    pass_sums<4>(x, z, n, g.memptr() + j);
  }
  for (; j < p; ++j) {
    x[0] = X.colptr(cols[j]);
    pass_sums<1>(x, z, n, g.memptr() + j);
  }
}

// X'W r and r'W r, r = y - offset (with root_y, sqrt(y) - offset), W the
// prior weights (rows of positive weight): with fixed_information() the
// normal equations of the gaussian identity link (of the Poisson sqrt
// link's least squares, search_likelihood::root_rhs).
void normal_rhs(const search_input& in, arma::vec& rhs, double& yy, bool root_y = false) {
  const arma::uword n = in.X.n_rows, P = in.X.n_cols;
  arma::vec r(n);
  double s = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    const double a = in.weights[i];
    const double yi = root_y ? std::sqrt(in.y[i]) : in.y[i];
    const double ri = yi - (in.offset.n_elem > 0 ? in.offset[i] : 0.0);
    r[i] = a > 0.0 ? a * ri : 0.0;
    if (a > 0.0) s += a * ri * ri;
  }
  yy = s;
  std::vector<int> all(P);
  for (arma::uword j = 0; j < P; ++j) all[j] = static_cast<int>(j);
  column_sums(in.X, all, r.memptr(), rhs);
}

// eta = offset + X[, cols] beta (add_columns(): four columns per pass over the rows)
// (offset null: none); xs and bs hold the columns of nonzero coefficients
// and their coefficients (work vectors, reused).
void linear_predictor_of(const arma::mat& X, const std::vector<int>& cols, const arma::vec& beta,
                         const double* offset, double* eta, std::vector<const double*>& xs,
                         std::vector<double>& bs) {
  const arma::uword n = X.n_rows;
  if (offset != nullptr) {
    std::copy(offset, offset + n, eta);
  } else {
    std::fill(eta, eta + n, 0.0);
  }
  xs.clear();
  bs.clear();
  for (std::size_t j = 0; j < cols.size(); ++j) {
    if (beta[j] == 0.0) continue;
    xs.push_back(X.colptr(cols[j]));
    bs.push_back(beta[j]);
  }
  add_columns(eta, xs.data(), bs.data(), xs.size(), 0, n);
}


// The Gamma log-likelihood of a fit with deviance dev at shape k (prior
// weights summing to sum_w, sum w log y given): summed over the
// observations, w log dgamma(y, k, scale = mu / k) is
// -k dev / 2 + sum_w (k log k - k - lgamma(k)) - sum w log y.
double gamma_loglik(double dev, double k, double sum_w, double sum_w_log_y) {
  return -k * dev / 2.0 + sum_w * (k * std::log(k) - k - std::lgamma(k)) - sum_w_log_y;
}

// Whether the Gamma log link's mean exp(eta) is neither clamped at
// DBL_EPSILON nor near overflow: gamma_log_point() takes exp(-eta) there.
bool exp_in_range(double eta) { return eta > -36.0 && eta <= 700.0; }

// r = y / mu and log(y / mu) of a Gamma log-link row (mu = max(exp(eta),
// DBL_EPSILON)): y exp(-eta) and log y - eta (search_links::exp_row(), the
// bits of exp_rows()) where exp_in_range(eta), else from the mean itself;
// false where it is not finite (overflow, or eta NaN).
bool gamma_log_ratio(double eta, double y, double log_y, double& r, double& log_ratio) {
  if (exp_in_range(eta)) {
    r = y * search_links::exp_row(eta * -1.0);
    log_ratio = log_y - eta;
    return true;
  }
  const double ex = std::exp(eta);
  const double m = ex < DBL_EPSILON ? DBL_EPSILON : ex;  // NaN stays
  if (!(m > 0.0) || !std::isfinite(m)) return false;
  r = y / m;
  log_ratio = m > DBL_EPSILON ? log_y - eta : std::log(r);
  return true;
}

// A Gamma log-link row's (or two rows') quasi-score term a (r - 1) (0 where
// the prior weight a is 0), returned, and its half deviance a (r - 1 -
// log(y / mu)) added to `half` (rows of weight 0 add nothing): the same
// operations on one row or two (lanes.h).
template <class T>
T gamma_log_terms(T r, T log_ratio, T a, T& half) {
  const T zero(0.0);
  const T r1 = r - T(1.0);
  half = half + lanes::select_if_less(zero, a, a * (r1 - log_ratio), zero);
  return lanes::select_if_less(zero, a, a * r1, zero);
}

// gamma_log_terms() of one row, its quasi-score term into z; false where
// its mean is not finite (gamma_log_ratio())
bool gamma_log_row(double eta, double y, double log_y, double a, double& z, double& half) {
  double r, log_ratio;
  if (!gamma_log_ratio(eta, y, log_y, r, log_ratio)) return false;
  z = gamma_log_terms(r, log_ratio, a, half);
  return true;
}

// exp(x_i) of n values into out, two at a time (search_links::exp_rows(),
// exp_row(): the same bits): meaningful where x_i is within [-708, 709];
// the caller mends the others.
void exp_of_rows(const double* x, arma::uword n, double* out) {
  arma::uword i = 0;
#ifdef VELBRINOX_HAVE_LANES
  for (; i + 2 <= n; i += 2) search_links::exp_rows(lanes::lanes2::load(x + i)).store(out + i);
#endif
  for (; i < n; ++i) out[i] = search_links::exp_row(x[i]);
}

// `to` a copy of `from` (empty when from is), in a kept vector (row_pool)
void copy_rows(const arma::vec& from, arma::vec& to) {
  if (from.n_elem == 0) {
    row_pool::give(to);
    return;
  }
  row_pool::take(to, from.n_elem);
  std::copy(from.begin(), from.end(), to.begin());
}

// The largest design whose information is formed once for the whole search
// (P^2 doubles).
constexpr arma::uword fixed_info_max_cols = 2000;

// A fit with the model's own fixed information that only bounds its
// subtree stops at a decrement of this many times the tolerance (fit_general()).
constexpr double bound_only_factor = 1000.0;

// The most updates (downdates and borderings) of a fixed information's
// inverse before it is factored afresh: each adds rounding of about
// DBL_EPSILON times the condition of the information.
constexpr int max_fixed_updates = 8;

}  // namespace

double gamma_profile_loglik(double dev, double sum_w, double sum_w_log_y) {
  // ll(k) = -k dev / 2 + W (k log k - k - lgamma(k)) - sum w log y is
  // concave in the shape k, largest where log k - digamma(k) = dev / (2 W)
  if (!(dev > 0.0) || !(sum_w > 0.0)) return inf;
  const double c = dev / (2.0 * sum_w);
  // log k - digamma(k) is about 1 / (2k) + 1 / (12 k^2): its root in k
  double k = (3.0 - c + std::sqrt((c - 3.0) * (c - 3.0) + 24.0 * c)) / (12.0 * c);
  if (!(k > 0.0) || !std::isfinite(k)) k = 1.0 / (2.0 * c);
  for (int it = 0; it < 100; ++it) {
    const double h = std::log(k) - R::digamma(k) - c;
    const double dh = 1.0 / k - R::trigamma(k);
    if (!(dh < 0.0)) break;
    double next = k - h / dh;
    if (!(next > 0.0)) next = k / 2.0;
    const bool done = std::fabs(next - k) <= 1e-14 * k;
    k = next;
    if (done) break;
  }
  const double ll = gamma_loglik(dev, k, sum_w, sum_w_log_y);
  // what the rounding of the shape's root can cost
  return std::isfinite(ll) ? ll + 1e-9 * (std::fabs(ll) + 1.0) : inf;
}

// The sums of family_loglik() that do not depend on the means, in its
// order of summation, so that general_loglik() gives its value to the bit.
void loglik_constants(const search_input& in, search_likelihood& out) {
  const arma::uword n = in.X.n_rows;
  const glm_family& fam = in.fam;
  long double sum = 0.0;
  switch (fam.dist) {
    case family_id::gaussian:
      // (a weight of 1 adds log 1 = 0: no logarithm)
      for (arma::uword i = 0; i < n; ++i) {
        if (in.weights[i] != 1.0) sum += std::log(in.weights[i]);
      }
      out.sum_log_w = static_cast<double>(sum);
      break;
    case family_id::inverse_gaussian:
      for (arma::uword i = 0; i < n; ++i) sum += std::log(in.y[i]) * in.weights[i];
      out.sum_log_y_w = static_cast<double>(sum);
      break;
    case family_id::negative_binomial:
      if (theta_estimated(fam)) break;
      out.nb_part.set_size(n);
      for (arma::uword i = 0; i < n; ++i) {
        const double y = in.y[i], theta = fam.theta;
        out.nb_part[i] = ((log_gamma(theta + y) - log_gamma(theta)) - log_gamma(y + 1.0)) +
                         theta * std::log(theta);
      }
      break;
    default: break;
  }
}

search_likelihood general_likelihood_of(const search_input& in) {
  const arma::uword n = in.X.n_rows;
  const glm_family& fam = in.fam;
  search_likelihood out;
  // the saturated model bounds every model's log-likelihood where the
  // dispersion is fixed (Poisson, binomial, negative binomial of a given
  // theta); with a dispersion or theta estimated nothing bounds it
  bool saturated = !theta_estimated(fam) &&
                   (fam.dist == family_id::poisson || fam.dist == family_id::binomial ||
                    fam.dist == family_id::negative_binomial);
  long double sat = 0.0, sw = 0.0, swly = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    const double a = in.weights[i], y = in.y[i], m = in.trials[i];
    sw += a;
    if (fam.dist == family_id::gamma && a != 0.0) swly += a * std::log(y);
    switch (fam.dist) {
      case family_id::poisson:
      case family_id::binomial:
        sat += glm_rules::saturated_loglik_term(fam.dist, y, a, m);
        if (!glm_rules::loglik_is_objective(fam.dist, y, a, m)) out.bounds_from_fits = false;
        break;
      case family_id::negative_binomial:
        if (saturated) sat += glm_rules::negbin_loglik_term(y, y, a, fam.theta);
        break;
      default: break;
    }
  }
  const double s = static_cast<double>(sat);
  out.saturated_ll = saturated && std::isfinite(s) ? s : inf;
  loglik_constants(in, out);
  out.sum_w = static_cast<double>(sw);
  out.sum_w_log_y = static_cast<double>(swly);
  if (fam.dist == family_id::gamma && fam.link == link_id::log) {
    out.log_y.set_size(n);
    for (arma::uword i = 0; i < n; ++i) out.log_y[i] = std::log(in.y[i]);
  }
  const double c = glm_rules::fixed_working_weight(fam.dist, fam.link);
  if (c > 0.0 && !theta_estimated(fam) && in.X.n_cols <= fixed_info_max_cols) {
    out.fixed_info = fixed_information(in, c);
    out.fixed_gram_factor = gram_factor(in, c);
    if (fam.dist == family_id::gaussian && fam.link == link_id::identity) {
      normal_rhs(in, out.fixed_rhs, out.fixed_yy);
    }
    if (fam.dist == family_id::poisson && fam.link == link_id::sqrt && out.bounds_from_fits &&
        std::isfinite(out.saturated_ll)) {
      normal_rhs(in, out.root_rhs, out.root_yy, true);
    }
  }
  return out;
}

bool search_fitter::run_general(const std::vector<int>& cols, const arma::vec* beta0,
                                double epsilon) {
  gpr.X.cols.resize(cols.size());
  for (std::size_t j = 0; j < cols.size(); ++j) gpr.X.cols[j] = in->X.colptr(cols[j]);
  gpr.control.epsilon = epsilon;
  const bool nb = theta_estimated(gpr.family);
  bool ok = false;
  for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
    // the neighbour's coefficients, then glm's own start
    const bool warm = attempt == 0 && beta0 != nullptr && beta0->n_elem == cols.size();
    if (attempt == 0 && !warm) ++attempt;
    gpr.start = warm ? beta0->memptr() : nullptr;
    fits_.fetch_add(1, std::memory_order_relaxed);
    ok = nb ? negbin_fit_run(gpr, gws, nbr) : glm_fit_run(gpr, gws);
  }
  gpr.start = nullptr;
  gpr.control.epsilon = in->control.epsilon;
  return ok;
}

// The deviance at the means m, as deviance_of() sums it up to rounding,
// without its call per row for the binomial family: a row with y = 0 or 1
// takes one logarithm (of 1 - mu or mu) without a division (the Gamma log
// link's is summed by gamma_log_point()).
double search_fitter::pass_deviance(const double* m) const {
  const arma::uword n = in->X.n_rows;
  if (gpr.family.dist != family_id::binomial) return deviance_of(gpr, m);
  double sum = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    const double a = in->weights[i];
    if (a == 0.0) continue;
    const double y = in->y[i], mi = m[i];
    double half;  // dev_resid() / 2
    if (y == 0.0) {
      half = -a * std::log(1.0 - mi);
    } else if (y == 1.0) {
      half = -a * std::log(mi);
    } else {
      half = a * (glm_rules::y_log_y(y, mi) + glm_rules::y_log_y(1.0 - y, 1.0 - mi));
    }
    sum += half;
  }
  return 2.0 * sum;
}

double search_fitter::general_loglik(const double* m, double dev) {
  if (theta_estimated(gpr.family)) return nbr.loglik;
  const family_id d = gpr.family.dist;
  // with whole counts (and trials) the Poisson and binomial log-likelihood
  // is the saturated one less half the deviance (the quasi families' too)
  if ((d == family_id::poisson || d == family_id::binomial) && lik->bounds_from_fits &&
      std::isfinite(lik->saturated_ll)) {
    return lik->saturated_ll - 0.5 * dev;
  }
  // glm's Gamma log-likelihood takes the shape sum(w) / dev
  if (d == family_id::gamma && dev > 0.0) {
    const double ll = gamma_loglik(dev, lik->sum_w / dev, lik->sum_w, lik->sum_w_log_y);
    if (std::isfinite(ll)) return ll;
  }
  // the quasi families' criteria take the Poisson or binomial likelihood
  if (!gpr.family.entry->likelihood) return loglik_of(gpr, m, nullptr);
  return dispersion_loglik(m, dev);
}

// family_loglik() with the sums that do not depend on the means formed
// once (loglik_constants()): its value to the bit, in one pass over the
// rows without special functions (negative binomial) or none (gaussian,
// inverse gaussian: a function of the deviance).
double search_fitter::dispersion_loglik(const double* m, double dev) const {
  const double two_pi = 2.0 * M_PI;
  switch (gpr.family.dist) {
    case family_id::gaussian: {
      const double nobs = static_cast<double>(in->X.n_rows);
      return -0.5 * (nobs * (std::log(dev / nobs * two_pi) + 1.0) - lik->sum_log_w);
    }
    case family_id::inverse_gaussian: {
      const double sw = lik->sum_w;
      return -0.5 * (sw * (1.0 + std::log(dev / sw * two_pi)) + 3.0 * lik->sum_log_y_w);
    }
    case family_id::negative_binomial: {
      if (lik->nb_part.n_elem != in->X.n_rows) break;
      const double theta = gpr.family.theta;
      long double sum = 0.0;
      for (arma::uword i = 0; i < in->X.n_rows; ++i) {
        const double y = in->y[i], wt = in->weights[i];
        sum += wt * ((lik->nb_part[i] + y * std::log(m[i] + (y == 0.0 ? 1.0 : 0.0))) -
                     (theta + y) * std::log(theta + m[i]));
      }
      return static_cast<double>(sum);
    }
    default: break;
  }
  return family_loglik(gpr, m, dev);
}

// The point of a pass at the linear predictor eta: the means and d mu /
// d eta (mu, me; 0 in rows of weight 0) and the quasi-score's terms
// a (y - mu) (d mu / d eta) / V (zs); false where a linear predictor or a
// mean is invalid.  Under the Gamma log link gamma_log_point() forms them
// and the deviance in the same loop (has_dev, dev).
bool search_fitter::point_pass(double& dev, bool& has_dev) {
  has_dev = lik->log_y.n_elem == in->X.n_rows;
  if (has_dev) return gamma_log_point(dev);
  if (gpr.family.dist == family_id::gaussian && gpr.family.link == link_id::identity) {
    has_dev = true;
    gaussian_point(dev);
    return true;
  }
  const arma::uword n = in->X.n_rows;
  const glm_family& fam = gpr.family;
  for (arma::uword i = 0; i < n; ++i) {
    double m, d;
    search_links::mean_slope(fam.link, eta[i], m, d);
    if (!glm_rules::valid_eta(fam.link, eta[i]) || !glm_rules::valid_mu(fam.dist, m)) {
      return false;
    }
    const double a = in->weights[i];
    double z = 0.0;
    if (a > 0.0) {
      z = a * (in->y[i] - m) * d / glm_rules::variance(fam, m);
    } else {
      d = 0.0;
    }
    mu[i] = m;
    me[i] = d;
    zs[i] = z;
  }
  return true;
}

// point_pass() under the gaussian identity link: mu = eta, d mu / d eta =
// 1 and V = 1, so that a row's term of the quasi-score is a (y - mu), and
// the deviance summed in the same loop, as deviance_of() sums it (the same
// bits).
void search_fitter::gaussian_point(double& dev) {
  const arma::uword n = in->X.n_rows;
  const double* e = eta.memptr();
  const double* y = in->y.memptr();
  const double* w = in->weights.memptr();
  double* m = mu.memptr();
  double* d = me.memptr();
  double* z = zs.memptr();
  long double sum = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    const double a = w[i], r = y[i] - e[i];
    m[i] = e[i];
    d[i] = a > 0.0 ? 1.0 : 0.0;
    z[i] = a > 0.0 ? a * r : 0.0;
    sum += a * (r * r);
  }
  dev = static_cast<double>(sum);
}

// point_pass() under the Gamma log link, where the mean and d mu / d eta
// are both max(exp(eta), DBL_EPSILON) and V = mu^2, so that a row's term
// of the quasi-score is a (y / mu - 1) and its half deviance
// a (y / mu - 1 - log(y / mu)): with r = y exp(-eta) (log(y / mu) = log y -
// eta) one exponential a row (search_links.h) and no division; rows whose
// mean is clamped (eta below -36) or near overflow take the mean itself
// (gamma_log_ratio()).  The deviance is summed in the same loop, over the
// even and the odd rows apart, added at the end (the same bits with lanes
// or without); the means are left to gamma_log_means(), for the pass that
// converges.  Invalid where a mean would overflow (or eta is NaN).
bool search_fitter::gamma_log_point(double& dev) {
  const arma::uword n = in->X.n_rows;
  const double* e = eta.memptr();
  const double* y = in->y.memptr();
  const double* w = in->weights.memptr();
  const double* log_y = lik->log_y.memptr();
  double* z = zs.memptr();
  double h[2] = {0.0, 0.0};  // the even and the odd rows' sums
  arma::uword i = 0;
#ifdef VELBRINOX_HAVE_LANES
  // two rows at a time without a branch, so that the rows' exponentials
  // overlap; where a row is outside exp_in_range(), all again by rows
  {
    using lanes::lanes2;
    lanes2 half;
    __m128d in_range = _mm_castsi128_pd(_mm_set1_epi32(-1));
    const __m128d lo = _mm_set1_pd(-36.0), hi = _mm_set1_pd(700.0);
    for (; i + 2 <= n; i += 2) {
      const lanes2 ei = lanes2::load(e + i);
      in_range = _mm_and_pd(in_range, _mm_and_pd(_mm_cmpgt_pd(ei.v, lo), _mm_cmple_pd(ei.v, hi)));
      const lanes2 r = lanes2::load(y + i) * search_links::exp_rows(ei * lanes2(-1.0));
      const lanes2 log_ratio = lanes2::load(log_y + i) - ei;
      gamma_log_terms(r, log_ratio, lanes2::load(w + i), half).store(z + i);
    }
    half.store(h);
    if (_mm_movemask_pd(in_range) != 3) {
      i = 0;
      h[0] = h[1] = 0.0;
    }
  }
#endif
  for (; i + 2 <= n; i += 2) {
    for (int k = 0; k < 2; ++k) {
      if (!gamma_log_row(e[i + k], y[i + k], log_y[i + k], w[i + k], z[i + k], h[k])) return false;
    }
  }
  double sum = h[0] + h[1];
  if (i < n && !gamma_log_row(e[i], y[i], log_y[i], w[i], z[i], sum)) return false;
  dev = 2.0 * sum;
  return true;
}

// The means max(exp(eta), DBL_EPSILON) of the Gamma log link at the pass's
// linear predictor, into mu, with the passes' exponential
// (search_links::exp_rows(); glm_rules::linkinv() outside exp_in_range()).
void search_fitter::gamma_log_means() {
  const arma::uword n = in->X.n_rows;
  const double* e = eta.memptr();
  double* m = mu.memptr();
  exp_of_rows(e, n, m);
  for (arma::uword i = 0; i < n; ++i) {
    if (exp_in_range(e[i])) continue;
    const double ex = std::exp(e[i]);
    m[i] = ex < DBL_EPSILON ? DBL_EPSILON : ex;
  }
}

// Fisher scoring with a fixed inverse information Hinv0: each step needs
// the means and the quasi-score only, no cross products.  Hinv0 is either
// the inverse of the model's exact information (exact_info: the working
// weights do not depend on the means, so these are glm's own steps, at
// most maxit of them; factored, or updated from a neighbour's by exact
// identities up to rounding) or that of a neighbouring model, downdated or bordered (chord
// steps, given up once they slow down).  Converged when the decrement
// g' Hinv0 g is at most tol (dev + 0.1); false (nothing written but the
// work vectors) when a step leaves the valid means, the steps slow down or
// do not converge, and the caller then fits the model by glm's iteration.
// With `from` (a fit with a point whose coefficients beta0 repeats, with
// the new columns at 0), the first step is taken from its point: its
// means and deviance, its quasi-score over its columns, and the new
// columns' sums of its rows' terms alone (each column's sum runs over the
// rows in order whatever the others, so the values are those of a pass of
// its own).  With keep_point the fit keeps its point.
bool search_fitter::chord_general(const std::vector<int>& cols, const arma::vec& beta0,
                                  const arma::mat& Hinv0, search_fit& out, double tol,
                                  bool exact_info, const search_fit* from, bool keep_point,
                                  double dev_near) {
  const arma::uword n = in->X.n_rows;
  const arma::uword p = cols.size();
  const glm_family& fam = gpr.family;
  arma::vec beta = beta0;
  double prev = inf;
  row_pool::take(me, n);
  if (from != nullptr && !(from->has_point(n) && start_at(cols, *from))) from = nullptr;
  // the scale of the convergence test until the fit's own deviance is
  // formed: from's, else a neighbour's (inf: none, formed at the start)
  double dev_seen = from != nullptr ? from->dev : dev_near > 0.0 ? dev_near : inf;
  const int steps = exact_info ? std::max(12, in->control.maxit) : 12;
  for (int it = 0; it < steps; ++it) {
    // the point: from's at the first step, else this pass's
    const bool at_from = it == 0 && from != nullptr;
    const double* mp = at_from ? from->at_mu.memptr() : mu.memptr();
    bool has_dev = false;  // the pass summed the deviance (into pass_dev)
    double pass_dev = inf;
    if (!at_from) {
      linear_predictor_of(in->X, cols, beta, in->offset.n_elem > 0 ? in->offset.memptr() : nullptr,
                          eta.memptr(), terms_x, terms_b);
      if (!point_pass(pass_dev, has_dev)) return false;
      column_sums(in->X, cols, zs.memptr(), gscore);
    }
    delta = Hinv0 * gscore;
    const double lam2 = arma::dot(gscore, delta);
    if (!(lam2 >= 0.0) || !std::isfinite(lam2)) return false;
    // the deviance scales the convergence test: it is formed (a pass over
    // the rows with a logarithm in each, for most families) only where the
    // test may pass given the last one formed or the neighbour's, within a
    // factor 4 (a point whose deviance is more than that would only delay
    // the test by a step or two; valid means give a finite deviance)
    const bool may_pass = !(dev_seen < inf) || lam2 <= tol * (4.0 * (dev_seen + 0.1));
    if (may_pass) {
      const double dev = at_from ? from->dev : has_dev ? pass_dev : pass_deviance(mp);
      if (!std::isfinite(dev)) return false;
      dev_seen = dev;
    }
    if (may_pass && lam2 <= tol * (dev_seen + 0.1)) {
      const double dev = dev_seen;
      if (has_dev && lik->log_y.n_elem == n) gamma_log_means();
      set_full_rank_fit(out, beta, Hinv0, dev, general_loglik(mp, dev));
      bool clean = out.ok;
      for (arma::uword i = 0; clean && i < n; ++i) {
        clean = glm_rules::boundary_mean_warning(fam.dist, mp[i]) == nullptr;
      }
      out.clean = clean;
      // the decrement just formed is the bound's, with the same inverse
      if (out.clean && lik->bounds_from_fits) out.ub = bound_given(out, lam2, mp);
      if (keep_point) {
        if (at_from) {
          copy_rows(from->at_mu, out.at_mu);
          copy_rows(from->at_z, out.at_z);
          copy_rows(from->at_mu_eta, out.at_mu_eta);
        } else {
          // the work vectors go with the fit, new ones take their place
          out.at_mu.swap(mu);
          out.at_z.swap(zs);
          if (lik->fixed_info.is_empty()) out.at_mu_eta.swap(me);
          row_pool::take(mu, n);
          row_pool::take(zs, n);
        }
        out.at_score = gscore;
      }
      return true;
    }
    if (!exact_info && prev < inf && lam2 > 0.25 * prev) return false;
    prev = lam2;
    beta += delta;
  }
  return false;
}

// The quasi-score over cols at from's point, into gscore: from's own over
// its columns, the sums of the others' (false when from's columns are not
// among cols).
bool search_fitter::start_at(const std::vector<int>& cols, const search_fit& from) {
  const arma::uword n = in->X.n_rows, p = cols.size(), pf = from.cols.size();
  if (from.at_score.n_elem != pf || pf > p) return false;
  gscore.set_size(p);
  std::vector<int> added;
  std::vector<arma::uword> added_at;
  arma::uword k = 0;
  for (arma::uword a = 0; a < p; ++a) {
    if (k < pf && cols[a] == from.cols[k]) {
      gscore[a] = from.at_score[k++];
    } else {
      added.push_back(cols[a]);
      added_at.push_back(a);
    }
  }
  if (k != pf) return false;
  if (added.empty()) return true;
  if (from.at_z.n_elem != n) return false;
  arma::vec sums;
  column_sums(in->X, added, from.at_z.memptr(), sums);
  for (std::size_t j = 0; j < added.size(); ++j) gscore[added_at[j]] = sums[j];
  return true;
}

void search_fitter::fit_general(const std::vector<int>& cols, const arma::vec* beta0,
                                const arma::mat* Hinv0, search_fit& out, bool tight,
                                const search_fit* from, double dev_near, int hinv0_updates) {
  const arma::uword p = cols.size();
  out.cols = cols;
  row_pool::give(out.at_mu);
  row_pool::give(out.at_z);
  row_pool::give(out.at_mu_eta);
  out.at_score.reset();
  out.ok = out.clean = out.grey = false;
  out.fixed_updates = -1;
  out.tight = tight;
  out.ub = inf;
  out.ll = -inf;
  out.dev = inf;
  const double eps = tight ? 1e-3 * in->control.epsilon : in->control.epsilon;
  // where the information is fixed, the model's own inverse information:
  // Hinv0 when it is that (updated from one), else factored afresh
  int updates = -1;  // its updates since a factor (-1: none at hand)
  const arma::mat* own = nullptr;
  if (p > 0 && !lik->fixed_info.is_empty() && !theta_estimated(gpr.family)) {
    if (Hinv0 != nullptr && hinv0_updates >= 0 && hinv0_updates <= max_fixed_updates &&
        fixed_update_ok(cols, *Hinv0)) {
      own = Hinv0;
      updates = hinv0_updates;
    } else if (fixed_inverse(cols)) {
      own = &probe.Hinv;
      updates = 0;
    }
  }
  // a gaussian identity-link model's bound from its normal equations,
  // without a pass over the rows (a candidate's score takes the rows'
  // sums): least squares in one step from the neighbour's coefficients, or
  // from 0 without them
  if (!tight && own != nullptr && !lik->fixed_rhs.is_empty() &&
      (beta0 == nullptr || beta0->n_elem == p)) {
    const arma::vec start = beta0 != nullptr ? *beta0 : arma::vec(p, arma::fill::zeros);
    fits_.fetch_add(1, std::memory_order_relaxed);
    if (normal_fit(cols, start, *own, out, eps)) {
      out.fixed_updates = updates;
      return;
    }
    fits_.fetch_sub(1, std::memory_order_relaxed);
  }
  // Fisher scoring from the neighbour's coefficients without cross
  // products: with the model's own information where it is fixed, else
  // with the neighbour's inverse information where it is at hand (theta
  // estimated: glm.nb()'s alternation instead); glm's own start where the
  // information is fixed: its first step, then Fisher scoring with that
  // information (glm's iteration, without its cross products)
  const bool exact = !lik->fixed_info.is_empty();
  const arma::mat* h = own;
  if (!exact) {
    const bool fits = Hinv0 != nullptr && Hinv0->n_rows == p && Hinv0->n_cols == p;
    h = fits ? Hinv0 : nullptr;
  }
  if (h != nullptr && p > 0 && !theta_estimated(gpr.family)) {
    arma::vec start;
    const bool warm = beta0 != nullptr && beta0->n_elem == p;
    if (warm || (beta0 == nullptr && exact && first_step(cols, *h, start))) {
      fits_.fetch_add(1, std::memory_order_relaxed);
      // With the model's own information a fit that only bounds its
      // subtree (not tight) stops at a decrement of bound_only_factor
      // epsilon (dev + 0.1): its bound's margin takes the decrement it
      // reached (bound_given()), still far inside the quadratic regime that
      // the margin's factor 4 rests on, and saves about half the passes of
      // these linearly converging fits (a warm start is mostly within that
      // decrement after one step).  A tight fit is a candidate's score, not a start
      // for others: it keeps no point.
      const double tol = exact && !tight ? bound_only_factor * eps : eps;
      if (chord_general(cols, warm ? *beta0 : start, *h, out, tol, exact, warm ? from : nullptr,
                        !tight, dev_near)) {
        out.fixed_updates = exact ? updates : -1;
        return;
      }
    }
  }
  if (!run_general(cols, beta0, eps)) {
    out.beta.zeros(p);
    out.Hinv.reset();
    out.rank = out.rank_lo = 0;
    out.any_alias = true;
    return;
  }
  out.beta = gws.coef;
  out.rank = out.rank_lo = gws.rank;
  // a step solved by the orthogonal fallback: a rank decision near the tolerance
  out.grey = gws.qr_steps > 0;
  out.any_alias = out.grey || gws.rank < static_cast<int>(p);
  out.Hinv = unscaled_covariance(gws, p);
  out.Hinv.replace(arma::datum::nan, 0.0);
  if (!out.Hinv.is_finite()) {
    out.Hinv.reset();
    out.any_alias = true;
  }
  out.dev = gws.deviance;
  out.ll = general_loglik(gws.mu.memptr(), gws.deviance);
  out.ok = std::isfinite(out.ll);
  bool clean = gws.converged && !gws.boundary;
  for (arma::uword i = 0; clean && i < gws.mu.n_elem; ++i) {
    clean = glm_rules::boundary_mean_warning(gpr.family.dist, gws.mu[i]) == nullptr;
  }
  if (theta_estimated(gpr.family)) {
    clean = clean && !nbr.theta_limit && !nbr.theta_truncated && !nbr.alternation_limit;
  }
  out.clean = out.ok && clean;
  if (out.clean && lik->bounds_from_fits) {
    out.ub = general_bound(out, gws.eta.memptr(), gws.mu.memptr());
  }
}

// glm's first iteration where the working weights are fixed: the least
// squares of the working response at glm's starting means, with the fixed
// information's inverse over cols (Hinv), into beta; false where a starting
// linear predictor is not finite.
bool search_fitter::first_step(const std::vector<int>& cols, const arma::mat& Hinv,
                               arma::vec& beta) {
  const arma::uword n = in->X.n_rows;
  const glm_family& fam = gpr.family;
  if (!start_from_means(fam.dist, fam.link, in->y.memptr(), in->trials.memptr(), nullptr, n,
                        eta.memptr(), mu.memptr())) {
    return false;
  }
  const double c = glm_rules::fixed_working_weight(fam.dist, fam.link);
  for (arma::uword i = 0; i < n; ++i) {
    const double a = in->weights[i];
    zs[i] = a > 0.0 ? a * c * ((eta[i] - offset_at(i)) +
                               (in->y[i] - mu[i]) / glm_rules::mu_eta(fam.link, eta[i]))
                    : 0.0;
  }
  arma::vec b;
  column_sums(in->X, cols, zs.memptr(), b);
  beta = Hinv * b;
  return beta.is_finite();
}

// A gaussian identity-link model fitted from the normal equations alone
// (A beta = b, A = X'WX over cols, b = X'W(y - offset), from
// lik->fixed_info and fixed_rhs; Hinv = A^-1): Newton steps from beta0 (one reaches the least squares),
// converged when the decrement g' Hinv g (g = b - A beta) is at most
// tol (dev + 0.1), the deviance formed as r'Wr - 2 b'beta + beta'A beta.
// That expression loses to rounding about DBL_EPSILON times its terms'
// size, which the bound's margin takes in (and a fit where that is more
// than the convergence tolerance is left to the rows' sums: false).  The
// fit has no point (search_fit::has_point()), and its log-likelihood is
// only the bound's: a candidate's criterion comes from a fit over the rows
// (search_worker::offer()).
bool search_fitter::normal_fit(const std::vector<int>& cols, const arma::vec& beta0,
                               const arma::mat& Hinv, search_fit& out, double tol) {
  const arma::uword p = cols.size();
  fixed_block(cols);
  const arma::mat& A = info_work;
  arma::vec b(p);
  for (arma::uword j = 0; j < p; ++j) b[j] = lik->fixed_rhs[cols[j]];
  const double yy = lik->fixed_yy;
  // the rounding of r'Wr, b, A (sums over the rows) and of the products
  // here is at most about (n + 4p) DBL_EPSILON times (sqrt(r'Wr) + sum_j
  // |beta_j| sqrt(A_jj))^2, which bounds the sum of the terms' absolute
  // values (Cauchy-Schwarz and the triangle inequality); four times that
  const double unit = 4.0 * static_cast<double>(in->X.n_rows + 4 * p + 16) * DBL_EPSILON;
  arma::vec beta = beta0, Ab;
  for (int it = 0; it < 3; ++it) {
    Ab = A * beta;
    gscore = b - Ab;
    delta = Hinv * gscore;
    const double lam2 = arma::dot(gscore, delta);
    const double dev = yy - 2.0 * arma::dot(b, beta) + arma::dot(beta, Ab);
    double size = std::sqrt(yy);
    for (arma::uword j = 0; j < p; ++j) size += std::fabs(beta[j]) * std::sqrt(A(j, j));
    const double rounding = unit * size * size;
    const double conv = tol * (dev + 0.1);
    if (!(lam2 >= 0.0) || !std::isfinite(lam2) || !(dev > 0.0) || !std::isfinite(dev) ||
        !(rounding <= conv)) {
      return false;
    }
    if (lam2 <= conv) {
      set_full_rank_fit(out, beta, Hinv, dev, dispersion_loglik(nullptr, dev));
      out.clean = out.ok;
      // the least deviance is at least dev less rounding and the margin
      // (bound_given() takes 4 lam2 + 2 tol (dev + 0.1) off)
      if (out.clean && lik->bounds_from_fits) out.ub = bound_given(out, lam2 + rounding / 4.0, nullptr);
      return true;
    }
    beta += delta;
  }
  return false;
}

// A certain upper bound on the log-likelihood of every model whose columns
// are among cols, without a fit of them (inf where there is none): under
// the Poisson sqrt link (whole counts) a row's log-likelihood is the
// saturated one less half its deviance, w (y log(y / eta^2) - y + eta^2),
// which is at least w (eta - sqrt(y))^2 for every valid eta > 0 (their
// difference is w (y log y - 2y log eta + 2 eta sqrt(y) - 2y), convex in
// eta with its minimum 0 at sqrt(y)).  So every model's log-likelihood is
// at most the saturated one less the least weighted sum of squares of
// sqrt(y) - offset on the columns, S.  Here S is formed from the normal
// equations (A = X'WX over cols, a quarter of the fixed information, b =
// X'W(sqrt(y) - offset)) at beta = A^-1 b as in normal_fit(): S(beta) less
// four times the decrement g' A^-1 g (S(beta) - S = g' A^-1 g exactly, g =
// b - A beta) and the rounding.  It holds whether or not a valid fit of
// cols exists; where none does (no intercept, say, and centred columns) it
// is what bounds the subtree.
double search_fitter::span_bound(const std::vector<int>& cols) {
  if (!in->general) return inf;
  if (no_valid_eta(cols)) return -inf;
  if (lik->root_rhs.is_empty()) return inf;
  const arma::uword p = cols.size();
  const double yy = lik->root_yy;
  const double unit = 4.0 * static_cast<double>(in->X.n_rows + 4 * p + 16) * DBL_EPSILON;
  if (p == 0) return lik->saturated_ll - (yy - unit * yy);
  fixed_block(cols);
  info_work *= 0.25;  // the fixed information is X'(4W)X
  if (!invert(info_work, probe) || probe.any_alias || probe.rank_lo != static_cast<int>(p)) {
    return inf;
  }
  const arma::mat& A = info_work;
  arma::vec b(p);
  for (arma::uword j = 0; j < p; ++j) b[j] = lik->root_rhs[cols[j]];
  const arma::vec beta = probe.Hinv * b;
  const arma::vec Ab = A * beta;
  const arma::vec g = b - Ab;
  const double lam2 = arma::dot(g, probe.Hinv * g);
  const double ss = yy - 2.0 * arma::dot(b, beta) + arma::dot(beta, Ab);
  double size = std::sqrt(yy);
  for (arma::uword j = 0; j < p; ++j) size += std::fabs(beta[j]) * std::sqrt(A(j, j));
  if (!(lam2 >= 0.0) || !std::isfinite(lam2) || !std::isfinite(ss) || !std::isfinite(size)) {
    return inf;
  }
  const double ss_lo = ss - 4.0 * lam2 - unit * size * size;
  return ss_lo > 0.0 ? lik->saturated_ll - ss_lo : lik->saturated_ll;
}

// The bound of a clean fit of cols for a model whose own fit did not
// converge cleanly (inf where there is none): under the Gamma log link,
// Newton's method (gamma_log_newton_bound()).  Fisher scoring converges
// only linearly where the information is far from the Hessian (a model
// without an intercept, say, whose means are far from the responses), and
// a model that glm() leaves unconverged still has a maximum that bounds
// its submodels.  Elsewhere a fit that is not clean is mostly one with
// means at the boundary, which more steps do not mend: no refit.
double search_fitter::refit_bound(const std::vector<int>& cols, const arma::vec* beta0) {
  if (!in->general || !lik->bounds_from_fits || cols.empty() ||
      lik->log_y.n_elem != in->X.n_rows) {
    return inf;
  }
  return gamma_log_newton_bound(cols, beta0);
}

// refit_bound() under the Gamma log link: Newton's method on the deviance
// at a fixed shape, 2 sum w (y exp(-eta) + eta - log y - 1), convex in
// beta with the Hessian (over 2) H = X' diag(w y / mu) X, which glm's
// Fisher scoring replaces by X'WX: far from the responses its steps
// converge only linearly (hundreds of them), Newton's quadratically.  Each
// step is halved until the deviance falls.  Converged when the decrement
// g' H^-1 g (g = X' w (y / mu - 1), the score of the log-likelihood at
// shape 1) is at most epsilon (dev + 0.1); the bound is bound_given()'s at
// that decrement, with the Hessian's own inverse (the deviance's Hessian
// in eta, y exp(-eta), changes by a factor exp(|step|) along a step, and
// the steps of a converged fit are tiny: the margin's factor 4 holds).
// inf where it does not converge in 100 steps.
double search_fitter::gamma_log_newton_bound(const std::vector<int>& cols,
                                             const arma::vec* beta0) {
  const arma::uword p = cols.size();
  const arma::uvec rows = arma::find(in->weights > 0.0);
  arma::uvec cix(p);
  for (arma::uword j = 0; j < p; ++j) cix[j] = static_cast<arma::uword>(cols[j]);
  const arma::mat Xs = in->X.submat(rows, cix);
  const arma::vec w = in->weights.elem(rows), y = in->y.elem(rows), ly = lik->log_y.elem(rows);
  const arma::vec off = in->offset.n_elem > 0 ? arma::vec(in->offset.elem(rows))
                                              : arma::vec(rows.n_elem, arma::fill::zeros);
  // the deviance and y / mu at beta (inf where a mean is not finite and positive)
  arma::vec r;
  auto deviance_at = [&](const arma::vec& b, arma::vec& ratio) {
    const arma::vec e = off + Xs * b;
    ratio = y % arma::exp(-e);
    if (!ratio.is_finite()) return inf;
    const double d = 2.0 * arma::accu(w % ((ratio - 1.0) - (ly - e)));
    return std::isfinite(d) ? d : inf;
  };
  arma::vec beta = beta0 != nullptr && beta0->n_elem == p ? *beta0 : arma::vec(p, arma::fill::zeros);
  double dev = deviance_at(beta, r);
  if (!(dev < inf)) {
    beta.zeros();
    dev = deviance_at(beta, r);
  }
  if (!(dev < inf)) return inf;
  fits_.fetch_add(1, std::memory_order_relaxed);
  arma::vec ratio_try;
  for (int it = 0; it < 100; ++it) {
    const arma::vec g = Xs.t() * (w % (r - 1.0));
    const arma::mat H = Xs.t() * (Xs.each_col() % (w % r));
    search_fit& t = refit_work;
    if (!invert(0.5 * (H + H.t()), t) || t.any_alias || t.rank_lo != static_cast<int>(p)) {
      return inf;
    }
    const arma::vec step = t.Hinv * g;
    const double lam2 = arma::dot(g, step);
    if (!(lam2 >= 0.0) || !std::isfinite(lam2)) return inf;
    if (lam2 <= in->control.epsilon * (dev + 0.1)) {
      t.cols = cols;
      t.dev = dev;
      return bound_given(t, lam2, nullptr);
    }
    double a = 1.0;
    double dev_try = inf;
    for (int half = 0; half < 40; ++half, a *= 0.5) {
      dev_try = deviance_at(beta + a * step, ratio_try);
      if (dev_try < dev) break;
    }
    if (!(dev_try < dev)) return inf;
    beta += a * step;
    dev = dev_try;
    r.swap(ratio_try);
  }
  return inf;
}

// Whether no model whose columns are among cols has a valid linear
// predictor, where a valid one is positive on every row (the sqrt and
// 1/mu^2 links, and the inverse and identity links of a family whose means
// are positive) or negative on every row (the binomial log link), without
// an offset (with no columns, eta = 0).  Then glm() fits none of them (its
// first step already leaves the valid region, with no coefficients to
// halve towards), and none has a criterion.  The proof (Gordan's
// alternative), over the rows of positive weight (X their rows of cols):
// u = 1 - X c, c the least squares of a column of ones on X, is orthogonal
// to X's columns but for rounding: with r the exact X'u, every b gives
// sum_i u_i eta_i = r'b = sum_i eta_i x_i'(X'X)^-1 r, whose factors are at
// most sqrt(h_ii) sqrt(r'(X'X)^-1 r) <= rho = |r| / sqrt(lambda_min(X'X))
// (h_ii <= 1 the leverages).  Were every eta_i > 0, the left side would be
// at least min(u) sum eta_i and the right at most rho sum eta_i: so
// min(u) > rho rules it out.  |r| is taken as the computed one plus n
// DBL_EPSILON |X|'|u| for its rounding, lambda_min at half its computed
// value (which must exceed the rounding of X'X and its eigenvalues many
// times over), and min(u) must exceed twice rho.
bool search_fitter::no_valid_eta(const std::vector<int>& cols) {
  const glm_family& fam = gpr.family;
  bool positive;
  switch (fam.link) {
    case link_id::sqrt:
    case link_id::inverse_square: positive = true; break;
    case link_id::inverse:
    case link_id::identity: positive = !glm_rules::family_takes_any_mu(fam.dist); break;
    // means below 1: eta < 0 on every row, and -b would make it positive
    case link_id::log: positive = fam.dist == family_id::binomial; break;
    default: positive = false;
  }
  if (!positive) return false;
  for (arma::uword i = 0; i < in->offset.n_elem; ++i) {
    if (in->offset[i] != 0.0) return false;
  }
  if (cols.empty()) return true;  // eta = 0 on every row
  const arma::uvec rows = arma::find(in->weights > 0.0);
  const arma::uword p = cols.size();
  if (rows.n_elem <= p) return false;
  arma::uvec cix(p);
  for (arma::uword j = 0; j < p; ++j) cix[j] = static_cast<arma::uword>(cols[j]);
  const arma::mat Xs = in->X.submat(rows, cix);
  const arma::mat A = Xs.t() * Xs;
  arma::vec lambda;
  if (!arma::eig_sym(lambda, A) || !lambda.is_finite()) return false;
  // the rounding of X'X and of its eigenvalues moves them by at most about
  // (n + p) p DBL_EPSILON lambda_max: far below half of lambda_min here
  const double lambda_min = 0.5 * lambda.min();
  const double spread = static_cast<double>((rows.n_elem + p + 4) * p) * DBL_EPSILON;
  if (!(lambda_min > 8.0 * spread * lambda.max())) return false;
  arma::vec c;
  if (!arma::solve(c, A, Xs.t() * arma::ones<arma::vec>(rows.n_elem), arma::solve_opts::no_approx)) {
    return false;
  }
  const arma::vec u = 1.0 - Xs * c;
  const double u_min = u.min();
  if (!(u_min > 0.0)) return false;
  const arma::vec r = Xs.t() * u;
  const arma::vec slack = static_cast<double>(rows.n_elem + 4) * DBL_EPSILON * (arma::abs(Xs).t() * arma::abs(u));
  const double rho = (arma::norm(r) + arma::norm(slack)) / std::sqrt(lambda_min);
  return std::isfinite(rho) && u_min > 2.0 * rho;
}

// The inverse of the fixed information over cols into probe.Hinv; false
// when a column is aliased or close to it (glm's fitter then decides).
bool search_fitter::fixed_inverse(const std::vector<int>& cols) {
  fixed_block(cols);
  const int p = static_cast<int>(cols.size());
  return invert(info_work, probe) && !probe.any_alias && probe.rank_lo == p;
}

// The fixed information over cols, into info_work.
void search_fitter::fixed_block(const std::vector<int>& cols) {
  const arma::uword p = cols.size();
  info_work.set_size(p, p);
  for (arma::uword b = 0; b < p; ++b) {
    for (arma::uword a = 0; a < p; ++a) info_work(a, b) = lik->fixed_info(cols[a], cols[b]);
  }
}

// Whether an updated inverse of the fixed information over cols (Hinv) may
// stand for the factored one: every column's squared sine with the span of
// all the others (1 / (Hinv_jj A_jj), A the information) above 1e-6, so
// that fixed_inverse() would find every column clearly of full rank (its
// sines are with the span of the columns before, no smaller), with the
// rounding of the updates far below that margin.
bool search_fitter::fixed_update_ok(const std::vector<int>& cols, const arma::mat& Hinv) const {
  const arma::uword p = cols.size();
  if (Hinv.n_rows != p || Hinv.n_cols != p) return false;
  for (arma::uword j = 0; j < p; ++j) {
    const double a = lik->fixed_info(cols[j], cols[j]);
    if (!(a > 0.0) || !(Hinv(j, j) > 0.0) || !(Hinv(j, j) * a < 1e6)) return false;
  }
  return true;
}

// The inverse information of L with a term's columns added (cols: L's and
// the new ones), into hinv_work: L's inverse bordered by the new columns'
// cross products with L's columns and among themselves at the working
// weights of L's fit (the inverse of a bordered matrix through the Schur
// complement S), O(n p t) for t new columns instead of the O(n p^2) of
// fresh cross products.  It approximates the information at the new model's
// fit as L's own does, and serves for chord steps.  Where the working
// weights do not depend on the means, the blocks come from the information
// formed once, and L's inverse bordered is the new model's own (up to
// rounding; fixed_update_ok()).  False when L has no
// usable inverse, a mean is invalid, or a new column is close to the span
// of the others (a squared sine below 1e-6, from the diagonal of S^-1: the
// fitter then decides the rank).
bool search_fitter::bordered_inverse(const search_fit& L, const std::vector<int>& cols) {
  const arma::uword pl = L.cols.size(), p = cols.size();
  if (p <= pl || !L.ok || L.any_alias || L.Hinv.n_rows != pl || L.Hinv.n_cols != pl) {
    return false;
  }
  // each column's index in L, or among the new ones
  std::vector<arma::uword> index(p);
  std::vector<int> added;
  std::vector<bool> is_new(p);
  arma::uword k = 0;
  for (arma::uword a = 0; a < p; ++a) {
    is_new[a] = !(k < pl && cols[a] == L.cols[k]);
    index[a] = is_new[a] ? added.size() : k++;
    if (is_new[a]) added.push_back(cols[a]);
  }
  if (k != pl) return false;
  const arma::uword t = added.size();
  // C = X_L' W X_new, D = X_new' W X_new
  arma::mat C(pl, t), D(t, t);
  if (!lik->fixed_info.is_empty()) {
    for (arma::uword j = 0; j < t; ++j) {
      for (arma::uword a = 0; a < pl; ++a) C(a, j) = lik->fixed_info(L.cols[a], added[j]);
      for (arma::uword a = 0; a < t; ++a) D(a, j) = lik->fixed_info(added[a], added[j]);
    }
  } else if (!border_blocks(L, added, C, D)) {
    return false;
  }
  return bordered_from(L, index, is_new, C, D);
}

// The blocks C = X_L' W X_new and D = X_new' W X_new of the information at
// the working weights of L's fit, summed over the rows; false where a mean
// is invalid.
bool search_fitter::border_blocks(const search_fit& L, const std::vector<int>& added, arma::mat& C,
                                  arma::mat& D) {
  const arma::uword t = added.size();
  const arma::uword n = in->X.n_rows;
  const glm_family& fam = gpr.family;
  wk.set_size(n);  // the working weights at L's fit
  if (L.has_point(n) && L.at_mu_eta.n_elem == n) {
    // from the means and d mu / d eta at L's point
    const double* mp = L.at_mu.memptr();
    const double* dp = L.at_mu_eta.memptr();
    for (arma::uword i = 0; i < n; ++i) {
      const double a = in->weights[i];
      double w = 0.0;
      if (a > 0.0) {
        w = a * dp[i] * dp[i] / glm_rules::variance(fam, mp[i]);
        if (!std::isfinite(w)) return false;
      }
      wk[i] = w;
    }
  } else {
    linear_predictor_of(in->X, L.cols, L.beta, in->offset.n_elem > 0 ? in->offset.memptr() : nullptr,
                        eta.memptr(), terms_x, terms_b);
    for (arma::uword i = 0; i < n; ++i) {
      const double a = in->weights[i];
      double w = 0.0;
      if (a > 0.0) {
        if (!glm_rules::valid_eta(fam.link, eta[i])) return false;
        double m, d;
        search_links::mean_slope(fam.link, eta[i], m, d);
        w = a * d * d / glm_rules::variance(fam, m);
        if (!std::isfinite(w)) return false;
      }
      wk[i] = w;
    }
  }
  arma::vec col;
  for (arma::uword j = 0; j < t; ++j) {
    const double* x = in->X.colptr(added[j]);
    for (arma::uword i = 0; i < n; ++i) zs[i] = wk[i] * x[i];
    column_sums(in->X, L.cols, zs.memptr(), col);
    C.col(j) = col;
    column_sums(in->X, added, zs.memptr(), col);
    D.col(j) = col;
  }
  return true;
}

// L's inverse bordered by the blocks C and D of the new columns (index and
// is_new: each column's place in L or among the new ones), into hinv_work.
bool search_fitter::bordered_from(const search_fit& L, const std::vector<arma::uword>& index,
                                  const std::vector<bool>& is_new, const arma::mat& C,
                                  const arma::mat& D) {
  const arma::uword p = index.size(), t = D.n_rows;
  const arma::mat M = L.Hinv * C;
  arma::mat S = D - C.t() * M;
  S = 0.5 * (S + S.t());
  if (!invert(S, probe) || probe.any_alias || probe.rank_lo != static_cast<int>(t)) return false;
  const arma::mat& Si = probe.Hinv;
  for (arma::uword j = 0; j < t; ++j) {
    if (!(D(j, j) > 0.0) || !(D(j, j) * Si(j, j) < 1e6)) return false;
  }
  const arma::mat MS = M * Si;
  const arma::mat OO = MS * M.t();
  hinv_work.set_size(p, p);
  for (arma::uword b = 0; b < p; ++b) {
    const arma::uword ib = index[b];
    for (arma::uword a = 0; a < p; ++a) {
      const arma::uword ia = index[a];
      double v;
      if (is_new[a] && is_new[b]) {
        v = Si(ia, ib);
      } else if (is_new[b]) {
        v = -MS(ia, ib);
      } else if (is_new[a]) {
        v = -MS(ib, ia);
      } else {
        v = L.Hinv(ia, ib) + OO(ia, ib);
      }
      hinv_work(a, b) = v;
    }
  }
  return hinv_work.is_finite();
}

// L plus a term from L's coefficients (0 for the new columns): Fisher
// scoring with L's inverse information bordered by the new columns (where
// the information is fixed, only an inverse of it, which then stands for
// the model's own: fit()'s hinv0_updates).
void search_fitter::fit_with_general(const search_fit& L, const std::vector<int>& cols,
                                     const arma::vec& beta, search_fit& out) {
  // where the information is fixed, only an inverse of it is bordered
  const bool fixed = !lik->fixed_info.is_empty();
  const bool border = !theta_estimated(gpr.family) &&
                      (!fixed || (L.fixed_updates >= 0 && L.fixed_updates < max_fixed_updates)) &&
                      bordered_inverse(L, cols);
  fit(cols, &beta, border ? &hinv_work : nullptr, out, false, &L, inf,
      border && fixed ? L.fixed_updates + 1 : -1);
}

// A certain upper bound on the largest log-likelihood of the model of a
// clean fit f (see subset_search.h): its fitted one plus a margin for the
// convergence tolerance, from the Newton decrement g' H^-1 g of the
// quasi-score g = X' w (y - mu) mu.eta / V with the inverse information;
// for the gaussian, Gamma and inverse gaussian families, the likelihood
// with the dispersion at its maximum, at the deviance less its margin.
double search_fitter::general_bound(const search_fit& f, const double* e, const double* m_of) {
  const arma::uword n = in->X.n_rows;
  const arma::uword p = f.cols.size();
  if (p > 0 && f.Hinv.n_rows != p) return inf;
  glm_family fam = gpr.family;
  const bool nb = theta_estimated(fam);
  if (nb) fam.theta = nbr.theta;
  zs.set_size(n);
  for (arma::uword i = 0; i < n; ++i) {
    const double a = in->weights[i];
    double z = 0.0;
    if (a > 0.0) {
      const double m = m_of[i];
      const double me = glm_rules::mu_eta_given(fam.link, e[i], m);
      z = a * (in->y[i] - m) * me / glm_rules::variance(fam, m);
    }
    zs[i] = z;
  }
  column_sums(in->X, f.cols, zs.memptr(), gscore);
  const double lam2 = p > 0 ? arma::dot(gscore, f.Hinv * gscore) : 0.0;
  double ub = bound_given(f, lam2, m_of);
  if (nb && ub < inf) {
    // and the step in theta that its score and information would take
    double s = 0.0, h = 0.0;
    theta_score(gpr, m_of, nbr.theta, nb_levels, s, h);
    if (!(h > 0.0) || !std::isfinite(s)) return inf;
    ub += 2.0 * s * s / h;
  }
  return ub;
}

// The bound of general_bound() given the decrement lam2 = g' Hinv g of the
// fit f (theta fixed at the fit's).
double search_fitter::bound_given(const search_fit& f, double lam2, const double* m_of) {
  if (!(lam2 >= 0.0) || !std::isfinite(lam2)) return inf;
  const glm_family& fam = gpr.family;
  const double tol = in->control.epsilon * (f.dev + 0.1);
  switch (fam.dist) {
    case family_id::gaussian:
    case family_id::gamma:
    case family_id::inverse_gaussian: {
      // the log-likelihood falls as the deviance grows (its dispersion at
      // the maximum given the deviance); a deviance of the model's maximum
      // is at least dev less the margin, twice the margin in log-likelihood
      const double dev_lo = f.dev - 2.0 * (2.0 * lam2 + tol);
      if (!(dev_lo > 0.0)) return inf;
      if (fam.dist == family_id::gamma) {
        return gamma_profile_loglik(dev_lo, lik->sum_w, lik->sum_w_log_y);
      }
      const double ll = dispersion_loglik(m_of, dev_lo);
      return std::isfinite(ll) ? ll : inf;
    }
    default: break;
  }
  return f.ll + 2.0 * lam2 + tol;
}

bool search_fitter::scores_own_fits() const {
  return !in->general || (loglik_concave(gpr.family) && every_eta_valid(gpr.family));
}

double search_fitter::general_criterion(const search_fit& f, int& rank) {
  if (f.ok && f.clean && !f.grey && scores_own_fits()) {
    rank = f.rank;
    return in->criterion(f.ll, f.rank);
  }
  // the fit from glm's own start
  if (!run_general(f.cols, nullptr, in->control.epsilon)) return inf;
  rank = gws.rank;
  const double c = in->criterion(general_loglik(gws.mu.memptr(), gws.deviance), gws.rank);
  return std::isfinite(c) ? c : inf;
}
