// The quick way through a request's text: a validating parser that reads
// many bytes a step (simdjson), whose value is copied into the program's
// JSON type. nlohmann's reader takes a character at a time, which made
// reading a hundred thousand paths cost more than looking at the files.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace torvel::json_read {

// The value nlohmann's reader builds for `text`, types of numbers included,
// or nothing when the text must be left to that reader: text it refuses, a
// "-0" (read as a signed zero there and as an unsigned one here), a
// fractional or oversized top-level "id" (whose text must be kept), or
// nesting deeper than `max_depth`.
[[nodiscard]] std::optional<nlohmann::json> parse_fast(std::string_view text, std::size_t max_depth);

}  // namespace torvel::json_read
