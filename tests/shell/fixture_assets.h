// The asset table embedded from tests/shell/fixtures/pages.
#pragma once

#include "shell/asset_table.h"

namespace larkspire::testing {

shell::AssetTable fixture_asset_table();

}  // namespace larkspire::testing
