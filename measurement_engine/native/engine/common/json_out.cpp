#include "common/json_out.h"

#include <stdexcept>

namespace orv::json {

std::string write_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_indented(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json parse_untrusted(const std::string& text, int max_depth) {
  int depth = 0;
  bool too_deep = false;
  nlohmann::json::parser_callback_t limit = [&](int, nlohmann::json::parse_event_t event,
                                                nlohmann::json&) {
    if (event == nlohmann::json::parse_event_t::object_start ||
        event == nlohmann::json::parse_event_t::array_start) {
      if (++depth > max_depth) too_deep = true;
    } else if (event == nlohmann::json::parse_event_t::object_end ||
               event == nlohmann::json::parse_event_t::array_end) {
      --depth;
    }
    return !too_deep;
  };
  nlohmann::json value = nlohmann::json::parse(text, limit);
  if (too_deep) throw std::runtime_error("JSON_TOO_DEEP");
  return value;
}

std::string utf8_prefix(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace orv::json
