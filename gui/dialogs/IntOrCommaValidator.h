// Start ids of one or more targets, typed as numbers separated by commas.
#pragma once

#include <QIntValidator>

class IntOrCommaValidator : public QIntValidator {
  Q_OBJECT

 public:
  using QIntValidator::QIntValidator;

  // Acceptable when every character is a number or a comma (the empty text
  // and commas alone included); otherwise Invalid, with `pos` at the first
  // offending character. Never Intermediate.
  State validate(QString& input, int& pos) const override;
};
