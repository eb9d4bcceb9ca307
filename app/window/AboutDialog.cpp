#include "app/window/AboutDialog.h"

#include "app/window/WindowResources.h"
#include "ui_AboutDialog.h"

namespace {

const char kVersion[] = "v1.8.0";

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), ui(new Ui::AboutDialog) {
  // The logo is a resource of the window's library, which a dialog built
  // before any window must register itself.
  initWindowResources();
  ui->setupUi(this);
  ui->labelVersion->setText(tr("Version %1").arg(kVersion));
}

AboutDialog::~AboutDialog() { delete ui; }
