// A list model of texts for the screens, in the order of the source list. UI thread only.
#pragma once

#include <QStringListModel>

#include <memory>
#include <string>
#include <vector>

namespace orv::main_window {

// The texts as a list model (empty, not missing, for an empty list).
std::shared_ptr<QStringListModel> string_model(std::vector<std::string> texts);

}  // namespace orv::main_window
