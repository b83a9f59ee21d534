/*
 * Ends the program when a NonNull is built from a null pointer, after printing the type and the
 * place.
 */
#include "base/NonNull.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>

namespace calvento {

void missingDependency(const std::type_info& type, const SourceLocation& where)
{
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::fprintf(stderr, "calvento: missing dependency: no %s was handed over at %s:%u (%s)\n",
        status == 0 && name ? name : type.name(), where.file_name(), unsigned(where.line()), where.function_name());
    // The demangled name is malloc's, so free releases it; null is harmless.
    std::free(name);
    std::fflush(stderr);
    std::abort();
}

} // namespace calvento
