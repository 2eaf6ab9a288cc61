/*
 * Fills one plain record from the view model's getters, so that code given the record does not
 * have to reach into the model.
 */
#include "VeskDivezerava/presentation/SessionDetailsViewTypes.hpp"

namespace vesk {

SessionDetailsInputs sessionDetailsInputsOf(const OperatorSessionViewModel& model, bool diagnosticsExpanded) {
    // A field added to the struct needs its own line here; otherwise it silently keeps its
    // default, which for isConnectingToHelper is true.
    SessionDetailsInputs inputs;
    inputs.sessionID = model.sessionID();
    inputs.sessionSnapshot = model.sessionSnapshot();
    inputs.preflight = model.preflight();
    inputs.selectedInterface = model.selectedInterface();
    inputs.unresolvedSessionMarker = model.unresolvedSessionMarker();
    inputs.recoveryResultMessage = model.recoveryResultMessage();
    inputs.recoveryResultSucceeded = model.recoveryResultSucceeded();
    inputs.isWorking = model.isWorking();
    inputs.helperConnectionFailureMessage = model.helperConnectionFailureMessage();
    inputs.isConnectingToHelper = model.isConnectingToHelper();
    inputs.dnsGatePublishedAddresses = model.dnsGatePublishedAddresses();
    inputs.retainedSessionProfilePresentation = model.retainedSessionProfilePresentation();
    inputs.evidenceLocation = model.evidenceLocation();
    // Supplied by the caller, as this is the one value not read from the model.
    inputs.diagnosticsExpanded = diagnosticsExpanded;
    return inputs;
}

}  // namespace vesk
