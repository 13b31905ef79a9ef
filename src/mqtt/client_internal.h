// What the client's files share: the library's words for its codes, the pauses between
// attempts.
#pragma once

#include <string>

namespace mqtt::detail {

std::string errorText(int rc);
std::string refusalText(bool v5, int rc);
bool lastingRefusal(bool v5, int rc);

inline constexpr double firstPause = 0.5; // seconds before the first retry; doubled up to maxPause
// Under 10 s: a broker back from a long outage is tried within 8 s, which leaves the time
// to deliver what waited within 10 s of its return.
inline constexpr double maxPause = 8.0;
// After a refusal that will not change by retrying (a wrong account, not authorised,
// banned): the broker is asked again no faster than this.
inline constexpr double lastingPause = 30.0;

} // namespace mqtt::detail
