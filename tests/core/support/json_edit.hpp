// Edits of JSON documents by path, for tables of mutated fixtures. A path names a value by the
// keys and element positions that lead to it, joined by '.': "plan.inspection_summary.schedule"
// or "runtime_metadata.public_color_flows.0.public_id". The edited document is written back as
// compact JSON with the members of every object in ascending key order.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trindle::test {

// `document` with the value at `path` replaced by the JSON text `value` (a missing last key is
// added). A path that leads nowhere throws std::runtime_error.
std::string json_with(std::string_view document, std::string_view path, std::string_view value);
// `document` without the member (if any) or the element at `path`.
std::string json_without(std::string_view document, std::string_view path);
// The compact JSON text of the value at `path`.
std::string json_at(std::string_view document, std::string_view path);
// The compact JSON texts of the elements of the array `document`, in order. Anything but an array
// throws std::runtime_error.
std::vector<std::string> json_elements(std::string_view document);

// One replacement of a table row; an empty `value` removes the member or element instead.
struct JsonEdit {
  std::string path;
  std::string value;
};
std::string json_with(std::string_view document, const std::vector<JsonEdit>& edits);

// A JSON string of `text` (which needs no escapes).
std::string json_string(std::string_view text);
// The edits on one line ("path=value ..."), values cut short, for failure messages.
std::string describe_edits(const std::vector<JsonEdit>& edits);

}  // namespace trindle::test
