// Every file dialog of the window and the views goes through here, so the
// name a dialog confirms (its overwrite question included) is the name that
// gets written, and tests can answer the dialogs without a modal loop.
#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace FileDialogs {

struct Request {
  enum class Kind { Save, Open, Directory };
  Kind kind = Kind::Save;
  QWidget* parent = nullptr;
  QString caption;
  QString directory;
  // Filters separated by ";;", as QFileDialog takes them ("*.png;;*.svg").
  QString filters;
};

struct Answer {
  QString fileName;        // empty: the user cancelled
  QString selectedFilter;  // one entry of the request's filters
};

using Handler = std::function<Answer(const Request&)>;

// Replaces the modal dialogs (tests); an empty handler restores them.
void setHandler(Handler handler);

// Shows the dialog. A save dialog appends the suffix of the selected filter
// ("*.svg" gives ".svg") to a name typed without one before it asks whether
// to overwrite, so the answer always carries the suffix it was confirmed with.
Answer ask(const Request& request);

// The suffix a filter stands for: "*.png" gives "png", "Images (*.exr)" gives
// "exr"; empty when the filter names no single suffix.
QString suffixOfFilter(const QString& filter);

}  // namespace FileDialogs
