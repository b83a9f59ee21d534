#pragma once

// Where a call was made, taken as a default argument. std::source_location
// is missing from clang 14 with libstdc++ 12; the builtins it is made of
// are in both compilers.

namespace calvento {

class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
        const char* function = __builtin_FUNCTION(), unsigned line = __builtin_LINE())
    {
        return SourceLocation(file, function, line);
    }

    constexpr const char* file_name() const { return m_file; }
    constexpr const char* function_name() const { return m_function; }
    constexpr unsigned line() const { return m_line; }

private:
    constexpr SourceLocation(const char* file, const char* function, unsigned line)
        : m_file(file)
        , m_function(function)
        , m_line(line)
    {
    }

    const char* m_file;
    const char* m_function;
    unsigned m_line;
};

} // namespace calvento
