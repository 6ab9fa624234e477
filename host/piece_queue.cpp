#include "piece_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kw::host {

namespace {

constexpr size_t kBlockBytes = 256 * 1024;

void putU64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, 8); }
void putU32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
uint64_t getU64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
uint32_t getU32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// A block holds records of a 16-byte header (time, count, overruns) and the
// bytes; `committed` is how far the consumer may read, `next` the block the
// producer went on with once this one was full.
struct PieceQueue::Block {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    size_t committed = 0;   // guarded by the queue's mutex
    Block *next = nullptr;  // guarded by the queue's mutex
    size_t reserved = 0;    // the producer's own: where the next record goes

    explicit Block(size_t bytes)
        : data(new (std::nothrow) uint8_t[bytes]), size(data ? bytes : 0) {}
};

PieceQueue::PieceQueue() {
    head_ = tail_ = new Block(kBlockBytes);
    if (!head_->data) {
        delete head_;
        throw std::bad_alloc();
    }
}

PieceQueue::~PieceQueue() {
    while (head_) {
        Block *next = head_->next;
        delete head_;
        head_ = next;
    }
}

uint8_t *PieceQueue::reserve(uint32_t size) {
    const size_t need = kHeader + size;
    if (tail_->reserved + need > tail_->size) {
        // The producer alone writes past `committed`; a new block is linked
        // under the mutex once this one holds everything it will.
        auto *block = new (std::nothrow) Block(std::max(kBlockBytes, need));
        if (!block || !block->data) {
            delete block;
            return nullptr;
        }
        std::lock_guard lock(mutex_);
        tail_->next = block;
        tail_ = block;
    }
    return tail_->data.get() + tail_->reserved + kHeader;
}

void PieceQueue::commit(uint32_t count, uint64_t timeUs, uint32_t overruns) {
    uint8_t *record = tail_->data.get() + tail_->reserved;
    putU64(record, timeUs);
    putU32(record + 8, count);
    putU32(record + 12, overruns);
    tail_->reserved += kHeader + count;
    {
        std::lock_guard lock(mutex_);
        tail_->committed = tail_->reserved;
        written_ += count;
    }
    ready_.notify_one();
}

void PieceQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_one();
}

PieceQueue::Piece PieceQueue::next() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (readAt_ < head_->committed) break;
        if (head_->next) {
            Block *done = head_;
            head_ = head_->next;
            readAt_ = 0;
            delete done;
            continue;
        }
        if (closed_) {
            Piece end;
            end.end = true;
            return end;
        }
        ready_.wait(lock);
    }
    const uint8_t *record = head_->data.get() + readAt_;
    Piece p;
    p.timeUs = getU64(record);
    p.count = getU32(record + 8);
    p.overruns = getU32(record + 12);
    p.bytes = record + kHeader;
    readAt_ += kHeader + p.count;
    taken_ += p.count;
    return p;
}

uint64_t PieceQueue::waitingBytes() const {
    std::lock_guard lock(mutex_);
    return written_ - taken_;
}

}  // namespace kw::host
