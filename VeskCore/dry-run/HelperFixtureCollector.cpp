#include "VeskCore/dry-run/HelperFixtureCollector.hpp"

namespace vesk::HelperScaffold {

Result<FixtureHelperReadOnlyCollector, DryRunFailure> fixtureCollector() {
    VESK_TRY(auto report, DryRunEngine::run(std::nullopt, {}));
    // The run always fills its seven routing observations.
    return FixtureHelperReadOnlyCollector(std::move(report.pfAnchorFidelity), report.routingObservations.front(),
                                          report.postRollbackRouteSafety);
}

}  // namespace vesk::HelperScaffold
