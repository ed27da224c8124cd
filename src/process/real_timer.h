// A countdown against a limit in seconds on the local wall clock, with a
// ready-made "Time to go" status text.
#pragma once

#include <cstdint>
#include <string>

namespace qorn::process {

class CRealTimer {
 public:
  // StartTime := now, Elapsed := 0, Started := true.
  void Start();

  // True when never started or when more than `limit` seconds have passed
  // since Start (then Elapsed is reset to 0 and StatusText kept). Otherwise
  // StatusText := "<caption> (Time to go %3.0f seconds)" with the seconds
  // left, and false.
  bool TimedOut(const std::string& caption, int32_t limit);

  double StartTime = 0;  // local date-time at Start
  double Elapsed = 0;    // seconds from StartTime to the last TimedOut
  bool Started = false;
  std::string StatusText;
};

}  // namespace qorn::process
