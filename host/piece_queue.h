// The hand-over between the thread that reads a MIDI input and the thread
// that decodes and stores what it read: pieces of bytes with their time,
// written into blocks that are added as the queue grows, so the reader never
// waits for the other side and allocates only when a block is full.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kw::host {

class PieceQueue {
  public:
    struct Piece {
        uint64_t timeUs = 0;
        uint32_t count = 0;     // bytes; 0 for a silence or the end
        uint32_t overruns = 0;  // input lost before these bytes
        const uint8_t *bytes = nullptr;
        bool end = false;  // the reader has stopped: nothing follows
    };

    PieceQueue();
    ~PieceQueue();
    PieceQueue(const PieceQueue &) = delete;
    PieceQueue &operator=(const PieceQueue &) = delete;

    // Producer.  Room for up to `size` bytes, valid until commit (nullptr
    // when memory ran out).
    uint8_t *reserve(uint32_t size);
    // The bytes read into the room reserved (count may be 0: the line was
    // silent), with their time and the overruns noticed before them.
    void commit(uint32_t count, uint64_t timeUs, uint32_t overruns);
    // Nothing more will come.
    void close();

    // Consumer.  Waits for the next piece; its bytes stay valid until the
    // next call.  After the end, every call gives the end again.
    Piece next();

    // Bytes handed over and not yet taken, for the curious.
    uint64_t waitingBytes() const;

  private:
    struct Block;
    static constexpr size_t kHeader = 16;

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    Block *head_ = nullptr;  // the consumer's block
    Block *tail_ = nullptr;  // the producer's block
    size_t readAt_ = 0;      // in head_
    bool closed_ = false;
    uint64_t written_ = 0, taken_ = 0;
};

}  // namespace kw::host
