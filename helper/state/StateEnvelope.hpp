#pragma once
// The state file's codec. The file is one canonical JSON object,
// {"integrity", "schema", "state"}: compact, keys sorted, "/" written as
// "\/", strict-readable, absent fields as null, integers as strings of
// decimal digits, and "integrity" the SHA-256 of the canonical
// {"schema", "state"}. A file is read back only when its bytes are exactly
// what the writer makes of what was read from it. The integrity is unkeyed:
// it finds damage, not forgery; the owner and mode checks of the store keep
// others out.

#include <cstdint>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "helper/state/PersistentHelperState.hpp"

namespace vesk {

// The one error of the state codec, its validation and the store. It never
// leaves the store, which seals with the recovery reason of the same name.
VESK_ENUM(StoreFailure, missingState, malformedState, unknownSchema, integrityMismatch, staleNextCandidate,
          commitUncertain, unsafePath, persistenceFailure)

ManualRecoveryReason recoveryReason(StoreFailure failure);

namespace StateEnvelope {

inline constexpr std::size_t maximumFileBytes = 65536;

// The codec's form of the state object.
inline constexpr json::Form stateFileForm{true, true, json::DateForm::internetDateTime, true, true, true};

// The file's bytes; a state that fails validation, or whose file `decode`
// would not read back to it, is refused and nothing is made.
Result<std::string, StoreFailure> encode(const PersistentHelperState& state);
// The state of a file: malformedState, unknownSchema or integrityMismatch as
// the first failing check decides, then validation.
Result<PersistentHelperState, StoreFailure> decode(std::string_view bytes);
// The acceptance rules of a state, before it is written and after it is read;
// any broken rule is malformedState.
Result<void, StoreFailure> validate(const PersistentHelperState& state);

}  // namespace StateEnvelope

// What a bootstrap answers for a state it finds already stored: already
// initialized when it is the canonical quiescent state, else sealed.
PersistentStateBootstrapResult bootstrapVerdict(const PersistentHelperState& existing);

}  // namespace vesk
