#pragma once

// Text held where it already is instead of copied: a std::string's bytes, or
// a block another library made (WebKit's copy of a page's message) and that
// is freed its own way. A large payload travels from the message to the
// disk in the block it arrived in, and can be narrowed to a part of it or
// shrunk in place (Base64 decoded where its text was).

#include <cstddef>
#include <string>
#include <string_view>

namespace calvento {

class TextBuffer {
public:
    using Release = void (*)(void*);

    TextBuffer() = default;
    // The string's bytes, held by move.
    explicit TextBuffer(std::string text);
    // The first `size` bytes of `block`, which `release` frees when the
    // buffer goes.
    static TextBuffer adopt(char* block, size_t size, Release release);

    TextBuffer(TextBuffer&& other) noexcept;
    TextBuffer& operator=(TextBuffer&& other) noexcept;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;
    ~TextBuffer();

    char* data() { return start() + m_begin; }
    const char* data() const { return const_cast<TextBuffer*>(this)->data(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::string_view view() const { return { data(), m_size }; }

    // Keeps only the `length` bytes from `begin` on, within the text.
    void narrow(size_t begin, size_t length);
    // Keeps the first `length` bytes (no more than it holds).
    void shrink(size_t length);
    // The text as a string: moved out when it is held as one, copied otherwise.
    std::string takeString() &&;

private:
    char* start() { return m_block ? m_block : m_string.data(); }
    void free();

    std::string m_string;
    char* m_block { nullptr };
    Release m_release { nullptr };
    // Offsets, not pointers: a short string's bytes move with it.
    size_t m_begin { 0 };
    size_t m_size { 0 };
};

} // namespace calvento
