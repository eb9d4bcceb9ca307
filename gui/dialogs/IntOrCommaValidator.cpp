/*
 * Scans the characters once and stops at the first misfit; the inherited integer range is not
 * consulted.
 */
#include "gui/dialogs/IntOrCommaValidator.h"

QValidator::State IntOrCommaValidator::validate(QString& input, int& pos) const {
  for (int i = 0; i < input.size(); ++i) {
    const QChar c = input.at(i);
    if (!c.isNumber() && c != QLatin1Char(',')) {
      pos = i;
      return Invalid;
    }
  }
  return Acceptable;
}
