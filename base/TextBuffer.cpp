/*
 * Keeps the bytes in a string or an adopted block, the block winning whenever its pointer is set.
 * Narrowing and shrinking only move a window over those bytes. Moves hand over storage and window
 * together, leaving the source empty.
 */
#include "base/TextBuffer.h"

#include <algorithm>
#include <utility>

namespace calvento {

TextBuffer::TextBuffer(std::string text)
    : m_string(std::move(text))
    , m_size(m_string.size())
{
}

TextBuffer TextBuffer::adopt(char* block, size_t size, Release release)
{
    TextBuffer buffer;
    buffer.m_block = block;
    buffer.m_release = release;
    buffer.m_size = size;
    return buffer;
}

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : m_string(std::move(other.m_string))
    , m_block(std::exchange(other.m_block, nullptr))
    , m_release(std::exchange(other.m_release, nullptr))
    , m_begin(std::exchange(other.m_begin, 0))
    , m_size(std::exchange(other.m_size, 0))
{
    // A moved-from string has unspecified contents, so it is emptied to match the zeroed window.
    other.m_string.clear();
}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept
{
    if (this != &other) {
        free();
        m_string = std::move(other.m_string);
        other.m_string.clear();
        m_block = std::exchange(other.m_block, nullptr);
        m_release = std::exchange(other.m_release, nullptr);
        m_begin = std::exchange(other.m_begin, 0);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

TextBuffer::~TextBuffer() { free(); }

void TextBuffer::free()
{
    if (m_block && m_release)
        m_release(m_block);
    m_block = nullptr;
    m_release = nullptr;
}

void TextBuffer::narrow(size_t begin, size_t length)
{
    // Counts from the current window; clamping first keeps the subtraction below from wrapping.
    // With 10 bytes, narrow(8, 5) leaves 2.
    begin = std::min(begin, m_size);
    m_begin += begin;
    m_size = std::min(length, m_size - begin);
}

void TextBuffer::shrink(size_t length) { m_size = std::min(length, m_size); }

std::string TextBuffer::takeString() &&
{
    std::string out;
    if (!m_block) {
        out = std::move(m_string);
        // The tail goes first, while m_begin still counts from the string's start: "abcdef" with
        // begin 2, size 3 becomes "abcde", then "cde".
        out.resize(m_begin + m_size);
        out.erase(0, m_begin);
    } else {
        out.assign(data(), m_size);
    }
    *this = TextBuffer();
    return out;
}

} // namespace calvento
