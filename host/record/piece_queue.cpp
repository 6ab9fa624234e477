#include "piece_queue.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

namespace kw::host {

namespace {

constexpr size_t kBlockBytes = 256 * 1024;
constexpr size_t kReadyBlocks = 8;  // the consumer keeps this many ready for the reader
constexpr size_t kKeptBlocks = 24;  // returned and not yet taken back: past this, unmapped

}  // namespace

// A block is one mapping: this header, then records of a 16-byte header
// (time, count, overruns) and the bytes.  `committed` is how far the
// consumer may read; `next` is set once the producer has gone on to another
// block and will write here no more.
struct PieceQueue::Block {
    std::atomic<size_t> committed{0};
    std::atomic<Block *> next{nullptr};
    size_t reserved = 0;    // the producer's own: where the next record goes
    Block *link = nullptr;  // in the list of spare or returned blocks

    uint8_t *data() { return reinterpret_cast<uint8_t *>(this) + sizeof(Block); }
    static constexpr size_t capacity() { return kBlockBytes - sizeof(Block); }
};

PieceQueue::Block *PieceQueue::mapBlock() {
    // Mapped and touched now, so the reader meets no page fault in it.
    void *memory = mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    return new (memory) Block;
}

void PieceQueue::unmapBlock(Block *block) {
    block->~Block();
    munmap(block, kBlockBytes);
}

PieceQueue::PieceQueue(size_t spareBlocks) {
    head_ = tail_ = mapBlock();
    if (!head_) throw std::bad_alloc();
    for (size_t i = 0; i < spareBlocks; ++i) {
        Block *b = mapBlock();
        if (!b) break;
        b->link = spare_;
        spare_ = b;
    }
}

PieceQueue::~PieceQueue() {
    while (head_) {
        Block *next = head_->next.load();
        unmapBlock(head_);
        head_ = next;
    }
    for (Block *list : {spare_, returned_.load()}) {
        while (list) {
            Block *link = list->link;
            unmapBlock(list);
            list = link;
        }
    }
}

uint8_t *PieceQueue::reserve(uint32_t size) {
    if (size > kMaxPiece) return nullptr;
    const size_t need = kHeader + size;
    if (tail_->reserved + need > Block::capacity()) {
        if (!spare_) {
            spare_ = returned_.exchange(nullptr, std::memory_order_acquire);
            size_t taken = 0;
            for (Block *b = spare_; b; b = b->link) ++taken;
            returnedCount_.fetch_sub(taken, std::memory_order_relaxed);
        }
        Block *block = spare_;
        if (block) {
            spare_ = block->link;
            block->committed.store(0, std::memory_order_relaxed);
            block->next.store(nullptr, std::memory_order_relaxed);
            block->reserved = 0;
            block->link = nullptr;
        } else if (!(block = mapBlock())) {
            return nullptr;
        }
        tail_->next.store(block, std::memory_order_release);
        tail_ = block;
    }
    return tail_->data() + tail_->reserved + kHeader;
}

void PieceQueue::commit(uint32_t count, uint64_t timeUs, uint32_t overruns) {
    uint8_t *record = tail_->data() + tail_->reserved;
    std::memcpy(record, &timeUs, 8);
    std::memcpy(record + 8, &count, 4);
    std::memcpy(record + 12, &overruns, 4);
    tail_->reserved += kHeader + count;
    tail_->committed.store(tail_->reserved, std::memory_order_release);
    changes_.fetch_add(1, std::memory_order_release);
    changes_.notify_one();
}

void PieceQueue::close() {
    closed_.store(true, std::memory_order_release);
    changes_.fetch_add(1, std::memory_order_release);
    changes_.notify_one();
}

PieceQueue::Piece PieceQueue::next() {
    // The consumer keeps blocks ready for the reader, so that the reader
    // seldom maps memory itself (which waits for the process's memory map,
    // and so for whoever holds it).
    while (returnedCount_.load(std::memory_order_relaxed) < kReadyBlocks) {
        Block *fresh = mapBlock();
        if (!fresh) break;
        returnedCount_.fetch_add(1, std::memory_order_relaxed);
        fresh->link = returned_.load(std::memory_order_relaxed);
        while (!returned_.compare_exchange_weak(fresh->link, fresh, std::memory_order_release,
                                                std::memory_order_relaxed)) {
        }
    }
    for (;;) {
        // Read before looking, so that a change after the look ends the wait.
        const uint64_t seen = changes_.load(std::memory_order_acquire);
        if (readAt_ < head_->committed.load(std::memory_order_acquire)) break;
        if (Block *next = head_->next.load(std::memory_order_acquire)) {
            // The producer went on after its last commit here: look once more.
            if (readAt_ < head_->committed.load(std::memory_order_acquire)) break;
            Block *done = head_;
            head_ = next;
            readAt_ = 0;
            // A backlog that has been worked off gives its memory back.
            if (returnedCount_.load(std::memory_order_relaxed) >= kKeptBlocks) {
                unmapBlock(done);
                continue;
            }
            returnedCount_.fetch_add(1, std::memory_order_relaxed);
            done->link = returned_.load(std::memory_order_relaxed);
            while (!returned_.compare_exchange_weak(done->link, done, std::memory_order_release,
                                                    std::memory_order_relaxed)) {
            }
            continue;
        }
        if (closed_.load(std::memory_order_acquire)) {
            if (readAt_ < head_->committed.load(std::memory_order_acquire)) break;
            Piece end;
            end.end = true;
            return end;
        }
        changes_.wait(seen, std::memory_order_acquire);
    }
    const uint8_t *record = head_->data() + readAt_;
    Piece p;
    std::memcpy(&p.timeUs, record, 8);
    std::memcpy(&p.count, record + 8, 4);
    std::memcpy(&p.overruns, record + 12, 4);
    p.bytes = record + kHeader;
    readAt_ += kHeader + p.count;
    return p;
}

}  // namespace kw::host
