// The analysis page: "analysis.html", a self-contained offline viewer (German) of an analysis
// export, with its style and script inline and a content-security policy that forbids every
// network connection. The program only puts the page data into the fixed template, as
// `window.ORV_ANALYSIS_DATA`; everything else happens in the browser. Pure; any thread.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <string>
#include <string_view>

namespace orv::analysis {

// The page template, with the data marker "/*ORV_DATA*/" exactly once.
std::string_view page_template();

// The page data as script text: compact JSON in which "<", ">", "&", U+2028 and U+2029 are
// written as \u escapes, so that no string of the data can end the script element or a script
// line. The same JSON value.
std::string script_safe_json(const core::json::Json& data);

// The page for `data` (diagnosis, events, files, manifest, motion, omitted, version). Errors:
// the data cannot be serialised.
core::Result<std::string> render_page(const core::json::Json& data);

}  // namespace orv::analysis
