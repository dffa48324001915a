/*
 * Declares the arguments of cut_moments and how they are read from JSON. Each config and each
 * moment is filled through json_read::read_record, which pairs every JSON key with the member it
 * fills and is also given the record's name. A moment names its video, the point in time, the
 * seconds kept before and after that point, and a name.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/core/json_read.h"

namespace torvel {

// One moment: a point in time of a video and the seconds kept around it.
struct TVideoMoment {
  std::string video;
  double value = 0;
  double before = 0;
  double after = 0;
  std::string name;
};

// Argument `config` of `cut_moments`.
struct CutMomentsConfig {
  std::string filename_pattern;
  std::string format;
  std::string destination_folder;
  std::vector<TVideoMoment> moments;
};

// The keys are the member names exactly. The moments list holds records of this type, and this
// overload is declared before the config's.
[[nodiscard]] inline json_read::Result read(const json_read::Json& value, TVideoMoment& out) {
  using json_read::field;
  return json_read::read_record(value, "TVideoMoment", out, field("video", &TVideoMoment::video),
                                field("value", &TVideoMoment::value), field("before", &TVideoMoment::before),
                                field("after", &TVideoMoment::after), field("name", &TVideoMoment::name));
}

[[nodiscard]] inline json_read::Result read(const json_read::Json& value, CutMomentsConfig& out) {
  using json_read::field;
  return json_read::read_record(
      value, "CutMomentsConfig", out, field("filename_pattern", &CutMomentsConfig::filename_pattern),
      field("format", &CutMomentsConfig::format), field("destination_folder", &CutMomentsConfig::destination_folder),
      field("moments", &CutMomentsConfig::moments));
}

}  // namespace torvel
