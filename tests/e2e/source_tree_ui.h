// The client's documents as they are in the source tree, for tests that build the main
// window in their own process.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "client/core/resource_source.h"
#include "tests/e2e/harness.h"
#include "tests/support/ui_folder.h"

namespace tw::e2e {

using SourceTreeUi = tw::test::UiFolder;

}  // namespace tw::e2e
