// What the client's two files share: the library's words for its codes.
#pragma once

#include <string>

namespace mqtt::detail {

std::string errorText(int rc);
std::string refusalText(bool v5, int rc);
bool lastingRefusal(bool v5, int rc);

} // namespace mqtt::detail
