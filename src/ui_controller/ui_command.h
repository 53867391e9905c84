// UiCommand: one request of a window callback for the UI worker, sent over a bounded channel of
// 8 slots without waiting (a full channel drops it). The commands arrive with the screens that
// send them; the window does not send any yet.
#pragma once

#include "core/channel.h"

#include <cstddef>
#include <variant>

namespace orv::ui_controller {

using UiCommand = std::variant<std::monostate>;

inline constexpr std::size_t kUiCommandSlots = 8;

using UiCommandChannel = core::Channel<UiCommand>;
using UiCommandSender = core::Sender<UiCommand>;

}  // namespace orv::ui_controller
