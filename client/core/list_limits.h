// How many items of a list the client shows. Answers of the service (packages, upgrades,
// current services, online devices) and the wireless library's networks are read up to
// this many items and no further: no real account or place comes near it, and a longer
// list from a faulty or hostile peer would only cost the user-interface thread time and
// memory for rows nobody can read.
#pragma once

#include <cstddef>

namespace tw::client {

inline constexpr std::size_t kMaxListItems = 200;

}  // namespace tw::client
