// The events the back end sends to the page, named once: every emitter takes
// its name from here, and the front end's contract is checked against `all`.
#pragma once

#include <array>
#include <string_view>

namespace torvel::page_events {

inline constexpr std::string_view convert_progress = "convert:progress";
inline constexpr std::string_view convert_finish = "convert:finish";
inline constexpr std::string_view cut_moments_progress = "cut_moments:progress";
inline constexpr std::string_view cut_moments_finish = "cut_moments:finish";
inline constexpr std::string_view preview_finish = "preview:finish";
inline constexpr std::string_view deep_link_new_url = "deep-link://new-url";

inline constexpr std::array all{convert_progress,   convert_finish, cut_moments_progress,
                                cut_moments_finish, preview_finish, deep_link_new_url};

}  // namespace torvel::page_events
