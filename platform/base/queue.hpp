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
// reader has taken the item. Safe for one writer and one reader on different threads.
template <class T>
class Queue {
public:
    explicit Queue(std::uint64_t capacity) : capacity(capacity) {}
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Adds `item`, waiting while the queue is full; with capacity 0 it waits until the
    // item has been taken. Returns false, dropping the item, when the queue is closed.
    bool Put(T item) {
        std::unique_lock lock(mu);
        if (capacity == 0) {
            // Only one item is ever in transit; wait for it to be taken, then for ours.
            changed.wait(lock, [&] { return closed || items.empty(); });
            if (closed) return false;
            items.push_back(std::move(item));
            const std::uint64_t ticket = ++added;
            changed.notify_all();
            changed.wait(lock, [&] { return taken >= ticket; });
            return true;
        }
        changed.wait(lock, [&] { return closed || items.size() < capacity; });
        if (closed) return false;
        items.push_back(std::move(item));
        ++added;
        changed.notify_all();
        return true;
    }

    // Adds `item` without waiting. Refused (false) when the queue holds `capacity` items
    // already or is closed; with capacity 0 every offer is refused.
    bool Offer(T item) {
        std::lock_guard lock(mu);
        if (closed || items.size() >= capacity) return false;
        items.push_back(std::move(item));
        ++added;
        changed.notify_all();
        return true;
    }

    // The oldest item, waiting while the queue is open and empty; nothing once it is
    // closed and empty.
    std::optional<T> Take() {
        std::unique_lock lock(mu);
        changed.wait(lock, [&] { return closed || !items.empty(); });
        if (items.empty()) return std::nullopt;
        T item = std::move(items.front());
        items.pop_front();
        ++taken;
        changed.notify_all();
        return item;
    }

    // Ends the writing; items already queued stay readable. Done once, by the writer.
    void Close() {
        std::lock_guard lock(mu);
        closed = true;
        changed.notify_all();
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
    std::condition_variable changed;
    std::deque<T> items;
    std::uint64_t added = 0;
    std::uint64_t taken = 0;
    bool closed = false;
};

}  // namespace base
