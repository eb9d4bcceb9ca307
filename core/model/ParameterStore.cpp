/*
 * Works on raw pointers and a count, so one compiled body serves ParameterStore of every N; info,
 * values and states are parallel arrays, and the caller must supply at least count entries in
 * each.
 */
#include "model/ParameterStore.h"

#include <iomanip>
#include <sstream>

namespace libQuorvel {

namespace {

// Width of the value field and of the tab field before the state label.
constexpr int kDescribeFieldWidth = 12;
constexpr int kDescribePrecision = 8;

const char* stateLabel(ParameterState state) {
  switch (state) {
    case ParameterState::Free:
      return "(free)";
    case ParameterState::Fixed:
      return "(fixed)";
    case ParameterState::Disabled:
      return "(disabled)";
  }
  return "";  // states outside the three carry no label
}

}  // namespace

int findParameter(const ParameterInfo* info, int count, const std::string& name) {
  for (int i = 0; i < count; ++i) {
    if (info[i].name == name) return i;
  }
  return -1;
}

std::vector<int> notFreeIndices(const ParameterState* states, int count) {
  std::vector<int> indices;
  for (int i = 0; i < count; ++i) {
    if (states[i] != ParameterState::Free) indices.push_back(i);
  }
  return indices;
}

std::string describeParameters(const std::string& modelName, const ParameterInfo* info,
                               const double* values, const ParameterState* states, int count) {
  std::ostringstream text;
  text << std::fixed << std::left << std::setfill(' ');
  text << modelName << '\n';
  for (int i = 0; i < count; ++i) {
    // Width applies to the next insertion alone, so it is set twice, while fixed and left persist:
    // 1.5 prints as 1.50000000 plus two blanks, and the second tab field is one tab plus eleven
    // blanks.
    text << info[i].name << '\t' << std::setprecision(kDescribePrecision)
         << std::setw(kDescribeFieldWidth) << values[i] << "\t\t" << std::setw(kDescribeFieldWidth)
         << '\t' << stateLabel(states[i]) << '\n';
  }
  return text.str();
}

}  // namespace libQuorvel
