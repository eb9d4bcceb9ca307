// The per-model parameter store: a fixed, named, ordered list of N parameters,
// each with a double value and a state.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "model/NameTables.h"

namespace libQuorvel {

// Static description of one parameter of a model class.
struct ParameterInfo {
  std::string name;               // unique within the class, the key of every lookup
  bool required = false;          // may never be disabled
  bool enabledByDefault = false;  // starts Free; otherwise it starts Disabled
};

// Index of the first entry whose name equals name exactly (case-sensitive), or
// -1 when there is none.
int findParameter(const ParameterInfo* info, int count, const std::string& name);

// Ascending indices whose state is not Free (any unknown state counts too).
std::vector<int> notFreeIndices(const ParameterState* states, int count);

// The multi-line text of CameraModelBase::describe.
std::string describeParameters(const std::string& modelName, const ParameterInfo* info,
                               const double* values, const ParameterState* states, int count);

template <int N>
struct ParameterStore {
  static_assert(N > 0, "a model has at least one parameter");

  std::array<ParameterInfo, N> info;  // a copy of the class's table, never written afterwards
  std::array<double, N> values;       // contiguous: the optimiser's intrinsic block
  std::array<ParameterState, N> states;

  ParameterStore(const std::array<ParameterInfo, N>& table, const std::array<double, N>& initial)
      : info(table), values(initial) {
    for (int i = 0; i < N; ++i) {
      states[i] = table[i].enabledByDefault ? ParameterState::Free : ParameterState::Disabled;
    }
  }

  int indexOf(const std::string& name) const { return findParameter(info.data(), N, name); }

  // Writes or reads the "parameters" object: one member per parameter, keyed by
  // its name, holding "val" and "state". Defined with the JSON encodings.
  template <class Archive>
  void serialize(Archive& archive);
};

}  // namespace libQuorvel
