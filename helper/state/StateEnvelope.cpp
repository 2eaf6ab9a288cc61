#include "helper/state/StateEnvelope.hpp"

#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {

ManualRecoveryReason recoveryReason(StoreFailure failure) {
    switch (failure) {
        case StoreFailure::missingState: return ManualRecoveryReason::missingState;
        case StoreFailure::malformedState: return ManualRecoveryReason::malformedState;
        case StoreFailure::unknownSchema: return ManualRecoveryReason::unknownSchema;
        case StoreFailure::integrityMismatch: return ManualRecoveryReason::integrityMismatch;
        case StoreFailure::staleNextCandidate: return ManualRecoveryReason::staleNextCandidate;
        case StoreFailure::commitUncertain: return ManualRecoveryReason::commitUncertain;
        case StoreFailure::unsafePath: return ManualRecoveryReason::unsafePath;
        case StoreFailure::persistenceFailure: return ManualRecoveryReason::persistenceFailure;
    }
    return ManualRecoveryReason::persistenceFailure;
}

namespace StateEnvelope {
namespace {

// Strict-readable like every stored file; the state's texts are tokens and
// digests, so no state that validates is written otherwise for it.
constexpr json::WriteOptions canonical{true, true, true};

std::string integrityOf(const json::Value& schema, const json::Value& state) {
    return StableHash::hashString(json::write(json::Value(json::Object{{"schema", schema}, {"state", state}}), canonical));
}

}  // namespace

Result<std::string, StoreFailure> encode(const PersistentHelperState& state) {
    VESK_TRY_VOID(validate(state));
    // A state holds only texts, integers, booleans and records: the form cannot fail.
    auto stateObject = json::toValue(state, stateFileForm);
    if (!stateObject) return fail(StoreFailure::malformedState);
    const json::Value schema{std::string(HelperPersistentStateSchema::value)};
    const std::string integrity = integrityOf(schema, *stateObject);
    std::string bytes = json::write(json::Value(json::Object{{"integrity", json::Value(integrity)},
                                                             {"schema", schema},
                                                             {"state", std::move(stateObject).value()}}),
                                    canonical);
    // A file that the next load refuses (one above the size limit) or reads
    // as another state would seal the helper at its next start.
    VESK_TRY(PersistentHelperState reread, decode(bytes));
    if (reread != state) return fail(StoreFailure::malformedState);
    return bytes;
}

Result<PersistentHelperState, StoreFailure> decode(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > maximumFileBytes) return fail(StoreFailure::malformedState);
    auto parsed = json::parse(bytes);
    if (!parsed) return fail(StoreFailure::malformedState);
    const json::Object* envelope = parsed->asObject();
    if (envelope == nullptr) return fail(StoreFailure::malformedState);
    // Whitespace, member order, a repeated member, an unusual escape or a
    // number the writer would write otherwise all differ here.
    if (json::write(*parsed, canonical) != bytes) return fail(StoreFailure::malformedState);
    if (envelope->size() != 3 || parsed->find("integrity") == nullptr || parsed->find("schema") == nullptr ||
        parsed->find("state") == nullptr)
        return fail(StoreFailure::malformedState);
    const json::Value& schema = *parsed->find("schema");
    const std::string* integrity = parsed->find("integrity")->asString();
    const json::Value& state = *parsed->find("state");
    if (schema.asString() == nullptr || integrity == nullptr || state.asObject() == nullptr)
        return fail(StoreFailure::malformedState);
    if (*schema.asString() != HelperPersistentStateSchema::value) return fail(StoreFailure::unknownSchema);
    if (!StableHash::isHexDigest(*integrity)) return fail(StoreFailure::malformedState);
    if (integrityOf(schema, state) != *integrity) return fail(StoreFailure::integrityMismatch);
    auto decoded = json::fromValue<PersistentHelperState>(state, stateFileForm);
    if (!decoded) return fail(StoreFailure::malformedState);
    VESK_TRY_VOID(validate(*decoded));
    return std::move(decoded).value();
}

}  // namespace StateEnvelope
}  // namespace vesk
