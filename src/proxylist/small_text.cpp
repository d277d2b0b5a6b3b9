/*
 * Stores a text in a 16-byte buffer, with byte 15 as a tag that tells which layout the other bytes
 * hold. Texts shorter than 15 bytes sit inline with their length in the tag. A longer text goes to
 * a heap block, whose address and 32-bit length are stored in the buffer with the tag set to
 * kHeapTag. Every method reads the tag first, and the object owns its block until it is released
 * or moved out.
 */
#include "proxylist/small_text.h"

#include <cstring>
#include <limits>

namespace pv::proxylist {

namespace {

struct HeapBlock {
    char* data;
    std::uint32_t size;
};

} // namespace

void SmallText::Release() {
    // After freeing the block, the tag is reset to 0, which reads as an empty inline text. Assign
    // or the destructor can then run without freeing the block twice.
    if (IsHeap()) {
        char* data = nullptr;
        std::memcpy(&data, bytes_, sizeof data);
        delete[] data;
        bytes_[kTagByte] = 0;
    }
}

SmallText::SmallText(SmallText&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    // Clearing the tag on the source hands over the block. Without it, both objects would free the
    // same address.
    other.bytes_[kTagByte] = 0;
}

SmallText& SmallText::operator=(SmallText&& other) noexcept {
    if (this != &other) {
        Release();
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.bytes_[kTagByte] = 0;
    }
    return *this;
}

void SmallText::Assign(std::string_view text) {
    Release();
    // Lengths are cut to what the 32-bit size field can hold.
    text = text.substr(0, std::numeric_limits<std::uint32_t>::max());
    // An inline length is at most 14, so the length byte can never equal kHeapTag. A 14-byte text
    // stays inline, while a 15-byte text takes a heap block.
    if (text.size() < kTagByte) {
        std::memcpy(bytes_, text.data(), text.size());
        bytes_[kTagByte] = static_cast<char>(text.size());
        return;
    }
    char* data = new char[text.size()];
    std::memcpy(data, text.data(), text.size());
    const auto size = static_cast<std::uint32_t>(text.size());
    std::memcpy(bytes_, &data, sizeof data);
    std::memcpy(bytes_ + sizeof data, &size, sizeof size);
    bytes_[kTagByte] = static_cast<char>(kHeapTag);
}

std::string_view SmallText::View() const {
    if (!IsHeap()) {
        // The tag byte holds the inline length itself, so an empty text gives a view of size 0.
        return {bytes_, static_cast<std::size_t>(bytes_[kTagByte])};
    }
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::memcpy(&data, bytes_, sizeof data);
    std::memcpy(&size, bytes_ + sizeof data, sizeof size);
    return {data, size};
}

std::size_t SmallText::HeapBytes() const {
    return IsHeap() ? View().size() : 0;
}

} // namespace pv::proxylist
