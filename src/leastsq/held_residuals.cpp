/*
 * Holds chosen residuals at their start-of-iteration values: choose picks them and zeroes their
 * noise, startAt records them from r, apply writes them back.
 */
#include "leastsq/held_residuals.h"

#include <utility>

void HeldResiduals::choose(std::vector<std::size_t> indices, const std::valarray<double>& sigma) {
  indices_ = std::move(indices);
  // Values restart at zero until startAt fills them.
  values_.assign(indices_.size(), 0.0);
  seenNoise_ = sigma;
  for (const std::size_t i : indices_)
    if (i < seenNoise_.size()) seenNoise_[i] = 0.0;
}

void HeldResiduals::startAt(const std::valarray<double>& r) {
  for (std::size_t k = 0; k < indices_.size(); ++k)
    if (indices_[k] < r.size()) values_[k] = r[indices_[k]];
}

void HeldResiduals::apply(std::valarray<double>& r) const {
  for (std::size_t k = 0; k < indices_.size(); ++k)
    if (indices_[k] < r.size()) r[indices_[k]] = values_[k];
}
