// The storage policy of the large-scale method's steps, in one place. A step runs in phases
// (the CG solve and its preconditioner, the basis of the subspace, the step's candidates, the
// trial point and its evaluation, the differences of its Jacobian); each phase writes into work
// storage kept by its owner. A small problem keeps every phase's storage for the whole run, so
// that a step allocates nothing; a large one gives a phase's storage back as soon as the phase
// is done, so that the phases after it can have that memory and the peak stays that of the
// largest phase rather than the sum of all of them.
#pragma once

#include "largescale/common.hpp"

namespace largescale {

// The phases whose storage the policy gives back.
enum class StepPhase {
  kCgSolve,         // the CG solve's vectors and the preconditioner factor
  kPreconditioner,  // the preconditioner's own work while it factors
  kBasis,           // the two directions of a new basis
  kCandidates,      // the losing candidates and the reduced problems, once the winner is known
  kStep,            // the candidates of a step, once the winner is formed
  kTrial,           // the step and the trial's values, once the step is decided
  kDifferences,     // the perturbed point and the quotient of the differences
};

class StepWorkspace {
 public:
  // The policy for a problem of n variables.
  explicit StepWorkspace(Index n) : gives_back_(n > kKeptStepStorage) {}

  // True when the storage of a phase goes back at its end (every phase of a large problem).
  bool gives_back(StepPhase) const { return gives_back_; }

  // At the end of `phase`: each storage given back (made empty) when the policy says so.
  template <typename... Storage>
  void end(StepPhase phase, Storage&... storage) const {
    if (gives_back(phase)) ((storage = Storage()), ...);
  }

 private:
  bool gives_back_;
};

}  // namespace largescale
