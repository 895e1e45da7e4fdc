#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace base {

// A first-in first-out hand-over between one writer and one reader, with a capacity and a
// closed state. It takes room as items are added and reserves nothing for its capacity, so
// any capacity is accepted. With capacity 0 it is a rendezvous: Put returns only once the
// reader has the item, that is once it has taken it or, already waiting in Take, is sure to
// return it when it wakes. Made for one writer and one reader on different threads; the
// queue must outlive every call on it (the readers share it through a shared_ptr).
template <class T>
class Queue {
public:
    explicit Queue(std::uint64_t capacity) : capacity(capacity) {}
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Adds `item`, waiting while the queue is full; with capacity 0 it waits until the
    // reader has the item. Returns false, dropping the item, when the queue is closed.
    bool Put(T item) {
        std::unique_lock lock(mu);
        if (capacity == 0) {
            // Only one item is ever in transit; wait for it to be taken, then for ours.
            room.wait(lock, [&] { return closed || items.empty(); });
            if (closed) return false;
            items.push_back(std::move(item));
            const std::uint64_t ticket = ++added;
            // A reader already waiting in Take receives this very item when it wakes, so
            // the hand-over is done: wake it and go on. Otherwise wait for a reader to
            // come and take it. Either way one side sleeps and the other wakes it once.
            const bool readerWaiting = takerWaiting;
            lock.unlock();
            arrived.notify_one();
            if (readerWaiting) return true;
            lock.lock();
            room.wait(lock, [&] { return taken >= ticket; });
            return true;
        }
        room.wait(lock, [&] { return closed || items.size() < capacity; });
        if (closed) return false;
        items.push_back(std::move(item));
        ++added;
        lock.unlock();
        arrived.notify_one();
        return true;
    }

    // Adds `item` without waiting. Refused (false) when the queue holds `capacity` items
    // already or is closed; with capacity 0 every offer is refused.
    bool Offer(T item) {
        std::unique_lock lock(mu);
        if (closed || items.size() >= capacity) return false;
        items.push_back(std::move(item));
        ++added;
        lock.unlock();
        arrived.notify_one();
        return true;
    }

    // The oldest item, waiting while the queue is open and empty; nothing once it is
    // closed and empty.
    std::optional<T> Take() {
        std::unique_lock lock(mu);
        if (!closed && items.empty()) {
            takerWaiting = true;
            arrived.wait(lock, [&] { return closed || !items.empty(); });
            takerWaiting = false;
        }
        if (items.empty()) return std::nullopt;
        T item = std::move(items.front());
        items.pop_front();
        ++taken;
        lock.unlock();
        room.notify_one();
        return item;
    }

    // Ends the writing; items already queued stay readable. Done once, by the writer.
    void Close() {
        std::unique_lock lock(mu);
        closed = true;
        lock.unlock();
        arrived.notify_all();
        room.notify_all();
    }

    std::size_t Size() const {
        std::lock_guard lock(mu);
        return items.size();
    }

    bool Closed() const {
        std::lock_guard lock(mu);
        return closed;
    }

private:
    const std::uint64_t capacity;
    mutable std::mutex mu;
    // The reader waits on `arrived`, the writer on `room` (space, or its item taken). With
    // one thread on each side, waking one waiter is enough; waking after unlocking spares
    // the woken thread from blocking on the mutex at once.
    std::condition_variable arrived;
    std::condition_variable room;
    std::deque<T> items;
    std::uint64_t added = 0;
    std::uint64_t taken = 0;
    // The reader is asleep in Take: an item put now is certain to be the one it returns.
    bool takerWaiting = false;
    bool closed = false;
};

}  // namespace base
