/*
 * Rejects a call with copies of a row's texts, leaving the code unset when it is empty.
 */
#include "bridge/WireError.h"

namespace calvento {

void rejectWith(const CallPtr& call, const WireError& row, std::optional<Error> cause)
{
    std::optional<std::string> code;
    if (!row.code.empty())
        code = std::string(row.code);
    call->reject(std::string(row.message), std::move(code), std::move(cause));
}

} // namespace calvento
