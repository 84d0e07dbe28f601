// Lookups in the family table (family.h).
#include "family.h"

#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// "a", "b" and "c"
std::string quoted_list(const std::vector<std::string>& names) {
  std::ostringstream out;
  for (std::size_t k = 0; k < names.size(); ++k) {
    // With three names, k = 1 writes a comma and k = 2, the last, writes " and "; a single name
    // gets no separator and an empty list gives an empty string.
    if (k > 0) out << (k + 1 == names.size() ? " and " : ", ");
    out << '"' << names[k] << '"';
  }
  return out.str();
}

std::vector<std::string> link_names(unsigned links) {
  std::vector<std::string> out;
  for (const link_info& li : link_table) {
    if (links & link_bit(li.id)) out.push_back(li.name);
  }
  return out;
}

}  // namespace

link_id link_from_name(const std::string& name) {
  for (const link_info& li : link_table) {
    if (name == li.name) return li.id;
  }
  std::vector<std::string> all;
  for (const link_info& li : link_table) all.push_back(li.name);
  throw std::invalid_argument("unknown link \"" + name + "\"; the supported links are " +
                              quoted_list(all));
}

// The reference points into the constant table, so family_from_name() can keep its address in the
// decoded family.
const family_entry& family_entry_of(const std::string& name) {
  for (const family_entry& fe : family_table) {
    if (name == fe.name) return fe;
  }
  std::vector<std::string> all;
  for (const family_entry& fe : family_table) all.push_back(fe.name);
  throw std::invalid_argument("unknown family \"" + name + "\"; the supported families are " +
                              quoted_list(all));
}

glm_family family_from_name(const std::string& name, const std::string& link, double theta) {
  const family_entry* entry = &family_entry_of(name);
  glm_family fam;
  fam.entry = entry;
  fam.dist = entry->dist;
  // An empty link has to be caught here, since link_from_name() matches no row for "" and would
  // throw.
  fam.link = link.empty() ? entry->default_link : link_from_name(link);
  // Each row's default link is in its own mask, so only a link named by the caller can fail here.
  if (!(entry->links & link_bit(fam.link))) {
    throw std::invalid_argument("the " + name + " family takes the links " +
                                quoted_list(link_names(entry->links)) + ", not \"" + link +
                                "\"");
  }
  if (entry->dist == family_id::negative_binomial) {
    // The comparison is false for NaN, so leaving theta at its default is an error for
    // "negative.binomial"; "negbin" skips the test because its theta is estimated.
    if (entry->dispersion != dispersion_kind::theta && !(theta > 0.0 && std::isfinite(theta))) {
      throw std::invalid_argument("the negative binomial family needs a positive, finite theta");
    }
    fam.theta = theta;
  }
  return fam;
}

namespace {

const family_entry* first_row(family_id dist, bool likelihood, dispersion_kind dispersion) {
  for (const family_entry& fe : family_table) {
    if (fe.dist == dist && fe.likelihood == likelihood && fe.dispersion == dispersion) return &fe;
  }
  return nullptr;
}

}  // namespace

const family_entry* quasi_version(const family_entry& fe) {
  // Only the binomial and poisson rows get past this test; poisson, for example, leads to
  // quasipoisson.
  if (!fe.likelihood || fe.dispersion != dispersion_kind::one) return nullptr;
  return first_row(fe.dist, false, dispersion_kind::estimated);
}

const family_entry* likelihood_version(const family_entry& fe) {
  if (fe.likelihood) return nullptr;
  return first_row(fe.dist, true, dispersion_kind::one);
}

const family_entry* overdispersed_version(const family_entry& fe) {
  // The quasipoisson row shares the Poisson distribution but has no likelihood, so it gets
  // nullptr.
  if (fe.dist != family_id::poisson || !fe.likelihood) return nullptr;
  // Asking for dispersion theta selects "negbin" and passes over "negative.binomial", whose
  // dispersion is estimated.
  return first_row(family_id::negative_binomial, true, dispersion_kind::theta);
}
