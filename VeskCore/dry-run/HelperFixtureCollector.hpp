#pragma once
// The helper scaffold's fixture collector: the read-only collector that the
// scaffold's verify result can run on without a Mac, filled from the dry run.
// It lives here, above the dry run, so that network state never depends on it.

#include "VeskCore/dry-run/DryRunEngine.hpp"
#include "VeskCore/network-state/HelperScaffold.hpp"

namespace vesk::HelperScaffold {

// The dry run's anchor-fidelity check, its first owned-routing observation
// and its post-rollback route safety check; fails with the dry run's error.
Result<FixtureHelperReadOnlyCollector, DryRunFailure> fixtureCollector();

}  // namespace vesk::HelperScaffold
