/*
 * Maps a problem's name to the enumerator that model_residual switches on. Three families are
 * matched by prefix first; other names are looked up whole in a table, where two names may share
 * one formula. A name found by neither route ends in an exception, not in a default model.
 */
#include "ceres_autodiff.hpp"

#include <map>

namespace bench {

Model model_kind(const std::string& name) {
  // The prefix covers the numbered data sets of a family: "Gauss1" and "Gauss2" both give kGauss.
  if (name.starts_with("Gauss")) return Model::kGauss;
  if (name.starts_with("Lanczos")) return Model::kLanczos;
  if (name.starts_with("Chwirut")) return Model::kChwirut;
  // Built once, on the first call that gets past the prefix tests, then reused by later calls.
  static const std::map<std::string, Model> kinds = {{"Bennett5", Model::kBennett5},
                                                     {"BoxBOD", Model::kBoxBOD},
                                                     {"DanWood", Model::kDanWood},
                                                     {"ENSO", Model::kENSO},
                                                     {"Eckerle4", Model::kEckerle4},
                                                     {"Hahn1", Model::kCubicRatio},
                                                     {"Thurber", Model::kCubicRatio},
                                                     {"Kirby2", Model::kKirby2},
                                                     {"MGH09", Model::kMGH09},
                                                     {"MGH10", Model::kMGH10},
                                                     {"MGH17", Model::kMGH17},
                                                     {"Misra1a", Model::kMisra1a},
                                                     {"Misra1b", Model::kMisra1b},
                                                     {"Misra1c", Model::kMisra1c},
                                                     {"Misra1d", Model::kMisra1d},
                                                     {"Nelson", Model::kNelson},
                                                     {"Rat42", Model::kRat42},
                                                     {"Rat43", Model::kRat43},
                                                     {"Roszman1", Model::kRoszman1}};
  // at() throws std::out_of_range for an unlisted name.
  return kinds.at(name);
}

}  // namespace bench
