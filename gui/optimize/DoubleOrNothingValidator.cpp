/*
 * QDoubleValidator rates empty text as Intermediate, so it is accepted here first.
 */
#include "gui/optimize/DoubleOrNothingValidator.h"

QValidator::State DoubleOrNothingValidator::validate(QString& input, int& pos) const {
  if (input.isEmpty()) return Acceptable;
  return QDoubleValidator::validate(input, pos);
}
