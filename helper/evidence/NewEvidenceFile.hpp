#pragma once
// Evidence files that are written once and never replaced (diagnostic
// transcripts, capture metadata): the bytes go to an exclusively created
// temporary file in the same directory (mode 0600, written, synced), which is
// then renamed onto the name only if nothing stands there. So the file is
// never partial and an existing one is never overwritten.

#include <string>
#include <string_view>

namespace vesk {

// 0, EEXIST when the name already exists, or another system error number.
int createNewEvidenceFile(const std::string& directory, const std::string& name, std::string_view bytes);

}  // namespace vesk
