// Normalised camera device paths: two spellings of one device path compare equal after
// normalisation. Pure; any thread may call it.
#pragma once

#include <string>
#include <string_view>

namespace orv::capture {

// The UTF-8 path with ASCII letters lower-cased (bytes of 0x80 and above left alone) and cut
// before the first "#{", which drops an interface class GUID and anything after it.
std::string normalize_device_path(std::string_view path);

}  // namespace orv::capture
