// Statistics of a fit of the general core, the family table's lookups and
// the texts of its failures and warnings.
#include "fit_problem.h"

#include <limits>
#include <sstream>
#include <stdexcept>

family_id family_from_name(const std::string& name) {
  for (const family_info& fi : family_table) {
    if (name == fi.name) return fi.id;
  }
  std::ostringstream msg;
  msg << "unknown family \"" << name << "\"; the supported families are";
  for (int k = 0; k < family_count; ++k) {
    msg << (k == 0 ? " " : ", ") << '"' << family_table[k].name << '"';
  }
  throw std::invalid_argument(msg.str());
}

const family_info& family_of(family_id f) {
  for (const family_info& fi : family_table) {
    if (fi.id == f) return fi;
  }
  throw std::logic_error("family without an entry in the family table");
}

const char* fit_failure_message(fit_failure f) {
  switch (f) {
    case fit_failure::none: return "";
    case fit_failure::no_valid_start:
      return "cannot find valid starting values: please specify some";
    case fit_failure::no_valid_coef:
      return "no valid set of coefficients has been found: please supply starting values";
    case fit_failure::inner_loop_1: return "inner loop 1; cannot correct step size";
    case fit_failure::inner_loop_2: return "inner loop 2; cannot correct step size";
    case fit_failure::nas_in_variance: return "NAs in V(mu)";
    case fit_failure::zero_variance: return "0s in V(mu)";
    case fit_failure::nas_in_mu_eta: return "NAs in d(mu)/d(eta)";
    case fit_failure::invalid_empty: return "invalid fitted means in empty model";
  }
  return "";
}

std::vector<std::string> fit_warning_messages(unsigned warnings, int warn_iter, family_id f) {
  std::vector<std::string> out;
  if (warnings & warn_divergence) out.push_back("step size truncated due to divergence");
  if (warnings & warn_out_of_bounds) out.push_back("step size truncated: out of bounds");
  if (warnings & warn_no_informative) {
    out.push_back("no observations informative at iteration " + std::to_string(warn_iter));
  }
  if (warnings & warn_nonfinite_coef) {
    out.push_back("non-finite coefficients at iteration " + std::to_string(warn_iter));
  }
  if (warnings & warn_not_converged) out.push_back("glm.fit: algorithm did not converge");
  if (warnings & warn_boundary) out.push_back("glm.fit: algorithm stopped at boundary value");
  if (warnings & warn_boundary_means) {
    out.push_back(glm_rules::boundary_mean_text(f));
  }
  if (warnings & warn_not_whole_counts) {
    out.push_back("non-integer counts in a Poisson model: its log-likelihood is -Inf, "
                  "as dpois() gives it");
  }
  if (warnings & warn_null_not_converged) {
    out.push_back("fitting to calculate the null deviance did not converge -- increase 'maxit'?");
  }
  return out;
}

double deviance_of(const fit_problem& pr, const double* mu) {
  long double sum = 0.0;
  for (arma::uword i = 0; i < pr.X.n; ++i) {
    sum += glm_rules::dev_resid(pr.family, pr.y[i], mu[i], pr.weights[i]);
  }
  return static_cast<double>(sum);
}

double pearson_of(const fit_problem& pr, const double* mu) {
  long double sum = 0.0;
  for (arma::uword i = 0; i < pr.X.n; ++i) {
    const double r = (pr.y[i] - mu[i]) * std::sqrt(pr.weights[i]) /
                     std::sqrt(glm_rules::variance(pr.family, mu[i]));
    sum += r * r;
  }
  return static_cast<double>(sum);
}

double loglik_of(const fit_problem& pr, const double* mu, bool* not_whole) {
  long double sum = 0.0;
  bool nw = false;
  for (arma::uword i = 0; i < pr.X.n; ++i) {
    sum += glm_rules::loglik_term(pr.family, pr.y[i], mu[i], pr.weights[i], pr.trials[i], nw);
  }
  if (not_whole != nullptr) *not_whole = nw;
  return static_cast<double>(sum);
}

double loglik_with(const fit_problem& pr, const double* mu, const double* constant) {
  long double sum = 0.0;
  bool nw = false;
  for (arma::uword i = 0; i < pr.X.n; ++i) {
    sum += glm_rules::loglik_term_given(pr.family, pr.y[i], mu[i], pr.weights[i], pr.trials[i],
                                        constant[i], nw);
  }
  return static_cast<double>(sum);
}

void loglik_constants(const fit_problem& pr, arma::vec& out) {
  out.set_size(pr.X.n);
  for (arma::uword i = 0; i < pr.X.n; ++i) {
    out[i] = glm_rules::loglik_constant(pr.family, pr.y[i], pr.trials[i]);
  }
}

int nobs_of(const fit_problem& pr) {
  int k = 0;
  for (arma::uword i = 0; i < pr.X.n; ++i) k += pr.weights[i] != 0.0;
  return k;
}
