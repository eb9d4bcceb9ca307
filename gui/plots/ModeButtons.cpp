/*
 * Builds a column of radio buttons over a plot and reports clicks by button index.
 */
#include "gui/plots/ModeButtons.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

QGroupBox* addModeButtons(QWidget* plot, const QStringList& texts,
                          std::function<void(int)> choose) {
  auto* box = new QGroupBox(plot);
  auto* layout = new QVBoxLayout;
  for (int i = 0; i < texts.size(); ++i) {
    auto* button = new QRadioButton(texts[i], box);
    button->setChecked(i == 0);
    layout->addWidget(button);
    // The plot is the connection's context, so choose is not called once the plot is destroyed.
    // setChecked does not emit clicked: the initial choice is not reported.
    QObject::connect(button, &QRadioButton::clicked, plot, [choose, i] { choose(i); });
  }
  layout->addStretch(1);
  box->setLayout(layout);
  box->move(0, 0);
  box->adjustSize();
  return box;
}
