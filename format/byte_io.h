/*
 * Provides little-endian helpers and two classes. ByteReader reads fields from a borrowed buffer
 * it does not own, so the bytes must outlive it. ByteWriter appends fields to its own growing
 * vector, and patchU32 fills in a length once the data after it has been written.
 */
#pragma once
// Little-endian reading and writing of byte images. The reader never reads
// outside its bytes: a read past the end fails, remembers where and why, and
// returns 0 from then on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// No bounds check, so the caller must have two bytes at p; bytes 34 12 read as 0x1234.
inline uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t readLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// Appends the low 16 bits of `v`.
inline void appendLe16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void appendLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

    size_t offset() const { return offset_; }
    // Never underflows: skip advances only after a successful check, seek clamps to length_, and
    // reads advance only after take.
    size_t remaining() const { return length_ - offset_; }
    const uint8_t* here() const { return data_ + offset_; }
    bool failed() const { return failed_; }
    size_t errorOffset() const { return errorOffset_; }
    const std::string& error() const { return error_; }

    // True when `bytes` more bytes are there; otherwise fails naming `what`.
    bool need(size_t bytes, const char* what) {
        // Checks without moving the offset, and its message names the field, where take gives only
        // a byte count.
        if (failed_) return false;
        if (bytes <= remaining()) return true;
        fail(std::string("image ends inside ") + what + " (needs " + std::to_string(bytes) + " bytes, " +
             std::to_string(remaining()) + " left)");
        return false;
    }
    // Fails at the current offset (the first failure is kept).
    void fail(std::string message) { failAt(offset_, std::move(message)); }
    void failAt(size_t offset, std::string message) {
        if (failed_) return;
        failed_ = true;
        errorOffset_ = offset;
        error_ = std::move(message);
    }

    // On failure the offset stays where it is instead of moving past the end.
    void skip(size_t bytes) { offset_ += take(bytes) ? bytes : 0; }
    // Clamps to the end without failing, and does not clear an earlier failure.
    void seek(size_t offset) { offset_ = offset <= length_ ? offset : length_; }
    uint8_t u8() { return take(1) ? data_[offset_++] : 0; }
    uint16_t u16() {
        // After a failure every read returns 0 and leaves the offset unchanged, so a caller can
        // read a whole structure and then check failed() once.
        if (!take(2)) return 0;
        const uint16_t v = readLe16(data_ + offset_);
        offset_ += 2;
        return v;
    }
    uint32_t u32() {
        if (!take(4)) return 0;
        const uint32_t v = readLe32(data_ + offset_);
        offset_ += 4;
        return v;
    }
    // The same four bytes read as signed: FF FF FF FF reads as -1.
    int32_t i32() { return static_cast<int32_t>(u32()); }
    // Copies `bytes` bytes out.
    std::vector<uint8_t> bytes(size_t count) {
        // A failed read and a read of 0 bytes both give an empty vector; only failed() tells them
        // apart.
        if (!take(count)) return {};
        std::vector<uint8_t> out(data_ + offset_, data_ + offset_ + count);
        offset_ += count;
        return out;
    }

private:
    // Same test as need, with a message giving only the size, because u8 through bytes pass no
    // field name.
    bool take(size_t bytes) {
        if (failed_) return false;
        if (bytes <= remaining()) return true;
        fail("read of " + std::to_string(bytes) + " bytes past the end");
        return false;
    }

    const uint8_t* data_ = nullptr;
    size_t length_ = 0;
    size_t offset_ = 0;
    bool failed_ = false;
    size_t errorOffset_ = 0;
    std::string error_ = {};
};

class ByteWriter {
public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v) { appendLe16(bytes_, v); }
    void u32(uint32_t v) { appendLe32(bytes_, v); }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void bytes(const uint8_t* data, size_t count) { bytes_.insert(bytes_.end(), data, data + count); }
    void bytes(const std::vector<uint8_t>& data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    // Overwrites a 32-bit field written earlier (a length known only later).
    void patchU32(size_t offset, uint32_t v) {
        // offset + 4 must not exceed size(), because operator[] does no bounds check.
        for (int i = 0; i < 4; ++i) bytes_[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }

    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& data() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_ = {};
};

} // namespace velmora
