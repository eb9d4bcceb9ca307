// The validator of a start-value field: empty text (no start value) or a
// number in the validator's locale.
#pragma once

#include <QDoubleValidator>

class DoubleOrNothingValidator : public QDoubleValidator {
 public:
  using QDoubleValidator::QDoubleValidator;

  State validate(QString& input, int& pos) const override;
};
