// The hand-over between the thread that reads a MIDI input and the thread
// that decodes and stores what it read: pieces of bytes with their time,
// written into blocks that are added as the queue grows.  One producer, one
// consumer, no lock: the reader never waits for the other side.  Blocks the
// consumer is done with go back to the reader, which maps a new one only
// when none is left over (never through the allocator, whose locks the
// other side may hold).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kw::host {

class PieceQueue {
  public:
    struct Piece {
        uint64_t timeUs = 0;
        uint32_t count = 0;     // bytes; 0 for a silence
        uint32_t overruns = 0;  // input lost before these bytes
        const uint8_t *bytes = nullptr;
        bool end = false;  // the reader has stopped: nothing follows
    };

    // `spareBlocks` blocks are made ready at once.
    explicit PieceQueue(size_t spareBlocks = 8);
    ~PieceQueue();
    PieceQueue(const PieceQueue &) = delete;
    PieceQueue &operator=(const PieceQueue &) = delete;

    // Producer.  Room for up to `size` bytes (at most kMaxPiece), valid
    // until commit; nullptr when memory ran out.
    static constexpr uint32_t kMaxPiece = 64 * 1024;
    uint8_t *reserve(uint32_t size);
    // The bytes read into the room reserved (count may be 0: the line was
    // silent), with their time and the overruns noticed before them.
    void commit(uint32_t count, uint64_t timeUs, uint32_t overruns);
    // Nothing more will come.
    void close();

    // Consumer.  Waits for the next piece; its bytes stay valid until the
    // next call.  After the end, every call gives the end again.
    Piece next();

  private:
    struct Block;
    static Block *mapBlock();
    static void unmapBlock(Block *block);
    static constexpr size_t kHeader = 16;

    Block *head_ = nullptr;                   // the consumer's block
    size_t readAt_ = 0;                       // the consumer's place in it
    Block *tail_ = nullptr;                   // the producer's block
    Block *spare_ = nullptr;                  // the producer's own blocks to go on with
    std::atomic<Block *> returned_{nullptr};  // blocks the consumer is done with
    std::atomic<size_t> returnedCount_{0};    // about how many: past a few, unmapped
    std::atomic<bool> closed_{false};
    std::atomic<uint64_t> changes_{0};  // commits and the close: the consumer waits on it
};

}  // namespace kw::host
