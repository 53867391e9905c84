/*
 * Converts UTF-8 texts into a Qt list model that the caller shares, keeping order and duplicates.
 */
#include "main_window/string_model.h"

namespace orv::main_window {

std::shared_ptr<QStringListModel> string_model(std::vector<std::string> texts) {
  QStringList rows;
  rows.reserve(static_cast<qsizetype>(texts.size()));
  for (std::string& text : texts) rows.push_back(QString::fromStdString(std::move(text)));
  return std::make_shared<QStringListModel>(rows);
}

}  // namespace orv::main_window
