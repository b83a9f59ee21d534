#include "services/filesystem/DownloadFile.h"

namespace calvento::filesystem {

// Replaced by the libcurl download path; until it lands the method answers
// with the standard rejection rather than pretending to work.
void downloadFile(Service&, const CallPtr& call, const platform::Environment&) { call->rejectNotImplemented(); }

} // namespace calvento::filesystem
