// Intrusive doubly linked list: a head pointer plus a pointer to the last
// link, each entry holding its next pointer and a pointer to the previous
// link. Appending at the tail and removing any entry take constant time and
// never allocate. T must have a member `tail_link<T> link`.
#pragma once

template <typename T>
struct tail_link {
    T* next = nullptr;
    T** prev_next = nullptr;  // the link that points at this entry
};

template <typename T>
struct tail_queue {
    T* first = nullptr;
    T** last_next = &first;  // where the next appended entry is hooked in

    tail_queue() = default;
    tail_queue(const tail_queue&) = delete;  // last_next points into the head
    tail_queue& operator=(const tail_queue&) = delete;
};

template <typename T>
bool tail_queue_empty(const tail_queue<T>& queue)
{
    return queue.first == nullptr;
}

template <typename T>
void tail_queue_append(tail_queue<T>& queue, T* entry)
{
    entry->link.next = nullptr;
    entry->link.prev_next = queue.last_next;
    *queue.last_next = entry;
    queue.last_next = &entry->link.next;
}

template <typename T>
void tail_queue_remove(tail_queue<T>& queue, T* entry)
{
    if (entry->link.next != nullptr)
        entry->link.next->link.prev_next = entry->link.prev_next;
    else
        queue.last_next = entry->link.prev_next;
    *entry->link.prev_next = entry->link.next;
    entry->link.next = nullptr;
    entry->link.prev_next = nullptr;
}
